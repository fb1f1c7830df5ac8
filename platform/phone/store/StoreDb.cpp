/*
 * Keeps a store file in SQLite: stores, folders, messages and recipients are rows of one tree in
 * objects, with their properties in props and notifications in events. A reader first calls Lock,
 * which holds the connection's mutex and keeps one read snapshot going until the wal-index header
 * shows a commit; the batches and table rows remembered here are filed under that snapshot's
 * number. A writer calls Begin, which gives up the snapshot for the write lock, then the row
 * functions, then Commit or Rollback. The row functions start no transaction of their own, so
 * steps that belong together share the caller's. Entry ids carry the file's random key, so ids
 * from another file are turned away. The fault queue at the top is process-wide and has its own
 * lock.
 */
#include "StoreDb.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <random>

#include "StoreAdmin.h"

namespace plx::mapi {

namespace {

// One planned failure, waiting in the list kept under its call's name.
struct Fault {
    int remaining;  // calls to let through first
    HRESULT status;
};

// Guards g_faults; g_anyFaults is atomic so that it can be read without this lock.
std::mutex g_faultLock;
// The transparent comparison lets TakeFault look up a string_view without building a string for
// it.
std::map<std::string, std::list<Fault>, std::less<>> g_faults;
// Whether g_faults may hold any: every store call asks, a test's faults are rare.
std::atomic<bool> g_anyFaults{false};

}  // namespace

// A negative skip counts as 0, which means the very next call fails. The flag is raised while the
// lock is still held, so a thread that sees it set and then takes the lock finds the new fault in
// place.
void FailNext(const std::string& name, HRESULT status, int skip) {
    std::lock_guard lock(g_faultLock);
    g_faults[name].push_back(Fault{skip < 0 ? 0 : skip, status});
    g_anyFaults = true;
}

// g_anyFaults stays set, which costs later calls a lock and an empty() test but does not change
// their result.
void ClearFaults() {
    std::lock_guard lock(g_faultLock);
    g_faults.clear();
}

namespace detail {

// Returns the status the named call must fail with, or S_OK to let it go on. The environment is
// read before g_faultLock is taken, because LoadFaultsFromEnvironment goes through FailNext, which
// takes that lock itself and would otherwise deadlock.
HRESULT TakeFault(const char* name) {
    static std::once_flag environment;
    std::call_once(environment, LoadFaultsFromEnvironment);
    if (!g_anyFaults) return S_OK;
    std::lock_guard lock(g_faultLock);
    if (g_faults.empty()) return S_OK;
    auto it = g_faults.find(std::string_view(name));
    if (it == g_faults.end()) return S_OK;
    HRESULT fired = S_OK;
    // One call counts down the waiting faults of this name together, so skips run from the moment
    // FailNext was called, not from the previous fault. With skips 0 and 1 queued, the first call
    // fires the first fault and lowers the second to 0, and the second call fires that one. With
    // two faults at 0, the second stays at 0 and fires on the next call.
    for (auto f = it->second.begin(); f != it->second.end();) {
        if (f->remaining == 0 && fired == S_OK) {
            fired = f->status;
            f = it->second.erase(f);
            continue;
        }
        if (f->remaining > 0) --f->remaining;
        ++f;
    }
    // Names without faults leave the map, so that the empty() test above can answer early again.
    if (it->second.empty()) g_faults.erase(it);
    return fired;
}

// PLX_STORE_FAULTS="Name=0x80004005,Name@2=0x8004010F"
void LoadFaultsFromEnvironment() {
    const char* text = std::getenv("PLX_STORE_FAULTS");
    if (!text) return;
    std::string all(text);
    std::size_t start = 0;
    // The end of the text counts as a final comma: end becomes all.size(), start becomes one more
    // than that, and the loop stops. An empty item, as between two commas, has no "=" and is
    // passed over.
    while (start <= all.size()) {
        std::size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        start = end + 1;
        std::size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = item.substr(0, eq);
        int skip = 0;
        // For "QueryRows@2" the skip is 2 and the name is cut back to "QueryRows". Text after "@"
        // that is not a number gives a skip of 0.
        if (std::size_t at = name.find('@'); at != std::string::npos) {
            skip = std::atoi(name.c_str() + at + 1);
            name.resize(at);
        }
        char* stop = nullptr;
        // Base 0 takes "0x" hex as well as decimal.
        unsigned long status = std::strtoul(item.c_str() + eq + 1, &stop, 0);
        // An item with no number after "=" or no name before "@" is dropped without a message, and
        // the items after it are still read.
        if (stop == item.c_str() + eq + 1 || name.empty()) continue;
        FailNext(name, MakeHResult(static_cast<std::uint32_t>(status)), skip);
    }
}

namespace {

constexpr std::size_t kEntryIdBytes = 21;  // flags 4, file key 8, kind 1, id 8
// Both copies of the wal-index header (48 bytes each) at the start of "-shm".
constexpr std::size_t kWalIndexHeaderWords = 96 / 8;
// SQLite maps the wal-index in regions of this size; region 0 holds the header.
constexpr int kWalIndexRegionBytes = 32768;
// Limits how often Lock tries to map the wal-index. A connection that never gets it still works,
// but starts a new snapshot at each Lock.
constexpr int kWalIndexAttempts = 8;
constexpr std::int64_t kEventLifetimeMs = 60000;

// The system clock, because the times are stored in the file and compared later by whichever
// connection commits next.
std::int64_t WallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Runs at each writable open, hence IF NOT EXISTS throughout. AUTOINCREMENT keeps ids from being
// used again, so an old entry id finds nothing rather than a newer object. Deleting an object
// takes its children, props and pending row along through the cascades. The key of props leaves
// out the type, so an object has at most one value per property id. events has no reference to
// objects, so an event outlives the object it tells of.
const char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value);
CREATE TABLE IF NOT EXISTS objects(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL,
  store INTEGER NOT NULL,
  parent INTEGER REFERENCES objects(id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS objects_parent ON objects(parent, kind);
CREATE TABLE IF NOT EXISTS props(
  obj INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE,
  pid INTEGER NOT NULL,
  type INTEGER NOT NULL,
  value,
  PRIMARY KEY(obj, pid)) WITHOUT ROWID;
-- Times in their order, so that a folder sorted by one of them is walked
-- rather than sorted; older files gain it when opened for writing.
CREATE INDEX IF NOT EXISTS props_time ON props(pid, type, value, obj) WHERE type=64;
CREATE TABLE IF NOT EXISTS events(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  at_ms INTEGER NOT NULL,
  event INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  obj INTEGER NOT NULL,
  parent INTEGER NOT NULL,
  store INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS events_at ON events(at_ms);
CREATE TABLE IF NOT EXISTS pending(
  obj INTEGER PRIMARY KEY REFERENCES objects(id) ON DELETE CASCADE,
  pid INTEGER NOT NULL);
)sql";

// What a message not yet saved is stored as: no table, count or entry-id
// lookup asks for this kind, so it stays out of sight until it is saved.
constexpr ULONG kPendingMessage = 0x8000u | MAPI_MESSAGE;

// The kind as the object model sees it.
void TakeKind(ObjectInfo& info, std::int64_t stored) {
    // An unsaved message gets the ordinary message kind here, so a caller that must not see it has
    // to test info.pending as well as info.kind.
    info.pending = stored == kPendingMessage;
    info.kind = info.pending ? MAPI_MESSAGE : static_cast<ULONG>(stored);
}

// The types whose value travels in StoredProp::i; PT_UNICODE uses s and whatever is left uses b.
// StoredAtImpl and FromStored must agree on this split.
bool IsIntegerType(ULONG type) {
    return type == PT_LONG || type == PT_BOOLEAN || type == PT_I8 || type == PT_SYSTIME;
}

}  // namespace

// Properties that BuildProps works out from the objects table instead of reading them from props.
// The property id alone decides, so a tag asking for one of them with another type or with
// PT_UNSPECIFIED is matched too.
bool IsComputed(ULONG tag) {
    switch (PROP_ID(tag)) {
        case PROP_ID(PR_ENTRYID):
        case PROP_ID(PR_OBJECT_TYPE):
        case PROP_ID(PR_PARENT_ENTRYID):
        case PROP_ID(PR_STORE_ENTRYID):
        case PROP_ID(PR_SUBFOLDERS):
        case PROP_ID(PR_CONTENT_COUNT):
            return true;
        default:
            return false;
    }
}

// PT_I8 shares the Time constructor because both are 64-bit integers in p.i; the tag still carries
// the real type.
PropValue FromStored(const StoredProp& p) {
    const ULONG tag = PROP_TAG(p.type, p.pid);
    switch (p.type) {
        case PT_LONG:
            return PropValue::Long(tag, static_cast<std::int32_t>(p.i));
        case PT_BOOLEAN:
            return PropValue::Bool(tag, p.i != 0);
        case PT_I8:
        case PT_SYSTIME:
            return PropValue::Time(tag, p.i);
        case PT_UNICODE:
            return PropValue::Text(tag, p.s);
        default:
            return PropValue::Binary(tag, p.b);
    }
}

// The cache owns the prepared statements and Stmt merely borrows them, so they are finalized here,
// before the connection is closed.
StoreDb::~StoreDb() {
    // m_walIndex belongs to the connection and goes with it.
    for (auto& [sql, stmt] : m_cache) sqlite3_finalize(stmt);
    if (m_db) sqlite3_close_v2(m_db);
}

// Open turns on extended result codes, so the low byte is taken to get back the primary one.
// SQLITE_IOERR_READ is 266, and 266 & 0xFF is 10, SQLITE_IOERR, which ends as MAPI_E_CALL_FAILED.
// A lock still busy after the timeout ends there as well.
HRESULT StoreDb::HrOf(int rc) const {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return S_OK;
        case SQLITE_NOMEM:
            return E_OUTOFMEMORY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return MAPI_E_NO_ACCESS;
        default:
            return MAPI_E_CALL_FAILED;
    }
}

// Sets out only when every step worked; on an early return the destructor closes the half-open
// connection, including the handle SQLite may give back from a failed open.
HRESULT StoreDb::Open(const std::filesystem::path& file, bool readOnly,
                      std::shared_ptr<StoreDb>& out) {
    std::shared_ptr<StoreDb> db(new StoreDb);
    db->m_file = file;
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
    // once. The mutex that Lock returns holds them apart.
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db->m_db, flags, nullptr) != SQLITE_OK)
        return MAPI_E_LOGON_FAILED;
    sqlite3_extended_result_codes(db->m_db, 1);
    constexpr int kBusyTimeoutMs = 10000;
    sqlite3_busy_timeout(db->m_db, kBusyTimeoutMs);
    HRESULT hr = S_OK;
    if (!readOnly) {
        // Only takes effect on a new, empty file; text then round-trips as UTF-16.
        hr = db->Exec("PRAGMA encoding='UTF-16le'");
        if (SUCCEEDED(hr) && !sql::SetWal(db->m_db, kBusyTimeoutMs)) hr = MAPI_E_CALL_FAILED;
    }
    // FULL: a commit that returned is on disk even if the machine goes down.
    if (SUCCEEDED(hr)) hr = db->Exec("PRAGMA synchronous=FULL");
    if (SUCCEEDED(hr)) hr = db->Exec("PRAGMA foreign_keys=ON");
    // A log that grew while a reader held an old snapshot shrinks back after.
    if (SUCCEEDED(hr) && !readOnly) hr = db->Exec("PRAGMA journal_size_limit=4194304");
    if (SUCCEEDED(hr) && !readOnly) hr = db->CreateSchema();
    if (SUCCEEDED(hr)) {
        Stmt key = db->Prepare("SELECT value FROM meta WHERE key='key'");
        // A database without a key of the right length is not a store file. This is mostly for
        // read-only opens, since a writable one has just passed CreateSchema, which puts a key in.
        if (!key || key.Step() != SQLITE_ROW ||
            sqlite3_column_bytes(key.get(), 0) != static_cast<int>(sizeof db->m_key)) {
            hr = MAPI_E_NOT_FOUND;
        } else {
            std::memcpy(db->m_key, sqlite3_column_blob(key.get(), 0), sizeof db->m_key);
        }
    }
    if (SUCCEEDED(hr)) {
        // A read-only connection cannot add the index to an older file, so its presence is looked
        // up and noted instead of assumed.
        Stmt index =
            db->Prepare("SELECT 1 FROM sqlite_schema WHERE type='index' AND name='props_time'");
        if (!index) hr = MAPI_E_CALL_FAILED;
        db->m_hasTimeIndex = index && index.Step() == SQLITE_ROW;
    }
    if (FAILED(hr)) return hr;
    out = std::move(db);
    return S_OK;
}

// Everything happens in one immediate transaction, so of two processes opening a new file together
// one waits and then finds the tables and the key complete.
HRESULT StoreDb::CreateSchema() {
    HRESULT hr = Begin();
    if (FAILED(hr)) return hr;
    char* error = nullptr;
    int rc = sqlite3_exec(m_db, kSchema, nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) {
        Rollback();
        return HrOf(rc);
    }
    // Comes after the schema, which makes sure that the pending table exists, and inside the same
    // write transaction.
    if (HRESULT dropped = DropAbandonedMessages(); FAILED(dropped)) {
        Rollback();
        return dropped;
    }
    std::uint8_t key[8];
    std::random_device random;
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    // A fresh key is drawn at each writable open, but OR IGNORE keeps the one already stored.
    // Replacing it would make ParseEntryId refuse all entry ids handed out before.
    Stmt put = Prepare("INSERT OR IGNORE INTO meta(key, value) VALUES('key', ?)");
    if (!put) {
        Rollback();
        return MAPI_E_CALL_FAILED;
    }
    sqlite3_bind_blob(put.get(), 1, key, sizeof key, SQLITE_TRANSIENT);
    rc = put.Step();
    if (rc != SQLITE_DONE) {
        Rollback();
        return HrOf(rc);
    }
    return Commit();
}

// Statements are cached by their SQL text, so two live Stmts with the same text share one SQLite
// statement and would disturb each other's rows. Finish with one before asking for the same text
// again, as CopyTree does before it recurses. A failed prepare is not cached and gives an empty
// Stmt, which callers must test for.
Stmt StoreDb::Prepare(const std::string& sql) {
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) return Stmt::Borrow(it->second);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK)
        return Stmt::Borrow(nullptr);
    m_cache.emplace(sql, s);
    return Stmt::Borrow(s);
}

HRESULT StoreDb::Exec(const char* sql) {
    return HrOf(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

// Points m_walIndex at the shared wal-index header, which lets Lock notice commits by comparing
// memory instead of running a query. On false m_walIndex stays null, and Lock may try again later.
bool StoreDb::MapWalIndex() {
    ++m_walIndexAttempts;
    // SQLite's own mapping of the "-shm" file, through the connection. Opening
    // that file ourselves would be fatal: closing any descriptor of it drops
    // every POSIX lock this process holds on it, so another process would
    // take the store for unused, reset the wal-index under our feet (SIGBUS)
    // and could corrupt the file.
    sqlite3_file* file = nullptr;
    // xShmMap exists from version 2 of SQLite's io methods, so the version is tested before that
    // pointer is read.
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return false;
    volatile void* region = nullptr;
    // The 0 before the last argument asks SQLite not to create the region. If it does not exist
    // yet, region stays null and this attempt fails.
    if (file->pMethods->xShmMap(file, 0, kWalIndexRegionBytes, 0, &region) != SQLITE_OK || !region)
        return false;
    // The region is page-aligned, so the header reads as whole words.
    m_walIndex = static_cast<const volatile std::uint64_t*>(region);
    return true;
}

// Copies both header copies, 96 / 8 = 12 words, as the state that WalIndexChanged compares with.
void StoreDb::RememberWalIndex() {
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < kWalIndexHeaderWords; ++i) m_walIndexSeen[i] = m_walIndex[i];
}

// A commit rewrites the header, so one differing word among the 12 is enough. Catching the header
// half written also counts as a change and leads to a new snapshot.
bool StoreDb::WalIndexChanged() const {
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < kWalIndexHeaderWords; ++i)
        if (m_walIndexSeen[i] != m_walIndex[i]) return true;
    return false;
}

// Reads one header copy of 6 words, 48 bytes. When the two copies differ the result is false and
// header has been overwritten all the same, so its content must not be used then.
bool StoreDb::WalIndexNow(std::array<std::uint64_t, 6>& header) const {
    if (!m_walIndex) return false;
    // SQLite writes the second copy first and the first after it: the first
    // read, then the second, equal, is a header no commit was writing.
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = m_walIndex[i];
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] != m_walIndex[header.size() + i]) return false;
    return true;
}

// The transaction has written nothing, so COMMIT just lets the snapshot go. An old snapshot left
// open would keep SQLite from starting its log over.
void StoreDb::EndSnapshot() {
    if (!m_reading) return;
    Exec("COMMIT");
    m_reading = false;
}

// The caller must keep the returned lock for as long as it uses the connection or its rows. An
// unchanged file goes on with the open snapshot, which keeps what was remembered under its number
// usable.
std::unique_lock<std::mutex> StoreDb::Lock() {
    std::unique_lock lock(m_mutex);
    // Without the mapping there is no cheap way to tell whether someone has committed, so the
    // snapshot is given up at each call.
    if (m_reading && (!m_walIndex || WalIndexChanged())) {
        Exec("COMMIT");
        m_reading = false;
    }
    // Autocommit is off while a write transaction from Begin is open. That transaction has its own
    // view, and a second BEGIN inside it would fail.
    if (!m_reading && sqlite3_get_autocommit(m_db)) {
        // The -shm file exists once the connection has read in WAL mode.
        if (!m_walIndex && m_walIndexAttempts < kWalIndexAttempts && m_readOnce) MapWalIndex();
        // Taken before the snapshot starts: a commit in between only costs a
        // needless new snapshot at the next call, never a stale one.
        if (m_walIndex) RememberWalIndex();
        m_reading = SUCCEEDED(Exec("BEGIN"));
        // A new number makes the batches and rows remembered under the old one out of date.
        if (m_reading) ++m_snapshotId;
        m_readOnce = true;
    }
    return lock;
}

// SQLite does not nest transactions, so the read snapshot has to end first. IMMEDIATE takes the
// write lock now, waiting up to the busy timeout, rather than at the first write, where a view
// that had meanwhile grown old could no longer be upgraded. After success the caller must end with
// Commit or Rollback.
HRESULT StoreDb::Begin() {
    if (m_reading) {
        Exec("COMMIT");
        m_reading = false;
    }
    return Exec("BEGIN IMMEDIATE");
}

HRESULT StoreDb::Commit() {
    // Created-object events only need to outlive the polling of every
    // notification thread; a minute is ample.
    Stmt prune = Prepare("DELETE FROM events WHERE at_ms < ?");
    // The result is not looked at: events that stay a little longer do no harm, and the next
    // commit prunes again.
    if (prune) prune.Bind(1, WallClockMs() - kEventLifetimeMs).Step();
    HRESULT hr = Exec("COMMIT");
    // A COMMIT that fails can leave the transaction open. Rolling back frees the write lock and
    // lets Lock start snapshots again.
    if (FAILED(hr)) Rollback();
    return hr;
}

// SQLite rolls back by itself on some errors, such as a full disk, and is then in autocommit
// already, where another ROLLBACK would be an error.
void StoreDb::Rollback() {
    if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_reading = false;
}

// The flags stay zero, and the id is written low byte first whatever the machine's byte order. Id
// 300 is 0x12C, so byte 13 is 0x2C, byte 14 is 0x01 and the rest are 0.
EntryId StoreDb::MakeEntryId(ULONG kind, std::int64_t id) const {
    EntryId eid(kEntryIdBytes, 0);
    std::memcpy(eid.data() + 4, m_key, sizeof m_key);
    eid[12] = static_cast<std::uint8_t>(kind);
    for (int i = 0; i < 8; ++i) eid[13 + i] = static_cast<std::uint8_t>(id >> (8 * i));
    return eid;
}

// Checks the form and the file key but not whether the object exists or has that kind; Resolve and
// ResolveObject do that.
bool StoreDb::ParseEntryId(const EntryId& eid, ULONG& kind, std::int64_t& id) const {
    if (eid.size() != kEntryIdBytes) return false;
    if (eid[0] || eid[1] || eid[2] || eid[3]) return false;
    if (std::memcmp(eid.data() + 4, m_key, sizeof m_key) != 0) return false;
    kind = eid[12];
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(eid[13 + i]) << (8 * i);
    id = static_cast<std::int64_t>(v);
    return id > 0;
}

// Finds unsaved messages as well, with info.pending set. A NULL parent is given as 0, which is
// free to mean none because ids start at 1.
HRESULT StoreDb::GetObject(std::int64_t id, ObjectInfo& info) {
    Stmt q = Prepare("SELECT kind, store, parent FROM objects WHERE id=?");
    if (!q) return MAPI_E_CALL_FAILED;
    int rc = q.Bind(1, id).Step();
    if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
    if (rc != SQLITE_ROW) return HrOf(rc);
    info.id = id;
    TakeKind(info, q.Int(0));
    info.store = q.Int(1);
    info.parent = q.IsNull(2) ? 0 : q.Int(2);
    return S_OK;
}

// A malformed id, one of another file, a deleted object, a kind that does not match the row and an
// unsaved message all give MAPI_E_NOT_FOUND. In the last two cases info has been filled in
// already, so go by the result.
HRESULT StoreDb::Resolve(const EntryId& eid, ObjectInfo& info) {
    if (eid.empty()) return MAPI_E_INVALID_PARAMETER;
    ULONG kind = 0;
    std::int64_t id = 0;
    if (!ParseEntryId(eid, kind, id)) return MAPI_E_NOT_FOUND;
    HRESULT hr = GetObject(id, info);
    if (FAILED(hr)) return hr;
    return info.kind == kind && !info.pending ? S_OK : MAPI_E_NOT_FOUND;
}

// Follows the rules of Resolve but brings the properties too. It looks in the remembered batches,
// then reads ahead along a kept table, and falls back to reading the single object.
HRESULT StoreDb::ResolveObject(const EntryId& eid, ObjectInfo& info,
                               std::vector<StoredProp>& props) {
    if (eid.empty()) return MAPI_E_INVALID_PARAMETER;
    ULONG kind = 0;
    std::int64_t id = 0;
    if (!ParseEntryId(eid, kind, id)) return MAPI_E_NOT_FOUND;
    std::shared_ptr<const ReadBatch> batch = Remembered(id);
    if (!batch) batch = ReadAhead(id);
    if (batch) {
        // at() cannot miss: Remembered returns a batch that was indexed under this id, and
        // ReadAhead checks that its batch holds it.
        const ReadResult& r = batch->at(id);
        info = r.info;
        props = r.props;
        return info.kind == kind && !info.pending ? S_OK : MAPI_E_NOT_FOUND;
    }
    HRESULT hr = ReadObject(id, info, props);
    if (FAILED(hr)) return hr;
    return info.kind == kind && !info.pending ? S_OK : MAPI_E_NOT_FOUND;
}

// Files a batch under the current snapshot and indexes its objects in m_remembered. The index
// belongs to one snapshot, so it is emptied as soon as the number changes.
void StoreDb::RememberBatch(std::shared_ptr<const ReadBatch> batch) {
    const std::uint64_t snapshot = Snapshot();
    if (snapshot != m_rememberedSnapshot) m_remembered.clear();
    m_rememberedSnapshot = snapshot;
    const auto& kept = m_batches.At(snapshot);
    if (kept.size() == kRememberedBatches) {
        // The oldest goes: its objects are no longer remembered, unless a
        // newer batch holds them too.
        const std::shared_ptr<const ReadBatch>& oldest = kept.front();
        for (const auto& [id, read] : *oldest) {
            auto at = m_remembered.find(id);
            // An object read again points to its newer batch, so the entry goes only if it still
            // points to the oldest.
            if (at != m_remembered.end() && at->second == oldest) m_remembered.erase(at);
        }
    }
    m_batches.Add(snapshot, batch);
    // Snapshot 0 gets no index, and Remembered refuses it as well, so nothing is answered from a
    // batch read without a snapshot.
    if (!snapshot) return;
    for (const auto& [id, read] : *batch) m_remembered[id] = batch;
}

std::shared_ptr<const StoreDb::ReadBatch> StoreDb::Remembered(std::int64_t id) const {
    const std::uint64_t snapshot = Snapshot();
    if (!snapshot || snapshot != m_rememberedSnapshot) return nullptr;
    const auto at = m_remembered.find(id);
    return at == m_remembered.end() ? nullptr : at->second;
}

// Reads objects that the caller is about to open, a batch at a time, so that ResolveObject finds
// them remembered. Ids that do not parse are passed over without an error and fail when they are
// opened. After a failed read the batches before it stay remembered.
HRESULT StoreDb::Prefetch(const std::vector<EntryId>& ids) {
    std::vector<std::int64_t> objects;
    objects.reserve(ids.size());
    for (const EntryId& eid : ids) {
        ULONG kind = 0;
        std::int64_t id = 0;
        if (ParseEntryId(eid, kind, id) && !Remembered(id)) objects.push_back(id);
    }
    for (std::size_t at = 0; at < objects.size(); at += kReadBatch) {
        auto batch = std::make_shared<ReadBatch>();
        HRESULT hr = ReadObjects(&objects[at], std::min(kReadBatch, objects.size() - at), *batch);
        if (FAILED(hr)) return hr;
        RememberBatch(std::move(batch));
    }
    return S_OK;
}

// Guesses that a caller opening one row of a table goes on to the rows below it. With kept rows 7,
// 9, 4, 8 and id 9, it reads 9, 4 and 8, as far as kReadBatch allows. The newest table holding the
// id is used, and nullptr sends ResolveObject to its single read.
std::shared_ptr<const StoreDb::ReadBatch> StoreDb::ReadAhead(std::int64_t id) {
    const auto& tables = m_tables.At(Snapshot());
    for (auto kept = tables.rbegin(); kept != tables.rend(); ++kept) {
        const std::vector<std::int64_t>& ids = kept->second->ids;
        const auto at = std::find(ids.begin(), ids.end(), id);
        if (at == ids.end()) continue;
        const auto count =
            std::min<std::size_t>(kReadBatch, static_cast<std::size_t>(ids.end() - at));
        auto batch = std::make_shared<ReadBatch>();
        if (FAILED(ReadObjects(&*at, count, *batch)) || !batch->count(id)) return nullptr;
        RememberBatch(batch);
        return batch;
    }
    return nullptr;
}

void StoreDb::KeepRows(std::string key, std::shared_ptr<const TableRows> rows) {
    m_tables.Add(Snapshot(), {std::move(key), std::move(rows)});
}

// Searches from the newest back, so that of two entries with the same key the later one answers.
std::shared_ptr<const StoreDb::TableRows> StoreDb::KeptRows(const std::string& key) const {
    const auto& tables = m_tables.At(Snapshot());
    for (auto kept = tables.rbegin(); kept != tables.rend(); ++kept)
        if (kept->first == key) return kept->second;
    return nullptr;
}

// Must run inside the caller's write transaction, as a store takes two statements. A parent of 0
// is not bound and goes in as NULL, since a 0 would break the foreign key.
HRESULT StoreDb::CreateObject(ULONG kind, std::int64_t store, std::int64_t parent,
                              std::int64_t& id) {
    Stmt ins = Prepare("INSERT INTO objects(kind, store, parent) VALUES(?, ?, ?)");
    if (!ins) return MAPI_E_CALL_FAILED;
    ins.Bind(1, kind).Bind(2, store);
    if (parent) ins.Bind(3, parent);
    int rc = ins.Step();
    if (rc != SQLITE_DONE) return HrOf(rc);
    id = sqlite3_last_insert_rowid(m_db);
    // A store's row names itself in the store column, and its id is not known until the insert is
    // done; the value passed in for store is overwritten.
    if (kind == MAPI_STORE) {
        Stmt self = Prepare("UPDATE objects SET store=id WHERE id=?");
        if (!self) return MAPI_E_CALL_FAILED;
        rc = self.Bind(1, id).Step();
        if (rc != SQLITE_DONE) return HrOf(rc);
    }
    return S_OK;
}

// Notes this process as the owner, which is how DropAbandonedMessages later tells a message still
// being written from one left behind. Both rows need the same transaction.
HRESULT StoreDb::CreatePendingMessage(std::int64_t store, std::int64_t folder, std::int64_t& id) {
    HRESULT hr = CreateObject(kPendingMessage, store, folder, id);
    if (FAILED(hr)) return hr;
    Stmt own = Prepare("INSERT INTO pending(obj, pid) VALUES(?, ?)");
    if (!own) return MAPI_E_CALL_FAILED;
    int rc = own.Bind(1, id).Bind(2, static_cast<std::int64_t>(getpid())).Step();
    return rc == SQLITE_DONE ? S_OK : HrOf(rc);
}

HRESULT StoreDb::MarkSaved(std::int64_t id) {
    Stmt up = Prepare("UPDATE objects SET kind=? WHERE id=? AND kind=?");
    if (!up) return MAPI_E_CALL_FAILED;
    int rc = up.Bind(1, MAPI_MESSAGE).Bind(2, id).Bind(3, kPendingMessage).Step();
    if (rc != SQLITE_DONE) return HrOf(rc);
    // No row changed means that the message is gone or is no longer pending. Read this before the
    // next statement runs, as it tells of the latest change.
    if (sqlite3_changes(m_db) != 1) return MAPI_E_OBJECT_DELETED;
    // This row has to go together with the change of kind. If it stayed, DropAbandonedMessages
    // would delete the saved message once this process had ended.
    Stmt done = Prepare("DELETE FROM pending WHERE obj=?");
    if (!done) return MAPI_E_CALL_FAILED;
    rc = done.Bind(1, id).Step();
    return rc == SQLITE_DONE ? S_OK : HrOf(rc);
}

// The owners are collected before the loop, since the deletes change the table that the query
// walks.
HRESULT StoreDb::DropAbandonedMessages() {
    std::vector<std::int64_t> owners;
    {
        Stmt q = Prepare("SELECT DISTINCT pid FROM pending");
        if (!q) return MAPI_E_CALL_FAILED;
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) owners.push_back(q.Int(0));
        if (rc != SQLITE_DONE) return HrOf(rc);
    }
    // Signal 0 sends nothing and just tests whether the process exists. Failing with EPERM still
    // means that it runs, under another user, so ESRCH alone counts as gone.
    for (std::int64_t pid : owners) {
        // A process that is gone can never save what it began.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        // Deleting the object is enough: the cascades remove its recipients, props and pending
        // row.
        Stmt del = Prepare("DELETE FROM objects WHERE id IN (SELECT obj FROM pending WHERE pid=?)");
        if (!del) return MAPI_E_CALL_FAILED;
        int rc = del.Bind(1, pid).Step();
        if (rc != SQLITE_DONE) return HrOf(rc);
    }
    return S_OK;
}

HRESULT StoreDb::CountPendingMessages(std::int64_t& count) {
    Stmt q = Prepare("SELECT count(*) FROM objects WHERE kind=?");
    if (!q) return MAPI_E_CALL_FAILED;
    const int rc = q.Bind(1, kPendingMessage).Step();
    if (rc != SQLITE_ROW) return HrOf(rc);
    count = q.Int(0);
    return S_OK;
}

// Takes the whole tree below the object along. An id that does not exist is no error.
HRESULT StoreDb::DeleteObject(std::int64_t id) {
    Stmt del = Prepare("DELETE FROM objects WHERE id=?");
    if (!del) return MAPI_E_CALL_FAILED;
    int rc = del.Bind(1, id).Step();
    return rc == SQLITE_DONE ? S_OK : HrOf(rc);
}

namespace {

// Columns first.. of the current row: pid, type, value.
StoredProp StoredAtImpl(sqlite3_stmt* q, int first) {
    StoredProp p;
    p.pid = static_cast<ULONG>(sqlite3_column_int64(q, first));
    p.type = static_cast<ULONG>(sqlite3_column_int64(q, first + 1));
    const int col = first + 2;
    if (IsIntegerType(p.type)) {
        p.i = sqlite3_column_int64(q, col);
    } else if (p.type == PT_UNICODE) {
        auto* text = static_cast<const char16_t*>(sqlite3_column_text16(q, col));
        // Asked for after the text, because sqlite3_column_text16 may convert the value and the
        // length must be that of the converted form. It counts bytes, so 8 bytes are 4 char16_t.
        const int bytes = sqlite3_column_bytes16(q, col);
        if (text) p.s.assign(text, static_cast<std::size_t>(bytes) / 2);
    } else {
        auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(q, col));
        const int bytes = sqlite3_column_bytes(q, col);
        // SQLite gives a null pointer for an empty blob, so p.b then just stays empty.
        if (blob) p.b.assign(blob, blob + bytes);
    }
    return p;
}

}  // namespace

// An object without properties and an id that does not exist look the same here: S_OK and an empty
// list.
HRESULT StoreDb::ReadStored(std::int64_t obj, std::vector<StoredProp>& props) {
    props.clear();
    // The primary key keeps them in pid order.
    Stmt q = Prepare("SELECT pid, type, value FROM props WHERE obj=?");
    if (!q) return MAPI_E_CALL_FAILED;
    q.Bind(1, obj);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) props.push_back(StoredAtImpl(q.get(), 0));
    return rc == SQLITE_DONE ? S_OK : HrOf(rc);
}

// One query gives the row and its properties together. The LEFT JOIN returns a row even for an
// object without properties, so no row at all means that there is no such object.
HRESULT StoreDb::ReadObject(std::int64_t id, ObjectInfo& info, std::vector<StoredProp>& props) {
    props.clear();
    Stmt q = Prepare(
        "SELECT o.kind, o.store, o.parent, p.pid, p.type, p.value FROM objects o "
        "LEFT JOIN props p ON p.obj=o.id WHERE o.id=?");
    if (!q) return MAPI_E_CALL_FAILED;
    q.Bind(1, id);
    int rc = q.Step();
    if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
    if (rc == SQLITE_ROW) {
        info.id = id;
        TakeKind(info, q.Int(0));
        info.store = q.Int(1);
        info.parent = q.IsNull(2) ? 0 : q.Int(2);
    }
    // A NULL pid is the joined row of an object without properties and adds nothing.
    for (; rc == SQLITE_ROW; rc = q.Step())
        if (!q.IsNull(3)) props.push_back(StoredAtImpl(q.get(), 3));
    return rc == SQLITE_DONE ? S_OK : HrOf(rc);
}

StoredProp StoredAt(sqlite3_stmt* q, int first) {
    return StoredAtImpl(q, first);
}

// Reads up to kReadBatch objects with their properties and, for saved messages, their recipients,
// in at most two queries. Ids without an object are simply absent from out, so callers look before
// using them. On failure out is left empty rather than half filled.
HRESULT StoreDb::ReadObjects(const std::int64_t* ids, std::size_t count, ReadBatch& out) {
    out.clear();
    if (count == 0) return S_OK;
    if (count > kReadBatch) return MAPI_E_INVALID_PARAMETER;
    // The ids as rows of their own rather than an IN list, which SQLite
    // would first copy into a temporary index.
    static const std::string withIds = [] {
        // The number of places is fixed at kReadBatch whatever count is, so the text stays the
        // same and one cached statement serves batches of all sizes.
        std::string text = "WITH ids(id) AS (VALUES(?)";
        for (std::size_t i = 1; i < kReadBatch; ++i) text.append(",(?)");
        return text.append(") ");
    }();
    // CROSS JOIN makes SQLite keep this order, ids outside and objects inside, so that it looks up
    // a few ids instead of walking objects.
    static const std::string select =
        withIds +
        "SELECT o.id, o.kind, o.store, o.parent, p.pid, p.type, p.value FROM ids CROSS JOIN ";
    static const std::string values = " LEFT JOIN props p ON p.obj=o.id";
    static const std::string objects = select + "objects o ON o.id=ids.id" + values;
    static const std::string recipients =
        select + "objects o ON o.parent=ids.id AND o.kind=" + std::to_string(MAPI_MAILUSER) +
        values;
    // Both under the caller's snapshot, so the recipients are the messages' own.
    auto read = [&](const std::string& sql) {
        Stmt q = Prepare(sql);
        if (!q) return MAPI_E_CALL_FAILED;
        // Unused places stay NULL and match nothing; so does an id given
        // twice, after its first place, which would read its rows twice.
        for (std::size_t i = 0; i < count; ++i)
            if (std::find(ids, ids + i, ids[i]) == ids + i) q.Bind(static_cast<int>(i + 1), ids[i]);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            ReadResult& r = out[q.Int(0)];
            // An object comes back as one row per property. The first row creates the entry, whose
            // id is still 0, and fills in info; later rows add just their property.
            if (r.info.id == 0) {
                r.info.id = q.Int(0);
                TakeKind(r.info, q.Int(1));
                r.info.store = q.Int(2);
                r.info.parent = q.IsNull(3) ? 0 : q.Int(3);
            }
            if (!q.IsNull(4)) r.props.push_back(StoredAtImpl(q.get(), 4));
        }
        return rc == SQLITE_DONE ? S_OK : HrOf(rc);
    };
    HRESULT hr = read(objects);
    bool messages = false;
    // Marks the saved messages before the recipient query adds its own entries to out. The mark
    // also tells an empty recipient list that was read from one that was not.
    for (auto& [id, r] : out) {
        r.recipientsRead = r.info.kind == MAPI_MESSAGE && !r.info.pending;
        messages = messages || r.recipientsRead;
    }
    if (SUCCEEDED(hr) && messages) hr = read(recipients);
    if (FAILED(hr)) {
        out.clear();
        return hr;
    }
    // The recipients arrive as entries of their own and are now listed, by id, under their
    // message. One whose message is not in the batch is left alone.
    for (const auto& [id, r] : out) {
        if (r.info.kind != MAPI_MAILUSER) continue;
        auto parent = out.find(r.info.parent);
        if (parent != out.end() && parent->second.recipientsRead)
            parent->second.recipients.push_back(id);
    }
    // Ids grow with each insert, so sorting by id gives the order in which the recipients were
    // added.
    for (auto& [id, r] : out) std::sort(r.recipients.begin(), r.recipients.end());
    return S_OK;
}

// REPLACE and the key (obj, pid) mean that a new value displaces the old one even when its type
// differs.
HRESULT StoreDb::WriteProp(std::int64_t obj, const PropValue& v) {
    const ULONG type = v.Type();
    Stmt ins = Prepare("INSERT OR REPLACE INTO props(obj, pid, type, value) VALUES(?, ?, ?, ?)");
    if (!ins) return MAPI_E_CALL_FAILED;
    ins.Bind(1, obj).Bind(2, PROP_ID(v.ulPropTag)).Bind(3, type);
    // Binding a null pointer would store NULL instead of an empty blob, so an empty value needs an
    // address to point at. The u"" below does the same for text.
    static const std::uint8_t kEmpty = 0;
    switch (type) {
        case PT_LONG:
            ins.Bind(4, v.l);
            break;
        case PT_BOOLEAN:
            ins.Bind(4, v.b ? 1 : 0);
            break;
        case PT_I8:
        case PT_SYSTIME:
            ins.Bind(4, v.ft);
            break;
        case PT_UNICODE:
            // The length is in bytes, so "Hi" is 2 units and 4 bytes.
            sqlite3_bind_text16(ins.get(), 4, v.str.empty() ? u"" : v.str.data(),
                                static_cast<int>(v.str.size() * 2), SQLITE_TRANSIENT);
            break;
        case PT_BINARY:
            sqlite3_bind_blob(ins.get(), 4, v.bin.empty() ? &kEmpty : v.bin.data(),
                              static_cast<int>(v.bin.size()), SQLITE_TRANSIENT);
            break;
        default:
            // Returns before Step, so a value of an unsupported type leaves an earlier one in
            // place.
            return MAPI_E_INVALID_PARAMETER;
    }
    int rc = ins.Step();
    return rc == SQLITE_DONE ? S_OK : HrOf(rc);
}

HRESULT StoreDb::DeleteProp(std::int64_t obj, ULONG pid) {
    Stmt del = Prepare("DELETE FROM props WHERE obj=? AND pid=?");
    if (!del) return MAPI_E_CALL_FAILED;
    int rc = del.Bind(1, obj).Bind(2, pid).Step();
    return rc == SQLITE_DONE ? S_OK : HrOf(rc);
}

// Copies the object, its properties and then its children, depth first. It needs the caller's
// write transaction, whose rollback clears away a copy that failed halfway. toParent must lie
// outside the tree being copied: the new row is inserted before the children are listed and would
// be found among them.
HRESULT StoreDb::CopyTree(std::int64_t from, std::int64_t toStore, std::int64_t toParent,
                          std::int64_t& newId) {
    ObjectInfo info;
    HRESULT hr = GetObject(from, info);
    if (FAILED(hr)) return hr;
    hr = CreateObject(info.kind, toStore, toParent, newId);
    if (FAILED(hr)) return hr;
    {
        Stmt copy = Prepare(
            "INSERT INTO props(obj, pid, type, value) SELECT ?, pid, type, value FROM props "
            "WHERE obj=?");
        if (!copy) return MAPI_E_CALL_FAILED;
        int rc = copy.Bind(1, newId).Bind(2, from).Step();
        if (rc != SQLITE_DONE) return HrOf(rc);
    }
    std::vector<std::int64_t> children;
    {
        // The ids are gathered first because the recursion runs this same cached statement. Their
        // order keeps copied recipients in the order they were added.
        Stmt q = Prepare("SELECT id FROM objects WHERE parent=? ORDER BY id");
        if (!q) return MAPI_E_CALL_FAILED;
        q.Bind(1, from);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) children.push_back(q.Int(0));
        if (rc != SQLITE_DONE) return HrOf(rc);
    }
    for (std::int64_t child : children) {
        std::int64_t copied = 0;
        hr = CopyTree(child, toStore, newId, copied);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT StoreDb::ReadProps(const ObjectInfo& obj, const std::vector<ULONG>& tags,
                           std::vector<PropValue>& values, bool& someMissing) {
    std::vector<StoredProp> stored;
    HRESULT hr = ReadStored(obj.id, stored);
    if (FAILED(hr)) return hr;
    return BuildProps(obj, stored, tags, values, someMissing);
}

// With tags given, values has one entry per tag in the same order, so a caller can go by position.
// A property that is missing becomes an error value and sets someMissing, while the call itself
// still succeeds. Without tags the stored properties are returned.
HRESULT StoreDb::BuildProps(const ObjectInfo& obj, const std::vector<StoredProp>& stored,
                            const std::vector<ULONG>& tags, std::vector<PropValue>& values,
                            bool& someMissing) {
    values.clear();
    someMissing = false;
    HRESULT hr = S_OK;

    if (tags.empty()) {
        // A recipient is known by its row id, which therefore comes first, and gets no entry id.
        if (obj.kind == MAPI_MAILUSER) {
            for (const auto& p : stored)
                if (p.pid == PROP_ID(PR_ROWID)) values.push_back(FromStored(p));
            for (const auto& p : stored)
                if (p.pid != PROP_ID(PR_ROWID)) values.push_back(FromStored(p));
        } else {
            // Of the computed properties this is the one included without being asked for; the
            // others need their tag.
            values.push_back(PropValue::Binary(PR_ENTRYID, MakeEntryId(obj.kind, obj.id)));
            for (const auto& p : stored) values.push_back(FromStored(p));
        }
        return S_OK;
    }

    ObjectInfo parent;
    bool haveParent = false;
    for (ULONG tag : tags) {
        const ULONG pid = PROP_ID(tag);
        const ULONG want = PROP_TYPE(tag);
        std::optional<PropValue> v;
        // For a recipient these ids are looked up among the stored properties like the rest.
        if (IsComputed(tag) && obj.kind != MAPI_MAILUSER) {
            switch (pid) {
                case PROP_ID(PR_ENTRYID):
                    v = PropValue::Binary(PR_ENTRYID, MakeEntryId(obj.kind, obj.id));
                    break;
                case PROP_ID(PR_OBJECT_TYPE):
                    v = PropValue::Long(PR_OBJECT_TYPE, static_cast<std::int32_t>(obj.kind));
                    break;
                case PROP_ID(PR_STORE_ENTRYID):
                    v = PropValue::Binary(PR_STORE_ENTRYID, MakeEntryId(MAPI_STORE, obj.store));
                    break;
                case PROP_ID(PR_PARENT_ENTRYID):
                    // The parent is read when first needed and kept for further tags of this call.
                    if (obj.parent && !haveParent) {
                        hr = GetObject(obj.parent, parent);
                        if (FAILED(hr)) return hr;
                        haveParent = true;
                    }
                    // An object whose parent is not a folder, or that has none, has no parent
                    // entry id, and the tag is reported as missing.
                    if (haveParent && parent.kind == MAPI_FOLDER)
                        v = PropValue::Binary(PR_PARENT_ENTRYID,
                                              MakeEntryId(MAPI_FOLDER, parent.id));
                    break;
                case PROP_ID(PR_SUBFOLDERS):
                case PROP_ID(PR_CONTENT_COUNT): {
                    if (obj.kind != MAPI_FOLDER) break;
                    const bool folders = pid == PROP_ID(PR_SUBFOLDERS);
                    // Counts direct children. Unsaved messages are stored under another kind, so
                    // they do not count.
                    Stmt q = Prepare("SELECT count(*) FROM objects WHERE parent=? AND kind=?");
                    if (!q) return MAPI_E_CALL_FAILED;
                    q.Bind(1, obj.id).Bind(2, folders ? MAPI_FOLDER : MAPI_MESSAGE);
                    int rc = q.Step();
                    if (rc != SQLITE_ROW) return HrOf(rc);
                    if (folders)
                        v = PropValue::Bool(PR_SUBFOLDERS, q.Int(0) > 0);
                    else
                        v = PropValue::Long(PR_CONTENT_COUNT, static_cast<std::int32_t>(q.Int(0)));
                    break;
                }
            }
            // The id matched but the caller wants another type, which is reported as missing;
            // nothing is converted.
            if (v && want != PT_UNSPECIFIED && want != v->Type()) v.reset();
        } else {
            for (const auto& p : stored) {
                // An object has one value per property id, so the search ends here even if the
                // type does not fit.
                if (p.pid != pid) continue;
                if (want == PT_UNSPECIFIED || want == p.type) v = FromStored(p);
                break;
            }
        }
        if (v) {
            values.push_back(std::move(*v));
        } else {
            values.push_back(PropValue::Error(tag, MAPI_E_NOT_FOUND));
            someMissing = true;
        }
    }
    return S_OK;
}

// Written in the caller's transaction, so other connections see the event together with the change
// it tells of, and a rollback removes both.
HRESULT StoreDb::AddEvent(ULONG event, const ObjectInfo& obj) {
    Stmt ins = Prepare(
        "INSERT INTO events(at_ms, event, kind, obj, parent, store) VALUES(?, ?, ?, ?, ?, ?)");
    if (!ins) return MAPI_E_CALL_FAILED;
    int rc = ins.Bind(1, WallClockMs())
                 .Bind(2, event)
                 .Bind(3, obj.kind)
                 .Bind(4, obj.id)
                 .Bind(5, obj.parent)
                 .Bind(6, obj.store)
                 .Step();
    return rc == SQLITE_DONE ? S_OK : HrOf(rc);
}

HRESULT StoreDb::LastEventSeq(std::int64_t& seq) {
    // The sequence table survives pruning, so this is right even when the
    // events of the last minute are all gone.
    Stmt q = Prepare("SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name='events'), 0)");
    if (!q) return MAPI_E_CALL_FAILED;
    int rc = q.Step();
    if (rc != SQLITE_ROW) return HrOf(rc);
    seq = q.Int(0);
    return S_OK;
}

}  // namespace detail
}  // namespace plx::mapi
