/*
 * Wraps SQLite prepared statements so that they are cleaned up on scope exit, and switches a
 * database to WAL mode. A statement is prepared or borrowed, bound, stepped, and then read by
 * column while a row is current. One that failed to prepare holds null: binding does nothing and
 * Step gives SQLITE_MISUSE, so callers can check once at the end.
 */
#include "Sql.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "WideText.h"

namespace plx::sql {

Statement::Statement(sqlite3* db, std::string_view sql) {
    if (db && sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) !=
                  SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

// The statement's owner must keep it alive meanwhile; the destructor only resets it and clears its
// bindings for the next use.
Statement Statement::Borrow(sqlite3_stmt* cached) {
    return Statement(cached, Borrowed{});
}

Statement::Statement(Statement&& other) noexcept
    : m_stmt(other.m_stmt), m_borrowed(other.m_borrowed) {
    // Otherwise both objects would clean up the same statement.
    other.m_stmt = nullptr;
}

Statement::~Statement() {
    if (!m_stmt) return;
    if (m_borrowed) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    } else {
        sqlite3_finalize(m_stmt);
    }
}

Statement& Statement::Bind(int index, std::int64_t value) {
    if (m_stmt) sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Statement& Statement::Bind(int index, std::string_view utf8) {
    if (m_stmt)
        sqlite3_bind_text(m_stmt, index, utf8.data(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::Bind(int index, std::u16string_view text) {
    // The converted text is a temporary, which works only because SQLITE_TRANSIENT makes SQLite
    // copy it.
    return Bind(index, std::string_view(WideToUtf8(text)));
}

Statement& Statement::BindBlob(int index, const void* data, std::size_t size) {
    // A null pointer would bind NULL instead of an empty blob.
    if (m_stmt)
        sqlite3_bind_blob(m_stmt, index, size ? data : "", static_cast<int>(size),
                          SQLITE_TRANSIENT);
    return *this;
}

int Statement::Step() {
    return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::string Statement::Text(int column) const {
    // Fetched before the byte count, as this call may convert the value to UTF-8 and change its
    // length.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return text ? std::string(text, sqlite3_column_bytes(m_stmt, column)) : std::string();
}

std::u16string Statement::WideText(int column) const {
    return Utf8ToWide(Text(column));
}

std::vector<std::uint8_t> Statement::Blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    // SQLite gives null for an empty blob too; IsNull tells the two apart.
    return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool SetWal(sqlite3* db, int busyTimeoutMs) {
    constexpr int kPauseMs = 5;
    for (int waited = 0;; waited += kPauseMs) {
        Statement mode(db, "PRAGMA journal_mode=WAL");
        // Reading the schema to prepare may itself be answered busy.
        const int rc = mode.ok() ? mode.Step() : sqlite3_errcode(db);
        // SQLite answers with the mode now in force, which may still be the old one.
        if (rc == SQLITE_ROW) return mode.Text(0) == "wal";
        // With a timeout of 12 it tries at 0, 5, 10 and 15 ms, then gives up.
        if (rc != SQLITE_BUSY || waited >= busyTimeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    }
}

}  // namespace plx::sql
