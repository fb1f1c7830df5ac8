/*
 * Keeps the add-in's SMS folders and SMS items inside the mail client: it finds, creates, renames
 * and reloads the folder tree, and writes and reads SMS items through the object model and, for
 * raw properties, a MAPI library loaded at run time. Folder calls start from GetSMSRootFolder,
 * which attaches the SMS data file when its top folder is not there. The folder map file links
 * phone folder numbers to parents and names, and ApplyDeviceFolderList brings both the tree and
 * the map up to a new list. Folder names and date formats are process-wide under one mutex; the
 * application pointer belongs to Outlook's thread.
 */
#include "OutlookU.h"

#include <dlfcn.h>
#include <langinfo.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "AppPublic.h"
#include "CodePage.h"
#include "FileVersion.h"
#include "IniFile.h"
#include "Presenter.h"
#include "WideText.h"
#include "eClasses.h"
#include "eShellAPI.h"
#include "eTntClasses.h"
#include "mLanguage.h"

namespace plx {

namespace fs = std::filesystem;
using namespace plx::outlook;

namespace {

// ---------------------------------------------------------------------------
// Process-wide state

struct TNames {
    // False makes the next EnsureNamesLocked read the captions again, over whatever names were set
    // by hand.
    bool loaded = false;
    std::u16string root;
    // Indexed by folder type 0 to 4, in the same order as kCaptionKeys.
    std::u16string folders[5];
};

// Not recursive: a function that takes it must not call another public getter or setter of names
// or formats while holding it. The helpers ending in Locked expect the caller to hold it already.
std::mutex g_lock;
TNames g_names;                                  // guarded by g_lock
std::u16string g_shortDate, g_longTime;          // guarded by g_lock; empty = not yet set
ComPtr<Application> g_application;               // Outlook's thread
THandleComponent* g_messageComponent = nullptr;  // Outlook's thread

constexpr const char16_t* kCaptionKeys[5] = {u"c_InBox", u"c_SendBox", u"c_SendedBox",
                                             u"c_DeletedBox", u"c_DraftBox"};

// Fills the names from the captions at the first use and does nothing afterwards. The setters call
// it before storing their own name; otherwise a later first read would load the captions over that
// name.
void EnsureNamesLocked() {
    if (g_names.loaded) return;
    g_names.loaded = true;
    g_names.root = BasicCaption(u"c_SMSBox");
    for (int i = 0; i < 5; ++i) g_names.folders[i] = BasicCaption(kCaptionKeys[i]);
}

// ---------------------------------------------------------------------------
// The property library, loaded by name once

struct TMapiLibrary {
    HrGetOnePropFn get = nullptr;
    HrSetOnePropFn set = nullptr;
    MAPIFreeBufferFn free = nullptr;
    // All three functions are needed together: a value read with get has to be given back with
    // free, so a library with only some of them counts as absent.
    bool Usable() const { return get && set && free; }
};

// Opens the library at the first call and keeps the result for the life of the process. A failed
// search is kept as well, so a library that appears later is not picked up until a restart. The
// handle is not closed, because the function pointers point into it.
const TMapiLibrary& MapiLibrary() {
    static const TMapiLibrary library = [] {
        TMapiLibrary lib;
        // Beside this library first, where the build puts it: a dlopen that
        // another library intercepts (the address sanitizer's) searches
        // without this library's run path.
        static const char self = 0;
        // The address of a static object of this module tells ModuleFolderOf which module to look
        // for. The tries go from this module's folder to the loader's own search to the
        // application folder, and the first that opens wins.
        void* handle = dlopen((ModuleFolderOf(&self) + "/" + kMapiLibraryName).c_str(), RTLD_NOW);
        if (!handle) handle = dlopen(kMapiLibraryName, RTLD_NOW);
        if (!handle) handle = dlopen((AppPath() + kMapiLibraryName).c_str(), RTLD_NOW);
        if (!handle) return lib;
        lib.get = reinterpret_cast<HrGetOnePropFn>(dlsym(handle, "HrGetOneProp"));
        lib.set = reinterpret_cast<HrSetOnePropFn>(dlsym(handle, "HrSetOneProp"));
        lib.free = reinterpret_cast<MAPIFreeBufferFn>(dlsym(handle, "MAPIFreeBuffer"));
        return lib;
    }();
    return library;
}

// The MAPI message of a mail item; null for any other item.
ComPtr<IMessage> MailMessage(OutlookItem* item) {
    // The class is checked before MAPIObject is asked for, so other item kinds come back as null
    // and the property writers built on this pass over them.
    if (!item || item->Class() != olMail) return nullptr;
    ComPtr<IUnknown> object = item->MAPIObject();
    return object ? object.As<IMessage>() : nullptr;
}

// For writers, which have to report a missing library; GetItemPropText uses MapiLibrary itself and
// gives empty text instead.
const TMapiLibrary& RequireMapi() {
    const TMapiLibrary& lib = MapiLibrary();
    if (!lib.Usable())
        throw ComError(E_FAIL, Utf8ToWide(std::string(kMapiLibraryName) + " is not available"));
    return lib;
}

// FILETIME ticks of 1970-01-01 00:00 UTC.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

// Goes from local OLE date to UTC to Unix milliseconds to ticks of 100 ns, 10000 to the
// millisecond. One second after the epoch is 1000 ms, hence 10,000,000 ticks above
// kUnixEpochTicks. A date that fails at one of the three conversions raises E_INVALIDARG.
FILETIME LocalOleToFileTime(OleDate local) {
    SystemTime t, utc;
    std::int64_t ms = 0;
    if (!OleDateToSystemTime(local, t) || !LocalToUtc(t, utc) || !SystemTimeToUnixMs(utc, ms))
        throw ComError(E_INVALIDARG, u"not a valid time");
    return FileTimeFromTicks(ms * 10000 + kUnixEpochTicks);
}

// The way back from LocalOleToFileTime; the integer division drops what is finer than a
// millisecond.
bool FileTimeToLocal(const FILETIME& ft, SystemTime& local) {
    const std::int64_t ms = (FileTimeTicks(ft) - kUnixEpochTicks) / 10000;
    return UtcToLocal(UnixMsToSystemTime(ms), local);
}

// Sets one property through the library; pending until the item is saved.
// A message of no mail item (null) takes nothing.
void SetPropPending(IMessage* message, const SPropValue& value) {
    // The null test comes first, so an item without a message does not raise even when the library
    // cannot be loaded.
    if (message) CheckHr(RequireMapi().set(message, &value));
}

void SetTextPropPending(IMessage* message, ULONG tag, std::u16string_view text) {
    // The property needs a writable, zero-terminated string, which a view does not promise. The
    // copy has to live until the set call returns.
    std::u16string copy(text);
    SPropValue v;
    v.ulPropTag = tag;
    v.Value.lpszW = copy.data();
    SetPropPending(message, v);
}

void SetTimePropPending(IMessage* message, ULONG tag, OleDate local) {
    SPropValue v;
    v.ulPropTag = tag;
    v.Value.ft = LocalOleToFileTime(local);
    SetPropPending(message, v);
}

void SetTextPropPending(OutlookItem* item, ULONG tag, std::u16string_view text) {
    // The temporary ComPtr lives to the end of this statement and so holds the message during the
    // whole call.
    SetTextPropPending(MailMessage(item).Get(), tag, text);
}

void SetTimePropPending(OutlookItem* item, ULONG tag, OleDate local) {
    SetTimePropPending(MailMessage(item).Get(), tag, local);
}

// The type bits in the tag decide the form: a PT_SYSTIME property gets a UTC FILETIME, a
// PT_UNICODE one the local time as text in the current date formats. Another type raises
// MAPI_E_INVALID_TYPE before anything is set.
void SetPropValuePending(OutlookItem* item, ULONG tag, OleDate localTime) {
    switch (PROP_TYPE(tag)) {
        case PT_SYSTIME:
            SetTimePropPending(item, tag, localTime);
            break;
        case PT_UNICODE:
            SetTextPropPending(item, tag, DateTimeToText(localTime));
            break;
        default:
            throw ComError(MAPI_E_INVALID_TYPE, u"property type not supported");
    }
}

// The counterpart for text values: a PT_SYSTIME tag takes the text through ParseSMSDateTime, so
// text that gives no valid time raises EConvertError and nothing is set.
void SetPropValuePending(OutlookItem* item, ULONG tag, std::u16string_view text) {
    switch (PROP_TYPE(tag)) {
        case PT_SYSTIME:
            SetTimePropPending(item, tag, ParseSMSDateTime(text));
            break;
        case PT_UNICODE:
            SetTextPropPending(item, tag, text);
            break;
        default:
            throw ComError(MAPI_E_INVALID_TYPE, u"property type not supported");
    }
}

// Raises E_NOINTERFACE for null and for items of another kind, so callers can use the result
// without testing it.
ComPtr<MailItem> RequireMail(OutlookItem* item) {
    ComPtr<MailItem> mail = item ? ComPtr<OutlookItem>(item).As<MailItem>() : nullptr;
    if (!mail) throw ComError(E_NOINTERFACE, u"not a mail item");
    return mail;
}

// A sub-folder by name, or null when the look-up fails.
ComPtr<MAPIFolder> FindSubFolder(MAPIFolder* parent, std::u16string_view name) {
    try {
        return parent->Folders()->Item(name);
    } catch (const ComError&) {
        return nullptr;
    }
}

ComPtr<MAPIFolder> FindTopFolder(NameSpace* ns, std::u16string_view name) {
    try {
        return ns->Folders()->Item(name);
    } catch (const ComError&) {
        return nullptr;
    }
}

fs::path PathOf(std::u16string_view text) {
    return fs::path(WideToUtf8(text));
}

std::u16string WideOf(const fs::path& path) {
    return Utf8ToWide(path.string());
}

void ShowCopyError(std::u16string_view from, std::u16string_view to) {
    ShowMessageBox(
        u"copy file error: form:" + std::u16string(from) + u"\r\nto:" + std::u16string(to),
        ApplicationTitle(), 0);
}

bool CopyOver(std::u16string_view from, std::u16string_view to) {
    // The error_code overload reports failure through the result instead of raising. An existing
    // target is overwritten, so callers check for one first when it has to be kept.
    std::error_code ec;
    return fs::copy_file(PathOf(from), PathOf(to), fs::copy_options::overwrite_existing, ec) && !ec;
}

std::u16string ReadSystemText(std::u16string_view key, std::u16string_view defaultValue = {}) {
    return SettingsFile().ReadStringW(u"system", key, defaultValue);
}

// Replaces every occurrence of what (case ignored) by with.
std::u16string ReplaceNoCase(std::u16string_view text, std::u16string_view what,
                             std::u16string_view with) {
    std::u16string out;
    std::size_t from = 0;
    // The search position runs over the original text, so what was put in is not searched again.
    // The test for an empty search text stands first because such a match would have no length to
    // move past.
    for (std::size_t at;
         !what.empty() && (at = FindNoCase(text, what, from)) != std::u16string::npos;
         from = at + what.size())
        out.append(text.substr(from, at - from)).append(with);
    out.append(text.substr(from));
    return out;
}

// ---------------------------------------------------------------------------
// Line files

WStringList SplitLines(std::u16string_view text) {
    WStringList lines;
    std::u16string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.push_back(std::move(line));
            // A moved-from string has no promised content, so it is cleared before it collects the
            // next line.
            line.clear();
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// An empty file counts as read, with empty bytes; false means above all that the file could not be
// opened.
bool ReadBytes(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    bytes = out.str();
    return !in.bad();
}

std::u16string JoinLines(const WStringList& lines) {
    std::u16string text;
    for (const auto& line : lines) text.append(line).append(u"\r\n");
    return text;
}

void SaveBytes(const std::string& path, const std::string& bytes) {
    if (!ReplaceFile(path, bytes)) throw EInOutError("cannot write " + path);
}

}  // namespace

// ---------------------------------------------------------------------------
// Small readers

int NumberOr(std::u16string_view text, int fallback) {
    long long v = 0;
    if (!ParseInt(Trim(text), v) || v < INT32_MIN || v > INT32_MAX) return fallback;
    return static_cast<int>(v);
}

// A text file as the platform's string lists read it: UTF-16LE after the
// byte-order mark FF FE, the system code page otherwise. False when the file
// is missing or not whole UTF-16.
bool LoadLines(const std::string& path, WStringList& lines) {
    std::string bytes;
    if (!ReadBytes(path, bytes)) return false;
    std::u16string text;
    if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xFE) {
        // An odd byte count cannot be whole UTF-16 units. The caller's list is untouched on both
        // failure returns.
        if (bytes.size() % 2 != 0) return false;
        text = Utf16LeToWide(bytes.data() + 2, bytes.size() - 2);
    } else {
        text = AnsiToWide(bytes);
    }
    lines = SplitLines(text);
    return true;
}

// ---------------------------------------------------------------------------
// Process-wide links

void SetOutlookApplication(ComPtr<Application> application) {
    g_application = std::move(application);
}

ComPtr<Application> OutlookApplication() {
    return g_application;
}

ComPtr<NameSpace> OutlookNamespace() {
    // Raises rather than returning null, which the folder functions rely on: they call it inside
    // their try blocks and turn the failure into their own quiet result.
    if (!g_application) throw ComError(E_FAIL, u"no mail client application");
    return g_application->GetNamespace(u"MAPI");
}

// The pointer is kept raw and not owned. Whoever links a component has to link null before
// destroying it, since ApplyDeviceFolderList posts to it whenever it is set.
void SetSMSMessageComponent(THandleComponent* component) {
    g_messageComponent = component;
}

// ---------------------------------------------------------------------------
// Folder names

void LoadFolderCaptions() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Dropping the flag makes the call below read all captions anew, for example after a change of
    // language; names set through the two setters are lost with it.
    g_names.loaded = false;
    EnsureNamesLocked();
}

std::u16string GetSMSRootName() {
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureNamesLocked();
    return g_names.root;
}

void SetSMSRootName(std::u16string_view name) {
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureNamesLocked();
    g_names.root = name;
}

std::u16string GetSMSFolderName(int type) {
    // A type outside 0 to 4 has no name and gives an empty string, so a caller with a phone folder
    // above 4 must take the name from the folder map.
    if (type < 0 || type > 4) return {};
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureNamesLocked();
    return g_names.folders[type];
}

void SetSMSFolderName(int type, std::u16string_view name) {
    if (type < 0 || type > 4) return;
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureNamesLocked();
    g_names.folders[type] = name;
}

// ---------------------------------------------------------------------------
// Data file

std::u16string GetDataFileName() {
    return ReadSystemText(u"DataFile", kDefaultDataFileName);
}

// A registry value of nothing but spaces counts as unset and leads to the folder under My
// Documents. A usable value is returned as it was stored, not trimmed.
std::u16string GetDataFileFolder() {
    std::u16string folder = ReadUserString(kDataFileRegistryKey, kDataFileRegistryValue);
    if (!Trim(folder).empty()) return folder;
    return Utf8ToWide(MyDocumentsPath()) + u"/My SMS";
}

bool SetDataFileFolder(std::u16string_view folder) {
    return WriteUserString(kDataFileRegistryKey, kDataFileRegistryValue, folder);
}

std::u16string GetDataFilePath() {
    return AddBackslash(GetDataFileFolder()) + GetDataFileName();
}

std::u16string GetDataFileTemplatePath() {
    return Utf8ToWide(AppPath()) + GetDataFileName();
}

// This and IsDataFileWebView read the same setting. With another value than these two, the SMS
// folders live in their own data file and no web view is set.
bool IsRootInMailbox() {
    return EqualsNoCase(ReadSystemText(u"Location"), u"ROOT");
}

bool IsDataFileWebView() {
    return EqualsNoCase(ReadSystemText(u"Location"), u"PST");
}

// Tries two configurable folders in order and returns the first that holds a regular file of the
// data file's name, or an empty string. The error_code form makes an unreachable drive count as
// not found instead of raising.
std::u16string PreviousDataFilePath() {
    const std::u16string name = GetDataFileName();
    const std::u16string first =
        AddBackslash(
            ReadSystemText(u"OldDataFolder", u"/mnt/c/Program Files/Vesk Palmlink for Outlook/")) +
        name;
    std::error_code ec;
    if (fs::is_regular_file(PathOf(first), ec)) return first;
    const std::u16string second =
        AddBackslash(
            ReadSystemText(u"OldDataFolder2", u"/mnt/d/Program Files/Vesk Palmlink for Outlook/")) +
        name;
    if (fs::is_regular_file(PathOf(second), ec)) return second;
    return {};
}

// In mailbox mode the root is a folder beside the Inbox, created when missing. Otherwise it is the
// top folder of the data file; when that is not open, this call attaches the file but still
// returns null, and the next call finds the folder. Errors also end in null, so each caller has to
// test the result.
ComPtr<MAPIFolder> GetSMSRootFolder() {
    try {
        ComPtr<NameSpace> ns = OutlookNamespace();
        const std::u16string root = GetSMSRootName();
        if (IsRootInMailbox()) {
            ComPtr<MAPIFolder> mailbox = ns->GetDefaultFolder(olFolderInbox)->Parent();
            ComPtr<MAPIFolder> folder = FindSubFolder(mailbox.Get(), root);
            return folder ? folder : mailbox->Folders()->Add(root);
        }
        if (ComPtr<MAPIFolder> folder = FindTopFolder(ns.Get(), root)) return folder;
        AddSMSDataFile();
    } catch (...) {
    }
    return nullptr;
}

// Makes sure the file exists, copying the template into place when it does not, and then opens it
// as a store. An existing file is never copied over, because it holds the user's SMS. Errors from
// the mail client are swallowed.
void AddSMSDataFile() {
    try {
        ComPtr<NameSpace> ns = OutlookNamespace();
        const std::u16string path = GetDataFilePath();
        DebugLog(u"create sms pst:" + path);
        std::error_code ec;
        if (!fs::exists(PathOf(path), ec)) {
            // A failure to create the folder is not tested here; it shows up as a failed copy
            // right below.
            fs::create_directories(PathOf(path).parent_path(), ec);
            const std::u16string templ = GetDataFileTemplatePath();
            DebugLog(u"checkCopy: form:" + templ + u"-->" + path);
            if (!CopyOver(templ, path)) ShowCopyError(templ, path);
        }
        ns->AddStore(PathOf(path));
    } catch (...) {
    }
}

// Detaches stores, it does not delete files. The loop goes on until no top folder bears the root
// name, so a store attached more than once is gone completely. When there is none at the start,
// the first look-up raises and the function ends quietly.
void RemoveSMSDataFile() {
    try {
        ComPtr<NameSpace> ns = OutlookNamespace();
        const std::u16string root = GetSMSRootName();
        ComPtr<MAPIFolder> folder = ns->Folders()->Item(root);
        while (folder) {
            ns->RemoveStore(folder.Get());
            folder = FindTopFolder(ns.Get(), root);
        }
    } catch (...) {
    }
}

void ReloadSMSDataFile() {
    RemoveSMSDataFile();
    // Called for its side effect: with the store gone, the look-up fails and the data file is
    // attached again.
    GetSMSRootFolder();
}

void InitSMSRootFolder() {
    ComPtr<MAPIFolder> root = GetSMSRootFolder();
    // Null also comes back from the call that has just attached the data file; the folders are
    // then created only by a further call.
    if (!root) return;
    if (IsDataFileWebView()) {
        const std::u16string url =
            ReplaceNoCase(ReadSystemText(u"FolderWebURL"), u"%RunPath%", Utf8ToWide(AppPath()));
        root->SetWebViewURL(url);
        // An empty URL switches the web view off, so clearing the setting is enough to get the
        // plain folder list back.
        root->SetWebViewOn(!url.empty());
    }
    // The Deleted folder is left out on purpose of this list, as it is in ReloadFolderNames. A
    // folder that cannot be added does not keep the others from being created.
    for (int type : {kFolderSent, kFolderOutbox, kFolderInbox, kFolderDrafts}) {
        const std::u16string name = GetSMSFolderName(type);
        if (FindSubFolder(root.Get(), name)) continue;
        try {
            root->Folders()->Add(name);
        } catch (const ComError&) {
        }
    }
}

// Offers to take over the data file of an earlier installation. The store is detached first so
// that the mail client does not have it open during the copy. Nothing here attaches it again, on
// any of the returns; the next GetSMSRootFolder does that.
void UpgradeOldDataFile() {
    try {
        RemoveSMSDataFile();
    } catch (...) {
    }
    const std::u16string oldPath = PreviousDataFilePath();
    const std::u16string newPath = GetDataFilePath();
    std::error_code ec;
    // An existing new file ends the upgrade: copying over it would replace SMS already filed
    // there.
    if (oldPath.empty() || fs::exists(PathOf(newPath), ec)) return;
    const std::u16string oldFolder = AddBackslash(WideOf(PathOf(oldPath).parent_path()));
    // When the old folder is the application's own folder, the file found is the template place
    // and not a user's data file, so there is nothing to take over.
    if (EqualsNoCase(oldFolder, AddBackslash(Utf8ToWide(AppPath())))) return;
    if (AskYesNoFmt(u"Q_Upgrade_OldVistion_PstFile", oldPath) != IDYES) return;
    DebugLog(u"form:" + oldPath + u"-->" + newPath);
    // The data file folder may not exist yet on a machine that never ran
    // this version; the copy would then fail for no good reason.
    fs::create_directories(PathOf(newPath).parent_path(), ec);
    if (!CopyOver(oldPath, newPath)) ShowCopyError(oldPath, newPath);
}

// ---------------------------------------------------------------------------
// Folders

ComPtr<MAPIFolder> GetSMSFolder(std::u16string_view name) {
    ComPtr<MAPIFolder> folder;
    if (ComPtr<MAPIFolder> root = GetSMSRootFolder()) folder = FindSubFolder(root.Get(), name);
    if (folder) return folder;
    // The root is asked for a second time because the first call may only have attached the data
    // file and returned null; this one then finds it.
    ComPtr<MAPIFolder> root = GetSMSRootFolder();
    if (!root) throw ComError(MAPI_E_NOT_FOUND, u"the SMS root folder is not there yet");
    return root->Folders()->Add(name);
}

// Walks the path from the root and adds each missing level, so calling it again for the same path
// changes nothing. Empty parts are passed over, and an empty path gives the root itself. Unlike
// GetSMSFolder it asks for the root once, so it raises MAPI_E_NOT_FOUND when that call had to
// attach the data file.
ComPtr<MAPIFolder> ForceSMSFolderPath(std::u16string_view path) {
    ComPtr<MAPIFolder> folder = GetSMSRootFolder();
    if (!folder) throw ComError(MAPI_E_NOT_FOUND, u"the SMS root folder is not there yet");
    for (const auto& part : SplitFolderPath(path)) {
        const std::u16string name = Trim(part);
        if (name.empty()) continue;
        ComPtr<MAPIFolder> next = FindSubFolder(folder.Get(), name);
        folder = next ? next : folder->Folders()->Add(name);
    }
    return folder;
}

// Splits at commas outside quotes; a doubled quote inside a quoted part stands for one quote. The
// path Inbox,"a,""b""" gives two parts: Inbox and a,"b". Spaces before a part are skipped, spaces
// inside quotes are kept.
WStringList SplitFolderPath(std::u16string_view path) {
    WStringList parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::u16string part;
        while (i < path.size() && path[i] == u' ') ++i;
        if (i < path.size() && path[i] == u'"') {
            for (++i; i < path.size(); ++i) {
                if (path[i] == u'"') {
                    // One quote may close the part or be the first of a pair, so the next
                    // character decides.
                    if (i + 1 < path.size() && path[i + 1] == u'"') {
                        part.push_back(u'"');
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    part.push_back(path[i]);
                }
            }
            // Anything between the closing quote and the next comma belongs
            // to the same part.
            while (i < path.size() && path[i] != u',') part.push_back(path[i++]);
        } else {
            while (i < path.size() && path[i] != u',') part.push_back(path[i++]);
        }
        parts.push_back(std::move(part));
        if (i >= path.size()) break;
        ++i;  // the comma
        if (i == path.size()) parts.emplace_back();
    }
    // The loop leaves one empty part for an empty path; an empty path names no folder, so the list
    // is emptied.
    if (path.empty()) parts.clear();
    return parts;
}

// Writes the form SplitFolderPath reads. Only a name with a space, comma or quote is put in
// quotes, and its own quotes are doubled: My "A" becomes "My ""A""". Quoting matters for
// correctness, since a bare comma would split one folder into two levels.
std::u16string JoinFolderPath(const WStringList& names) {
    std::u16string path;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::u16string& name = names[k];
        if (k) path.push_back(u',');
        if (name.find_first_of(u" ,\"") == std::u16string::npos) {
            path += name;
            continue;
        }
        path.push_back(u'"');
        for (char16_t c : name) {
            if (c == u'"') path.push_back(u'"');
            path.push_back(c);
        }
        path.push_back(u'"');
    }
    return path;
}

std::string FolderMapFilePath() {
    return AppPath() + kFolderMapFileName;
}

std::string ReceiveFilePath() {
    return AppPath() + kReceiveFileName;
}

// Map lines read number=parent,name, with -1 as the parent of a top-level folder. A missing,
// unreadable or empty file gives the five standard folders under their current names, so callers
// always have a map to work with.
WStringList LoadFolderMap() {
    WStringList map;
    if (LoadLines(FolderMapFilePath(), map) && !map.empty()) return map;
    map.clear();
    for (int type = 0; type < 5; ++type)
        map.push_back(IntToWide(type) + u"=-1," + GetSMSFolderName(type));
    return map;
}

void SaveFolderMap(const WStringList& map) {
    const std::u16string text = JoinLines(map);
    // The byte-order mark makes LoadLines read the file as UTF-16; without it the bytes would go
    // through the system code page and folder names would be garbled.
    std::string bytes = "\xFF\xFE";
    AppendUtf16Le(text, bytes);
    SaveBytes(FolderMapFilePath(), bytes);
}

// Climbs from the folder to its top-level ancestor, putting each name in front of the path. With
// the lines "0=-1,Inbox" and "7=0,Work", number 7 gives the path Inbox,Work and TopId 0. A
// negative number gives an empty path and leaves TopId at its initial value.
TFolderPath FolderPathFromMap(const WStringList& map, int id) {
    TFolderPath result;
    std::set<int> seen;  // a map whose parents loop must not hang the caller
    while (id >= 0 && seen.insert(id).second) {
        result.TopId = id;
        std::u16string value = ListValue(map, IntToWide(id));
        const std::u16string parentText = SplitFirst(value, u",");
        // SplitFirst takes the parent off the front of value, so this reference shows the rest of
        // the line, the name. It must be bound to value after the split has run to read that way.
        const std::u16string& name = value;
        id = NumberOr(parentText, -1);
        // A folder without a name ends the climb, with TopId already set to its number and the
        // path holding only the levels below it.
        if (name.empty()) break;
        const std::u16string quoted = JoinFolderPath({name});
        result.Path = result.Path.empty() ? quoted : quoted + u"," + result.Path;
    }
    return result;
}

// Takes the names of four standard folders from the map file into the process-wide names. Only the
// first comma separates, so a name with commas stays whole: "0=-1,A,B" gives "A,B".
void ReloadFolderNames() {
    const WStringList map = LoadFolderMap();
    for (int type : {kFolderInbox, kFolderOutbox, kFolderSent, kFolderDrafts}) {
        std::u16string value = ListValue(map, IntToWide(type));
        const std::size_t comma = value.find(u',');
        const std::u16string name =
            Trim(comma == std::u16string::npos ? u"" : value.substr(comma + 1));
        // A map without this folder keeps the name it has; an empty name
        // would make every look-up of the folder fail.
        if (!name.empty()) SetSMSFolderName(type, name);
    }
}

// Each folder takes four lines of the list, of which the second is the number, the third the name
// and the fourth the parent: "7", "Work", "0" in those places become "7=0,Work". The first line of
// a group is not used. The division drops an incomplete group at the end, so nine lines give two
// folders.
WStringList DeviceFolderListToMap(std::u16string_view folderList) {
    // Names come escaped (line breaks as TAB and BS) and stay so: a map line is one line.
    const WStringList lines = SplitLines(folderList);
    WStringList map;
    for (std::size_t k = 0; k < lines.size() / 4; ++k)
        map.push_back(lines[4 * k + 1] + u"=" + lines[4 * k + 3] + u"," + lines[4 * k + 2]);
    return map;
}

// Compares the phone's new folder list, already in map form, with the saved map and brings the
// Outlook folders into line. Folders are only created or renamed: one that the phone no longer
// lists stays, with its SMS. A blank text changes nothing, so an empty answer cannot wipe the map.
void ApplyDeviceFolderList(std::u16string_view mapText) {
    if (Trim(mapText).empty()) return;
    const WStringList newMap = SplitLines(mapText);
    // Loaded before the loop and before SaveFolderMap replaces the file, since it is what tells
    // changed folders from unchanged ones.
    const WStringList oldMap = LoadFolderMap();
    for (const auto& line : newMap) {
        const std::size_t eq = line.find(u'=');
        if (eq == std::u16string::npos) continue;
        const std::u16string key = line.substr(0, eq);
        const std::u16string value = line.substr(eq + 1);
        const int id = NumberOr(key, -1);
        if (id < 0) continue;
        const std::size_t comma = value.find(u',');
        const int parent = NumberOr(value.substr(0, comma), -1);
        const std::u16string name = comma == std::u16string::npos ? u"" : value.substr(comma + 1);
        // The whole value, parent and name, is compared without regard to case, so a folder moved
        // under another parent counts as changed too.
        const bool changed = !EqualsNoCase(ListValue(oldMap, key), value);
        if (parent >= 0) {
            // A sub-folder with a new name or parent gets a folder at its new path; the folder at
            // its old path is left as it is.
            if (changed) ForceSMSFolderPath(FolderPathFromMap(newMap, id).Path);
        } else if (id == kFolderDeleted) {
            // The phone's name for its Deleted folder is not mirrored.
        } else if (id > kFolderDrafts) {
            if (changed) {
                const std::u16string path = FolderPathFromMap(newMap, id).Path;
                DebugLog(u"Create folder:" + path);
                ForceSMSFolderPath(path);
            }
        } else {
            // A saved map without this folder: it bears its current name.
            std::u16string oldPath = FolderPathFromMap(oldMap, id).Path;
            if (oldPath.empty()) oldPath = JoinFolderPath({GetSMSFolderName(id)});
            // Runs for unchanged lines too, because RenameSMSFolder also creates the folder when
            // it is missing.
            RenameSMSFolder(oldPath, name);
        }
    }
    // Saved only after all folders were handled. When one of them raises, the old map stays, and
    // the next list still shows the same changes and tries them again.
    SaveFolderMap(newMap);
    // Reads the map just saved, so it has to come after the save; until here GetSMSFolderName
    // still gives the names from before, which the rename above relies on.
    ReloadFolderNames();
    if (g_messageComponent) g_messageComponent->Post(kFoldersSyncedMessage);
}

void RenameSMSFolder(std::u16string_view oldPath, std::u16string_view newName) {
    const std::u16string oldName = StripRecipient(oldPath);
    const std::u16string name = StripRecipient(newName);
    DebugLog(u"change foldeName: " + oldName + u"==>" + name);
    // GetSMSFolder adds the folder under its old name when it is missing, so a folder of the new
    // name exists afterwards either way. The comparison is exact, so a mere change of case is
    // carried out as well.
    ComPtr<MAPIFolder> folder = GetSMSFolder(oldName);
    if (folder->Name() != name) folder->SetName(name);
}

// ---------------------------------------------------------------------------
// SMS items

namespace {

// Adds a new SMS mail item with the common fields to folder. An item added
// to a folder's items is saved into that folder, so the writers have no move
// left to make after saving.
ComPtr<OutlookItem> AddSMSItem(MAPIFolder* folder, std::u16string_view text) {
    ComPtr<OutlookItem> item = folder->Items()->Add(olMailItem);
    item->SetMessageClass(kSMSMessageClass);
    item->SetSubject(text);
    item->SetBody(text);
    return item;
}

// The word goes into the item's Bcc field, which serves as the SMS status. Outbox, Drafts and
// folders of the user's own all count as new.
std::u16string_view StatusWordOfType(int type) {
    switch (type) {
        case kFolderSent:
            return kStatusSent;
        case kFolderInbox:
            return kStatusReceive;
        default:
            return kStatusNew;
    }
}

// The sender's text is written to all three, so that it shows whichever of them a view or reader
// takes the sender from.
constexpr ULONG kSenderNameTags[] = {PR_SENDER_NAME_W, kPR_SENDER_NAME_0066_W,
                                     PR_SENT_REPRESENTING_NAME_W};

void SetSenderProps(IMessage* message, std::u16string_view sender) {
    for (ULONG tag : kSenderNameTags) SetTextPropPending(message, tag, sender);
}

// The phone SMS writer: every property pending, then one save.
void WritePhoneSMS(MAPIFolder* folder, const TPhoneSMS& sms, ComPtr<OutlookItem>& item) {
    // The values point into sms, which therefore has to outlive the loop below. They are built
    // before the item is added, so a time that cannot be converted raises without leaving a new
    // item behind.
    const std::vector<SPropValue> values = PhoneSMSValues(sms);
    item = folder->Items()->Add(olMailItem);
    ComPtr<IMessage> message = MailMessage(item.Get());
    for (const SPropValue& value : values) SetPropPending(message.Get(), value);
    item->Save();
}

}  // namespace

// The folder must exist already below the root; it is looked up and not created. Errors are
// swallowed: null means no item was made, but an item that comes back may have failed on a later
// step, so it is no proof that the save went through.
ComPtr<OutlookItem> WriteNewSMSItem(std::u16string_view folderName, std::u16string_view recipients,
                                    std::u16string_view text, OleDate time) {
    ComPtr<OutlookItem> item;
    try {
        ComPtr<MAPIFolder> root = GetSMSRootFolder();
        if (!root) return item;
        ComPtr<MAPIFolder> folder = root->Folders()->Item(folderName);
        item = folder->Items()->Add(olMailItem);
        item->SetMessageClass(kSMSMessageClass);
        RequireMail(item.Get())->SetTo(recipients);
        item->SetSubject(text);
        item->SetBody(text);
        // For a draft this is the SMS time shown, so it is set with the other fields, ahead of the
        // single save.
        SetTimePropPending(item.Get(), PR_LAST_MODIFICATION_TIME, time);
        SetSMSStatusByFolder(folderName, item.Get());
        // The read flag goes with the one save: a later save of its own
        // would stamp the last modification time, the draft's SMS time.
        if (folderName != GetSMSFolderName(kFolderDrafts))
            CheckHr(MailMessage(item.Get())->SetReadFlag(kReadFlagNoReceipt));
        item->Save();
    } catch (...) {
    }
    return item;
}

// Files a copy under a given sender and time. As in WriteNewSMSItem, the folder must exist, and
// errors end quietly with whatever item was made so far.
ComPtr<OutlookItem> WriteCopiedSMSItem(std::u16string_view sender, std::u16string_view recipients,
                                       std::u16string_view timeText, std::u16string_view text,
                                       std::u16string_view folderName) {
    ComPtr<OutlookItem> item;
    try {
        ComPtr<MAPIFolder> root = GetSMSRootFolder();
        if (!root) return item;
        ComPtr<MAPIFolder> folder = root->Folders()->Item(folderName);
        item = AddSMSItem(folder.Get(), text);
        RequireMail(item.Get())->SetTo(recipients);
        SetSMSStatusByFolder(folderName, item.Get());
        SetSenderProps(MailMessage(item.Get()).Get(), sender);
        // Each kind of folder keeps its SMS time in another property: Drafts in the last
        // modification time, the Outbox in the creation time, all others in the delivery time.
        // PhoneSMSValues chooses the same way by type.
        ULONG timeTag = PR_MESSAGE_DELIVERY_TIME;
        if (folderName == GetSMSFolderName(kFolderDrafts))
            timeTag = PR_LAST_MODIFICATION_TIME;
        else if (folderName == GetSMSFolderName(kFolderOutbox))
            timeTag = PR_CREATION_TIME;
        SetTimePropPending(item.Get(), timeTag, ParseSMSDateTime(timeText));
        item->Save();
    } catch (...) {
    }
    return item;
}

// The quiet form: a null folder or an error gives null or the unfinished item, and no fingerprint
// is stored. A caller that must know whether the SMS was saved needs WritePhoneSMSItemChecked.
ComPtr<OutlookItem> WritePhoneSMSItem(MAPIFolder* folder, int type, std::u16string_view sender,
                                      std::u16string_view recipients, std::u16string_view text,
                                      OleDate time) {
    ComPtr<OutlookItem> item;
    try {
        if (folder)
            WritePhoneSMS(folder,
                          {type,
                           std::u16string(sender),
                           std::u16string(recipients),
                           std::u16string(text),
                           {},
                           time},
                          item);
    } catch (...) {
    }
    return item;
}

// Lets errors through, so an item that is returned has been saved. A receive needs this, as its
// watermark may only pass SMS that really were filed.
ComPtr<OutlookItem> WritePhoneSMSItemChecked(MAPIFolder* folder, int type,
                                             std::u16string_view sender,
                                             std::u16string_view recipients,
                                             std::u16string_view text, OleDate time,
                                             std::u16string_view fingerprint) {
    if (!folder) throw ComError(E_POINTER, u"no folder to file the SMS in");
    ComPtr<OutlookItem> item;
    // The string copies give each text the terminating zero that PhoneSMSValues relies on, and as
    // temporaries of this statement they live until the write is done.
    WritePhoneSMS(folder,
                  {type, std::u16string(sender), std::u16string(recipients), std::u16string(text),
                   std::u16string(fingerprint), time},
                  item);
    return item;
}

// Builds the property list of one phone SMS without touching Outlook. The text values are bare
// pointers into sms and into constants, so the caller keeps sms alive and unchanged until the
// values have been set.
std::vector<SPropValue> PhoneSMSValues(const TPhoneSMS& sms) {
    std::vector<SPropValue> values;
    // Enough for the longest list, which has eleven values: five texts, three sender names, two
    // times and the fingerprint.
    values.reserve(13);
    auto text = [&](ULONG tag, std::u16string_view value) {
        SPropValue v;
        v.ulPropTag = tag;
        // Zero-terminated: the views are of whole strings and literals.
        v.Value.lpszW = const_cast<char16_t*>(value.data());
        values.push_back(v);
    };
    const FILETIME ft = LocalOleToFileTime(sms.Time);
    auto time = [&](ULONG tag) {
        SPropValue v;
        v.ulPropTag = tag;
        v.Value.ft = ft;
        values.push_back(v);
    };
    text(PR_MESSAGE_CLASS_W, kSMSMessageClass);
    text(PR_SUBJECT_W, sms.Text);
    text(PR_BODY_W, sms.Text);
    text(PR_PLX_TO_W, sms.Recipients);
    text(PR_DISPLAY_BCC_W, StatusWordOfType(sms.Type));
    for (ULONG tag : kSenderNameTags) text(tag, sms.Sender);
    // A draft gets only the last modification time. Every other SMS gets the client submit time
    // and, beside it, the creation time in the Outbox or the delivery time elsewhere; an Inbox SMS
    // of 08:30 thus has 08:30 in both delivery and submit time.
    if (sms.Type == kFolderDrafts) {
        time(PR_LAST_MODIFICATION_TIME);
    } else {
        time(sms.Type == kFolderOutbox ? PR_CREATION_TIME : PR_MESSAGE_DELIVERY_TIME);
        time(PR_CLIENT_SUBMIT_TIME);
    }
    // Left out when empty, so that SMS written without a fingerprint do not all seem to share one.
    if (!sms.Fingerprint.empty()) text(kPR_PLX_SMS_FINGERPRINT_W, sms.Fingerprint);
    return values;
}

// Accepts the present and the older message class, so items filed under the older one are still
// taken for SMS. An item whose class cannot be read counts as no SMS.
bool IsSMSItem(OutlookItem* item) {
    if (!item) return false;
    try {
        const std::u16string messageClass = item->MessageClass();
        return EqualsNoCase(messageClass, kSMSMessageClass) ||
               EqualsNoCase(messageClass, kSMSMessageClassOld);
    } catch (...) {
        return false;
    }
}

// Goes by the folder's current name, compared exactly, so the caller has to pass the name as
// GetSMSFolderName gives it now. Other names, sub-folders included, get the status for new SMS.
// The item is changed but not saved.
void SetSMSStatusByFolder(std::u16string_view folderName, OutlookItem* item) {
    std::u16string_view status = kStatusNew;
    if (folderName == GetSMSFolderName(kFolderSent))
        status = kStatusSent;
    else if (folderName == GetSMSFolderName(kFolderOutbox))
        status = kStatusNew;
    else if (folderName == GetSMSFolderName(kFolderInbox))
        status = kStatusReceive;
    RequireMail(item)->SetBcc(status);
}

std::u16string SMSStatusOfType(int type) {
    return std::u16string(StatusWordOfType(type));
}

void SetSMSStatusByType(int type, OutlookItem* item) {
    RequireMail(item)->SetBcc(SMSStatusOfType(type));
}

std::u16string GetSMSStatus(OutlookItem* item) {
    ComPtr<MailItem> mail = item ? ComPtr<OutlookItem>(item).As<MailItem>() : nullptr;
    return mail ? mail->Bcc() : std::u16string();
}

// Gives text for time and Unicode properties and an empty string for the rest. A missing property,
// a missing library and an error all look the same to the caller.
std::u16string GetItemPropText(OutlookItem* item, ULONG tag) {
    std::u16string text;
    try {
        ComPtr<IMessage> message = MailMessage(item);
        const TMapiLibrary& lib = MapiLibrary();
        if (!message || !lib.Usable()) return text;
        SPropValue* value = nullptr;
        if (SUCCEEDED(lib.get(message.Get(), tag, &value)) && value) {
            if (PROP_TYPE(value->ulPropTag) == PT_SYSTIME) {
                SystemTime local;
                OleDate date = 0;
                if (FileTimeToLocal(value->Value.ft, local) && SystemTimeToOleDate(local, date)) {
                    // Sets the formats for the whole process, not just for this call. The result
                    // has the fixed places ParseSMSDateTime reads, such as 2024-05-17 08:30:00; in
                    // a time format mm means minutes.
                    SetDateFormats(u"yyyy-mm-dd", u"hh:mm:ss");
                    text = DateTimeToText(date);
                }
            } else if (PROP_TYPE(value->ulPropTag) == PT_UNICODE && value->Value.lpszW) {
                text = value->Value.lpszW;
            }
        }
        // The value was allocated by the library and goes back through its own free function,
        // after the text has been copied out.
        if (value) lib.free(value);
    } catch (...) {
        text.clear();
    }
    return text;
}

// Sets and saves at once, so other changes pending on the item are written with it. To write
// several properties in one save, use the pending setters. An item without a MAPI message is left
// alone and not saved.
void SetItemProp(OutlookItem* item, ULONG tag, OleDate localTime) {
    if (!MailMessage(item)) return;
    SetPropValuePending(item, tag, localTime);
    item->Save();
}

void SetItemProp(OutlookItem* item, ULONG tag, std::u16string_view value) {
    if (!MailMessage(item)) return;
    SetPropValuePending(item, tag, value);
    item->Save();
}

// Takes effect only when the caller saves the item. A null or non-mail item is passed over; a
// refusal by the message raises.
void DeleteItemPropPending(OutlookItem* item, ULONG tag) {
    ComPtr<IMessage> message = MailMessage(item);
    if (!message) return;
    CheckHr(message->DeleteProps(&tag, 1));
}

void SetItemReadFlag(OutlookItem* item, ULONG flags) {
    ComPtr<IMessage> message = MailMessage(item);
    if (!message) return;
    CheckHr(message->SetReadFlag(flags));
    // Saved on the message itself, not through the item's Save. The flag keeps the message open
    // for writing, so the item can still be changed afterwards.
    CheckHr(message->SaveChanges(KEEP_OPEN_READWRITE));
}

// Reads fields at fixed places of "yyyy-mm-dd hh:nn:ss.zzz", counted from 1; the separators are
// not looked at. A field past the end or not a number takes its default: "2024-05-17 08:30" has 16
// characters, so seconds, from place 18, and milliseconds come from the defaults.
SystemTime ReadFixedDateTime(std::u16string_view text, const int (&defaults)[7]) {
    static constexpr std::size_t kFrom[7] = {1, 6, 9, 12, 15, 18, 21};
    static constexpr std::size_t kCount[7] = {4, 2, 2, 2, 2, 2, 3};
    int parts[7];
    for (int i = 0; i < 7; ++i)
        parts[i] = kFrom[i] - 1 >= text.size()
                       ? defaults[i]
                       : NumberOr(text.substr(kFrom[i] - 1, kCount[i]), defaults[i]);
    return MakeSystemTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]);
}

// Short text is filled up from 2000-01-01 00:00, so a date alone means midnight and an empty text
// gives that very day. Fields that do not make up a valid time raise EConvertError.
OleDate ParseSMSDateTime(std::u16string_view text) {
    const SystemTime t = ReadFixedDateTime(text, {2000, 1, 1, 0, 0, 0, 0});
    OleDate date = 0;
    if (!IsValidSystemTime(t) || !SystemTimeToOleDate(t, date))
        throw EConvertError("'" + WideToUtf8(text) + "' is not a valid date and time");
    return date;
}

// ---------------------------------------------------------------------------
// Date formats

namespace {

// The locale's strftime form in the tokens of the formats above.
std::u16string FromStrftime(const char* form, bool time) {
    std::u16string out;
    for (const char* p = form; p && *p; ++p) {
        if (*p != '%' || !p[1]) {
            out.push_back(char16_t(static_cast<unsigned char>(*p)));
            continue;
        }
        switch (*++p) {
            case 'd':
            case 'e':
                out += u"dd";
                break;
            case 'm':
                out += u"mm";
                break;
            case 'Y':
                out += u"yyyy";
                break;
            case 'y':
                out += u"yy";
                break;
            case 'D':
                out += u"mm/dd/yy";
                break;
            case 'F':
                out += u"yyyy-mm-dd";
                break;
            case 'H':
            case 'I':
            case 'k':
            case 'l':
                out += u"hh";
                break;
            case 'M':
                out += u"nn";
                break;
            case 'S':
                out += u"ss";
                break;
            case 'T':
                out += u"hh:nn:ss";
                break;
            case 'R':
                out += u"hh:nn";
                break;
            case '%':
                out += u"%";
                break;
            default:
                break;  // names of days and months, AM/PM: not in the short forms
        }
    }
    // A null form, or one made only of fields left out above such as "%r", would render as
    // nothing, so a fixed format takes its place.
    if (out.empty()) out = time ? u"hh:nn:ss" : u"yyyy-mm-dd";
    return out;
}

// Fills in only a format that is empty, so one set by SetDateFormats stays. The locale is asked
// once; a later change of locale does not alter a format already taken.
void EnsureFormatsLocked() {
    if (g_shortDate.empty()) g_shortDate = FromStrftime(nl_langinfo(D_FMT), false);
    if (g_longTime.empty()) g_longTime = FromStrftime(nl_langinfo(T_FMT), true);
}

// Fills up with zeros but does not cut longer numbers, which is why a two-digit year is reduced
// before it gets here.
std::u16string Padded(int value, int width) {
    std::u16string digits = IntToWide(value);
    while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), u'0');
    return digits;
}

// Renders t with format; in a time format "mm" is minutes.
std::u16string Render(std::u16string_view format, const SystemTime& t, bool time) {
    std::u16string out;
    for (std::size_t i = 0; i < format.size();) {
        auto at = [&](std::u16string_view token) {
            // Near the end of the format substr yields fewer characters than the token has; the
            // size test turns such a piece down.
            return format.substr(i, token.size()).size() == token.size() &&
                   EqualsNoCase(format.substr(i, token.size()), token);
        };
        // The four-letter year has to be tried before yy, which would otherwise match its first
        // half and print the short year twice.
        if (at(u"yyyy")) {
            out += Padded(t.wYear, 4);
            i += 4;
        } else if (at(u"yy")) {
            out += Padded(t.wYear % 100, 2);
            i += 2;
        } else if (at(u"zzz")) {
            out += Padded(t.wMilliseconds, 3);
            i += 3;
        } else if (at(u"mm")) {
            out += Padded(time ? t.wMinute : t.wMonth, 2);
            i += 2;
        } else if (at(u"dd")) {
            out += Padded(t.wDay, 2);
            i += 2;
        } else if (at(u"hh")) {
            out += Padded(t.wHour, 2);
            i += 2;
        } else if (at(u"nn")) {
            out += Padded(t.wMinute, 2);
            i += 2;
        } else if (at(u"ss")) {
            out += Padded(t.wSecond, 2);
            i += 2;
        } else
            out.push_back(format[i++]);
    }
    return out;
}

}  // namespace

std::u16string ShortDateFormat() {
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureFormatsLocked();
    return g_shortDate;
}

std::u16string LongTimeFormat() {
    std::lock_guard<std::mutex> guard(g_lock);
    EnsureFormatsLocked();
    return g_longTime;
}

// An empty argument brings back the locale's format for that part, since the last call fills in
// whatever is empty.
void SetDateFormats(std::u16string_view shortDate, std::u16string_view longTime) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_shortDate = shortDate;
    g_longTime = longTime;
    EnsureFormatsLocked();
}

// Joins date and time in the current process-wide formats, so the text changes with SetDateFormats
// and is fit for ParseSMSDateTime only while the year-first fixed layout is set. A date that
// cannot be converted gives an empty string.
std::u16string DateTimeToText(OleDate localTime) {
    SystemTime t;
    if (!OleDateToSystemTime(localTime, t)) return {};
    return Render(ShortDateFormat(), t, false) + u" " + Render(LongTimeFormat(), t, true);
}

}  // namespace plx
