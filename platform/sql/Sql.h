// SQLite as the platform's stores use it (the registry, the radio's log, the
// phone's message store): a prepared statement that cleans up after itself,
// typed binds and columns, WAL with a busy timeout, and one helper for a write
// transaction. Not thread-safe: a connection and its statements are used by
// one thread at a time (each store holds its own mutex around them).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HResult.h"

namespace plx::sql {

class Statement {
public:
    // Prepares sql on db; a null db or a statement that does not prepare
    // gives !ok() (sqlite3_errmsg(db) tells why). Finalised when destroyed.
    Statement(sqlite3* db, std::string_view sql);
    // A statement of a connection's own cache, borrowed: reset and its
    // bindings cleared when destroyed, never finalised. Null gives !ok().
    static Statement Borrow(sqlite3_stmt* cached);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool ok() const { return m_stmt != nullptr; }
    explicit operator bool() const { return ok(); }
    sqlite3_stmt* get() const { return m_stmt; }

    // Binds do nothing on a statement that is not ok (Step then fails).
    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, std::string_view utf8);
    Statement& Bind(int index, std::u16string_view text);  // stored as UTF-8 text
    // A zero-length blob is bound as a blob, not as NULL.
    Statement& BindBlob(int index, const void* data, std::size_t size);
    Statement& BindBlob(int index, const std::vector<std::uint8_t>& data) {
        return BindBlob(index, data.data(), data.size());
    }

    // SQLITE_ROW, SQLITE_DONE or an error code (SQLITE_MISUSE when not ok).
    int Step();
    // Step() == SQLITE_DONE: for statements that return no rows.
    bool Run() { return Step() == SQLITE_DONE; }

    std::int64_t Int(int column) const;
    bool IsNull(int column) const;
    std::string Text(int column) const;
    std::u16string WideText(int column) const;  // the UTF-8 text as wide text
    std::vector<std::uint8_t> Blob(int column) const;

private:
    struct Borrowed {};
    Statement(sqlite3_stmt* stmt, Borrowed) : m_stmt(stmt), m_borrowed(true) {}
    sqlite3_stmt* m_stmt = nullptr;
    bool m_borrowed = false;
};

// sqlite3_exec without callback: true on SQLITE_OK.
bool Exec(sqlite3* db, const char* sql);

// Turns db to the WAL journal. While another connection is turning a new
// file to WAL the switch answers busy at once, without the busy handler, so
// it is retried for up to busyTimeoutMs. True once the journal is "wal".
bool SetWal(sqlite3* db, int busyTimeoutMs);

// The write transaction of a bare connection, for InTransaction: BEGIN
// IMMEDIATE, so writers queue on the lock instead of failing to upgrade a
// read lock; a failed COMMIT rolls back.
struct Writer {
    sqlite3* db;
    bool Begin() { return db && Exec(db, "BEGIN IMMEDIATE"); }
    bool Commit() {
        if (Exec(db, "COMMIT")) return true;
        Rollback();
        return false;
    }
    void Rollback() {
        if (db && !sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
    }
};

inline bool Succeeded(bool ok) {
    return ok;
}
inline bool Succeeded(HRESULT hr) {
    return SUCCEEDED(hr);
}

// Runs body inside one write transaction of db (anything with Begin, Commit
// and Rollback, such as Writer): committed when body succeeds, rolled back
// when it fails. body returns bool or HRESULT; the result is body's, or the
// failure of Begin or Commit.
template <class Db, class Body>
auto InTransaction(Db&& db, Body&& body) -> decltype(body()) {
    using Result = decltype(body());
    const Result begun = db.Begin();
    if (!Succeeded(begun)) return begun;
    const Result result = body();
    if (!Succeeded(result)) {
        db.Rollback();
        return result;
    }
    const Result committed = db.Commit();
    return Succeeded(committed) ? result : committed;
}

}  // namespace plx::sql
