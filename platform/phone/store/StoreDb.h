// Private to the store: one SQLite connection to "store.db" and the few
// operations every object of the object model is built from.
//
// Schema (also read directly by benchmarks):
//   meta(key TEXT PRIMARY KEY, value)            "key": 8 random bytes in entry ids
//   objects(id INTEGER PRIMARY KEY AUTOINCREMENT, kind, store, parent)
//       kind = MAPI_STORE / MAPI_FOLDER / MAPI_MESSAGE / MAPI_MAILUSER (recipient);
//       parent: folder of a folder or message, message of a recipient, store of
//       a store's top folder; deleting an object deletes its subtree (foreign key).
//   props(obj, pid, type, value) WITHOUT ROWID    one property (id, type) of an object;
//       text as TEXT (the file's encoding is UTF-16le), times as FILETIME integers;
//       index props_time(pid, type, value, obj) WHERE type=PT_SYSTIME walks a
//       folder in the order of a time (added on open to files that lack it)
//   events(seq INTEGER PRIMARY KEY AUTOINCREMENT, at_ms, event, kind, obj, parent, store)
//       objects created, polled by notification threads of every process.
//   pending(obj PRIMARY KEY, pid)                 messages created and not yet saved, with
//       the process that created them; their objects row has a private kind, so
//       nothing finds them, and opening the file drops those of processes gone.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "MsgStore.h"
#include "Sql.h"

namespace plx::mapi::detail {

// Fault registry (process-wide); 0 when the call goes ahead.
HRESULT TakeFault(const char* name);
void LoadFaultsFromEnvironment();

struct ObjectInfo {
    std::int64_t id = 0;
    ULONG kind = 0;
    std::int64_t store = 0;
    std::int64_t parent = 0;  // 0: none
    bool pending = false;     // a message created and not yet saved
};

// A stored property.
struct StoredProp {
    ULONG pid = 0;
    ULONG type = 0;
    std::int64_t i = 0;
    std::u16string s;
    std::vector<std::uint8_t> b;
};

// A prepared statement from the connection's cache, reset when dropped.
using Stmt = sql::Statement;

// Values read under one read snapshot, the last capacity of them (oldest
// first): answered only while that snapshot lasts, dropped when another one
// adds a value.
template <class T>
class SnapshotKeep {
public:
    explicit SnapshotKeep(std::size_t capacity) : m_capacity(capacity) {}
    // Nothing is kept under snapshot 0 (no snapshot).
    void Add(std::uint64_t snapshot, T value) {
        if (snapshot != m_snapshot) m_values.clear();
        m_snapshot = snapshot;
        if (!snapshot) return;
        m_values.push_back(std::move(value));
        if (m_values.size() > m_capacity) m_values.pop_front();
    }
    // Empty unless snapshot is the one they were read under.
    const std::deque<T>& At(std::uint64_t snapshot) const {
        static const std::deque<T> kNone;
        return snapshot && snapshot == m_snapshot ? m_values : kNone;
    }

private:
    const std::size_t m_capacity;
    std::deque<T> m_values;
    std::uint64_t m_snapshot = 0;
};

class StoreDb {
public:
    ~StoreDb();
    // The file is created with its schema unless readOnly.
    static HRESULT Open(const std::filesystem::path& file, bool readOnly,
                        std::shared_ptr<StoreDb>& db);

    // Held around every use of the connection.
    std::mutex& Mutex() { return m_mutex; }
    // The mutex, for a call of the object model. Calls share one read
    // transaction until any connection commits a change, so a burst of small
    // calls does not pay for a snapshot each: SQLite's shared wal-index
    // header (the "-shm" file, mapped read-only) changes with every commit of
    // every process, and a changed header starts a new snapshot. Where the
    // header cannot be mapped, every call takes a fresh snapshot.
    std::unique_lock<std::mutex> Lock();
    sqlite3* Handle() { return m_db; }
    // Names the read snapshot the connection is in, 0 when none (no
    // snapshot, or a write transaction). Values read under one non-zero
    // snapshot stay exact while Snapshot() returns it again: nothing can
    // change them before this connection writes or another one commits, and
    // both end the snapshot. Caller holds the mutex.
    std::uint64_t Snapshot() const { return m_reading ? m_snapshotId : 0; }
    // The log's shared header as it is now, one consistent copy of it; false
    // when it is not mapped or changing. Caller holds the mutex.
    bool WalIndexNow(std::array<std::uint64_t, 6>& header) const;
    // Ends the shared read transaction, if one is open. Caller holds the mutex.
    void EndSnapshot();

    // The file has the index of times props_time (files of older builds
    // opened read-only lack it).
    bool HasTimeIndex() const { return m_hasTimeIndex; }

    // A cached statement (null when it cannot be prepared; HrOf then tells why).
    Stmt Prepare(const std::string& sql);
    HRESULT Exec(const char* sql);
    HRESULT HrOf(int rc) const;

    // Transaction for a change: BEGIN IMMEDIATE, so writers queue on the lock
    // instead of failing to upgrade.
    HRESULT Begin();
    HRESULT Commit();
    void Rollback();

    EntryId MakeEntryId(ULONG kind, std::int64_t id) const;
    // False when the bytes are not an entry id of this file.
    bool ParseEntryId(const EntryId& eid, ULONG& kind, std::int64_t& id) const;

    HRESULT GetObject(std::int64_t id, ObjectInfo& info);  // MAPI_E_NOT_FOUND
    // Looks up an entry id; MAPI_E_INVALID_PARAMETER when empty, MAPI_E_NOT_FOUND
    // when it names nothing.
    HRESULT Resolve(const EntryId& eid, ObjectInfo& info);
    // Resolve and ReadObject in one query. An object that no remembered
    // batch holds but a kept table's rows do is read with the rows after it
    // as a batch (remembered): a listing that takes its rows first and opens
    // each message after reads them kReadBatch at a time.
    HRESULT ResolveObject(const EntryId& eid, ObjectInfo& info, std::vector<StoredProp>& props);
    HRESULT CreateObject(ULONG kind, std::int64_t store, std::int64_t parent, std::int64_t& id);
    HRESULT DeleteObject(std::int64_t id);
    // A message in folder that only its own object sees until MarkSaved.
    HRESULT CreatePendingMessage(std::int64_t store, std::int64_t folder, std::int64_t& id);
    // MAPI_E_OBJECT_DELETED when the message is gone or was saved already.
    HRESULT MarkSaved(std::int64_t id);
    // Deletes the messages left unsaved by processes that have ended.
    HRESULT DropAbandonedMessages();
    // Messages created and not yet saved, of every process.
    HRESULT CountPendingMessages(std::int64_t& count);

    HRESULT ReadStored(std::int64_t obj, std::vector<StoredProp>& props);
    // Where the object is and its stored properties, in one query.
    HRESULT ReadObject(std::int64_t id, ObjectInfo& info, std::vector<StoredProp>& props);
    // The same for up to kReadBatch objects in one query, with the
    // recipients of the messages among them in another; objects that do not
    // exist are left out, an id given twice is read once.
    static constexpr std::size_t kReadBatch = 32;
    struct ReadResult {
        ObjectInfo info;
        std::vector<StoredProp> props;
        bool recipientsRead = false;           // a message read with its recipients:
        std::vector<std::int64_t> recipients;  // their ids in order, in the same batch
    };
    using ReadBatch = std::unordered_map<std::int64_t, ReadResult>;
    HRESULT ReadObjects(const std::int64_t* ids, std::size_t count, ReadBatch& out);
    // Keeps a batch just read under the current snapshot, so that opening
    // one of its objects while the snapshot lasts needs no query: the last
    // kRememberedBatches of them, enough for a listing that takes its rows
    // first and opens each message after.
    static constexpr std::size_t kRememberedBatches = 32;
    void RememberBatch(std::shared_ptr<const ReadBatch> batch);
    // The remembered batch holding object id as it is under the current
    // snapshot; null when none does.
    std::shared_ptr<const ReadBatch> Remembered(std::int64_t id) const;
    // Reads and remembers the objects of entry ids not remembered yet, a
    // batch at a time (PrefetchObjects); entry ids of no object are passed
    // over.
    HRESULT Prefetch(const std::vector<EntryId>& ids);
    // A sorted table's rows (object ids in their order) as loaded under the
    // current snapshot, kept by the table's key (its kind, parent and sort
    // order) while the snapshot lasts: listing a folder again while nothing
    // changed needs no query and no sort. The last kKeptTables of them.
    struct TableRows {
        std::vector<std::int64_t> ids;
        // Rows sorted by one time that every one of them has: that time's
        // tag (PT_SYSTIME) and each row's value; else 0 and empty.
        ULONG timeTag = 0;
        std::vector<std::int64_t> times;
    };
    static constexpr std::size_t kKeptTables = 8;
    void KeepRows(std::string key, std::shared_ptr<const TableRows> rows);
    // Null when none is kept under the current snapshot.
    std::shared_ptr<const TableRows> KeptRows(const std::string& key) const;
    HRESULT WriteProp(std::int64_t obj, const PropValue& v);
    HRESULT DeleteProp(std::int64_t obj, ULONG pid);
    // Copies an object's properties and, recursively, its children.
    HRESULT CopyTree(std::int64_t from, std::int64_t toStore, std::int64_t toParent,
                     std::int64_t& newId);

    // Values of tags (computed ones included); every stored property, behind
    // the computed PR_ENTRYID (PR_ROWID for recipients), when tags is empty.
    HRESULT ReadProps(const ObjectInfo& obj, const std::vector<ULONG>& tags,
                      std::vector<PropValue>& values, bool& someMissing);
    HRESULT BuildProps(const ObjectInfo& obj, const std::vector<StoredProp>& stored,
                       const std::vector<ULONG>& tags, std::vector<PropValue>& values,
                       bool& someMissing);

    HRESULT AddEvent(ULONG event, const ObjectInfo& obj);
    HRESULT LastEventSeq(std::int64_t& seq);

private:
    StoreDb() = default;
    HRESULT CreateSchema();
    // The batch from object id on of the newest kept table holding it; null
    // when none does or the read fails.
    std::shared_ptr<const ReadBatch> ReadAhead(std::int64_t id);

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    bool m_reading = false;          // a read transaction of Lock() is open
    std::uint64_t m_snapshotId = 0;  // counts the read transactions begun
    SnapshotKeep<std::shared_ptr<const ReadBatch>> m_batches{kRememberedBatches};
    // The objects of m_batches, each with the newest batch holding it; for
    // the snapshot they were read under.
    std::unordered_map<std::int64_t, std::shared_ptr<const ReadBatch>> m_remembered;
    std::uint64_t m_rememberedSnapshot = 0;
    SnapshotKeep<std::pair<std::string, std::shared_ptr<const TableRows>>> m_tables{kKeptTables};
    bool MapWalIndex();
    bool WalIndexChanged() const;
    void RememberWalIndex();
    std::filesystem::path m_file;
    const volatile std::uint64_t* m_walIndex = nullptr;  // the -shm header, read-only
    int m_walIndexAttempts = 0;
    bool m_readOnce = false;
    bool m_hasTimeIndex = false;
    std::uint64_t m_walIndexSeen[12] = {};  // 96 bytes
    std::uint8_t m_key[8] = {};
    std::unordered_map<std::string, sqlite3_stmt*> m_cache;
};

bool IsComputed(ULONG tag);
// One stored property from columns first (pid), first+1 (type), first+2 (value).
StoredProp StoredAt(sqlite3_stmt* q, int first);
PropValue FromStored(const StoredProp& p);

}  // namespace plx::mapi::detail
