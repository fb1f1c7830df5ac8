#include "OutlookContents.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

#include "AppPublic.h"
#include "CodePage.h"
#include "IniFile.h"
#include "MobileAgentU.h"
#include "OutlookContacts.h"
#include "WideText.h"
#include "eClasses.h"
#include "eTntSysUtils.h"

namespace plx {

using namespace plx::outlook;

namespace {

// The fingerprints the SMS folder of the last receive held when it ended,
// with its store's state then: the next receive into that folder (a phone's
// SMS come 800 to a receive) takes them instead of reading every item again,
// unless anything was committed to the store in between. One folder only:
// memory stays that of one receive.
struct TKnownPrints {
    std::u16string Folder;
    ol::StoreState State;
    std::unordered_set<std::u16string> Prints;
};
TKnownPrints& KnownPrints() {
    static TKnownPrints known;
    return known;
}
// The display texts the last receive looked up, handed to the next while
// the contact book they came from is still the one in use: receives of many
// SMS from the same few hundred numbers look each up once. Outlook's thread.
struct TKnownDisplayTexts {
    std::uint64_t Book = 0;  // BookSerial; 0 while there is no contact manager
    std::unordered_map<std::u16string, std::u16string> Texts;
};
TKnownDisplayTexts& KnownDisplayTexts() {
    static TKnownDisplayTexts known;
    return known;
}
// Numbers beyond this many start the next receive afresh.
constexpr std::size_t kMaxKnownDisplayTexts = 20000;

std::uint64_t ContactBookSerial() {
    const TContactManager* manager = ContactManager();
    return manager ? manager->BookSerial() : 0;
}
std::u16string PrintsKey(MAPIFolder* folder) {
    return folder->StoreID() + u'|' + folder->EntryID();
}

TMobileAgent* g_agent = nullptr;                // Outlook's thread
THandleComponent* g_notifyComponent = nullptr;  // Outlook's thread

TMobileAgent& RequireAgent() {
    if (!g_agent) throw ComError(E_FAIL, u"no mobile agent");
    return *g_agent;
}

void AppendDigits(std::u16string& out, unsigned value, std::size_t width) {
    char16_t digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value);
    for (; n < width; --width) out += u'0';
    while (n) out += digits[--n];
}

// "yyyy-mm-dd hh:nn:ss.zzz"; nothing for a time out of range. Made for
// every SMS of a receive (its fingerprint), so without a format parser.
void AppendWatermarkText(std::u16string& out, double time) {
    SystemTime t;
    if (!OleDateToSystemTime(time, t)) return;
    AppendDigits(out, t.wYear, 4);
    for (auto [separator, value, width] : {std::tuple{u'-', t.wMonth, 2},
                                           {u'-', t.wDay, 2},
                                           {u' ', t.wHour, 2},
                                           {u':', t.wMinute, 2},
                                           {u':', t.wSecond, 2},
                                           {u'.', t.wMilliseconds, 3}}) {
        out += separator;
        AppendDigits(out, value, std::size_t(width));
    }
}

std::u16string WatermarkText(double time) {
    std::u16string text;
    AppendWatermarkText(text, time);
    return text;
}

// The receive watermark file as its lines; none when it is missing.
WStringList LoadReceiveLines() {
    WStringList lines;
    if (!LoadLines(ReceiveFilePath(), lines)) lines.clear();
    return lines;
}

// The watermark text at fixed positions; false when it is no valid time.
bool ParseWatermark(std::u16string_view text, double& time, int& year) {
    const SystemTime t = ReadFixedDateTime(text, {0, 0, 0, 0, 0, 0, 0});
    year = t.wYear;
    return IsValidSystemTime(t) && SystemTimeToOleDate(t, time);
}

// The sender or recipients text of a phone number as the contact manager
// shows it; the number itself while the process has no manager.
std::u16string ContactDisplayTextOf(const std::u16string& mobile) {
    const TContactManager* manager = ContactManager();
    return manager ? manager->ContactDisplayText(mobile) : mobile;
}

void Queue(std::u16string_view key, std::u16string_view name, TPublishedObject* argument) {
    RequireAgent().QueueOperation(key, name, false, argument);
}

}  // namespace

void SetSMSMobileAgent(TMobileAgent* agent) {
    g_agent = agent;
}

TMobileAgent* SMSMobileAgent() {
    return g_agent;
}

void SetSMSNotifyComponent(THandleComponent* component) {
    g_notifyComponent = component;
}

TSMSAlert& SMSAlert() {
    static TSMSAlert alert;
    return alert;
}

// ---------------------------------------------------------------------------
// TOutlookSMSItem

TOutlookSMSItem::~TOutlookSMSItem() {
    OutlookItem = nullptr;
}

TOutlookSMSCollection* TOutlookSMSItem::OutlookCollection() const {
    return dynamic_cast<TOutlookSMSCollection*>(Collection());
}

std::u16string TOutlookSMSItem::TakeFingerprint() {
    if (m_fingerprint.empty()) return Fingerprint();
    return std::exchange(m_fingerprint, {});
}

std::u16string TOutlookSMSItem::Fingerprint() const {
    std::u16string print = IntToWide(FolderId);
    print.reserve(print.size() + Mobile.size() + Content.size() + 27);
    print += u'\x1F';
    print += Mobile;
    print += u'\x1F';
    AppendWatermarkText(print, DateTime);
    print += u'\x1F';
    print += Content;
    return print;
}

void TOutlookSMSItem::StoreItem() {
    Stored = false;
    Duplicate = false;
    try {
        TOutlookSMSCollection* collection = OutlookCollection();
        if (!OutlookItem) {
            const std::u16string fingerprint = TakeFingerprint();
            if (collection && collection->HasFingerprint(fingerprint)) {
                Stored = Duplicate = true;
                return;
            }
            const std::u16string name = ContactDisplayTextOf(Mobile);
            MAPIFolder* folder = collection ? collection->OutlookFolder.Get() : nullptr;
            if (FolderId == kFolderInbox)
                OutlookItem = WritePhoneSMSItemChecked(folder, kFolderInbox, name, u"", Content,
                                                       DateTime, fingerprint);
            else
                OutlookItem = WritePhoneSMSItemChecked(folder, FolderId, u"", name, Content,
                                                       DateTime, fingerprint);
            if (collection) collection->RememberFingerprint(fingerprint);
        } else {
            ComPtr<MAPIFolder> folder = GetSMSFolder(GetSMSFolderName(FolderId));
            SetItemProp(OutlookItem.Get(), PR_CLIENT_SUBMIT_TIME, NowOle());
            SetSMSStatusByType(FolderId, OutlookItem.Get());
            OutlookItem->Save();
            // Forgotten in the move's own transaction: an SMS that is still
            // in the Outbox keeps its send mark.
            DeleteItemPropPending(OutlookItem.Get(), kPR_PLX_SMS_SEND_STARTED);
            OutlookItem = OutlookItem->Move(folder.Get());
            SendStarted = 0;
        }
        Stored = true;
    } catch (const ComError& e) {
        DebugLog(u"error:" + e.Description());
    } catch (const std::exception& e) {
        DebugLog(std::string("error:") + e.what());
    }
}

void TOutlookSMSItem::LoadItem() {
    if (!OutlookItem) return;
    Mobile = GetItemPropText(OutlookItem.Get(), PR_DISPLAY_TO_W);
    if (Trim(Mobile).empty()) Mobile = GetItemPropText(OutlookItem.Get(), PR_SENDER_NAME_W);
    Content = OutlookItem->Subject();
    if (TOutlookSMSCollection* collection = OutlookCollection()) FolderId = collection->Folder;
    const std::u16string text =
        GetItemPropText(OutlookItem.Get(), FolderId == kFolderDrafts ? PR_LAST_MODIFICATION_TIME
                                                                     : PR_CLIENT_SUBMIT_TIME);
    DateTime = NowOle();
    if (!Trim(text).empty()) {
        try {
            DateTime = ParseSMSDateTime(text);
        } catch (const EConvertError&) {
        }
    }
    SendStarted = 0;
    const std::u16string started = GetItemPropText(OutlookItem.Get(), kPR_PLX_SMS_SEND_STARTED);
    if (!Trim(started).empty()) {
        try {
            SendStarted = ParseSMSDateTime(started);
        } catch (const EConvertError&) {
        }
    }
}

void TOutlookSMSItem::MarkSending(double time) {
    if (!OutlookItem) return;
    if (time != 0) {
        SetItemProp(OutlookItem.Get(), kPR_PLX_SMS_SEND_STARTED, time);
    } else {
        DeleteItemPropPending(OutlookItem.Get(), kPR_PLX_SMS_SEND_STARTED);
        OutlookItem->Save();
    }
    SendStarted = time;
}

// ---------------------------------------------------------------------------
// TOutlookSMSCollection

TOutlookSMSCollection::TOutlookSMSCollection(int folderType)
    : TSMSCollection(ItemClassOf<TOutlookSMSItem>()) {
    InitFieldNames();
    Folder = folderType;
}

const TFieldTable& TOutlookSMSCollection::ClassFields() {
    using T = TOutlookSMSCollection;
    static const TFieldTable table(&TSMSCollection::ClassFields(),
                                   {MemberField(u"FolderPath", &T::FolderPath)});
    return table;
}

void TOutlookSMSCollection::LoadFolderItems(int type) {
    ComPtr<MAPIFolder> folder = GetSMSFolder(GetSMSFolderName(type));
    ComPtr<Items> items = folder->Items();
    const int count = items->Count();
    for (int i = 1; i <= count; ++i) {
        auto* sms = static_cast<TOutlookSMSItem*>(AppendSMS());
        sms->OutlookItem = items->Item(i);
        sms->LoadItem();
    }
    OutlookFolder = folder;
}

void TOutlookSMSCollection::LoadSendOptions() {
    StatusReport = ReadOption(u"bRequestReport");
    SaveCopy = ReadOption(u"bSaveCopy");
}

void TOutlookSMSCollection::LoadStartTime() {
    const std::u16string value = ListValue(LoadReceiveLines(), FolderPath);
    double time = 0;
    int year = 0;
    if (!ParseWatermark(value, time, year)) time = NowOle() - kNoWatermarkDays;
    if (year < 2000) {
        SystemTime t;
        if (!ParseSystemTime(WideToUtf8(Trim(value)), t) || !SystemTimeToOleDate(t, time))
            time = NowOle() - kNoWatermarkDays;
    }
    Watermark = time;
    StartTime = time - kReceiveMargin;
}

namespace {

// The watermark file is read, changed and written whole: one writer at a
// time in the process.
std::mutex g_receiveFileLock;

bool WriteWatermark(const std::u16string& folderPath, double time) {
    std::lock_guard lock(g_receiveFileLock);
    WStringList lines = LoadReceiveLines();
    SetListValue(lines, folderPath, WatermarkText(time));
    std::string bytes;
    for (const auto& line : lines) bytes += WideToAnsi(line) + "\r\n";
    return ReplaceFile(ReceiveFilePath(), bytes);
}

}  // namespace

// The watermarks of a receive's listings but its last, each written on a
// thread of its own once the listing's unsynced commit has been put on the
// disk, so that the UI thread files the next listing meanwhile. A watermark
// waiting when a newer comes is dropped, as the newer covers it; one that
// cannot be written is left to the next, and the receive's last watermark is
// written on the UI thread after Finish, as a receive of one listing is.
class TWatermarkWriter {
public:
    TWatermarkWriter() : m_thread([this] { Run(); }) {}
    ~TWatermarkWriter() {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    TWatermarkWriter(const TWatermarkWriter&) = delete;
    TWatermarkWriter& operator=(const TWatermarkWriter&) = delete;

    void Save(std::function<bool()> sync, std::u16string folderPath, double time) {
        {
            std::lock_guard lock(m_lock);
            m_next = Job{std::move(sync), std::move(folderPath), time};
        }
        m_changed.notify_all();
    }
    // Returns once the writer is idle: nothing waits or is being written.
    void Finish() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return !m_next && !m_writing; });
    }

private:
    struct Job {
        std::function<bool()> sync;
        std::u16string folderPath;
        double time;
    };
    void Run() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_next; });
            // What waits is written before the writer goes.
            if (!m_next) return;
            Job job = std::move(*m_next);
            m_next.reset();
            m_writing = true;
            lock.unlock();
            // Not vouched for before the SMS are on the disk.
            if (!job.sync || job.sync()) WriteWatermark(job.folderPath, job.time);
            lock.lock();
            m_writing = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<Job> m_next;  // guarded by m_lock
    bool m_writing = false;     // guarded by m_lock
    bool m_stop = false;        // guarded by m_lock
    std::thread m_thread;       // last: runs on the members above
};

TOutlookSMSCollection::~TOutlookSMSCollection() = default;

double TOutlookSMSCollection::WatermarkToSave() const {
    double time = Watermark;
    if (m_oldestFailed != 0 && m_oldestFailed < time) time = m_oldestFailed;
    return time;
}

void TOutlookSMSCollection::SaveStartTime() {
    if (FolderPath.empty()) return;
    if (m_writer) m_writer->Finish();
    if (!WriteWatermark(FolderPath, WatermarkToSave()))
        throw EInOutError("cannot write " + ReceiveFilePath());
}

void TOutlookSMSCollection::SaveStartTimeAfter(std::function<bool()> sync) {
    if (FolderPath.empty()) return;
    if (!m_writer) {
        try {
            m_writer = std::make_unique<TWatermarkWriter>();
        } catch (const std::system_error&) {
            // No thread: written here, as the last listing's is.
            if (sync && !sync()) throw EInOutError("cannot sync the SMS data file");
            SaveStartTime();
            return;
        }
    }
    m_writer->Save(std::move(sync), FolderPath, WatermarkToSave());
}

void TOutlookSMSCollection::SetReceiveFrom(double time) {
    Watermark = time;
    StartTime = time;
}

void TOutlookSMSCollection::TakeAlert(TOutlookSMSItem& item) {
    SMSAlert().LastNewSMS = item.OutlookItem;
    // Within a receive the texts are made once, for the SMS that stays the
    // alert's, instead of for every newer SMS on the way.
    if (m_receiving) {
        m_alertItem = &item;
        return;
    }
    TakeAlertTexts(item);
}

void TOutlookSMSCollection::TakeAlertTexts(const TOutlookSMSItem& item) {
    TSMSAlert& alert = SMSAlert();
    alert.NumberText = item.Mobile;
    alert.SMSText = item.Content;
    alert.DateText = DateTimeToText(item.DateTime);
}

void TOutlookSMSCollection::StoreCurrent() {
    auto* item = static_cast<TOutlookSMSItem*>(CurrentItem());
    const bool fromPhone = !item->OutlookItem;
    if (fromPhone && m_receiving) return Queue(*item);
    item->StoreItem();
    if (fromPhone && item->OutlookItem) KeepLastFiled(*item);
    Filed(*item);
}

// A receive keeps only the Outlook item of the SMS it filed last (the
// alert's, when nothing newer came): ten thousand SMS must not keep ten
// thousand items in memory.
void TOutlookSMSCollection::KeepLastFiled(TOutlookSMSItem& item) {
    if (m_lastFiled && m_lastFiled != &item) m_lastFiled->OutlookItem = nullptr;
    m_lastFiled = &item;
}

void TOutlookSMSCollection::Filed(TOutlookSMSItem& item) {
    if (!item.Stored) {
        if (m_oldestFailed == 0 || item.DateTime < m_oldestFailed) m_oldestFailed = item.DateTime;
        return;
    }
    // An SMS found filed already is covered too, but it is no news.
    if (item.DateTime > Watermark) {
        Watermark = item.DateTime;
        if (!item.Duplicate) TakeAlert(item);
    }
}

// The SMS of a receive are filed a slice at a time, each slice one write
// without an Outlook item per SMS; what they do to the watermark and the
// alert follows in their order, as if each had been filed on its own.
constexpr std::size_t kFilingSlice = 1000;

void TOutlookSMSCollection::Queue(TOutlookSMSItem& item) {
    item.Stored = item.Duplicate = false;
    TQueued queued{&item, {}, {}};
    // One look-up: a fingerprint that is not known yet is known from now on.
    const std::u16string* fingerprint = AddFingerprint(item.TakeFingerprint());
    if (!fingerprint) {
        item.Stored = item.Duplicate = true;
    } else {
        // Views of strings that stay until the slice is filed: the item's
        // text, the receive's display texts and fingerprints.
        TPhoneSMS& sms = queued.SMS;
        sms.Type = item.FolderId;
        (item.FolderId == kFolderInbox ? sms.Sender : sms.Recipients) = DisplayTextOf(item.Mobile);
        sms.Text = item.Content;
        sms.Time = item.DateTime;
        sms.Fingerprint = *fingerprint;
    }
    m_queued.push_back(std::move(queued));
    if (m_queued.size() >= kFilingSlice) FileQueued();
}

void TOutlookSMSCollection::FileQueued() {
    // One SMS whose values cannot be made (a time out of range) fails alone;
    // a failed write fails the slice.
    std::vector<TQueued*> writing;
    std::vector<std::vector<SPropValue>> values;
    for (TQueued& q : m_queued) {
        if (q.Item->Duplicate) continue;
        try {
            values.push_back(PhoneSMSValues(q.SMS));
            writing.push_back(&q);
        } catch (const ComError& e) {
            DebugLog(u"error:" + e.Description());
        }
    }
    bool written = false;
    if (!writing.empty()) {
        try {
            if (!OutlookFolder) throw ComError(E_POINTER, u"no folder to file the SMS in");
            std::vector<std::u16string> ids = ol::AddItems(OutlookFolder.Get(), olMailItem, values);
            for (std::size_t k = 0; k < writing.size(); ++k)
                writing[k]->EntryID = std::move(ids[k]);
            written = true;
        } catch (const ComError& e) {
            DebugLog(u"error:" + e.Description());
        } catch (const std::exception& e) {
            DebugLog(std::string("error:") + e.what());
        }
    }
    const TQueued* last = nullptr;
    const TQueued* alert = nullptr;
    for (const TQueued& q : m_queued) {
        if (!q.Item->Duplicate) {
            q.Item->Stored = written && !q.EntryID.empty();
            if (q.Item->Stored)
                last = &q;
            else
                m_fingerprints.erase(std::u16string(q.SMS.Fingerprint));
        }
        TOutlookSMSItem* alertBefore = m_alertItem;
        Filed(*q.Item);
        if (m_alertItem != alertBefore) alert = &q;
    }
    // The Outlook items of the SMS filed last and of the alert's SMS; the
    // SMS are filed even when these cannot be had.
    try {
        ComPtr<NameSpace> mapi = last || alert ? OutlookNamespace() : nullptr;
        if (last) {
            KeepLastFiled(*last->Item);
            last->Item->OutlookItem = mapi->GetItemFromID(last->EntryID);
        }
        if (alert)
            SMSAlert().LastNewSMS =
                alert == last ? last->Item->OutlookItem : mapi->GetItemFromID(alert->EntryID);
    } catch (const ComError& e) {
        DebugLog(u"error:" + e.Description());
    }
    m_queued.clear();
}

const std::u16string& TOutlookSMSCollection::DisplayTextOf(const std::u16string& mobile) {
    auto found = m_displayTexts.find(mobile);
    if (found == m_displayTexts.end())
        found = m_displayTexts.emplace(mobile, ContactDisplayTextOf(mobile)).first;
    return found->second;
}

namespace {

// The threads that make a receive's items from its listing, kept for the
// add-in's life: a receive brings thirteen listings of 800.
PartRunner& ItemParts() {
    static PartRunner parts(5);
    return parts;
}

}  // namespace

void TOutlookSMSCollection::SetResult(const Variant& data) {
    // A receive's later pages add to the alert its first page started.
    if (!m_pageStored) SMSAlert().LastNewSMS = nullptr;
    // One transaction for the whole result instead of one per SMS; the
    // watermark follows only once it is committed.
    // Committed unsynced: put on the disk before the watermark that vouches
    // for it is written, off this thread while another listing follows.
    ComPtr<WriteBatch> batch =
        OutlookFolder ? BeginWriteBatch(OutlookFolder.Get(), ol::BatchSync::Later) : nullptr;
    m_receiving = true;
    m_alertItem = nullptr;
    const std::uint64_t book = ContactBookSerial();
    TKnownDisplayTexts& known = KnownDisplayTexts();
    if (known.Book == book && known.Texts.size() < kMaxKnownDisplayTexts)
        m_displayTexts = std::move(known.Texts);
    known = {};
    try {
        AppendRecordsInParts(data, ItemParts());
        FileQueued();
    } catch (...) {
        m_receiving = false;
        m_queued.clear();
        m_displayTexts.clear();
        throw;
    }
    m_receiving = false;
    known = {book, std::move(m_displayTexts)};
    m_displayTexts.clear();
    std::function<bool()> sync;
    if (batch) {
        batch->Commit();
        sync = ol::StoreSyncer(OutlookFolder.Get());
        // Nothing else wrote while the batch held the store: the folder holds
        // what it held and what this receive filed.
        KeepPrints();
    }
    if (m_pageFollows) {
        SaveStartTimeAfter(std::move(sync));
    } else {
        if (m_writer) m_writer->Finish();
        if (sync && !sync()) throw EInOutError("cannot sync the SMS data file");
        SaveStartTime();
    }
    if (m_alertItem) TakeAlertTexts(*m_alertItem);
    m_pageStored = true;
    if (m_pageFollows) return;
    // SMS found filed already (the receive margin, a second Fetch All) are
    // not news: the alert is for the last SMS that was filed now.
    TOutlookSMSItem* last = nullptr;
    for (int i = Count() - 1; i >= 0 && !last; --i)
        if (OutlookSMS(i)->Stored && !OutlookSMS(i)->Duplicate) last = OutlookSMS(i);
    if (!last) return;
    if (!SMSAlert().LastNewSMS) TakeAlert(*last);
    if (g_notifyComponent) g_notifyComponent->Post(kNewSMSAlertMessage);
}

bool TOutlookSMSCollection::ReceiveOnFrom(const Variant& page, double from, double& next) {
    m_pageFollows = m_oldestFailed == 0 && NextListing(page, from, next);
    return m_pageFollows;
}

bool TOutlookSMSCollection::NextListing(const Variant& page, double from, double& next) const {
    if (!page.IsArray()) return false;
    TVariantCollection rows(page, TVariantCollection::TView{});
    if (rows.RecordCount() < kCutListing) return false;
    const TFieldName* time = nullptr;
    for (const TFieldName& field : rows.FieldNames())
        if (EqualsNoCase(field.Name, u"DateTime")) time = &field;  // the last, as GetValue
    if (!time) return false;
    double newest = from + kReceiveMargin;
    bool advanced = false;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        double t = 0;
        try {
            t = rows.GetFieldValue(time->Handle).ToDouble();
        } catch (const VariantError&) {
            continue;  // a row without a time moves nothing
        }
        if (t > newest) {
            newest = t;
            advanced = true;
        }
    }
    if (!advanced) return false;
    next = newest - kReceiveMargin;
    return true;
}

bool TOutlookSMSCollection::HasFingerprint(const std::u16string& fingerprint) {
    ReadFingerprints();
    return m_fingerprints.count(fingerprint) != 0;
}

const std::u16string* TOutlookSMSCollection::AddFingerprint(std::u16string fingerprint) {
    ReadFingerprints();
    const auto [at, added] = m_fingerprints.insert(std::move(fingerprint));
    return added ? &*at : nullptr;
}

void TOutlookSMSCollection::ReadFingerprints() {
    if (!m_fingerprintsRead && OutlookFolder) {
        m_fingerprintsRead = true;
        TKnownPrints& known = KnownPrints();
        if (known.Folder == PrintsKey(OutlookFolder.Get()) &&
            known.State == ol::StoreStateOf(OutlookFolder.Get())) {
            m_fingerprints = std::move(known.Prints);
        } else {
            for (std::u16string& print :
                 ol::ItemTexts(OutlookFolder.Get(), kPR_PLX_SMS_FINGERPRINT_W))
                if (!print.empty()) m_fingerprints.insert(std::move(print));
        }
        known = {};
    }
}

void TOutlookSMSCollection::KeepPrints() {
    if (!m_fingerprintsRead || !OutlookFolder) return;
    KnownPrints() = {PrintsKey(OutlookFolder.Get()), ol::StoreStateOf(OutlookFolder.Get()),
                     std::move(m_fingerprints)};
    m_fingerprints.clear();
    m_fingerprintsRead = false;
}

void TOutlookSMSCollection::RememberFingerprint(std::u16string fingerprint) {
    m_fingerprints.insert(std::move(fingerprint));
}

// ---------------------------------------------------------------------------
// TOutlookFolders

void TOutlookFolders::SetResult(const Variant& data) {
    if (OnProcessResult) OnProcessResult(*this, data);
}

// ---------------------------------------------------------------------------
// Tasks

void SendOutbox() {
    TMobileAgent& agent = RequireAgent();
    if (agent.Sending() > 0) return;
    auto collection = std::make_unique<TOutlookSMSCollection>(kFolderOutbox);
    collection->LoadSendOptions();
    collection->LoadFolderItems(kFolderOutbox);
    if (collection->Count() == 0) return;
    agent.QueueOperation(u"M_SMS_Send", u"Send_sms", false, collection.release());
}

void ReceiveFolder(int folderId, std::u16string_view folderPath, bool fetchAll) {
    RequireAgent();
    auto collection = std::make_unique<TOutlookSMSCollection>(folderId);
    collection->FolderPath = folderPath;
    collection->OutlookFolder = ForceSMSFolderPath(folderPath);
    if (fetchAll)
        collection->SetReceiveFrom(NowOle() - kFetchAllDays);
    else
        collection->LoadStartTime();
    Queue(u"M_SMS_Receive", u"Receive_SMS", collection.release());
}

void UpdatePhoneSMS(TOutlookSMSCollection* collection) {
    TMobileAgent& agent = RequireAgent();
    // The agent's Update_sms leaves its argument alone (Refresh_sms passes
    // its own collection through it), so this task frees what it was given.
    agent.QueueCall(
        u"M_Update_sms", collection, false,
        [&agent](TCustomWork& work, TPublishedObject* argument) {
            auto* owned = dynamic_cast<TeContentCollection*>(argument);
            std::unique_ptr<TPublishedObject> free(owned && owned->AutoFree() ? argument : nullptr);
            agent.Update_sms(work, argument);
        });
}

void SyncPhoneSMS(TSMSCollection* collection) {
    if (!collection) return;
    Queue(u"M_Sync_sms", u"Sync_sms", collection);
}

void SyncSMSFolders() {
    Queue(u"M_Sync_SMSFolders", u"Sync_SMSFolders", nullptr);
}

void ReloadDataFile() {
    Queue(u"M_Reload_pstFile", u"ReLoad_pstFile", nullptr);
}

bool FolderChecked(int topId) {
    switch (topId) {
        case kFolderInbox:
            return ReadOption(u"bCheckInbox");
        case kFolderSent:
            return ReadOption(u"bCheckSentItems");
        case kFolderDrafts:
            return ReadOption(u"bCheckDrafts");
        case kFolderOutbox:
        case kFolderDeleted:
            return false;
        default:
            return topId > kFolderDrafts;
    }
}

void ReceiveAllFolders(bool fetchAll) {
    const WStringList map = LoadFolderMap();
    for (const auto& line : map) {
        const int id = NumberOr(line.substr(0, line.find(u'=')), -1);
        if (id < 0) continue;
        const TFolderPath path = FolderPathFromMap(map, id);
        if (!FolderChecked(path.TopId)) continue;
        if (id <= kFolderDrafts || ReadOption(u"bSyncSMSFolders"))
            ReceiveFolder(id, path.Path, fetchAll);
    }
}

void WireMobileAgentHooks(TMobileAgent& agent) {
    agent.OnApplyDeviceFolderList = [](const std::u16string& map) { ApplyDeviceFolderList(map); };
    agent.OnReloadSMSDataFile = [] { ReloadSMSDataFile(); };
}

}  // namespace plx
