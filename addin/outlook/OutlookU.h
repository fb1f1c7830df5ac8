// The SMS folders and the data file: where the SMS folder tree lives (a data
// file of its own attached to the mail profile, or below the default
// mailbox), the folder names and the folder map that mirrors the phone's
// folder tree, the layout of an SMS item and the writers that make one, and
// the MAPI property access used on SMS items.
//
// SMS item layout. An SMS is a mail item (class 43) of message class
// "IPM.Note.SMS" (an item also counts as SMS with "IPM.SMS", case ignored):
//   Subject, Body       the SMS text
//   To                  recipients ("Name" <number> or bare numbers, ";")
//   Bcc                 the status word: "RECEIVE", "NEW" or "SENT"
//   PR_SENDER_NAME_W, 0x0066001F, PR_SENT_REPRESENTING_NAME_W
//                       the sender text of a received SMS
//   PR_MESSAGE_DELIVERY_TIME, PR_CLIENT_SUBMIT_TIME, PR_CREATION_TIME,
//   PR_LAST_MODIFICATION_TIME
//                       the SMS time, by folder type (the writers below);
//                       read back from the last modification time for
//                       Drafts and from the client submit time otherwise
//   kPR_PLX_SMS_FINGERPRINT_W
//                       on an SMS filed from the phone: its phone folder,
//                       number, phone time and text, so that it is never
//                       filed twice into one folder
//   kPR_PLX_SMS_SEND_STARTED
//                       on an SMS waiting to be sent: when its last send
//                       began; it may have reached the phone, which is asked
//                       before the SMS is sent again
//
// Folder types are numbered as the phone numbers its folders: 0 Inbox,
// 1 Outbox, 2 Sent, 3 Deleted, 4 Drafts, 5 and up the phone's own folders.
//
// Files beside the add-in (AppPath): "VeskSMSFolders.ini", the folder map
// (lines "id=parent,name", UTF-16LE with byte-order mark, CR LF) and
// "VeskSMSReceive.ini", the receive watermarks (lines "<folder path>=
// yyyy-mm-dd hh:nn:ss.zzz", system code page). Both are replaced atomically.
//
// Threads. Everything that touches the mail client runs on its thread
// ("Outlook's thread"), as the object model demands. The folder names and the
// process-wide date formats are guarded and may be read from any thread.
//
// Errors. As the callers expect: the writers and the data file operations
// swallow mail-client failures (a null or half-made item comes back);
// GetSMSFolder's creation, ForceSMSFolderPath and ParseSMSDateTime raise.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DateTime.h"
#include "Outlook.h"
#include "OutlookMapi.h"
#include "Unknown.h"
#include "eTntSysUtils.h"

namespace plx {

class THandleComponent;

namespace ol = plx::outlook;

// Raised for a text that gives no valid date and time. what() is UTF-8.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Layout constants

inline constexpr std::u16string_view kSMSMessageClass = u"IPM.Note.SMS";
inline constexpr std::u16string_view kSMSMessageClassOld = u"IPM.SMS";

inline constexpr std::u16string_view kStatusReceive = u"RECEIVE";
inline constexpr std::u16string_view kStatusNew = u"NEW";
inline constexpr std::u16string_view kStatusSent = u"SENT";

inline constexpr int kFolderInbox = 0;
inline constexpr int kFolderOutbox = 1;
inline constexpr int kFolderSent = 2;
inline constexpr int kFolderDeleted = 3;
inline constexpr int kFolderDrafts = 4;

// The second sender name property of an SMS item (no standard name).
inline constexpr ol::ULONG kPR_SENDER_NAME_0066_W = 0x0066001F;
// Where an SMS filed from the phone keeps its fingerprint.
inline constexpr ol::ULONG kPR_PLX_SMS_FINGERPRINT_W = 0x8101001F;
// Where an SMS being sent keeps when its last send began (PT_SYSTIME).
inline constexpr ol::ULONG kPR_PLX_SMS_SEND_STARTED = 0x81020040;

// Read-flag value of SetItemReadFlag: mark read, send no receipt.
inline constexpr ol::ULONG kReadFlagNoReceipt = 1;

// Posted to the add-in's message component when the folders have been
// synchronised with the phone; it starts a receive of all folders.
inline constexpr std::uint32_t kFoldersSyncedMessage = 0x04CA;

inline constexpr char kFolderMapFileName[] = "VeskSMSFolders.ini";
inline constexpr char kReceiveFileName[] = "VeskSMSReceive.ini";
inline constexpr std::u16string_view kDataFileRegistryKey = u"Software\\Vesk\\PLX";
inline constexpr std::u16string_view kDataFileRegistryValue = u"PST_PATH";
inline constexpr std::u16string_view kDefaultDataFileName = u"VeskPalmlink.pst";

// ---------------------------------------------------------------------------
// Process-wide links, set by the add-in at start-up (Outlook's thread)

// The mail client's application; null clears it. Everything below that
// reaches the mail client raises ComError(E_FAIL) while none is set (the
// writers swallow it like any other failure).
void SetOutlookApplication(ComPtr<ol::Application> application);
ComPtr<ol::Application> OutlookApplication();
ComPtr<ol::NameSpace> OutlookNamespace();

// The add-in's message component (receives kFoldersSyncedMessage); null
// when there is none. Not owned.
void SetSMSMessageComponent(THandleComponent* component);

// ---------------------------------------------------------------------------
// Folder names (thread-safe)

// The root caption and the names of types 0 to 4, from the language table's
// "BasicCaptions" (c_SMSBox, c_InBox, c_SendBox, c_SendedBox, c_DeletedBox,
// c_DraftBox); the add-in calls it at start-up before ReloadFolderNames.
void LoadFolderCaptions();
std::u16string GetSMSRootName();
void SetSMSRootName(std::u16string_view name);
// The current name of types 0 to 4; empty for any other number.
std::u16string GetSMSFolderName(int type);
// Ignored for other numbers.
void SetSMSFolderName(int type, std::u16string_view name);

// ---------------------------------------------------------------------------
// Data file

std::u16string GetDataFileName();    // [system] "DataFile", "VeskPalmlink.pst"
std::u16string GetDataFileFolder();  // PST_PATH, else MyDocumentsPath + "/My SMS"
// Writes PST_PATH (creating the key); false when the registry cannot be
// written.
bool SetDataFileFolder(std::u16string_view folder);
std::u16string GetDataFilePath();  // AddBackslash(folder) + name
// The template beside the add-in: AppPath + data file name.
std::u16string GetDataFileTemplatePath();
// [system] "Location" is "ROOT" (case ignored): the SMS root lives in the
// default mailbox. IsDataFileWebView: "Location" is "PST" (case ignored).
bool IsRootInMailbox();
bool IsDataFileWebView();
// The previous version's data file: the data file name in [system]
// "OldDataFolder" (default "/mnt/c/Program Files/Vesk Palmlink for
// Outlook/"), else in [system] "OldDataFolder2" (default the same below
// "/mnt/d/"), the two places a Windows disk's program folder shows on Linux;
// empty when neither exists.
std::u16string PreviousDataFilePath();

// The SMS root folder, or null: mailbox mode finds (or makes) it below the
// parent of the default Inbox; data file mode finds the top folder named by
// the root caption and, when there is none, attaches the data file
// (AddSMSDataFile) and gives null for this call. Never raises.
ComPtr<ol::MAPIFolder> GetSMSRootFolder();
// Copies the template to the data file path when that file is missing
// (showing "copy file error: ..." when the copy fails) and attaches it.
// Never raises.
void AddSMSDataFile();
// Detaches every top folder named by the root caption. Never raises.
void RemoveSMSDataFile();
void ReloadSMSDataFile();
// Web view of the root (data file mode "PST") and the standard sub-folders
// Sent, Outbox, Inbox, Drafts. Failures of single steps are swallowed.
void InitSMSRootFolder();
// First run: detaches the data file and offers to copy the previous
// version's data file to the data file path.
void UpgradeOldDataFile();

// ---------------------------------------------------------------------------
// Folders and the folder map

// The root's sub-folder of that name, created below the root when missing
// (ComError when that fails, also when there is no root yet).
ComPtr<ol::MAPIFolder> GetSMSFolder(std::u16string_view name);
// Walks path (comma text) from the root, creating each missing level; the
// last folder reached (the root for an empty path). Raises on failure.
ComPtr<ol::MAPIFolder> ForceSMSFolderPath(std::u16string_view path);

// Comma text as folder paths use it: names holding a blank (or a comma or a
// quote) go in double quotes, inner quotes doubled.
WStringList SplitFolderPath(std::u16string_view path);
std::u16string JoinFolderPath(const WStringList& names);

std::string FolderMapFilePath();  // AppPath + "VeskSMSFolders.ini"
std::string ReceiveFilePath();    // AppPath + "VeskSMSReceive.ini"
// The map file's lines, or the five default lines from the current names
// when the file is missing or unreadable.
WStringList LoadFolderMap();
// Writes the lines as UTF-16LE with byte-order mark and CR LF (atomically).
void SaveFolderMap(const WStringList& map);

// The folder path of id in map and the id of the top-level folder reached
// (-1 when id is below 0).
struct TFolderPath {
    std::u16string Path;
    int TopId = -1;
};
TFolderPath FolderPathFromMap(const WStringList& map, int id);
// Names of types 0, 1, 2 and 4 from the map (Deleted keeps its caption).
void ReloadFolderNames();

// The phone's folder list (blocks of four lines: entry id, folder number,
// name, parent folder number) as map lines "number=parent,name". Lines after
// the last whole block are ignored. Names stay escaped as the driver gives
// them (line breaks as TAB and BS), so a map line is always one line.
WStringList DeviceFolderListToMap(std::u16string_view folderList);
// After a folder synchronisation: mirrors the phone's tree (new sub-folders
// and top-level folders of the phone's own, renamed standard folders; the
// Deleted folder is left alone), saves the map, reloads the names and posts
// kFoldersSyncedMessage. An empty text does nothing.
void ApplyDeviceFolderList(std::u16string_view mapText);
// Renames the top-level folder of the old path (created when missing).
void RenameSMSFolder(std::u16string_view oldPath, std::u16string_view newName);

// ---------------------------------------------------------------------------
// SMS items

// The send form's writer: into the root's existing sub-folder folderName,
// status by name, read unless Drafts. Never raises; the item as far as made.
ComPtr<ol::OutlookItem> WriteNewSMSItem(std::u16string_view folderName,
                                        std::u16string_view recipients, std::u16string_view text,
                                        OleDate time);
// The remote manager's copy of a phone SMS. Never raises.
ComPtr<ol::OutlookItem> WriteCopiedSMSItem(std::u16string_view sender,
                                           std::u16string_view recipients,
                                           std::u16string_view timeText, std::u16string_view text,
                                           std::u16string_view folderName);
// An SMS from the phone into folder, status and times by type. Never raises.
ComPtr<ol::OutlookItem> WritePhoneSMSItem(ol::MAPIFolder* folder, int type,
                                          std::u16string_view sender,
                                          std::u16string_view recipients, std::u16string_view text,
                                          OleDate time);
// The same with the fingerprint property set, raising on failure instead of
// swallowing it (the Outlook SMS collection needs to know what was saved).
ComPtr<ol::OutlookItem> WritePhoneSMSItemChecked(ol::MAPIFolder* folder, int type,
                                                 std::u16string_view sender,
                                                 std::u16string_view recipients,
                                                 std::u16string_view text, OleDate time,
                                                 std::u16string_view fingerprint);
// An SMS from the phone as the phone writers file it: the folder type picks
// the status word and the time properties.
// The texts are views of whole strings (zero-terminated) held elsewhere.
struct TPhoneSMS {
    int Type = 0;
    std::u16string_view Sender, Recipients, Text, Fingerprint;  // no fingerprint: empty
    OleDate Time = 0;
};
// Its property values (message class, subject and body, To, the status in
// Bcc, the sender's three names, the times, the fingerprint); text values
// point where sms's views do. Raises for a time out of range. A receive files many at
// once with ol::AddItems.
std::vector<ol::SPropValue> PhoneSMSValues(const TPhoneSMS& sms);

// False for null and on any failure.
bool IsSMSItem(ol::OutlookItem* item);
// Set the Bcc status word (the item is not saved).
void SetSMSStatusByFolder(std::u16string_view folderName, ol::OutlookItem* item);
void SetSMSStatusByType(int type, ol::OutlookItem* item);
std::u16string SMSStatusOfType(int type);
std::u16string GetSMSStatus(ol::OutlookItem* item);

// A property of a mail item as text: a time in local time as "yyyy-mm-dd
// hh:mm:ss" (setting the process-wide date formats to these), a Unicode
// string as it is; empty for other items, a missing property or no MAPI
// library.
std::u16string GetItemPropText(ol::OutlookItem* item, ol::ULONG tag);
// Writes a property of a mail item and saves the item: a time from a local
// date-time (or from a text ParseSMSDateTime reads), a Unicode string from
// text. Does nothing for other items; raises ComError when MAPI refuses.
void SetItemProp(ol::OutlookItem* item, ol::ULONG tag, OleDate localTime);
void SetItemProp(ol::OutlookItem* item, ol::ULONG tag, std::u16string_view value);
// Removes a property of a mail item; the item is not saved. Does nothing
// for other items; raises ComError when MAPI refuses.
void DeleteItemPropPending(ol::OutlookItem* item, ol::ULONG tag);
// Sets the read flag of a mail item and saves its changes.
void SetItemReadFlag(ol::OutlookItem* item, ol::ULONG flags);

// "yyyy-mm-dd hh:nn:ss.zzz" by fixed positions, each part defaulting (2000,
// 1, 1, 0, 0, 0, 0) when not a number; EConvertError for an invalid date.
OleDate ParseSMSDateTime(std::u16string_view text);
// The seven parts of "yyyy-mm-dd hh:nn:ss.zzz" by fixed positions (from 1:
// 1-4, 6-7, 9-10, 12-13, 15-16, 18-19, 21-23), each defaults[i] when it is
// not a number; not checked for validity.
SystemTime ReadFixedDateTime(std::u16string_view text, const int (&defaults)[7]);

// ---------------------------------------------------------------------------
// Small readers

// text, trimmed, as a whole number; fallback when it is none or outside int.
int NumberOr(std::u16string_view text, int fallback);
// A text file as the platform's string lists read it: UTF-16LE after the
// byte-order mark FF FE, the system code page otherwise; lines end at CR LF,
// CR or LF. False when the file is missing or not whole UTF-16.
bool LoadLines(const std::string& path, WStringList& lines);

// ---------------------------------------------------------------------------
// Process-wide date formats (thread-safe)

// Tokens: yyyy, yy, mm, dd (dates); hh, nn (or mm after hh), ss, zzz (times).
// The defaults follow the locale's date and time forms.
std::u16string ShortDateFormat();
std::u16string LongTimeFormat();
void SetDateFormats(std::u16string_view shortDate, std::u16string_view longTime);
// The date with ShortDateFormat, a blank and the time with LongTimeFormat.
std::u16string DateTimeToText(OleDate localTime);

}  // namespace plx
