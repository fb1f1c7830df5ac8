#include "SmsStore.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <thread>

#include "AgentLog.h"
#include "WideText.h"

namespace plx::agent {

namespace dl = plx::devlink;
using namespace plx::mapi;

const char16_t* const kSmsStoreNames[3] = {u"SMS", u".DEFAULT", u"\u77ED\u4FE1\u606F\u670D\u52A1"};

namespace {

constexpr char16_t kSmsClass[] = u"IPM.SMSText";

// The standard folders' store properties, in folder-index order.
const std::vector<ULONG> kStandardFolderTags = {PR_CE_IPM_INBOX_ENTRYID, PR_IPM_OUTBOX_ENTRYID,
                                                PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID,
                                                PR_CE_IPM_DRAFTS_ENTRYID};
constexpr std::int32_t kStandardFolders = 5;

const std::vector<ULONG> kMessageTags = {
    PR_SENDER_NAME_W,         PR_SENDER_EMAIL_ADDRESS_W, PR_SUBJECT_W,
    PR_MESSAGE_DELIVERY_TIME, PR_LAST_MODIFICATION_TIME, PR_MESSAGE_FLAGS,
    PR_MESSAGE_CLASS_W};

const std::vector<ULONG> kContentsColumns = {PR_ENTRYID, PR_MESSAGE_DELIVERY_TIME,
                                             PR_MESSAGE_FLAGS};
// What a listing needs of its rows unless it looks at the read flag: the
// store answers these from the rows it has taken, without reading the
// messages, which are read one by one as they are listed.
const std::vector<ULONG> kListingColumns = {PR_ENTRYID, PR_MESSAGE_DELIVERY_TIME};

bool IsSmsClass(std::u16string_view messageClass) {
    return EqualsNoCase(messageClass, kSmsClass);
}

// A store time (UTC ticks) as device local time; an empty record when it
// does not convert.
SystemTime ToLocal(std::int64_t fileTime) {
    SystemTime utc, local;
    if (!FileTimeToSystemTime(fileTime, utc) || !UtcToLocal(utc, local)) return SystemTime{};
    return local;
}

bool ToStoreTime(const SystemTime& local, std::int64_t& fileTime) {
    SystemTime utc;
    return LocalToUtc(local, utc) && SystemTimeToFileTime(utc, fileTime);
}

std::int32_t FlagsOf(const Row& row) {
    const PropValue* v = FindProp(row, PR_MESSAGE_FLAGS);
    return v ? v->l : 0;
}

std::int64_t DeliveryOf(const Row& row) {
    const PropValue* v = FindProp(row, PR_MESSAGE_DELIVERY_TIME);
    return v ? v->ft : 0;
}

EntryId EntryIdOf(const Row& row) {
    const PropValue* v = FindProp(row, PR_ENTRYID);
    return v ? v->bin : EntryId{};
}

std::u16string TextOf(const Row& row, ULONG tag) {
    const PropValue* v = FindProp(row, tag);
    return v && v->Type() == PT_UNICODE ? v->str : std::u16string();
}

// Reads the next row of a table; false at the end or on failure (hr says).
bool NextRow(IMAPITable& table, Row& row, HRESULT& hr) {
    RowSet rows;
    hr = table.QueryRows(1, 0, rows);
    if (FAILED(hr) || rows.empty()) return false;
    row = std::move(rows.front());
    return true;
}

// Puts the cursor on row position of a table of total rows (the set of rows
// already taken, so positions hold).
HRESULT SeekTo(IMAPITable& table, std::size_t total, std::size_t position) {
    long sought = 0;
    return table.SeekRow(BOOKMARK_END, static_cast<long>(position) - static_cast<long>(total),
                         &sought);
}

// In a table sorted newest first, the position from which up to limit rows
// are the oldest of those delivered after start: the count of newer rows less
// limit. Reads one row per step of a halving search; a row gone since the
// rows were taken takes the side of the next row still there.
HRESULT NewerRowsFrom(IMAPITable& table, std::size_t total, std::int64_t start, std::size_t limit,
                      std::size_t& from) {
    std::size_t newer = 0, notNewer = total;  // rows below newer are newer
    Row row;
    HRESULT hr = S_OK;
    while (newer < notNewer) {
        const std::size_t mid = newer + (notNewer - newer) / 2;
        hr = SeekTo(table, total, mid);
        if (FAILED(hr)) return hr;
        const bool read = NextRow(table, row, hr);
        if (FAILED(hr)) return hr;
        if (read && DeliveryOf(row) > start)
            newer = mid + 1;
        else
            notNewer = mid;
    }
    from = newer > limit ? newer - limit : 0;
    return S_OK;
}

HRESULT WriteBody(IMessage& message, const std::u16string& body) {
    std::shared_ptr<IStream> stream;
    HRESULT hr = message.OpenProperty(PR_BODY_W, MAPI_CREATE | MAPI_MODIFY, stream);
    if (FAILED(hr)) return hr;
    const std::vector<std::uint8_t> bytes = WideToUtf16Le(body);
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (SUCCEEDED(hr)) hr = stream->Commit(0);
    return hr;
}

std::u16string ReadBody(IMessage& message) {
    std::shared_ptr<IStream> stream;
    if (FAILED(message.OpenProperty(PR_BODY_W, 0, stream))) return {};
    std::uint64_t size = 0;
    if (FAILED(stream->Stat(size)) || size == 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    ULONG got = 0;
    if (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got))) return {};
    return Utf16LeToWide(bytes.data(), got);
}

}  // namespace

SmsStore::SmsStore(phone::DeviceFolder device, SmsStoreOptions options)
    : m_device(std::move(device)), m_options(options) {
    // No COM or messaging set-up here, nor their start-up log lines: only the logon can fail.
    const HRESULT hr = LogonSession(m_device.Root(), m_session);
    if (FAILED(hr)) {
        m_session.reset();
        Log(u"MAPILogonEx failed:0x%x", hr);
    }
}

SmsStore::~SmsStore() {
    Close();  // waits for a read-ahead first, open or not
}

bool SmsStore::IsOpen() const {
    std::lock_guard lock(m_lock);
    return m_store != nullptr;
}

std::shared_ptr<IMsgStore> SmsStore::Store() const {
    std::lock_guard lock(m_lock);
    return m_store;
}

bool SmsStore::FolderAt(std::int32_t index, FolderSlot& slot) const {
    std::lock_guard lock(m_lock);
    if (!m_store) return false;
    if (index == dl::kFolderRoot) {
        slot = m_root;
    } else {
        if (index < 0 || static_cast<std::size_t>(index) >= m_folders.size()) return false;
        slot = m_folders[static_cast<std::size_t>(index)];
    }
    return slot.folder != nullptr;
}

std::shared_ptr<IMAPIFolder> SmsStore::Folder(std::int32_t index) const {
    FolderSlot slot;
    return FolderAt(index, slot) ? slot.folder : nullptr;
}

EntryId SmsStore::FolderEntryId(std::int32_t index) const {
    FolderSlot slot;
    return FolderAt(index, slot) ? slot.entryId : EntryId{};
}

// ---- open and close ----

HRESULT SmsStore::Open() {
    {
        std::lock_guard lock(m_lock);
        if (m_store) return S_OK;
        if (m_openTried) return MAPI_E_NOT_FOUND;
        m_openTried = true;
    }
    const HRESULT hr = OpenStore();
    if (FAILED(hr)) {
        DumpStores();
        return MAPI_E_NOT_FOUND;
    }
    if (m_listener) m_listener->OnStoreOpened(*this);
    return S_OK;
}

HRESULT SmsStore::OpenStore() {
    if (!m_session) return MAPI_E_NOT_FOUND;

    std::shared_ptr<IMAPITable> stores;
    HRESULT hr = m_session->GetMsgStoresTable(0, stores);
    if (FAILED(hr)) {
        Log(u"m_pSession->GetMsgStoresTable failed:0x%x", hr);
        return hr;
    }
    hr = stores->SetColumns({PR_ENTRYID, PR_DISPLAY_NAME_W}, MAPI_UNICODE);
    if (FAILED(hr)) {
        Log(u"GetAllStores:pTable->SetColumns failed:0x%x", hr);
        return hr;
    }
    EntryId storeId;
    bool found = false;
    Row row;
    while (!found && NextRow(*stores, row, hr)) {
        const std::u16string name = TextOf(row, PR_DISPLAY_NAME_W);
        for (const char16_t* wanted : kSmsStoreNames) {
            if (EqualsNoCase(name, wanted)) {
                storeId = EntryIdOf(row);
                found = true;
                break;
            }
        }
    }
    if (FAILED(hr)) {
        Log(u"GetAllStores:pTable->QueryRows failed:0x%x", hr);
        return hr;
    }
    if (!found) return MAPI_E_NOT_FOUND;

    // Everything below is local until it all worked; a failure drops it.
    std::shared_ptr<IMsgStore> store;
    hr = m_session->OpenMsgStore(storeId, 0, store);
    if (FAILED(hr)) {
        Log(u"m_pSession->OpenMsgStore failed:0x%x", hr);
        return hr;
    }
    PropValue subtree;
    hr = HrGetOneProp(store.get(), PR_IPM_SUBTREE_ENTRYID, subtree);
    if (FAILED(hr)) {
        Log(u"m_pStore->GetProps:PR_IPM_SUBTREE_ENTRYID failed:0x%x", hr);
        return hr;
    }
    FolderSlot root;
    {
        std::shared_ptr<IMAPIProp> object;
        ULONG type = 0;
        hr = store->OpenEntry(subtree.bin, 0, &type, object);
        root.folder = std::dynamic_pointer_cast<IMAPIFolder>(object);
        if (SUCCEEDED(hr) && !root.folder) hr = MAPI_E_INTERFACE_NOT_SUPPORTED;
        if (FAILED(hr)) {
            Log(u"m_pStore->OpenProperty:RootFolder failed:0x%x", hr);
            return hr;
        }
        root.entryId = subtree.bin;
    }
    std::vector<PropValue> folderIds;
    hr = store->GetProps(kStandardFolderTags, MAPI_UNICODE, folderIds);
    if (FAILED(hr)) {
        Log(u"m_pStore->GetProps:taFolders failed:0x%x", hr);
        return hr;
    }
    std::vector<FolderSlot> folders(kStandardFolders);
    for (std::int32_t i = 0; i < kStandardFolders; ++i) {
        const PropValue& id = folderIds[static_cast<std::size_t>(i)];
        HRESULT opened = id.IsError() ? id.err : S_OK;
        std::shared_ptr<IMAPIFolder> folder;
        if (SUCCEEDED(opened)) opened = m_session->OpenFolder(id.bin, 0, folder);
        // The id stays even when the folder does not open, so that the walk
        // still knows the folder for a standard one.
        folders[static_cast<std::size_t>(i)].entryId = id.IsError() ? EntryId{} : id.bin;
        if (FAILED(opened)) {
            Log(u"Failed to open mail box %d : 0x%x", i, opened);
            continue;
        }
        folders[static_cast<std::size_t>(i)].folder = folder;
    }

    {
        std::lock_guard lock(m_lock);
        m_store = store;
        m_root = root;
        m_folders = std::move(folders);
    }
    WalkFolder(root.folder, dl::kFolderRoot);
    return S_OK;
}

void SmsStore::WalkFolder(const std::shared_ptr<IMAPIFolder>& folder, std::int32_t parent) {
    std::shared_ptr<IMAPITable> table;
    HRESULT hr = folder->GetHierarchyTable(0, table);
    if (FAILED(hr)) {
        Log(u"pParent->GetHierarchyTable failed:0x%x", hr);
        return;
    }
    hr = table->SetColumns({PR_ENTRYID, PR_SUBFOLDERS}, 0);
    if (FAILED(hr)) {
        Log(u"OpenSubFolders:pTable->SetColumns failed:0x%x", hr);
        return;
    }
    Row row;
    while (NextRow(*table, row, hr)) {
        const EntryId id = EntryIdOf(row);
        std::int32_t current = -1;
        std::shared_ptr<IMAPIFolder> sub;
        {
            std::lock_guard lock(m_lock);
            for (std::int32_t i = 0; i < kStandardFolders; ++i) {
                const FolderSlot& standard = m_folders[static_cast<std::size_t>(i)];
                if (!standard.entryId.empty() && standard.entryId == id) {
                    current = i;
                    sub = standard.folder;
                    break;
                }
            }
        }
        if (current < 0) {
            const HRESULT opened = m_session->OpenFolder(id, 0, sub);
            if (FAILED(opened)) {
                Log(u"OpenSubFolders:m_pSession->OpenEntry:%d failed:0x%x", kStandardFolders,
                    opened);
                continue;
            }
            std::lock_guard lock(m_lock);
            current = static_cast<std::int32_t>(m_folders.size());
            m_folders.push_back(FolderSlot{id, sub, parent});
        }
        const PropValue* subfolders = FindProp(row, PR_SUBFOLDERS);
        if (sub && subfolders && subfolders->b) WalkFolder(sub, current);
    }
    if (FAILED(hr)) Log(u"OpenSubFolders:pTable->QueryRows failed:0x%x", hr);
}

void SmsStore::DumpStores() {
    Log(u"Cannot find SMS store, stores dump:");
    if (!m_session) return;
    std::shared_ptr<IMAPITable> stores;
    if (FAILED(m_session->GetMsgStoresTable(0, stores))) return;
    if (FAILED(stores->SetColumns({PR_ENTRYID, PR_DISPLAY_NAME_W}, MAPI_UNICODE))) return;
    Row row;
    HRESULT hr = S_OK;
    while (NextRow(*stores, row, hr)) AgentLog::Write(TextOf(row, PR_DISPLAY_NAME_W));
}

void SmsStore::Close() {
    StopReadAhead();
    {
        std::lock_guard lock(m_readAheadLock);
        m_spent.clear();
        m_spentState.reset();
        m_pagesAhead = {};
        m_retired.clear();
    }
    {
        std::lock_guard session(m_readAheadSessionLock);
        for (auto& connection : m_readAheadSessions) connection.reset();
    }
    {
        std::lock_guard lock(m_lock);
        if (!m_store) return;
    }
    if (m_listener) m_listener->OnStoreClosing(*this);
    std::lock_guard lock(m_lock);
    m_folders.clear();
    m_root = FolderSlot{};
    m_store.reset();
}

// ---- listing ----

HRESULT SmsStore::OpenContents(const std::shared_ptr<IMAPIFolder>& folder,
                               std::shared_ptr<IMAPITable>& table, bool withFlags) {
    HRESULT hr = folder->GetContentsTable(0, table);
    if (SUCCEEDED(hr)) hr = table->SetColumns(withFlags ? kContentsColumns : kListingColumns, 0);
    if (SUCCEEDED(hr))
        hr = table->SortTable({SortOrder{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}, 0);
    return hr;
}

namespace {

// Hands a listing's items to a thread of their own, so that reading the next
// messages from the store overlaps sending the last ones. Items go over
// kBatch at a time, written as whole frames where they are made, and the
// thread sends what waits in one write: taking a lock, waking the thread and
// writing for each item cost more than reading the item, and a lock the two
// threads met on at every item made the listing sleep; an item copied into a
// message and then into its frame cost as much again. The batches' buffers
// go back and forth, so none is freed on the thread that did not make it. At
// most kDepth items wait and as many are being sent; once a send fails the
// rest are dropped and Accept says so, so the listing stops within
// 2 * kDepth + kBatch items of the desktop going.
class ItemPipe {
public:
    explicit ItemPipe(LinkSender& sender) : m_sender(sender), m_thread([this] { Run(); }) {}
    ~ItemPipe() { Finish(); }

    // False once a send has failed, or when the item cannot be a frame.
    bool Accept(std::int32_t id, HRESULT status, dl::ByteView payload) {
        if (!dl::AppendFrame(m_filling, id, dl::LM_SMS_ITEM, status, payload)) {
            std::lock_guard lock(m_lock);
            m_failed = true;
            return false;
        }
        return ++m_filled < kBatch || HandOver();
    }

    // After Finish: an item could not be sent.
    bool Failed() {
        std::lock_guard lock(m_lock);
        return m_failed;
    }

    // Every accepted item has gone out (or been dropped); the reply may follow.
    void Finish() {
        if (!m_thread.joinable()) return;
        HandOver();
        {
            std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }

private:
    static constexpr std::size_t kBatch = 64;
    static constexpr std::size_t kDepth = 1024;
    struct Batch {
        dl::ByteBuffer frames;
        std::size_t items = 0;
    };

    bool HandOver() {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [&] { return m_waitingItems < kDepth || m_failed; });
        if (m_failed) {
            m_filling.clear();
            m_filled = 0;
            return false;
        }
        if (m_filled == 0) return true;
        m_waiting.push_back(Batch{std::move(m_filling), m_filled});
        m_waitingItems += m_filled;
        m_filled = 0;
        m_filling = {};
        if (!m_free.empty()) {
            m_filling = std::move(m_free.back());
            m_free.pop_back();
            m_filling.clear();
        }
        lock.unlock();
        m_ready.notify_one();
        return true;
    }

    void Run() {
        std::unique_lock lock(m_lock);
        std::vector<Batch> batches;
        dl::ByteBuffer joined;  // this thread's own
        for (;;) {
            m_ready.wait(lock, [&] { return !m_waiting.empty() || m_done; });
            if (m_waiting.empty()) return;
            batches.swap(m_waiting);
            m_waitingItems = 0;
            m_room.notify_one();
            const bool failed = m_failed;
            lock.unlock();
            bool sent = !failed;
            if (sent && batches.size() == 1) {
                sent = m_sender.SendFramed(batches.front().frames);
            } else if (sent) {
                joined.clear();
                for (const Batch& batch : batches)
                    joined.insert(joined.end(), batch.frames.begin(), batch.frames.end());
                sent = m_sender.SendFramed(joined);
            }
            lock.lock();
            for (Batch& batch : batches) m_free.push_back(std::move(batch.frames));
            batches.clear();
            if (!sent) {
                m_failed = true;
                m_waiting.clear();
                m_waitingItems = 0;
                m_room.notify_one();
            }
        }
    }

    LinkSender& m_sender;
    dl::ByteBuffer m_filling;  // the listing's own
    std::size_t m_filled = 0;  // items in m_filling
    std::mutex m_lock;
    std::condition_variable m_ready, m_room;
    std::vector<Batch> m_waiting;        // guarded by m_lock
    std::size_t m_waitingItems = 0;      // guarded by m_lock
    std::vector<dl::ByteBuffer> m_free;  // sent, for the listing to fill again; guarded by m_lock
    bool m_failed = false;               // guarded by m_lock
    bool m_done = false;                 // guarded by m_lock
    std::thread m_thread;                // last: starts once the rest exists
};

}  // namespace

HRESULT SmsStore::ListSms(const dl::LinkMessage& request, const dl::ListSmsRequest& list,
                          LinkSender& sender) {
    ItemPipe pipe(sender);
    // Items carry the listing request's id, so they can be told from a
    // listing that timed out.
    dl::ByteBuffer payload;  // of the item read now, its room kept
    const ItemSink sink = [&](HRESULT status, const dl::SmsRecord& record) {
        payload.clear();
        record.Write(payload);
        return pipe.Accept(request.id, status, payload);
    };
    const PayloadSink payloads = [&](const dl::ByteBuffer& read) {
        return pipe.Accept(request.id, S_OK, read);
    };
    const HRESULT hr =
        list.byTime ? ListByTime(list.folder, list.startTime, list.maxCount, list.unreadOnly != 0,
                                 sink, &payloads)
                    : ListByRange(list.folder, list.first, list.last, list.unreadOnly != 0, sink);
    // Every item goes out before the echo, and an item that could not go
    // makes the listing fail: the desktop must not take the rest for the whole.
    pipe.Finish();
    return pipe.Failed() ? E_FAIL : hr;
}

HRESULT SmsStore::ListByRange(std::int32_t folder, std::int32_t first, std::int32_t last,
                              bool unreadOnly, const ItemSink& sink) {
    FolderSlot slot;
    if (folder < 0 || !FolderAt(folder, slot)) return E_INVALIDARG;
    std::shared_ptr<IMAPITable> table;
    HRESULT hr = OpenContents(slot.folder, table, unreadOnly);
    if (FAILED(hr)) return hr;
    ULONG count = 0;
    hr = table->GetRowCount(0, count);
    if (FAILED(hr) || count == 0) return hr;

    const std::int64_t c = count;
    std::int64_t from = first, to = last;
    if (from < 0) from += c;
    if (to < 0) to += c;
    Row row;
    for (std::int64_t i = c - 1; i >= from; --i) {
        if (!NextRow(*table, row, hr)) break;
        if (i > to) continue;
        if (unreadOnly && (FlagsOf(row) & MSGFLAG_READ)) continue;
        dl::SmsRecord record;
        record.folder = folder;
        hr = ReadMessage(EntryIdOf(row), record);
        if (!sink(hr, record)) break;
    }
    return hr;
}

SmsStore::ReadRecord SmsStore::MakeReadRecord(dl::SmsRecord record) {
    ReadRecord read{std::move(record), {}};
    read.record.Write(read.payload);
    return read;
}

HRESULT SmsStore::ListByTime(std::int32_t folder, const SystemTime& startLocal,
                             std::int32_t maxCount, bool unreadOnly, const ItemSink& sink,
                             const PayloadSink* payloads) {
    FolderSlot slot;
    if (folder < 0 || !FolderAt(folder, slot)) return E_INVALIDARG;
    StopReadAhead();
    ReadAhead ahead;
    {
        std::lock_guard lock(m_readAheadDoneLock);
        ahead = std::move(m_readAheadDone);
        m_readAheadDone = {};
    }
    if (ahead.folder != folder) ahead.records.clear();
    std::shared_ptr<IMAPITable> table;
    HRESULT hr = OpenContents(slot.folder, table, unreadOnly);
    if (FAILED(hr)) return hr;
    const std::size_t limit =
        maxCount > 0 ? static_cast<std::size_t>(maxCount)
                     : static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // A start that is no time at all lets every message through.
    std::int64_t start = std::numeric_limits<std::int64_t>::min();
    std::int64_t converted = 0;
    if (ToStoreTime(startLocal, converted)) start = converted;

    std::deque<EntryId> newer;
    Row row;
    std::size_t total = 0, from = 0;  // of the listing with a maximum
    if (!unreadOnly && maxCount > 0) {
        // The table is newest first, so the messages newer than the start are
        // its first rows: found by halving, the limit oldest of them are read
        // from the first of those on, instead of walking every newer row. A
        // message deleted meanwhile leaves the listing short by one; none is
        // passed over, as the rest are newer than every one listed.
        ULONG count = 0;
        hr = table->GetRowCount(0, count);
        if (FAILED(hr)) return hr;
        total = count;
        hr = NewerRowsFrom(*table, total, start, limit, from);
        if (SUCCEEDED(hr) && from < total) hr = SeekTo(*table, total, from);
        RowSet rows;
        if (SUCCEEDED(hr) && from < total)
            hr = table->QueryRows(static_cast<long>(std::min(limit, total - from)), 0, rows);
        for (const Row& taken : rows) {
            if (FAILED(hr) || DeliveryOf(taken) <= start) break;
            newer.push_back(EntryIdOf(taken));
        }
    } else {
        while (NextRow(*table, row, hr)) {
            if (DeliveryOf(row) <= start) break;
            if (unreadOnly && (FlagsOf(row) & MSGFLAG_READ)) break;
            if (newer.size() == limit) newer.pop_front();
            newer.push_back(EntryIdOf(row));
        }
    }
    if (FAILED(hr)) return hr;
    const bool cut = !unreadOnly && maxCount > 0 && newer.size() == limit && from > 0;
    // The read-ahead started here, and where in its help each message of
    // the page is.
    std::shared_ptr<const ReadAheadWork> helping;
    constexpr std::size_t kNotHelped = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> helpAt;
    // This listing's records of what was read ahead; the rest go on to the
    // next read-ahead.
    ReadAhead page;
    page.state = ahead.state;
    {
        // What the last listing read of this one's messages, while nothing
        // has committed since: the margin it lists again.
        std::lock_guard lock(m_readAheadLock);
        const bool spent = m_spentFolder == folder && m_spentState && *m_spentState == page.state;
        for (const EntryId& id : newer)
            if (auto node = ahead.records.extract(id))
                page.records.insert(std::move(node));
            else if (auto old = spent ? m_spent.extract(id) : decltype(m_spent)::node_type{})
                page.records.insert(std::move(old));
    }
    if (cut && SUCCEEDED(hr)) {
        // Pages ahead, so that a read-ahead slower than one receive's turn is
        // still ahead at the next (with two, some listings still found up to
        // half their page unread); the nearer first, as the next listing
        // wants it before the ones after.
        std::vector<SharedId> next;
        next.reserve(std::min(from, kReadAheadPages * limit));
        mapi::StoreState before;
        const bool stateKnown = StoreStateOf(*m_session, before);
        PagesAhead known;
        {
            std::lock_guard lock(m_readAheadLock);
            if (stateKnown && m_pagesAhead.work && m_pagesAhead.folder == folder &&
                m_pagesAhead.total == total && m_pagesAhead.limit == limit &&
                m_pagesAhead.state == before)
                known = m_pagesAhead;
            if (m_pagesAhead.work) m_retired.push_back(std::move(m_pagesAhead.work));
            m_pagesAhead = {};
        }
        bool whole = true;  // every place of the pages taken, in order
        for (std::size_t page = 1; page <= kReadAheadPages && whole && SUCCEEDED(hr); ++page) {
            const std::size_t end = from - std::min(from, (page - 1) * limit);
            const std::size_t begin = from - std::min(from, page * limit);
            if (begin == end) break;
            for (std::size_t pos = begin; pos < end && whole && SUCCEEDED(hr);) {
                if (const SharedId* id = known.At(pos)) {
                    next.push_back(*id);
                    ++pos;
                    continue;
                }
                std::size_t run = pos + 1;
                while (run < end && !known.At(run)) ++run;
                hr = SeekTo(*table, total, pos);
                RowSet rows;
                if (SUCCEEDED(hr)) hr = table->QueryRows(static_cast<long>(run - pos), 0, rows);
                for (const Row& taken : rows)
                    next.push_back(std::make_shared<const EntryId>(EntryIdOf(taken)));
                // A row gone since the rows were taken: the places after it
                // are not the ones known.
                whole = SUCCEEDED(hr) && rows.size() == run - pos;
                pos = run;
            }
        }
        // The next pages are the read-ahead's only: a failure to list them
        // is this listing's to ignore and the next one's to meet.
        hr = S_OK;
        // Half of this page's messages not read ahead (the first page of a
        // receive: all), from its end: the read-ahead reads them while this
        // listing reads the other half.
        std::size_t missing = 0;
        for (const EntryId& id : newer) missing += page.records.count(id) ? 0 : 1;
        // The readers take their share of this page's messages not read ahead
        // (the first page of a receive: all), from its end, while this
        // listing reads from its start.
        const std::size_t readers = ReadAheadThreads();
        HelpIds help;
        for (std::size_t i = newer.size();
             i-- > 0 && help.size() < missing * readers / (readers + 1);)
            if (!page.records.count(newer[i])) help.emplace_back(i, newer[i]);
        m_listed = 0;
        const std::size_t taken = next.size();
        {
            std::lock_guard lock(m_readAheadLock);
            if (known.work) m_retired.push_back(std::move(known.work));
        }
        helping = StartReadAhead(folder, std::move(next), std::move(ahead), std::move(help));
        std::lock_guard lock(m_readAheadLock);
        if (helping && whole && stateKnown && helping->state == before &&
            taken == std::min(from, kReadAheadPages * limit))
            m_pagesAhead = {helping, folder, from, limit, total, before};
        if (helping) {
            helpAt.assign(newer.size(), kNotHelped);
            for (std::size_t k = 0; k < helping->help.size(); ++k)
                helpAt[helping->help[k].first] = k;
        }
    }
    if (!cut) {
        // The receive's last page: the read-ahead's connection no longer
        // holds the store's log back from being checkpointed.
        std::vector<std::shared_ptr<IMAPISession>> idle;
        {
            std::lock_guard session(m_readAheadSessionLock);
            idle.assign(std::begin(m_readAheadSessions), std::end(m_readAheadSessions));
        }
        for (const auto& connection : idle)
            if (connection) ReleaseSnapshot(*connection);
    }
    const bool kept = !page.records.empty();
    for (std::size_t i = 0; i < newer.size(); ++i) {
        const EntryId& id = newer[i];
        m_listed = i + 1;
        auto found = kept ? page.records.find(id) : page.records.end();
        mapi::StoreState now;
        if (found != page.records.end() && StoreStateOf(*m_session, now) && now == page.state) {
            hr = S_OK;
            if (!(payloads ? (*payloads)(found->second.payload) : sink(hr, found->second.record)))
                break;
            continue;
        }
        const ReadRecord* helped = nullptr;
        if (helping && helpAt[i] != kNotHelped) {
            const Helped& help = helping->helped[helpAt[i]];
            if (help.ready.load(std::memory_order_acquire) && StoreStateOf(*m_session, now) &&
                now == helping->state)
                helped = &help.read;
        }
        if (helped) {
            hr = S_OK;
            if (!(payloads ? (*payloads)(helped->payload) : sink(hr, helped->record))) break;
            continue;
        }
        dl::SmsRecord record;
        record.folder = folder;
        hr = ReadMessage(id, record);
        if (!sink(hr, record)) break;
    }
    m_listed = std::numeric_limits<std::size_t>::max();
    // The records were made on a read-ahead's thread, and freeing them here,
    // between items, waited on that thread's allocations: the next
    // read-ahead frees them on its own.
    {
        std::lock_guard lock(m_readAheadLock);
        m_spent = std::move(page.records);
        m_spentFolder = folder;
        m_spentState = page.state;
    }
    return hr;
}

std::size_t SmsStore::ReadAheadThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, kMaxReadAheadThreads);
}

const SmsStore::SharedId* SmsStore::PagesAhead::At(std::size_t pos) const {
    if (!work || pos >= from || pos + kReadAheadPages * limit < from) return nullptr;
    // Page p holds the places [from - p * limit, from - (p - 1) * limit)
    // (the last one cut at 0); the pages before it are whole.
    const std::size_t page = (from - pos + limit - 1) / limit;
    const std::size_t begin = from - std::min(from, page * limit);
    const std::size_t at = (page - 1) * limit + (pos - begin);
    return at < work->ids.size() ? &work->ids[at] : nullptr;
}

std::shared_ptr<const SmsStore::ReadAheadWork> SmsStore::StartReadAhead(std::int32_t folder,
                                                                        std::vector<SharedId> ids,
                                                                        ReadAhead known,
                                                                        HelpIds help) {
    std::lock_guard lock(m_readAheadLock);
    if (!m_readAheads.empty() || ids.empty()) return nullptr;
    // Every reader's records are of the state taken before any of them reads.
    mapi::StoreState state;
    if (!StoreStateOf(*m_session, state)) return nullptr;
    {
        std::lock_guard done(m_readAheadDoneLock);
        m_readAheadDone = {};
        m_readAheadDone.folder = folder;
        m_readAheadDone.state = state;
        // What the last read-ahead read beyond its page is still good while
        // nothing has committed since.
        if (known.folder == folder && known.state == state)
            m_readAheadDone.records = std::move(known.records);
    }
    m_readAheadStop = false;
    auto helped = std::make_unique<Helped[]>(help.size());
    const auto work = std::make_shared<const ReadAheadWork>(ReadAheadWork{
        folder, state, std::move(ids), std::move(help), ReadAheadThreads(), std::move(helped)});
    for (std::size_t reader = 0; reader < work->readers; ++reader) {
        try {
            m_readAheads.emplace_back(
                [this, reader, work, spent = reader == 0 ? std::move(m_spent) : decltype(m_spent){},
                 retired = reader == 0 ? std::move(m_retired) : decltype(m_retired){}]() mutable {
                    spent.clear();
                    retired.clear();
                    ReadAheadPart(*work, reader);
                });
        } catch (const std::system_error&) {
            // No thread: what it would have read, the next listing reads.
            break;
        }
    }
    return m_readAheads.empty() ? nullptr : work;
}

void SmsStore::ReadAheadPart(const ReadAheadWork& work, std::size_t reader) {
    // A connection of each reader's own for the read-aheads of a receive, so
    // that what it has read and cached stays.
    std::shared_ptr<IMAPISession> own;
    {
        std::lock_guard session(m_readAheadSessionLock);
        own = m_readAheadSessions[reader];
    }
    if (!own) {
        // Only reading: a session that may write takes the file's write lock
        // to log on, and the readers waited on each other for it.
        if (FAILED(LogonReadingSession(m_device.Root(), own))) return;
        std::lock_guard session(m_readAheadSessionLock);
        m_readAheadSessions[reader] = own;
    }
    // The readers take the batches in turn.
    const std::size_t first = reader * kReadAheadBatch;
    const std::size_t step = work.readers * kReadAheadBatch;
    // The listing's own page from its end, until the listing is there.
    const HelpIds& help = work.help;
    std::vector<EntryId> batch;
    for (std::size_t at = first; at < help.size() && !m_readAheadStop; at += step) {
        const std::size_t end = std::min(help.size(), at + kReadAheadBatch);
        batch.clear();
        for (std::size_t k = at; k < end; ++k) batch.push_back(help[k].second);
        if (m_listed > help[at].first) break;
        PrefetchObjects(*own, batch);
        for (std::size_t k = at; k < end && !m_readAheadStop; ++k) {
            if (m_listed > help[k].first) break;
            dl::SmsRecord record;
            record.folder = work.folder;
            if (FAILED(ReadMessageIn(own.get(), help[k].second, record))) continue;
            work.helped[k].read = MakeReadRecord(std::move(record));
            work.helped[k].ready.store(true, std::memory_order_release);
        }
    }
    // The messages are fetched a batch at a time just before they are read
    // (loading the folder's rows in this connection for that took as long as
    // reading a page); a batch that cannot be fetched is read a message at a
    // time.
    decltype(ReadAhead::records) records;
    const std::vector<SharedId>& ids = work.ids;
    for (std::size_t at = first; at < ids.size() && !m_readAheadStop; at += step) {
        batch.clear();
        {
            std::lock_guard done(m_readAheadDoneLock);
            for (std::size_t k = at; k < std::min(ids.size(), at + kReadAheadBatch); ++k)
                if (!m_readAheadDone.records.count(*ids[k])) batch.push_back(*ids[k]);
        }
        if (batch.empty()) continue;
        PrefetchObjects(*own, batch);
        for (const EntryId& id : batch) {
            if (m_readAheadStop) break;
            dl::SmsRecord record;
            record.folder = work.folder;
            // A message that cannot be read is the next listing's to read
            // and report.
            if (SUCCEEDED(ReadMessageIn(own.get(), id, record)))
                records.emplace(id, MakeReadRecord(std::move(record)));
        }
    }
    // Read in one state throughout, or not kept: by any reader.
    mapi::StoreState after;
    const bool same = StoreStateOf(*m_session, after) && after == work.state;
    std::lock_guard done(m_readAheadDoneLock);
    if (m_readAheadDone.folder != work.folder || m_readAheadDone.state != work.state) return;
    if (!same) {
        m_readAheadDone = {};
        return;
    }
    m_readAheadDone.records.merge(records);
}

void SmsStore::StopReadAhead() {
    std::lock_guard lock(m_readAheadLock);
    m_readAheadStop = true;
    for (std::thread& reader : m_readAheads) reader.join();
    m_readAheads.clear();
}

// ---- messages ----

namespace {

// What the address texts may grow by when they are read back formatted.
constexpr std::size_t kItemSlackBytes = 1024;

}  // namespace

bool SmsStore::FitsInAnItem(const dl::SmsRecord& record) {
    dl::SmsRecord listed = record;
    listed.entryId.assign(kMaxEntryIdBytes, 0xFF);
    if (listed.messageClass.empty()) listed.messageClass = kSmsClass;
    dl::LinkMessage item{0, dl::LM_SMS_ITEM, 0, {}};
    listed.Write(item.payload);
    return item.Write().size() + kItemSlackBytes <= dl::kMaxFrameLength;
}

HRESULT SmsStore::ReadMessage(const EntryId& entryId, dl::SmsRecord& record) {
    return ReadMessageIn(m_session.get(), entryId, record);
}

HRESULT SmsStore::ReadMessageIn(IMAPISession* session, const EntryId& entryId,
                                dl::SmsRecord& record) {
    const std::int32_t field1 = record.folder;
    record = dl::SmsRecord{};
    record.folder = field1;
    record.entryId = entryId;
    if (!session || !IsOpen()) return E_INVALIDARG;

    std::shared_ptr<IMessage> message;
    HRESULT hr = session->OpenMessage(entryId, 0, message);
    if (FAILED(hr)) return hr;
    std::vector<PropValue> values;
    hr = message->GetProps(kMessageTags, MAPI_UNICODE, values);
    if (FAILED(hr)) return hr;
    const Row& props = values;
    const dl::AddressParty sender = dl::ParseAddressText(TextOf(props, PR_SENDER_EMAIL_ADDRESS_W));
    record.sender = dl::MakeAddressText(sender.name, sender.address);
    record.subject = TextOf(props, PR_SUBJECT_W);
    record.messageClass = TextOf(props, PR_MESSAGE_CLASS_W);
    if (const PropValue* t = FindProp(props, PR_MESSAGE_DELIVERY_TIME))
        record.deliveryTime = ToLocal(t->ft);
    if (const PropValue* t = FindProp(props, PR_LAST_MODIFICATION_TIME))
        record.modificationTime = ToLocal(t->ft);
    record.flags = FlagsOf(props);

    const bool bodyOfSmsWanted = field1 != 0 && !(m_options.smartphone && m_options.newerPlatform);
    if (!IsSmsClass(record.messageClass) || bodyOfSmsWanted) record.body = ReadBody(*message);

    std::shared_ptr<IMAPITable> recipients;
    hr = message->GetRecipientTable(0, recipients);
    if (SUCCEEDED(hr))
        hr = recipients->SetColumns({PR_DISPLAY_TO_W, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W},
                                    MAPI_UNICODE);
    if (FAILED(hr)) return hr;
    std::vector<dl::AddressParty> parties;
    Row row;
    while (NextRow(*recipients, row, hr)) {
        std::u16string name = TextOf(row, PR_DISPLAY_TO_W);
        if (name.empty()) name = TextOf(row, PR_DISPLAY_NAME_W);
        parties.push_back(dl::AddressParty{name, TextOf(row, PR_EMAIL_ADDRESS_W)});
    }
    record.recipients = dl::JoinRecipientList(parties);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT SmsStore::SaveMessage(std::int32_t folder, dl::SmsRecord& record) {
    std::shared_ptr<IMessage> message;
    const HRESULT hr = WriteMessage(folder, record, message);
    if (FAILED(hr)) return hr;
    // A new message appears only now, whole; one that failed before is
    // dropped with its last reference and leaves nothing behind.
    const HRESULT saved = message->SaveChanges(0);
    return FAILED(saved) ? saved : hr;
}

HRESULT SmsStore::WriteMessage(std::int32_t folder, dl::SmsRecord& record,
                               std::shared_ptr<IMessage>& message) {
    FolderSlot slot;
    if (folder < 0 || !FolderAt(folder, slot)) return E_INVALIDARG;
    if (record.messageClass.empty()) record.messageClass = kSmsClass;

    const bool isNew = record.entryId.empty();
    HRESULT hr;
    if (isNew) {
        hr = slot.folder->CreateMessage(0, message);
        if (FAILED(hr)) {
            Log(u"SaveMail:pIFolder->CreateMessage failed:0x%x", hr);
            return hr;
        }
        PropValue id;
        hr = HrGetOneProp(message.get(), PR_ENTRYID, id);
        if (FAILED(hr)) return hr;
        record.entryId = id.bin;
    } else {
        hr = m_session->OpenMessage(record.entryId, MAPI_MODIFY, message);
        if (FAILED(hr)) {
            Log(u"SaveMail:m_pSession->OpenEntry failed:0x%x", hr);
            return hr;
        }
    }

    const std::u16string addrType = IsSmsClass(record.messageClass) ? u"SMS" : u"SMTP";
    RowSet recipients;
    for (const dl::AddressParty& party : dl::SplitRecipientList(record.recipients)) {
        Row r{PropValue::Text(PR_EMAIL_ADDRESS_W, party.address),
              PropValue::Long(PR_RECIPIENT_TYPE, MAPI_TO),
              PropValue::Text(PR_ADDRTYPE_W, addrType)};
        if (!party.name.empty()) r.push_back(PropValue::Text(PR_DISPLAY_NAME_W, party.name));
        recipients.push_back(std::move(r));
    }
    // A message saved again gets the record's recipients, not a second set.
    hr = message->ModifyRecipients(isNew ? MODRECIP_ADD : 0, recipients);
    if (FAILED(hr)) return hr;

    std::vector<PropValue> props{PropValue::Text(PR_MESSAGE_CLASS_W, record.messageClass),
                                 PropValue::Long(PR_MESSAGE_FLAGS, record.flags)};
    std::int64_t ft = 0;
    if (ToStoreTime(record.deliveryTime, ft))
        props.push_back(PropValue::Time(PR_MESSAGE_DELIVERY_TIME, ft));
    if (ToStoreTime(record.modificationTime, ft))
        props.push_back(PropValue::Time(PR_LAST_MODIFICATION_TIME, ft));
    const dl::AddressParty sender = dl::ParseAddressText(record.sender);
    props.push_back(PropValue::Text(PR_SENDER_EMAIL_ADDRESS_W,
                                    dl::MakeAddressText(sender.name, sender.address)));
    // One at a time, but the first that fails is the answer: a record only
    // half stored is not saved.
    for (const PropValue& p : props) {
        hr = HrSetOneProp(message.get(), p);
        if (FAILED(hr)) return hr;
    }

    std::u16string subject = record.subject;
    std::u16string body = record.body;
    if (!m_options.newerPlatform && folder == dl::kFolderDrafts && !subject.empty() &&
        body.empty()) {
        body.swap(subject);
    }
    hr = HrSetOneProp(message.get(), PropValue::Text(PR_SUBJECT_W, subject));
    if (FAILED(hr)) return hr;
    if (!body.empty()) {
        const HRESULT written = WriteBody(*message, body);
        if (FAILED(written)) return written;
    }
    return hr;
}

HRESULT SmsStore::DeleteMessage(std::int32_t folder, const EntryId& entryId, bool hard) {
    FolderSlot slot;
    if (folder < 0 || !FolderAt(folder, slot)) return E_INVALIDARG;
    if (hard || folder == dl::kFolderDeletedItems) return slot.folder->DeleteMessages({entryId}, 0);
    return CopyMessage(folder, entryId, dl::kFolderDeletedItems, true);
}

HRESULT SmsStore::CopyMessage(std::int32_t source, const EntryId& entryId, std::int32_t destination,
                              bool move) {
    FolderSlot from, to;
    if (source < 0 || destination < 0 || !FolderAt(source, from) || !FolderAt(destination, to))
        return E_INVALIDARG;
    return from.folder->CopyMessages({entryId}, to.folder.get(), move ? MESSAGE_MOVE : 0);
}

// ---- requests ----

HRESULT SmsStore::DeleteSms(const dl::DeleteSmsRequest& request) {
    return DeleteMessage(request.folder, request.entryId, request.hardDelete != 0);
}

HRESULT SmsStore::CopySms(const dl::CopySmsRequest& request) {
    return CopyMessage(request.sourceFolder, request.entryId, request.destinationFolder,
                       request.move != 0);
}

HRESULT SmsStore::WriteSms(const dl::SmsRecord& record) {
    // A message that could never be listed again is not stored.
    if (!FitsInAnItem(record)) return E_INVALIDARG;
    dl::SmsRecord copy = record;
    return SaveMessage(record.folder, copy);
}

namespace {

// A new message of the store, all written; unsaved, it goes with its object.
class PreparedMessage final : public PreparedSms {
public:
    explicit PreparedMessage(std::shared_ptr<IMessage> message) : m_message(std::move(message)) {}
    HRESULT Save() override { return m_message->SaveChanges(0); }

private:
    std::shared_ptr<IMessage> m_message;
};

}  // namespace

HRESULT SmsStore::PrepareSms(const dl::SmsRecord& record, std::unique_ptr<PreparedSms>& out) {
    if (!record.entryId.empty() || !FitsInAnItem(record)) return E_INVALIDARG;
    dl::SmsRecord copy = record;
    std::shared_ptr<IMessage> message;
    const HRESULT hr = WriteMessage(record.folder, copy, message);
    if (FAILED(hr)) return hr;
    out = std::make_unique<PreparedMessage>(std::move(message));
    return hr;
}

HRESULT SmsStore::SetReadFlag(const dl::SetReadFlagRequest& request) {
    if (!IsOpen()) return E_INVALIDARG;
    std::shared_ptr<IMessage> message;
    HRESULT hr = m_session->OpenMessage(request.entryId, MAPI_MODIFY, message);
    if (FAILED(hr)) return hr;
    std::vector<PropValue> values;
    hr = message->GetProps({PR_MESSAGE_FLAGS}, 0, values);
    if (FAILED(hr)) return hr;
    std::int32_t flags = values[0].IsError() ? 0 : values[0].l;
    constexpr std::int32_t kRead = static_cast<std::int32_t>(MSGFLAG_READ);
    flags = (flags & ~kRead) | (request.read ? kRead : 0);
    return HrSetOneProp(message.get(), PropValue::Long(PR_MESSAGE_FLAGS, flags));
}

HRESULT SmsStore::DeleteFolderSms(std::int32_t folder) {
    FolderSlot slot;
    if (folder < 0 || !FolderAt(folder, slot)) return E_INVALIDARG;
    std::shared_ptr<IMAPITable> table;
    HRESULT hr = OpenContents(slot.folder, table);
    if (FAILED(hr)) return hr;
    // A message that would not go is reported, not hidden behind the table's status.
    HRESULT firstFailure = S_OK;
    Row row;
    while (NextRow(*table, row, hr)) {
        const HRESULT deleted = slot.folder->DeleteMessages({EntryIdOf(row)}, 0);
        if (FAILED(deleted) && SUCCEEDED(firstFailure)) firstFailure = deleted;
    }
    return FAILED(hr) ? hr : firstFailure;
}

HRESULT SmsStore::ReadSms(const dl::ReadSmsRequest& request, dl::SmsRecord& out) {
    out.folder = request.bodyFlag;
    return ReadMessage(request.entryId, out);
}

HRESULT SmsStore::GetFolders(std::vector<dl::FolderRecord>& out) {
    std::vector<FolderSlot> slots;
    {
        std::lock_guard lock(m_lock);
        if (!m_store) return E_INVALIDARG;
        slots = m_folders;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const FolderSlot& slot = slots[i];
        if (!slot.folder) continue;
        PropValue name;
        if (FAILED(HrGetOneProp(slot.folder.get(), PR_DISPLAY_NAME_W, name))) name.str.clear();
        out.push_back(
            dl::FolderRecord{slot.entryId, static_cast<std::int32_t>(i), name.str, slot.parent});
    }
    return S_OK;
}

HRESULT SmsStore::CreateFolder(const dl::CreateFolderRequest& request, dl::CreateFolderReply& out) {
    FolderSlot parent;
    if (!FolderAt(request.parentFolder, parent)) return E_INVALIDARG;
    std::shared_ptr<IMAPIFolder> folder;
    HRESULT hr =
        parent.folder->CreateFolder(FOLDER_GENERIC, request.name, {}, MAPI_UNICODE, folder);
    if (FAILED(hr)) return hr;
    PropValue id;
    hr = HrGetOneProp(folder.get(), PR_ENTRYID, id);
    if (FAILED(hr)) return hr;

    std::lock_guard lock(m_lock);
    if (!m_store) return E_INVALIDARG;
    // Slots of the standard folders stay theirs even when empty.
    std::size_t index = kStandardFolders;
    while (index < m_folders.size() && m_folders[index].folder) ++index;
    if (index == m_folders.size()) m_folders.emplace_back();
    m_folders[index] = FolderSlot{id.bin, folder, request.parentFolder};
    out.entryId = id.bin;
    out.folderIndex = static_cast<std::int32_t>(index);
    return S_OK;
}

HRESULT SmsStore::DeleteFolder(std::int32_t folder) {
    FolderSlot slot, parent;
    if (folder < kStandardFolders || !FolderAt(folder, slot) || !FolderAt(slot.parent, parent))
        return E_INVALIDARG;
    const HRESULT hr = parent.folder->DeleteFolder(slot.entryId, DEL_FOLDERS | DEL_MESSAGES);
    if (FAILED(hr)) return hr;
    // Its subfolders went with it: their slots are emptied too, so no index
    // keeps naming a folder that is gone.
    std::lock_guard lock(m_lock);
    std::vector<bool> gone(m_folders.size(), false);
    if (static_cast<std::size_t>(folder) < m_folders.size() &&
        m_folders[static_cast<std::size_t>(folder)].entryId == slot.entryId)
        gone[static_cast<std::size_t>(folder)] = true;
    // Parents may sit in later slots than their children (a created folder
    // reuses an earlier slot), so repeat until nothing changes.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = kStandardFolders; i < m_folders.size(); ++i) {
            const std::int32_t p = m_folders[i].parent;
            if (!gone[i] && m_folders[i].folder && p >= 0 &&
                static_cast<std::size_t>(p) < gone.size() && gone[static_cast<std::size_t>(p)]) {
                gone[i] = true;
                changed = true;
            }
        }
    }
    for (std::size_t i = 0; i < m_folders.size(); ++i)
        if (gone[i]) m_folders[i] = FolderSlot{};
    return hr;
}

HRESULT SmsStore::RenameFolder(const dl::RenameFolderRequest& request) {
    FolderSlot slot;
    if (!FolderAt(request.folder, slot)) return E_INVALIDARG;
    return HrSetOneProp(slot.folder.get(), PropValue::Text(PR_DISPLAY_NAME_W, request.newName));
}

}  // namespace plx::agent
