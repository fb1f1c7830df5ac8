/*
 * Implements MAPI-style sessions, stores, folders, messages, tables, property streams and change
 * notifications over one SQLite file. A logon opens a StoreDb, which is passed on to the objects
 * reached from the session; calls that touch the file take its lock, and changes run inside
 * sql::InTransaction. Objects hold an id and not a live row, so they look the row up again and
 * report a vanished one as deleted. Values kept between calls, such as properties, row lists and
 * batches, are matched to the StoreDb's snapshot number before they stand in for a read. Each
 * opened store can also run a thread that polls the event log and calls sinks.
 */
#include "MsgStore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "StoreDb.h"
#include "WideText.h"

namespace plx::mapi {

using detail::ObjectInfo;
using detail::Stmt;
using detail::StoreDb;
using detail::TakeFault;

// Like the other factories, replaces the type half of the tag and keeps the id, so the stored type
// fits the field that is filled even when the caller passes a tag of another type.
PropValue PropValue::Long(ULONG tag, std::int32_t v) {
    PropValue p;
    p.ulPropTag = CHANGE_PROP_TYPE(tag, PT_LONG);
    p.l = v;
    return p;
}
PropValue PropValue::Bool(ULONG tag, bool v) {
    PropValue p;
    p.ulPropTag = CHANGE_PROP_TYPE(tag, PT_BOOLEAN);
    p.b = v;
    return p;
}
// A PT_I8 tag is kept because both types share the 64-bit field ft; any other type becomes
// PT_SYSTIME.
PropValue PropValue::Time(ULONG tag, std::int64_t fileTimeUtc) {
    PropValue p;
    p.ulPropTag = PROP_TYPE(tag) == PT_I8 ? tag : CHANGE_PROP_TYPE(tag, PT_SYSTIME);
    p.ft = fileTimeUtc;
    return p;
}
PropValue PropValue::Text(ULONG tag, std::u16string v) {
    PropValue p;
    p.ulPropTag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
    p.str = std::move(v);
    return p;
}
PropValue PropValue::Binary(ULONG tag, std::vector<std::uint8_t> v) {
    PropValue p;
    p.ulPropTag = CHANGE_PROP_TYPE(tag, PT_BINARY);
    p.bin = std::move(v);
    return p;
}
// Only the id half still says which property failed, which is why FindProp compares ids and not
// whole tags.
PropValue PropValue::Error(ULONG tag, HRESULT e) {
    PropValue p;
    p.ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
    p.err = e;
    return p;
}

namespace {

using Guard = std::lock_guard<std::mutex>;

// The longest idle wait between two polls, so an event can go unnoticed for about this long.
constexpr auto kPollInterval = std::chrono::milliseconds(200);
constexpr std::size_t kPollBatch = 1000;
// Each key costs one more join on props in BuildSql.
constexpr std::size_t kMaxSortKeys = 4;
// From this many rows a contents table sorted by a time walks the time index.
constexpr std::size_t kIndexWalkRows = 64;

// A fault set by a test fails the call before it touches anything.
#define PLX_FAULT(name)                              \
    do {                                             \
        if (HRESULT f_ = TakeFault(name)) return f_; \
    } while (0)

// PT_ERROR is not in the list, so a row from GetProps that carries error entries can't be written
// back unchanged.
bool IsStorableType(ULONG type) {
    switch (type) {
        case PT_LONG:
        case PT_BOOLEAN:
        case PT_I8:
        case PT_SYSTIME:
        case PT_UNICODE:
        case PT_BINARY:
            return true;
        default:
            return false;
    }
}

// Called before a transaction begins, so one bad value refuses the whole set with nothing written.
// PR_ROWID is refused because ModifyRecipients hands out those numbers itself.
HRESULT CheckWritable(const std::vector<PropValue>& values) {
    for (const auto& v : values) {
        if (!IsStorableType(v.Type()) || detail::IsComputed(v.ulPropTag) ||
            PROP_ID(v.ulPropTag) == PROP_ID(PR_ROWID))
            return MAPI_E_INVALID_PARAMETER;
    }
    return S_OK;
}

// For lookups by an id the object already holds: there, not found means it was removed after it
// was opened. Entry ids given by a caller keep MAPI_E_NOT_FOUND.
HRESULT Deleted(HRESULT hr) {
    return hr == MAPI_E_NOT_FOUND ? MAPI_E_OBJECT_DELETED : hr;
}

// ---- streams ----

class StreamImpl final : public IStream {
public:
    // The stream works on its own copy of the value, taken at open. Read, Seek and Stat never go
    // to the database, while Write and SetSize store the whole copy. Two streams on one property
    // therefore don't see each other's changes, and the last one to write replaces the value
    // entirely.
    StreamImpl(std::shared_ptr<StoreDb> db, std::int64_t obj, ULONG tag, bool writable,
               std::vector<std::uint8_t> bytes)
        : m_db(std::move(db)),
          m_obj(obj),
          m_tag(tag),
          m_writable(writable),
          m_bytes(std::move(bytes)) {}

    HRESULT Read(void* buffer, ULONG bytes, ULONG* bytesRead) override {
        PLX_FAULT("Read");
        if (!buffer && bytes) return MAPI_E_INVALID_PARAMETER;
        // Seek may leave the position past the end, where a plain subtraction would wrap to a huge
        // number. With 10 bytes and position 8, a read of 5 copies 2; at or past the end it copies
        // 0 and still returns S_OK.
        const std::uint64_t left = m_pos < m_bytes.size() ? m_bytes.size() - m_pos : 0;
        const ULONG n = static_cast<ULONG>(std::min<std::uint64_t>(left, bytes));
        if (n) std::memcpy(buffer, m_bytes.data() + m_pos, n);
        m_pos += n;
        if (bytesRead) *bytesRead = n;
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) override {
        PLX_FAULT("Write");
        if (!m_writable) return MAPI_E_NO_ACCESS;
        if (!buffer && bytes) return MAPI_E_INVALID_PARAMETER;
        // Edits a copy, so that m_bytes and m_pos keep matching the database when Store fails.
        std::vector<std::uint8_t> next = m_bytes;
        // Fills any gap with zeros: writing 2 bytes at position 6 of a 4-byte value makes it 8
        // bytes long, with bytes 4 and 5 zero.
        if (next.size() < m_pos + bytes) next.resize(m_pos + bytes);
        if (bytes) std::memcpy(next.data() + m_pos, buffer, bytes);
        // Each call rewrites the full value in a transaction of its own, so many small writes cost
        // far more than one large one.
        HRESULT hr = Store(next);
        if (FAILED(hr)) return hr;
        m_bytes = std::move(next);
        m_pos += bytes;
        if (bytesWritten) *bytesWritten = bytes;
        return S_OK;
    }

    // Going past the end is allowed and leaves the size alone until a Write. From the end of 10
    // bytes, an offset of -4 gives position 6; a result below 0 is refused and the position stays.
    HRESULT Seek(std::int64_t offset, ULONG origin, std::uint64_t* newPosition) override {
        PLX_FAULT("Seek");
        std::int64_t base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = static_cast<std::int64_t>(m_pos);
        else if (origin == STREAM_SEEK_END)
            base = static_cast<std::int64_t>(m_bytes.size());
        else if (origin != STREAM_SEEK_SET)
            return MAPI_E_INVALID_PARAMETER;
        if (base + offset < 0) return MAPI_E_INVALID_PARAMETER;
        m_pos = static_cast<std::uint64_t>(base + offset);
        if (newPosition) *newPosition = m_pos;
        return S_OK;
    }

    // Growing adds zero bytes and shrinking cuts the tail. The position does not move, even if it
    // now lies past the end.
    HRESULT SetSize(std::uint64_t bytes) override {
        PLX_FAULT("SetSize");
        if (!m_writable) return MAPI_E_NO_ACCESS;
        std::vector<std::uint8_t> next = m_bytes;
        next.resize(bytes);
        HRESULT hr = Store(next);
        if (SUCCEEDED(hr)) m_bytes = std::move(next);
        return hr;
    }

    // Has nothing to flush, because Write and SetSize have already stored their bytes.
    HRESULT Commit(ULONG) override {
        PLX_FAULT("Commit");
        return S_OK;
    }

    HRESULT Stat(std::uint64_t& bytes) override {
        PLX_FAULT("Stat");
        bytes = m_bytes.size();
        return S_OK;
    }

private:
    HRESULT Store(const std::vector<std::uint8_t>& bytes) {
        PropValue v;
        v.ulPropTag = m_tag;
        // Text is handled as UTF-16LE bytes while in the stream and becomes a string again only
        // here.
        if (PROP_TYPE(m_tag) == PT_UNICODE) {
            v.str = Utf16LeToWide(bytes.data(), bytes.size());
        } else {
            v.bin = bytes;
        }
        auto lock = m_db->Lock();
        // The existence check and the write share a transaction, so another process can't delete
        // the object between them and leave a property without an owner.
        return sql::InTransaction(*m_db, [&] {
            ObjectInfo info;
            HRESULT hr = Deleted(m_db->GetObject(m_obj, info));
            if (FAILED(hr)) return hr;
            return m_db->WriteProp(m_obj, v);
        });
    }

    // Shared ownership keeps the StoreDb alive when the stream outlasts the message and session it
    // came from.
    std::shared_ptr<StoreDb> m_db;
    std::int64_t m_obj;
    ULONG m_tag;
    bool m_writable;
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_pos = 0;
};

// Treats whatever isn't binary as text; OpenProperty lets only these two types through.
std::vector<std::uint8_t> StreamBytes(const PropValue& v) {
    if (v.Type() == PT_BINARY) return v.bin;
    return WideToUtf16Le(v.str);
}

// ---- tables ----

class TableImpl final : public IMAPITable {
public:
    // parent 0: the stores of the file.
    TableImpl(std::shared_ptr<StoreDb> db, ULONG kind, std::int64_t parent)
        : m_db(std::move(db)), m_kind(kind), m_parent(parent) {}

    // Changes only what later rows contain; the loaded row list and the position stay as they are.
    HRESULT SetColumns(const std::vector<ULONG>& tags, ULONG) override {
        PLX_FAULT("SetColumns");
        if (tags.empty()) return MAPI_E_INVALID_PARAMETER;
        m_columns = tags;
        return S_OK;
    }

    HRESULT SortTable(const std::vector<SortOrder>& order, ULONG) override {
        PLX_FAULT("SortTable");
        if (order.size() > kMaxSortKeys) return MAPI_E_INVALID_PARAMETER;
        for (const auto& key : order) {
            if (detail::IsComputed(key.ulPropTag) ||
                (key.ulOrder != TABLE_SORT_ASCEND && key.ulOrder != TABLE_SORT_DESCEND))
                return MAPI_E_INVALID_PARAMETER;
        }
        // Reached only when every key is valid, so a refused call keeps the old order. The SQL
        // text and the key derive from m_sort and must be cleared with it. An empty order is
        // accepted and means order by id.
        m_sort = order;
        m_sql.clear();
        m_key.clear();
        m_loaded = false;
        return S_OK;
    }

    // Counts the ids taken at load time. Rows deleted since then are included, so QueryRows may
    // return fewer.
    HRESULT GetRowCount(ULONG, ULONG& count) override {
        PLX_FAULT("GetRowCount");
        auto lock = m_db->Lock();
        HRESULT hr = Load();
        if (FAILED(hr)) return hr;
        count = static_cast<ULONG>(Ids().size());
        return S_OK;
    }

    HRESULT QueryRows(long rowCount, ULONG, RowSet& rows) override {
        PLX_FAULT("QueryRows");
        rows.clear();
        // Reads forward only. Reaching the end is no error: the call returns S_OK with fewer rows,
        // or none.
        if (rowCount <= 0) return MAPI_E_INVALID_PARAMETER;
        auto lock = m_db->Lock();
        HRESULT hr = Load();
        if (FAILED(hr)) return hr;
        const bool fromRows = ColumnsInRows();
        while (m_pos < Ids().size() && rows.size() < static_cast<std::size_t>(rowCount)) {
            if (fromRows) {
                rows.push_back(RowFromRows(m_pos++));
                continue;
            }
            ObjectInfo info;
            const std::vector<detail::StoredProp>* stored = nullptr;
            hr = ReadRow(m_pos, info, stored);
            // A message moved to another folder still exists but has a different parent, so it is
            // skipped just like a deleted one.
            if (hr == MAPI_E_NOT_FOUND || (SUCCEEDED(hr) && !StillHere(info))) {
                ++m_pos;  // gone since the rows were taken
                continue;
            }
            if (FAILED(hr)) return hr;
            Row row;
            // A column the object lacks does not fail the row. The flag is dropped here, whereas
            // GetProps turns it into a warning.
            bool missing = false;
            hr = m_db->BuildProps(info, *stored, m_columns, row, missing);
            if (FAILED(hr)) return hr;
            rows.push_back(std::move(row));
            ++m_pos;
        }
        return S_OK;
    }

    HRESULT SeekRow(ULONG bookmark, long rowCount, long* rowsSought) override {
        PLX_FAULT("SeekRow");
        auto lock = m_db->Lock();
        // Seeking to the beginning is how a caller refreshes a table: until then, or until a new
        // sort, the list of ids stays as first loaded and new rows don't show.
        if (bookmark == BOOKMARK_BEGINNING) m_loaded = false;
        HRESULT hr = Load();
        if (FAILED(hr)) return hr;
        std::int64_t base;
        if (bookmark == BOOKMARK_BEGINNING)
            base = 0;
        else if (bookmark == BOOKMARK_CURRENT)
            base = static_cast<std::int64_t>(m_pos);
        else if (bookmark == BOOKMARK_END)
            base = static_cast<std::int64_t>(Ids().size());
        else
            return MAPI_E_INVALID_PARAMETER;
        // Keeps the target within the table and reports the real move: with 10 rows and position
        // 7, +5 ends at 10 and reports 3, while -9 ends at 0 and reports -7.
        const std::int64_t target =
            std::clamp<std::int64_t>(base + rowCount, 0, static_cast<std::int64_t>(Ids().size()));
        if (rowsSought) *rowsSought = static_cast<long>(target - base);
        m_pos = static_cast<std::size_t>(target);
        return S_OK;
    }

private:
    // Rows loaded under this snapshot with their sort time answer columns of
    // the entry id and that time alone without reading their objects:
    // nothing can have changed or removed them since.
    bool ColumnsInRows() const {
        // Snapshot number 0 means there is none, so it must not count as a match. timeTag is set
        // only by LoadByTimeIndex, which limits this shortcut to contents tables sorted by one
        // time. No chosen columns means every property, and those need the object.
        if (!m_rowsSnapshot || m_rowsSnapshot != m_db->Snapshot() || !m_rows->timeTag ||
            m_columns.empty())
            return false;
        for (ULONG tag : m_columns)
            if (tag != PR_ENTRYID && tag != m_rows->timeTag) return false;
        return true;
    }

    // Fills the columns in the order SetColumns gave. times runs parallel to the ids, so the same
    // index serves both.
    Row RowFromRows(std::size_t pos) const {
        Row row;
        row.reserve(m_columns.size());
        for (ULONG tag : m_columns) {
            if (tag == PR_ENTRYID)
                row.push_back(PropValue::Binary(PR_ENTRYID, m_db->MakeEntryId(m_kind, Ids()[pos])));
            else
                row.push_back(PropValue::Time(tag, m_rows->times[pos]));
        }
        return row;
    }

    bool StillHere(const ObjectInfo& info) const {
        return info.kind == m_kind && info.parent == m_parent;
    }

    // The object of row pos as it is now. Rows are read ahead a batch at a
    // time; a batch is used only within the read snapshot it was read in,
    // so a row never shows values older than the call. Caller holds the mutex.
    HRESULT ReadRow(std::size_t pos, ObjectInfo& info,
                    const std::vector<detail::StoredProp>*& stored) {
        // The pointer handed back in stored leads into m_stored or the current batch, so it holds
        // only until the next ReadRow or reload.
        const std::uint64_t snapshot = m_db->Snapshot();
        const bool inBatch =
            snapshot && snapshot == m_batchSnapshot && pos >= m_batchFrom && pos < m_batchTo;
        // Without a snapshot a batch can't be tied to one moment, and for the last remaining row
        // it would save nothing, so both cases read a single object.
        if (!inBatch && (snapshot == 0 || Ids().size() - pos == 1)) {
            HRESULT hr = m_db->ReadObject(Ids()[pos], info, m_stored);
            stored = &m_stored;
            return hr;
        }
        if (!inBatch) {
            // Marked invalid first, so a failed read can't leave the old range looking current.
            // The number is set again only after the new batch is in place.
            m_batchSnapshot = 0;
            const std::size_t count = std::min(StoreDb::kReadBatch, Ids().size() - pos);
            auto batch = std::make_shared<StoreDb::ReadBatch>();
            HRESULT hr = m_db->ReadObjects(Ids().data() + pos, count, *batch);
            if (FAILED(hr)) return hr;
            m_batch = batch;
            // Lets the recipient table of a message in this batch find its rows through
            // Remembered, without another query.
            m_db->RememberBatch(std::move(batch));
            m_batchSnapshot = snapshot;
            m_batchFrom = pos;
            m_batchTo = pos + count;
        }
        auto it = m_batch->find(Ids()[pos]);
        // The id was in the list but its object has since gone; QueryRows steps over it on this
        // result.
        if (it == m_batch->end()) return MAPI_E_NOT_FOUND;
        info = it->second.info;
        stored = &it->second.props;
        return S_OK;
    }

    // Only integers of our own go into the text; values are bound.
    std::string BuildSql() const {
        // For one descending key with property id 3590 this joins props as s0 on pid=3590 and
        // orders by s0.value DESC, o.id DESC. The join is a LEFT JOIN so that objects without the
        // property stay in the table; SQLite puts their NULL first when ascending and last when
        // descending.
        std::string sql = "SELECT o.id FROM objects o";
        for (std::size_t i = 0; i < m_sort.size(); ++i) {
            const std::string alias = std::string("s").append(std::to_string(i));
            sql.append(" LEFT JOIN props ").append(alias).append(" ON ").append(alias);
            sql.append(".obj=o.id AND ").append(alias).append(".pid=");
            sql.append(std::to_string(PROP_ID(m_sort[i].ulPropTag)));
        }
        sql.append(" WHERE o.kind=").append(std::to_string(m_kind));
        // The placeholder exists only for a nonzero parent, and Load binds under the same
        // condition; the two must change together.
        sql.append(m_parent ? " AND o.parent=?" : " AND o.parent IS NULL");
        sql.append(" ORDER BY ");
        for (std::size_t i = 0; i < m_sort.size(); ++i) {
            sql.append("s").append(std::to_string(i)).append(".value");
            sql.append(m_sort[i].ulOrder == TABLE_SORT_DESCEND ? " DESC, " : " ASC, ");
        }
        // The id settles equal values, which makes the order complete: messages with the same time
        // don't swap places between loads, and the higher id comes first in a descending table.
        const bool newestFirst = !m_sort.empty() && m_sort[0].ulOrder == TABLE_SORT_DESCEND;
        sql.append(newestFirst ? "o.id DESC" : "o.id ASC");
        return sql;
    }

    // A folder of many messages sorted by one time: walked in the order of
    // the time index instead of sorted, when every message has that time
    // (as many rows come as the folder holds). Only inside a transaction,
    // where the count and the walk see the same rows. False when the general
    // query must do.
    bool LoadByTimeIndex(StoreDb::TableRows& rows, HRESULT& hr) {
        // True means the walk settled the matter, with hr telling whether it failed. False means
        // the caller runs the general query into the same vector, so rows must then be empty.
        std::vector<std::int64_t>& ids = rows.ids;
        hr = S_OK;
        // sqlite3_get_autocommit is nonzero when no transaction is open.
        if (m_sort.size() != 1 || m_kind != MAPI_MESSAGE || !m_parent || !m_db->HasTimeIndex() ||
            sqlite3_get_autocommit(m_db->Handle()))
            return false;
        Stmt count = m_db->Prepare("SELECT count(*) FROM objects WHERE parent=? AND kind=?");
        if (!count || count.Bind(1, m_parent).Bind(2, m_kind).Step() != SQLITE_ROW) return false;
        const std::int64_t all = count.Int(0);
        // Small folders sort faster than the index of the whole file is walked.
        if (all < static_cast<std::int64_t>(kIndexWalkRows)) return false;
        // The literal type lets SQLite use the partial index props_time.
        static const std::string kWalk =
            "SELECT s.obj, s.value FROM props s CROSS JOIN objects o ON o.id=s.obj WHERE "
            "s.pid=?1 AND s.type=" +
            std::to_string(PT_SYSTIME) + " AND o.parent=?2 AND o.kind=?3 ORDER BY s.value";
        // CROSS JOIN makes SQLite keep props as the outer loop, so rows arrive in index order.
        // Ties follow the id in the same direction as in BuildSql, and either way of loading gives
        // the same order.
        static const std::string kNewestFirst = kWalk + " DESC, s.obj DESC";
        static const std::string kOldestFirst = kWalk + " ASC, s.obj ASC";
        Stmt q =
            m_db->Prepare(m_sort[0].ulOrder == TABLE_SORT_DESCEND ? kNewestFirst : kOldestFirst);
        if (!q) return false;
        q.Bind(1, PROP_ID(m_sort[0].ulPropTag)).Bind(2, m_parent).Bind(3, m_kind);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            ids.push_back(q.Int(0));
            rows.times.push_back(q.Int(1));
        }
        if (rc != SQLITE_DONE) {
            hr = m_db->HrOf(rc);
            return true;
        }
        // Fewer rows than messages means some lack this time and would drop out of the table. With
        // 100 messages and 98 rows the walk is thrown away, and the general query lists all 100.
        if (all == static_cast<std::int64_t>(ids.size())) {
            rows.timeTag = PROP_TAG(PT_SYSTIME, PROP_ID(m_sort[0].ulPropTag));
            return true;
        }
        ids.clear();
        rows.times.clear();
        return false;
    }

    // The small tables (stores, subfolders, recipients) come whole, with
    // their rows' values, in one query.
    HRESULT LoadWithValues() {
        // A message's recipients may have been read with it.
        if (m_kind == MAPI_MAILUSER && m_parent) {
            if (auto batch = m_db->Remembered(m_parent)) {
                const StoreDb::ReadResult& message = batch->at(m_parent);
                if (message.recipientsRead) {
                    // message refers into the batch. Moving the pointer is fine because the
                    // parameter then owns the batch, which keeps the ids alive while they are
                    // copied.
                    TakeWhole(message.recipients, std::move(batch));
                    return S_OK;
                }
            }
        }
        static const std::string kSelect =
            "SELECT o.id, o.kind, o.store, o.parent, p.pid, p.type, p.value FROM objects o "
            "LEFT JOIN props p ON p.obj=o.id WHERE o.kind=? AND ";
        static const std::string kUnder = kSelect + "o.parent=?2 ORDER BY o.id";
        static const std::string kTop = kSelect + "o.parent IS NULL ORDER BY o.id";
        Stmt q = m_db->Prepare(m_parent ? kUnder : kTop);
        if (!q) return MAPI_E_CALL_FAILED;
        q.Bind(1, m_kind);
        if (m_parent) q.Bind(2, m_parent);
        std::vector<std::int64_t> ids;
        auto batch = std::make_shared<StoreDb::ReadBatch>();
        m_batchSnapshot = 0;
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            const std::int64_t id = q.Int(0);
            // The join yields one line per property, so an object with three properties comes
            // three times. The first line creates the entry, recognized by its id of 0, and adds
            // the id once; the others only add properties.
            StoreDb::ReadResult& r = (*batch)[id];
            if (r.info.id == 0) {
                ids.push_back(id);
                r.info.id = id;
                r.info.kind = static_cast<ULONG>(q.Int(1));
                r.info.store = q.Int(2);
                r.info.parent = q.IsNull(3) ? 0 : q.Int(3);
            }
            // An object without properties comes as a single line with a NULL pid. It still counts
            // as a row.
            if (!q.IsNull(4)) r.props.push_back(detail::StoredAt(q.get(), 4));
        }
        if (rc != SQLITE_DONE) return m_db->HrOf(rc);
        if (ids.empty() && m_parent) {
            ObjectInfo parent;
            HRESULT hr = Deleted(m_db->GetObject(m_parent, parent));
            if (FAILED(hr)) return hr;
        }
        TakeWhole(std::move(ids), std::move(batch));
        return S_OK;
    }

    // The rows ids, every one of them in batch, read under the current snapshot.
    void TakeWhole(std::vector<std::int64_t> ids, std::shared_ptr<const StoreDb::ReadBatch> batch) {
        // The batch range spans all rows, so ReadRow takes each from memory while the snapshot
        // lasts. Once it has changed, ReadRow goes back to the database by id.
        auto rows = std::make_shared<StoreDb::TableRows>();
        rows->ids = std::move(ids);
        m_rows = std::move(rows);
        m_rowsSnapshot = m_db->Snapshot();
        m_batch = std::move(batch);
        m_batchSnapshot = m_db->Snapshot();
        m_batchFrom = 0;
        m_batchTo = Ids().size();
        m_pos = 0;
        m_loaded = true;
    }

    // What tells this table's rows from another's, for StoreDb::KeepRows.
    std::string Key() const {
        // Kind 5 under parent 12, sorted descending by tag 0x0E060040, gives 5/12/235274304-.
        // Columns are left out because they affect neither which rows come nor their order.
        std::string key = std::to_string(m_kind).append("/").append(std::to_string(m_parent));
        for (const auto& s : m_sort)
            key.append("/").append(std::to_string(s.ulPropTag)).append(s.ulOrder ? "-" : "+");
        return key;
    }

    // Takes the set of rows in their order. Caller holds the mutex.
    HRESULT Load() {
        // Tries the cheapest source first: rows already loaded, small unsorted tables read whole,
        // rows kept in the StoreDb, the time index, then the general query. A load that succeeds
        // puts the position back to 0.
        if (m_loaded) return S_OK;
        if (m_sort.empty() && m_kind != MAPI_MESSAGE) return LoadWithValues();
        if (m_key.empty()) m_key = Key();
        // Loaded already under this snapshot, by this table or another.
        if (auto kept = m_db->KeptRows(m_key)) {
            m_rows = std::move(kept);
            m_rowsSnapshot = m_db->Snapshot();
            m_pos = 0;
            m_loaded = true;
            return S_OK;
        }
        StoreDb::TableRows loaded;
        std::vector<std::int64_t>& ids = loaded.ids;
        HRESULT walked = S_OK;
        if (LoadByTimeIndex(loaded, walked)) {
            // The walk began and broke off, so its error goes to the caller instead of a second
            // attempt with the general query.
            if (FAILED(walked)) return walked;
        } else {
            if (m_sql.empty()) m_sql = BuildSql();
            Stmt q = m_db->Prepare(m_sql);
            if (!q) return MAPI_E_CALL_FAILED;
            if (m_parent) q.Bind(1, m_parent);
            int rc;
            while ((rc = q.Step()) == SQLITE_ROW) ids.push_back(q.Int(0));
            if (rc != SQLITE_DONE) return m_db->HrOf(rc);
        }
        if (ids.empty() && m_parent) {
            // Children only exist while their parent does; no rows may mean no parent.
            ObjectInfo parent;
            HRESULT hr = Deleted(m_db->GetObject(m_parent, parent));
            if (FAILED(hr)) return hr;
        }
        auto rows = std::make_shared<const StoreDb::TableRows>(std::move(loaded));
        m_db->KeepRows(m_key, rows);
        m_rows = std::move(rows);
        m_rowsSnapshot = m_db->Snapshot();
        m_pos = 0;
        m_loaded = true;
        return S_OK;
    }

    // The reference lasts only until a load replaces m_rows.
    const std::vector<std::int64_t>& Ids() const { return m_rows->ids; }

    std::shared_ptr<StoreDb> m_db;
    ULONG m_kind;
    std::int64_t m_parent;
    std::vector<ULONG> m_columns;  // empty: every property
    std::vector<SortOrder> m_sort;
    std::string m_sql;  // of m_sort, built when first needed
    std::string m_key;  // of m_sort, built when first needed
    // Never null; shared with the StoreDb's kept rows and other tables.
    std::shared_ptr<const StoreDb::TableRows> m_rows = std::make_shared<const StoreDb::TableRows>();
    std::uint64_t m_rowsSnapshot = 0;          // what m_rows was taken under
    std::vector<detail::StoredProp> m_stored;  // scratch, kept for its capacity
    std::size_t m_pos = 0;
    bool m_loaded = false;
    // Rows [m_batchFrom, m_batchTo) as read under snapshot m_batchSnapshot.
    std::shared_ptr<const StoreDb::ReadBatch> m_batch;
    std::uint64_t m_batchSnapshot = 0;
    std::size_t m_batchFrom = 0, m_batchTo = 0;
};

// ---- objects with properties ----

template <class I>
class PropObject : public I {
public:
    PropObject(std::shared_ptr<StoreDb> db, const ObjectInfo& info, bool writable)
        : m_db(std::move(db)), m_info(info), m_writable(writable) {}

    HRESULT GetProps(const std::vector<ULONG>& tags, ULONG,
                     std::vector<PropValue>& values) override {
        PLX_FAULT("GetProps");
        auto lock = m_db->Lock();
        // Properties read when the object was opened serve while the read
        // snapshot they came from lasts.
        if (!m_primedSnapshot || m_primedSnapshot != m_db->Snapshot()) {
            // ReadObject fills the members in place, so the old properties stop being valid before
            // it starts; after a failure the next call reads again.
            m_primedSnapshot = 0;
            HRESULT hr = Deleted(m_db->ReadObject(m_info.id, m_info, m_primed));
            if (FAILED(hr)) return hr;
            // Stays 0 when no snapshot is held, which makes the next call read the object anew.
            m_primedSnapshot = m_db->Snapshot();
        }
        bool missing = false;
        HRESULT hr = m_db->BuildProps(m_info, m_primed, tags, values, missing);
        if (FAILED(hr)) return hr;
        // The warning is a success code, so FAILED() does not catch it. Callers have to look for
        // PT_ERROR entries among the values.
        return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
    }

    HRESULT SetProps(const std::vector<PropValue>& values) override {
        PLX_FAULT("SetProps");
        if (!m_writable) return MAPI_E_NO_ACCESS;
        HRESULT hr = CheckWritable(values);
        if (FAILED(hr)) return hr;
        auto lock = m_db->Lock();
        // Values go in by order until one fails, and that HRESULT becomes the transaction's
        // result. Refresh comes first so that nothing is written for an object already deleted.
        return sql::InTransaction(*m_db, [&] {
            HRESULT r = Refresh();
            for (std::size_t i = 0; SUCCEEDED(r) && i < values.size(); ++i)
                r = m_db->WriteProp(m_info.id, values[i]);
            return r;
        });
    }

    // Only the id half of each tag reaches the database, so the type given by the caller makes no
    // difference.
    HRESULT DeleteProps(const std::vector<ULONG>& tags) override {
        PLX_FAULT("DeleteProps");
        if (!m_writable) return MAPI_E_NO_ACCESS;
        for (ULONG tag : tags)
            if (detail::IsComputed(tag)) return MAPI_E_INVALID_PARAMETER;
        auto lock = m_db->Lock();
        return sql::InTransaction(*m_db, [&] {
            HRESULT r = Refresh();
            for (std::size_t i = 0; SUCCEEDED(r) && i < tags.size(); ++i)
                r = m_db->DeleteProp(m_info.id, PROP_ID(tags[i]));
            return r;
        });
    }

    // With MAPI_CREATE an empty value is written at once: an existing one is lost even if nothing
    // is ever written to the stream. Without it, a property that isn't there gives
    // MAPI_E_NOT_FOUND.
    HRESULT OpenProperty(ULONG tag, ULONG flags, std::shared_ptr<IStream>& stream) override {
        PLX_FAULT("OpenProperty");
        if (PROP_TYPE(tag) != PT_UNICODE && PROP_TYPE(tag) != PT_BINARY)
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        if (detail::IsComputed(tag)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
        const bool create = (flags & MAPI_CREATE) != 0;
        // Creating implies writing, so MAPI_CREATE alone yields a writable stream and needs a
        // writable object.
        const bool write = create || (flags & MAPI_MODIFY) != 0;
        if (write && !m_writable) return MAPI_E_NO_ACCESS;
        auto lock = m_db->Lock();
        std::vector<std::uint8_t> bytes;
        HRESULT hr;
        if (create) {
            PropValue empty;
            empty.ulPropTag = tag;
            hr = sql::InTransaction(*m_db, [&] {
                HRESULT r = Refresh();
                return SUCCEEDED(r) ? m_db->WriteProp(m_info.id, empty) : r;
            });
        } else {
            hr = Refresh();
            std::vector<PropValue> values;
            bool missing = false;
            if (SUCCEEDED(hr)) hr = m_db->ReadProps(m_info, {tag}, values, missing);
            if (SUCCEEDED(hr) && missing) hr = MAPI_E_NOT_FOUND;
            if (SUCCEEDED(hr)) bytes = StreamBytes(values[0]);
        }
        if (FAILED(hr)) return hr;
        stream = std::make_shared<StreamImpl>(m_db, m_info.id, tag, write, std::move(bytes));
        return S_OK;
    }

    ULONG ObjectType() const override { return m_info.kind; }

    const std::shared_ptr<StoreDb>& Db() const { return m_db; }
    std::int64_t Id() const { return m_info.id; }

    // The stored properties as read under snapshot (0: none). Caller holds
    // the mutex.
    void Prime(std::vector<detail::StoredProp> stored, std::uint64_t snapshot) {
        m_primed = std::move(stored);
        m_primedSnapshot = snapshot;
    }

protected:
    // Re-reads where the object is now. Caller holds the mutex.
    HRESULT Refresh() { return Deleted(m_db->GetObject(m_info.id, m_info)); }

    std::shared_ptr<StoreDb> m_db;
    ObjectInfo m_info;
    bool m_writable;
    // Guarded by the connection's mutex.
    std::vector<detail::StoredProp> m_primed;
    std::uint64_t m_primedSnapshot = 0;
};

// A message and its recipients are separate objects, with the message as parent. Property changes
// go to the file when they are made; SaveChanges only ends the pending state.
class MessageImpl final : public PropObject<IMessage> {
public:
    using PropObject::PropObject;

    HRESULT GetRecipientTable(ULONG, std::shared_ptr<IMAPITable>& table) override {
        PLX_FAULT("GetRecipientTable");
        // A message that has gone shows when the table is read.
        table = std::make_shared<TableImpl>(m_db, MAPI_MAILUSER, m_info.id);
        return S_OK;
    }

    // Flags 0 replaces the whole list, ADD appends, MODIFY rewrites and REMOVE deletes the
    // recipients named by PR_ROWID. Exactly one mode is accepted, so a combination such as ADD
    // with MODIFY is refused.
    HRESULT ModifyRecipients(ULONG flags, const RowSet& rows) override {
        PLX_FAULT("ModifyRecipients");
        if (!m_writable) return MAPI_E_NO_ACCESS;
        if (flags != 0 && flags != MODRECIP_ADD && flags != MODRECIP_MODIFY &&
            flags != MODRECIP_REMOVE)
            return MAPI_E_INVALID_PARAMETER;
        for (const auto& row : rows) {
            // PR_ROWID is set aside before the check, which would refuse it. That lets a caller
            // pass rows read from the recipient table straight back.
            std::vector<PropValue> rest;
            for (const auto& v : row)
                if (PROP_ID(v.ulPropTag) != PROP_ID(PR_ROWID)) rest.push_back(v);
            if (HRESULT hr = CheckWritable(rest); FAILED(hr)) return hr;
            if ((flags == MODRECIP_MODIFY || flags == MODRECIP_REMOVE) && !RowIdOf(row))
                return MAPI_E_INVALID_PARAMETER;
        }
        auto lock = m_db->Lock();
        return sql::InTransaction(*m_db, [&]() -> HRESULT {
            HRESULT hr = Refresh();
            if (FAILED(hr)) return hr;
            if (flags == 0) {
                Stmt del = m_db->Prepare("DELETE FROM objects WHERE parent=? AND kind=?");
                if (!del) return MAPI_E_CALL_FAILED;
                int rc = del.Bind(1, m_info.id).Bind(2, MAPI_MAILUSER).Step();
                if (rc != SQLITE_DONE) return m_db->HrOf(rc);
            }
            // New numbers continue from the highest in use: with 0, 1 and 2, removing 1 makes the
            // next one 3, while removing 2 makes it 2 again. After a full replacement no rows are
            // left, and coalesce starts at 0.
            std::int32_t nextRowId = 0;
            if (flags == 0 || flags == MODRECIP_ADD) {
                Stmt q = m_db->Prepare(
                    "SELECT coalesce(max(p.value) + 1, 0) FROM objects o JOIN props p ON "
                    "p.obj=o.id AND p.pid=? WHERE o.parent=? AND o.kind=?");
                if (!q) return MAPI_E_CALL_FAILED;
                int rc =
                    q.Bind(1, PROP_ID(PR_ROWID)).Bind(2, m_info.id).Bind(3, MAPI_MAILUSER).Step();
                if (rc != SQLITE_ROW) return m_db->HrOf(rc);
                nextRowId = static_cast<std::int32_t>(q.Int(0));
            }
            for (const auto& row : rows) {
                std::int64_t recipient = 0;
                if (flags == 0 || flags == MODRECIP_ADD) {
                    hr = m_db->CreateObject(MAPI_MAILUSER, m_info.store, m_info.id, recipient);
                    // The number is assigned here; a PR_ROWID the caller supplied for a new
                    // recipient is skipped in the loop below.
                    if (SUCCEEDED(hr))
                        hr = m_db->WriteProp(recipient, PropValue::Long(PR_ROWID, nextRowId++));
                } else {
                    // The dereference relies on the first loop, which has already refused MODIFY
                    // and REMOVE rows without a PR_ROWID.
                    hr = FindRecipient(*RowIdOf(row), recipient);
                    if (SUCCEEDED(hr) && flags == MODRECIP_REMOVE) {
                        hr = m_db->DeleteObject(recipient);
                        if (FAILED(hr)) return hr;
                        continue;
                    }
                    if (SUCCEEDED(hr)) {
                        // Modifying replaces and does not merge: properties absent from the new
                        // row disappear. The row number stays so that the recipient can still be
                        // found.
                        Stmt clear = m_db->Prepare("DELETE FROM props WHERE obj=? AND pid<>?");
                        if (!clear) return MAPI_E_CALL_FAILED;
                        int rc = clear.Bind(1, recipient).Bind(2, PROP_ID(PR_ROWID)).Step();
                        if (rc != SQLITE_DONE) return m_db->HrOf(rc);
                    }
                }
                if (FAILED(hr)) return hr;
                for (const auto& v : row) {
                    if (PROP_ID(v.ulPropTag) == PROP_ID(PR_ROWID)) continue;
                    hr = m_db->WriteProp(recipient, v);
                    if (FAILED(hr)) return hr;
                }
            }
            return S_OK;
        });
    }

    // A new message that was never saved goes with its last reference.
    ~MessageImpl() override {
        // Uses the state as last read. SaveChanges reads it again after MarkSaved, and that is
        // what keeps a saved message from being deleted here.
        if (!m_info.pending) return;
        auto lock = m_db->Lock();
        // The result is dropped because a destructor has nobody to report to.
        sql::InTransaction(*m_db, [&] { return m_db->DeleteObject(m_info.id); });
    }

    HRESULT SaveChanges(ULONG) override {
        PLX_FAULT("SaveChanges");
        auto lock = m_db->Lock();
        HRESULT hr = Refresh();
        // For a message already saved this only confirms that it still exists, and no second
        // creation event is logged.
        if (FAILED(hr) || !m_info.pending) return hr;
        // The message appears, and is announced, whole.
        return sql::InTransaction(*m_db, [&] {
            HRESULT r = m_db->MarkSaved(m_info.id);
            // Read again before the event is added, so that the event is built from the saved
            // state and not the pending one.
            if (SUCCEEDED(r)) r = Refresh();
            if (SUCCEEDED(r)) r = m_db->AddEvent(fnevObjectCreated, m_info);
            return r;
        });
    }

private:
    // Compares the whole tag, so an entry with the same id but another type, such as an error,
    // doesn't pass for a row number.
    static std::optional<std::int32_t> RowIdOf(const Row& row) {
        for (const auto& v : row)
            if (v.ulPropTag == PR_ROWID) return v.l;
        return std::nullopt;
    }

    // Searches only under this message, since row numbers repeat from one message to another.
    HRESULT FindRecipient(std::int32_t rowId, std::int64_t& recipient) {
        Stmt q = m_db->Prepare(
            "SELECT o.id FROM objects o JOIN props p ON p.obj=o.id AND p.pid=? "
            "WHERE o.parent=? AND o.kind=? AND p.value=?");
        if (!q) return MAPI_E_CALL_FAILED;
        int rc = q.Bind(1, PROP_ID(PR_ROWID))
                     .Bind(2, m_info.id)
                     .Bind(3, MAPI_MAILUSER)
                     .Bind(4, rowId)
                     .Step();
        if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
        if (rc != SQLITE_ROW) return m_db->HrOf(rc);
        recipient = q.Int(0);
        return S_OK;
    }
};

// Contents and subfolders are child objects told apart by kind. Methods that take entry ids accept
// only direct children of this folder.
class FolderImpl final : public PropObject<IMAPIFolder> {
public:
    using PropObject::PropObject;

    HRESULT GetHierarchyTable(ULONG, std::shared_ptr<IMAPITable>& table) override {
        PLX_FAULT("GetHierarchyTable");
        return MakeTable(MAPI_FOLDER, table);
    }

    HRESULT GetContentsTable(ULONG, std::shared_ptr<IMAPITable>& table) override {
        PLX_FAULT("GetContentsTable");
        return MakeTable(MAPI_MESSAGE, table);
    }

    HRESULT CreateMessage(ULONG, std::shared_ptr<IMessage>& message) override {
        PLX_FAULT("CreateMessage");
        auto lock = m_db->Lock();
        ObjectInfo created;
        HRESULT hr = sql::InTransaction(*m_db, [&] {
            HRESULT r = Refresh();
            if (SUCCEEDED(r)) r = m_db->CreatePendingMessage(m_info.store, m_info.id, created.id);
            // Read back within the transaction so that the new MessageImpl knows it is pending;
            // its destructor depends on that to remove a message that was never saved.
            if (SUCCEEDED(r)) r = m_db->GetObject(created.id, created);
            return r;
        });
        if (FAILED(hr)) return hr;
        message = std::make_shared<MessageImpl>(m_db, created, true);
        return S_OK;
    }

    HRESULT CopyMessages(const std::vector<EntryId>& messages, IMAPIFolder* dest,
                         ULONG flags) override {
        PLX_FAULT("CopyMessages");
        auto* target = dynamic_cast<FolderImpl*>(dest);
        // Moving and copying are SQL on one connection, so a destination with another StoreDb
        // can't be used. A null dest fails the cast and is refused as well.
        if (!target || target->Db() != m_db) return MAPI_E_INVALID_PARAMETER;
        const bool move = (flags & MESSAGE_MOVE) != 0;
        auto lock = m_db->Lock();
        return sql::InTransaction(*m_db, [&]() -> HRESULT {
            HRESULT hr = Refresh();
            if (FAILED(hr)) return hr;
            ObjectInfo to;
            hr = Deleted(m_db->GetObject(target->Id(), to));
            if (FAILED(hr)) return hr;
            for (const auto& eid : messages) {
                ObjectInfo msg;
                hr = m_db->Resolve(eid, msg);
                // An id may be valid and still name a folder, or a message elsewhere. Both count
                // as not found, and the first such id ends the whole call.
                if (SUCCEEDED(hr) && (msg.kind != MAPI_MESSAGE || msg.parent != m_info.id))
                    hr = MAPI_E_NOT_FOUND;
                if (FAILED(hr)) return hr;
                if (move) {
                    // Moving a message into the folder it is already in changes nothing, though
                    // its id has been checked by now.
                    if (to.id == m_info.id) continue;
                    // One statement covers the message and its recipients. Moving message 40 with
                    // recipients 41 and 42 to folder 9 of store 2 sets the store of all three to
                    // 2, but only 40 gets parent 9; the recipients stay under 40.
                    Stmt up = m_db->Prepare(
                        "UPDATE objects SET store=?1, parent=CASE WHEN id=?2 THEN ?3 ELSE "
                        "parent END WHERE id=?2 OR parent=?2");
                    if (!up) return MAPI_E_CALL_FAILED;
                    int rc = up.Bind(1, to.store).Bind(2, msg.id).Bind(3, to.id).Step();
                    if (rc != SQLITE_DONE) return m_db->HrOf(rc);
                } else {
                    std::int64_t copy = 0;
                    hr = m_db->CopyTree(msg.id, to.store, to.id, copy);
                    if (FAILED(hr)) return hr;
                }
            }
            return S_OK;
        });
    }

    HRESULT DeleteMessages(const std::vector<EntryId>& messages, ULONG) override {
        PLX_FAULT("DeleteMessages");
        auto lock = m_db->Lock();
        return sql::InTransaction(*m_db, [&]() -> HRESULT {
            HRESULT hr = Refresh();
            if (FAILED(hr)) return hr;
            // Each id is checked and deleted in turn inside one transaction, so a bad id later in
            // the list still fails the call.
            for (const auto& eid : messages) {
                ObjectInfo msg;
                hr = m_db->Resolve(eid, msg);
                if (SUCCEEDED(hr) && (msg.kind != MAPI_MESSAGE || msg.parent != m_info.id))
                    hr = MAPI_E_NOT_FOUND;
                if (SUCCEEDED(hr)) hr = m_db->DeleteObject(msg.id);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        });
    }

    HRESULT CreateFolder(ULONG folderType, const std::u16string& name,
                         const std::u16string& comment, ULONG flags,
                         std::shared_ptr<IMAPIFolder>& folder) override {
        PLX_FAULT("CreateFolder");
        if (folderType != FOLDER_GENERIC) return MAPI_E_NO_SUPPORT;
        auto lock = m_db->Lock();
        ObjectInfo made;
        HRESULT hr = sql::InTransaction(*m_db, [&]() -> HRESULT {
            HRESULT r = Refresh();
            if (FAILED(r)) return r;
            // Names are compared without regard to case. SQLite's built-in lower() folds only
            // ASCII letters, so Inbox and INBOX collide while É and é do not.
            Stmt same = m_db->Prepare(
                "SELECT o.id FROM objects o JOIN props p ON p.obj=o.id AND p.pid=? "
                "WHERE o.parent=? AND o.kind=? AND lower(p.value)=lower(?) ORDER BY o.id");
            if (!same) return MAPI_E_CALL_FAILED;
            same.Bind(1, PROP_ID(PR_DISPLAY_NAME_W)).Bind(2, m_info.id).Bind(3, MAPI_FOLDER);
            // The length is in bytes, two for each UTF-16 unit: Work takes 8. SQLITE_TRANSIENT
            // makes SQLite copy the text.
            sqlite3_bind_text16(same.get(), 4, name.empty() ? u"" : name.data(),
                                static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
            int rc = same.Step();
            if (rc == SQLITE_ROW) {
                if (!(flags & OPEN_IF_EXISTS)) return MAPI_E_COLLISION;
                // Returns the existing folder as it is; the comment argument is not applied to it.
                // If several names match, the lowest id is taken.
                return m_db->GetObject(same.Int(0), made);
            }
            if (rc != SQLITE_DONE) return m_db->HrOf(rc);
            r = m_db->CreateObject(MAPI_FOLDER, m_info.store, m_info.id, made.id);
            if (SUCCEEDED(r)) r = m_db->GetObject(made.id, made);
            if (SUCCEEDED(r))
                r = m_db->WriteProp(made.id, PropValue::Text(PR_DISPLAY_NAME_W, name));
            if (SUCCEEDED(r))
                r = m_db->WriteProp(made.id, PropValue::Long(PR_FOLDER_TYPE, FOLDER_GENERIC));
            if (SUCCEEDED(r) && !comment.empty())
                r = m_db->WriteProp(made.id,
                                    PropValue::Text(PROP_TAG(PT_UNICODE, 0x3004), comment));
            // Added after the properties and in the same transaction, so a poller that sees the
            // event also finds the folder with its name.
            if (SUCCEEDED(r)) r = m_db->AddEvent(fnevObjectCreated, made);
            return r;
        });
        if (FAILED(hr)) return hr;
        folder = std::make_shared<FolderImpl>(m_db, made, true);
        return S_OK;
    }

    HRESULT DeleteFolder(const EntryId& id, ULONG flags) override {
        PLX_FAULT("DeleteFolder");
        auto lock = m_db->Lock();
        return sql::InTransaction(*m_db, [&]() -> HRESULT {
            HRESULT hr = Refresh();
            if (FAILED(hr)) return hr;
            ObjectInfo sub;
            hr = m_db->Resolve(id, sub);
            if (SUCCEEDED(hr) && (sub.kind != MAPI_FOLDER || sub.parent != m_info.id))
                hr = MAPI_E_NOT_FOUND;
            if (FAILED(hr)) return hr;
            // The tree includes the folder itself, hence the minus 1. With two subfolders and
            // three messages in one of them, the tree has 3 entries, folders is 2 and messages is
            // 3: messages count at any depth.
            Stmt q = m_db->Prepare(
                "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT o.id FROM objects o "
                "JOIN tree t ON o.parent=t.id WHERE o.kind=?2) "
                "SELECT (SELECT count(*) FROM tree) - 1, "
                "(SELECT count(*) FROM objects WHERE kind=?3 AND parent IN (SELECT id FROM tree))");
            if (!q) return MAPI_E_CALL_FAILED;
            int rc = q.Bind(1, sub.id).Bind(2, MAPI_FOLDER).Bind(3, MAPI_MESSAGE).Step();
            if (rc != SQLITE_ROW) return m_db->HrOf(rc);
            const std::int64_t folders = q.Int(0), messages = q.Int(1);
            // Folders are tested first, so when both are present and neither flag is given the
            // caller sees MAPI_E_HAS_FOLDERS. Counting and deleting share the transaction, so
            // nothing can be added in between.
            if (folders > 0 && !(flags & DEL_FOLDERS)) return MAPI_E_HAS_FOLDERS;
            if (messages > 0 && !(flags & DEL_MESSAGES)) return MAPI_E_HAS_MESSAGES;
            return m_db->DeleteObject(sub.id);
        });
    }

private:
    HRESULT MakeTable(ULONG kind, std::shared_ptr<IMAPITable>& table) {
        auto lock = m_db->Lock();
        // A deleted folder is reported at once here, while the rows themselves wait for the
        // table's first use.
        HRESULT hr = Refresh();
        if (FAILED(hr)) return hr;
        table = std::make_shared<TableImpl>(m_db, kind, m_info.id);
        return S_OK;
    }
};

// ---- notifications ----

// Polls the file's event log for one store and calls the sinks. Lives as long
// as the store object or its thread, whichever is longer.
class Notifier : public std::enable_shared_from_this<Notifier> {
public:
    Notifier(std::shared_ptr<StoreDb> db, std::int64_t store)
        : m_db(std::move(db)), m_store(store) {}

    HRESULT Advise(const ObjectInfo* target, ULONG mask, IMAPIAdviseSink* sink, ULONG& connection) {
        // The end of the log at this moment. Only the first connection uses it, so older events
        // are not replayed; later ones join the running thread wherever it has got to.
        std::int64_t seq = 0;
        {
            auto lock = m_db->Lock();
            HRESULT hr = m_db->LastEventSeq(seq);
            if (FAILED(hr)) return hr;
        }
        Guard lock(m_lock);
        if (m_stop) return MAPI_E_CALL_FAILED;
        // The connection holds this reference until Unadvise or Stop gives it back.
        sink->AddRef();
        Connection c;
        c.id = m_nextId++;
        c.mask = mask;
        c.sink = sink;
        if (target) {
            c.targetKind = target->kind;
            c.targetId = target->id;
        }
        m_connections.push_back(c);
        connection = c.id;
        if (!m_thread.joinable()) {
            m_lastSeq = seq;
            // Started by the first Advise and kept running until Stop, even with no connections
            // left. The captured pointer keeps this object alive while Run executes.
            m_thread = std::thread([self = shared_from_this()] { self->Run(); });
            // Set while m_lock is held. The new thread needs that lock before it can call a sink,
            // so a sink that calls Unadvise finds the id in place.
            m_threadId = m_thread.get_id();
        }
        return S_OK;
    }

    HRESULT Unadvise(ULONG connection) {
        IMAPIAdviseSink* sink = nullptr;
        {
            Guard lock(m_lock);
            auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                   [&](const Connection& c) { return c.id == connection; });
            if (it == m_connections.end()) return MAPI_E_NOT_FOUND;
            sink = it->sink;
            // Removed before the wait below, so no later delivery can pick the sink up. A sink
            // that unadvises from its own callback skips the wait, since its thread already holds
            // m_callLock and would block on itself.
            m_connections.erase(it);
        }
        // A call of this sink may be running; let it end first.
        if (std::this_thread::get_id() != m_threadId.load()) Guard wait(m_callLock);
        sink->Release();
        return S_OK;
    }

    void Stop() {
        std::vector<Connection> left;
        {
            Guard lock(m_lock);
            m_stop = true;
            // Taken out under the lock but released at the end, so Release runs without m_lock
            // and, unless Stop runs on the polling thread, after that thread has ended.
            left.swap(m_connections);
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            // A sink may drop the last reference to the store, and Stop then runs on the polling
            // thread. A thread can't join itself, so it is detached, and the pointer it captured
            // keeps this object until Run returns.
            if (std::this_thread::get_id() == m_thread.get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
        for (auto& c : left) c.sink->Release();
    }

private:
    struct Connection {
        ULONG id = 0;
        ULONG mask = 0;
        ULONG targetKind = 0;  // 0: the whole store
        std::int64_t targetId = 0;
        IMAPIAdviseSink* sink = nullptr;
    };
    struct Event {
        std::int64_t seq;
        ULONG event, kind;
        std::int64_t obj, parent;
    };

    void Run() {
        std::unique_lock lock(m_lock);
        bool more = false;
        while (!m_stop) {
            // A full batch means more are waiting: no pause before the next.
            if (!more) m_wake.wait_for(lock, kPollInterval, [&] { return m_stop; });
            if (m_stop) break;
            // Copied under the lock, which is then let go: polling and sink calls must not hold
            // m_lock, or Advise and Unadvise would be held up and a sink calling them would block.
            const std::int64_t after = m_lastSeq;
            lock.unlock();
            std::vector<Event> events = Poll(after);
            more = events.size() == kPollBatch;
            for (const auto& e : events) {
                Deliver(e);
                Guard g(m_lock);
                // Moves on only after the event has been delivered, one event at a time.
                m_lastSeq = e.seq;
                if (m_stop) break;
            }
            lock.lock();
        }
    }

    std::vector<Event> Poll(std::int64_t after) {
        std::vector<Event> events;
        auto lock = m_db->Lock();
        Stmt q = m_db->Prepare(
            "SELECT seq, event, kind, obj, parent FROM events WHERE seq>? AND store=? "
            "ORDER BY seq LIMIT ?");
        // A failed query gives no events, or only those read so far. The position has not moved
        // past the rest, so a later poll asks for them again.
        if (!q) return events;
        q.Bind(1, after).Bind(2, m_store).Bind(3, static_cast<std::int64_t>(kPollBatch));
        while (q.Step() == SQLITE_ROW)
            events.push_back(Event{q.Int(0), static_cast<ULONG>(q.Int(1)),
                                   static_cast<ULONG>(q.Int(2)), q.Int(3), q.Int(4)});
        return events;
    }

    void Deliver(const Event& e) {
        // Held from gathering the sinks to the last call, which is what Unadvise waits for.
        Guard call(m_callLock);
        std::vector<IMAPIAdviseSink*> sinks;
        {
            Guard lock(m_lock);
            for (const auto& c : m_connections) {
                if (!(c.mask & e.event)) continue;
                if (c.targetKind == MAPI_MESSAGE) continue;
                // A folder target hears only of its direct children: an event whose parent is a
                // subfolder does not match.
                if (c.targetKind == MAPI_FOLDER && c.targetId != e.parent) continue;
                // A reference of its own keeps the sink alive if another thread unadvises it
                // before its turn.
                c.sink->AddRef();
                sinks.push_back(c.sink);
            }
        }
        if (sinks.empty()) return;
        // Lives on this stack frame, so a sink that needs the details later has to copy them.
        Notification n;
        n.ulEventType = e.event;
        n.ulObjType = e.kind;
        n.entryId = m_db->MakeEntryId(e.kind, e.obj);
        n.parentId = m_db->MakeEntryId(MAPI_FOLDER, e.parent);
        for (auto* sink : sinks) {
            sink->OnNotify(1, &n);
            sink->Release();
        }
    }

    std::shared_ptr<StoreDb> m_db;
    const std::int64_t m_store;
    std::mutex m_callLock;  // held while a sink runs
    // Atomic because Unadvise reads it without holding m_lock.
    std::atomic<std::thread::id> m_threadId{};
    // Guarded by m_lock:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Connection> m_connections;
    ULONG m_nextId = 1;
    std::int64_t m_lastSeq = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// stored: the object's properties as just read under the current snapshot.
HRESULT OpenObject(const std::shared_ptr<StoreDb>& db, const ObjectInfo& info, ULONG flags,
                   ULONG* objType, std::shared_ptr<IMAPIProp>& object,
                   std::vector<detail::StoredProp>* stored = nullptr) {
    // Applies to messages only; folders are opened writable whatever the flags say.
    const bool writable = (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
    const std::uint64_t snapshot = stored ? db->Snapshot() : 0;
    if (info.kind == MAPI_FOLDER) {
        auto folder = std::make_shared<FolderImpl>(db, info, true);
        if (snapshot) folder->Prime(std::move(*stored), snapshot);
        object = std::move(folder);
    } else if (info.kind == MAPI_MESSAGE) {
        auto message = std::make_shared<MessageImpl>(db, info, writable);
        if (snapshot) message->Prime(std::move(*stored), snapshot);
        object = std::move(message);
    } else {
        // Stores and recipients end here: a store is opened through OpenMsgStore, a recipient is
        // reached through its message.
        return MAPI_E_NOT_FOUND;
    }
    if (objType) *objType = info.kind;
    return S_OK;
}

class StoreImpl final : public PropObject<IMsgStore> {
public:
    StoreImpl(std::shared_ptr<StoreDb> db, const ObjectInfo& info)
        : PropObject(db, info, true), m_notifier(std::make_shared<Notifier>(db, info.id)) {}
    // The polling thread holds its own reference to the Notifier, so without this call it would go
    // on polling after the store object is gone.
    ~StoreImpl() override { m_notifier->Stop(); }

    HRESULT OpenEntry(const EntryId& id, ULONG flags, ULONG* objType,
                      std::shared_ptr<IMAPIProp>& object) override {
        PLX_FAULT("OpenEntry");
        auto lock = m_db->Lock();
        HRESULT hr = Refresh();
        if (FAILED(hr)) return hr;
        ObjectInfo info;
        // An empty id stands for the store's top folder, so a caller can start without knowing any
        // entry id.
        if (id.empty()) {
            hr = TopFolder(info);
        } else {
            hr = m_db->Resolve(id, info);
            // One file can hold several stores; an id that belongs to another of them is treated
            // as not found.
            if (SUCCEEDED(hr) && info.store != m_info.id) hr = MAPI_E_NOT_FOUND;
        }
        if (FAILED(hr)) return hr;
        return OpenObject(m_db, info, flags, objType, object);
    }

    HRESULT Advise(const EntryId& id, ULONG eventMask, IMAPIAdviseSink* sink,
                   ULONG& connection) override {
        PLX_FAULT("Advise");
        if (!sink) return MAPI_E_INVALID_PARAMETER;
        ObjectInfo target;
        if (!id.empty()) {
            auto lock = m_db->Lock();
            HRESULT hr = m_db->Resolve(id, target);
            if (SUCCEEDED(hr) && target.store != m_info.id) hr = MAPI_E_NOT_FOUND;
            if (FAILED(hr)) return hr;
        }
        // An empty id passes no target, which subscribes the sink to the whole store.
        return m_notifier->Advise(id.empty() ? nullptr : &target, eventMask, sink, connection);
    }

    HRESULT Unadvise(ULONG connection) override {
        PLX_FAULT("Unadvise");
        return m_notifier->Unadvise(connection);
    }

private:
    HRESULT TopFolder(ObjectInfo& info) {
        // The lowest id wins if the store has several folders directly beneath it.
        Stmt q =
            m_db->Prepare("SELECT id FROM objects WHERE parent=? AND kind=? ORDER BY id LIMIT 1");
        if (!q) return MAPI_E_CALL_FAILED;
        int rc = q.Bind(1, m_info.id).Bind(2, MAPI_FOLDER).Step();
        if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
        if (rc != SQLITE_ROW) return m_db->HrOf(rc);
        return m_db->GetObject(q.Int(0), info);
    }

    std::shared_ptr<Notifier> m_notifier;
};

// The starting point for callers. Its OpenEntry accepts ids from any store in the file, unlike the
// one on a store.
class SessionImpl final : public IMAPISession {
public:
    explicit SessionImpl(std::shared_ptr<StoreDb> db) : m_db(std::move(db)) {}

    HRESULT GetMsgStoresTable(ULONG, std::shared_ptr<IMAPITable>& table) override {
        PLX_FAULT("GetMsgStoresTable");
        table = std::make_shared<TableImpl>(m_db, MAPI_STORE, 0);
        return S_OK;
    }

    HRESULT OpenMsgStore(const EntryId& id, ULONG, std::shared_ptr<IMsgStore>& store) override {
        PLX_FAULT("OpenMsgStore");
        auto lock = m_db->Lock();
        ObjectInfo info;
        HRESULT hr = m_db->Resolve(id, info);
        if (FAILED(hr)) return hr;
        if (info.kind != MAPI_STORE) return MAPI_E_NOT_FOUND;
        // Each call creates a separate object with its own Notifier, so a connection number means
        // something only to the store object that issued it.
        store = std::make_shared<StoreImpl>(m_db, info);
        return S_OK;
    }

    HRESULT OpenEntry(const EntryId& id, ULONG flags, ULONG* objType,
                      std::shared_ptr<IMAPIProp>& object) override {
        PLX_FAULT("OpenEntry");
        auto lock = m_db->Lock();
        ObjectInfo info;
        std::vector<detail::StoredProp> stored;
        // Fetches the properties together with the object, so a GetProps under the same snapshot
        // needs no second read.
        HRESULT hr = m_db->ResolveObject(id, info, stored);
        if (FAILED(hr)) return hr;
        return OpenObject(m_db, info, flags, objType, object, &stored);
    }

    bool State(std::array<std::uint64_t, 6>& header) {
        std::lock_guard lock(m_db->Mutex());
        return m_db->WalIndexNow(header);
    }

    void Release() {
        std::lock_guard lock(m_db->Mutex());
        m_db->EndSnapshot();
    }

    HRESULT Prefetch(const std::vector<EntryId>& ids) {
        auto lock = m_db->Lock();
        return m_db->Prefetch(ids);
    }

private:
    std::shared_ptr<StoreDb> m_db;
};

}  // namespace

namespace {

// Opens by id and then checks the type. If the id names another kind of object, out is set to null
// and the call fails with MAPI_E_INTERFACE_NOT_SUPPORTED.
template <class T>
HRESULT OpenAs(IMAPISession& session, const EntryId& id, ULONG flags, std::shared_ptr<T>& out) {
    std::shared_ptr<IMAPIProp> object;
    ULONG type = 0;
    HRESULT hr = session.OpenEntry(id, flags, &type, object);
    if (FAILED(hr)) return hr;
    out = std::dynamic_pointer_cast<T>(object);
    return out ? S_OK : MAPI_E_INTERFACE_NOT_SUPPORTED;
}

}  // namespace

HRESULT IMAPISession::OpenFolder(const EntryId& id, ULONG flags,
                                 std::shared_ptr<IMAPIFolder>& folder) {
    return OpenAs(*this, id, flags, folder);
}

HRESULT IMAPISession::OpenMessage(const EntryId& id, ULONG flags,
                                  std::shared_ptr<IMessage>& message) {
    return OpenAs(*this, id, flags, message);
}

std::filesystem::path StoreFilePath(const std::filesystem::path& deviceFolder) {
    return deviceFolder / "store.db";
}

namespace {

HRESULT Logon(const std::filesystem::path& deviceFolder, bool readOnly,
              std::shared_ptr<IMAPISession>& session) {
    PLX_FAULT("MAPILogonEx");
    std::error_code ec;
    // The error_code form reports trouble as false instead of throwing, so a missing or unreadable
    // folder ends as a failed logon.
    if (!std::filesystem::is_directory(deviceFolder, ec)) return MAPI_E_LOGON_FAILED;
    std::shared_ptr<StoreDb> db;
    HRESULT hr = StoreDb::Open(StoreFilePath(deviceFolder), readOnly, db);
    // Whatever kept the file from opening, the caller sees the same code.
    if (FAILED(hr)) return MAPI_E_LOGON_FAILED;
    session = std::make_shared<SessionImpl>(std::move(db));
    return S_OK;
}

}  // namespace

HRESULT LogonSession(const std::filesystem::path& deviceFolder,
                     std::shared_ptr<IMAPISession>& session) {
    return Logon(deviceFolder, false, session);
}

HRESULT LogonReadingSession(const std::filesystem::path& deviceFolder,
                            std::shared_ptr<IMAPISession>& session) {
    return Logon(deviceFolder, true, session);
}

bool StoreStateOf(IMAPISession& session, StoreState& state) {
    // Only sessions made by this implementation can answer; for another one the function returns
    // false and leaves state untouched.
    auto* own = dynamic_cast<SessionImpl*>(&session);
    if (!own) return false;
    return own->State(state.words);
}

void ReleaseSnapshot(IMAPISession& session) {
    if (auto* own = dynamic_cast<SessionImpl*>(&session)) own->Release();
}

HRESULT PrefetchObjects(IMAPISession& session, const std::vector<EntryId>& ids) {
    PLX_FAULT("PrefetchObjects");
    auto* own = dynamic_cast<SessionImpl*>(&session);
    return own ? own->Prefetch(ids) : MAPI_E_NO_SUPPORT;
}

HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, PropValue& value) {
    if (!object) return MAPI_E_INVALID_PARAMETER;
    std::vector<PropValue> values;
    HRESULT hr = object->GetProps({tag}, MAPI_UNICODE, values);
    if (FAILED(hr)) return hr;
    // GetProps still succeeds when the property is missing, so the entry itself has to be
    // examined. value is left alone on failure.
    if (values.empty() || values[0].IsError()) return MAPI_E_NOT_FOUND;
    value = std::move(values[0]);
    return S_OK;
}

HRESULT HrSetOneProp(IMAPIProp* object, const PropValue& value) {
    if (!object) return MAPI_E_INVALID_PARAMETER;
    return object->SetProps({value});
}

// Matches by id whatever the type, so a caller must check the type before choosing a field. The
// first entry with that id decides: if it is an error the result is null. The pointer leads into
// row and is good only while row is unchanged.
const PropValue* FindProp(const Row& row, ULONG tag) {
    for (const auto& v : row)
        if (PROP_ID(v.ulPropTag) == PROP_ID(tag)) return v.IsError() ? nullptr : &v;
    return nullptr;
}

}  // namespace plx::mapi
