// The Outlook SMS collection: the content model's SMS items and collections
// bound to the mail client (each item may hold the Outlook item that stores
// it, each collection the SMS folder it fills or empties), and the add-in's
// tasks that build such collections and queue them on the mobile agent: send
// the Outbox, receive phone folders into their SMS folders, write to the
// phone, synchronise folders, reload the data file.
//
// Threads. Everything here runs on Outlook's thread. The mobile agent's
// worker reads a queued collection's plain fields (StartTime, Folder,
// StatusReport, SaveCopy, FolderPath) and item fields directly and reaches
// LoadItem, StoreItem, Post and SetResult only through its hand-over to
// Outlook's thread.
//
// Ownership. A collection queued here belongs to the mobile agent, which
// destroys it when its task ends; nothing here keeps a reference to it.
//
// Receiving files each phone SMS exactly once. An SMS filed from the phone
// carries a fingerprint (its phone folder, number, phone time and text,
// kPR_PLX_SMS_FINGERPRINT_W); StoreItem skips an SMS whose fingerprint its
// folder already holds. A receive asks the phone for the SMS from the stored
// watermark less kReceiveMargin, so a second SMS with the watermark's own
// time still arrives, and the watermark is written only after the items it
// covers were saved (and never past an SMS that could not be filed), so a
// mail client killed half way fetches again rather than skipping. A receive
// goes on while the phone's listings come back full (ReceiveOnFrom); the SMS
// of one listing are written in one transaction of the data file.
//
// An SMS found filed already is no news: it raises no alert.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "OutlookU.h"
#include "eMobileContent.h"

namespace plx {

class TMobileAgent;

// New-SMS alert, posted to the notification form after a receive.
inline constexpr std::uint32_t kNewSMSAlertMessage = 0x0730;
// How far before the stored watermark a receive asks the phone, in days.
inline constexpr double kReceiveMargin = 5.0 / 86400.0;
// The phone driver lists at most 800 SMS of the Inbox and 500 of another
// folder by time; a shorter listing brought all there was.
inline constexpr int kCutListing = 500;
// Fetch All reaches this many days back; a missing watermark one year.
inline constexpr double kFetchAllDays = 1000;
inline constexpr double kNoWatermarkDays = 365;

// What the add-in links in at start-up (Outlook's thread). Not owned.
void SetSMSMobileAgent(TMobileAgent* agent);
TMobileAgent* SMSMobileAgent();
// The notification form's component; it receives kNewSMSAlertMessage.
void SetSMSNotifyComponent(THandleComponent* component);

// The newest SMS of the last receive and the three texts of its desktop
// alert. Outlook's thread.
struct TSMSAlert {
    ComPtr<ol::OutlookItem> LastNewSMS;
    std::u16string NumberText;
    std::u16string SMSText;
    std::u16string DateText;
};
TSMSAlert& SMSAlert();

class TOutlookSMSCollection;

// An SMS that may hold the Outlook item it was loaded from or stored to.
class TOutlookSMSItem : public TSMSItem {
public:
    ~TOutlookSMSItem() override;

    // Without an Outlook item (an SMS from the phone): files it in the
    // collection's Outlook folder with the sender (Inbox) or recipients
    // (other folders) as the contact manager shows the number, unless the
    // folder holds its fingerprint already. With one (an Outlook SMS being
    // moved, e.g. after sending): moves it to the SMS folder of FolderId with
    // that folder's status and the current time as client submit time.
    // Errors are logged ("error:" + message), not raised.
    void StoreItem() override;
    // Mobile, Content, FolderId (the collection's Folder), DateTime and
    // SendStarted from the Outlook item.
    void LoadItem() override;
    // Saves (or, for 0, removes) kPR_PLX_SMS_SEND_STARTED on the Outlook
    // item; nothing without one.
    void MarkSending(double time) override;

    TOutlookSMSCollection* OutlookCollection() const;
    // "folder|number|time|text" with U+001F between the parts.
    std::u16string Fingerprint() const;
    // The fingerprint made when the fields were read in parts (taken once),
    // or made now: a receive's filing made 800 of them on the mail client's
    // thread for each listing.
    std::u16string TakeFingerprint();
    void FieldsRead() override { m_fingerprint = Fingerprint(); }

    // In a receive only the SMS filed last keeps it (the alert holds its
    // own), so that a large receive does not keep every item in memory.
    ComPtr<ol::OutlookItem> OutlookItem;
    // Set by StoreItem: the SMS is in Outlook (filed now, or found filed).
    bool Stored = false;
    // Set by StoreItem: it was found filed already and was skipped.
    bool Duplicate = false;

private:
    std::u16string m_fingerprint;  // from FieldsRead, until taken
};

class TWatermarkWriter;

class TOutlookSMSCollection : public TSMSCollection {
public:
    // An empty collection for phone folder type (Folder), no Outlook folder.
    explicit TOutlookSMSCollection(int folderType = 0);
    ~TOutlookSMSCollection() override;  // waits for the watermark writer

    static const TFieldTable& ClassFields();  // TSMSCollection's + FolderPath
    const TFieldTable& Fields() const override { return ClassFields(); }

    TOutlookSMSItem* OutlookSMS(int i) const { return static_cast<TOutlookSMSItem*>(Item(i)); }

    // One item per Outlook item of the SMS folder of type (created when
    // missing), each loaded; the folder becomes the Outlook folder. Raises
    // what the mail client raises.
    void LoadFolderItems(int type);
    // StatusReport and SaveCopy from [Option] "bRequestReport", "bSaveCopy".
    void LoadSendOptions();
    // Watermark from "VeskSMSReceive.ini" under FolderPath (now less
    // kNoWatermarkDays when missing or not a time); StartTime is the
    // watermark less kReceiveMargin.
    virtual void LoadStartTime();
    // Writes the watermark under FolderPath, capped at the time of the
    // oldest SMS that could not be filed.
    virtual void SaveStartTime();
    // Starts a receive from time on (Fetch All): watermark and StartTime.
    void SetReceiveFrom(double time);

    void Post() override { StoreCurrent(); }
    // StoreItem of the current item; a filed SMS newer than the watermark
    // moves it and becomes the alert item.
    void StoreCurrent() override;
    // The agent's receive result: files every row, saves the watermark and,
    // when anything new arrived, posts kNewSMSAlertMessage (once a receive,
    // after its last page).
    void SetResult(const Variant& data) override;
    // A page of kCutListing rows or more may have been cut at the driver's
    // limit: the receive goes on from its newest SMS less kReceiveMargin,
    // unless it brought nothing newer than the watermark it was asked from
    // or an SMS of an earlier page could not be filed.
    bool ReceiveOnFrom(const Variant& page, double from, double& next) override;
    bool NextListing(const Variant& page, double from, double& next) const override;

    // Whether the Outlook folder holds an SMS of that fingerprint (the
    // folder is read once, at the first question); Remember adds one.
    bool HasFingerprint(const std::u16string& fingerprint);
    void RememberFingerprint(std::u16string fingerprint);
    // The stored copy of fingerprint when the folder did not hold it yet
    // (it does now), null when it did.
    const std::u16string* AddFingerprint(std::u16string fingerprint);

    ComPtr<ol::MAPIFolder> OutlookFolder;
    std::u16string FolderPath;  // published: the receive watermark's key
    double Watermark = 0;       // newest phone time filed

private:
    // An SMS from the phone waiting, within a receive, to be filed with the
    // others of its receive in one write.
    struct TQueued {
        TOutlookSMSItem* Item;
        TPhoneSMS SMS;  // empty for a duplicate; views, see Queue
        std::u16string EntryID;
    };
    void Queue(TOutlookSMSItem& item);
    void FileQueued();
    void KeepLastFiled(TOutlookSMSItem& item);
    // What a filed (or failed) SMS does to the watermark and the alert.
    void Filed(TOutlookSMSItem& item);
    void TakeAlert(TOutlookSMSItem& item);
    void TakeAlertTexts(const TOutlookSMSItem& item);
    const std::u16string& DisplayTextOf(const std::u16string& mobile);
    // Hands the folder's fingerprints to the next receive into it.
    void KeepPrints();
    // The folder's fingerprints, read at the first question.
    void ReadFingerprints();
    // The watermark SaveStartTime writes.
    double WatermarkToSave() const;
    // After a listing that another follows: its watermark written once sync
    // has put the listing on the disk, on the writer's thread (here when none
    // can be had).
    void SaveStartTimeAfter(std::function<bool()> sync);

    bool m_fingerprintsRead = false;
    std::unordered_set<std::u16string> m_fingerprints;
    double m_oldestFailed = 0;  // 0: nothing failed
    TOutlookSMSItem* m_lastFiled = nullptr;
    bool m_receiving = false;                // inside SetResult
    bool m_pageFollows = false;              // ReceiveOnFrom said more comes
    bool m_pageStored = false;               // a page of this receive is stored
    TOutlookSMSItem* m_alertItem = nullptr;  // the alert's SMS of this receive
    std::vector<TQueued> m_queued;
    // A receive's senders as the contact manager shows them: a phone's SMS
    // come from few numbers (and the next receive takes them on while the
    // contact book is unchanged).
    std::unordered_map<std::u16string, std::u16string> m_displayTexts;
    // The watermarks of a receive's listings before its last, written off
    // the UI thread.
    std::unique_ptr<TWatermarkWriter> m_writer;
};

// The folder list of the remote manager: the result goes to OnProcessResult
// instead of becoming items.
class TOutlookFolders : public TObjectCollection {
public:
    using TProcessResult = std::function<void(TOutlookFolders& sender, const Variant& result)>;
    TOutlookFolders() : TObjectCollection(ItemClassOf<TFolderItem>()) { InitFieldNames(); }
    void SetResult(const Variant& data) override;
    TProcessResult OnProcessResult;
};

// ---------------------------------------------------------------------------
// Tasks (queued on SMSMobileAgent(); ComError when none is linked)

// Sends the Outbox unless the agent is sending; an empty Outbox queues
// nothing.
void SendOutbox();
// Receives phone folder folderId into the SMS folder of folderPath (created
// when missing), from the watermark or, with fetchAll, kFetchAllDays back.
void ReceiveFolder(int folderId, std::u16string_view folderPath, bool fetchAll);
// Write to phone: the task frees the collection when it has run.
void UpdatePhoneSMS(TOutlookSMSCollection* collection);
void SyncPhoneSMS(TSMSCollection* collection);  // nothing for null
void SyncSMSFolders();
void ReloadDataFile();

// Receives every checked folder of the folder map; folders above 4 only
// with [Option] "bSyncSMSFolders".
void ReceiveAllFolders(bool fetchAll);
// Whether the receive-all takes the tree of top-level folder id: 0
// "bCheckInbox", 2 "bCheckSentItems", 4 "bCheckDrafts", 1 and 3 no, above 4
// yes, below 0 no.
bool FolderChecked(int topId);

// Links the mobile agent's two Outlook steps (ApplyDeviceFolderList,
// ReloadSMSDataFile) to this module.
void WireMobileAgentHooks(TMobileAgent& agent);

}  // namespace plx
