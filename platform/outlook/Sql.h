// Private to the object model: a cached SQLite statement reset when its
// scope ends, and the mapping of SQLite failures to MAPI results.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "OutlookMapi.h"

namespace plx::outlook::detail {

// Borrows its statement; the cache it came from finalizes it. Two live Stmts on the same SQL text
// would share one cursor and its bindings.
class Stmt {
public:
    explicit Stmt(sqlite3_stmt* s) : m_s(s) {}
    ~Stmt() {
        sqlite3_reset(m_s);
        // A reset alone keeps the bound values, which the next user of the cached statement would
        // inherit.
        sqlite3_clear_bindings(m_s);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& Bind(int i, std::int64_t v) {
        sqlite3_bind_int64(m_s, i, v);
        return *this;
    }
    Stmt& Bind(int i, std::u16string_view v) {
        // The length is in bytes, so 4 UTF-16 units give 8. SQLite copies the text, so callers may
        // pass a temporary.
        sqlite3_bind_text16(m_s, i, v.data(), int(v.size() * 2), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& BindText(int i, const char* v) {
        sqlite3_bind_text(m_s, i, v, -1, SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return sqlite3_step(m_s); }
    std::int64_t Int(int c) const { return sqlite3_column_int64(m_s, c); }
    std::u16string Text(int c) const {
        // The text is fetched first because that converts the column to UTF-16, which the byte
        // count then measures. NULL gives an empty string.
        const void* p = sqlite3_column_text16(m_s, c);
        int n = sqlite3_column_bytes16(m_s, c);
        return p ? std::u16string(static_cast<const char16_t*>(p), std::size_t(n) / 2)
                 : std::u16string();
    }
    sqlite3_stmt* get() const { return m_s; }

private:
    sqlite3_stmt* m_s;
};

HRESULT HrOfSqlite(int rc);
[[noreturn]] void Fail(HRESULT hr, const std::string& text);

}  // namespace plx::outlook::detail
