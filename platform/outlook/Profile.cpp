/*
 * Keeps a mail profile's list of data files and its settings in one SQLite database. Open builds
 * the connection and its tables. The other methods take a statement from Prepare's cache, run it
 * through Stmt and hand the result code to Check, which raises on failure. The connection and the
 * cache have no lock of their own, so one thread at a time may use them.
 */
#include "Profile.h"

#include "Sql.h"
#include "WideText.h"

namespace plx::outlook::detail {

std::shared_ptr<ProfileDb> ProfileDb::Open(const std::filesystem::path& folder) {
    // The error code is dropped here: a folder that could not be made shows up as a failed open
    // below.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::shared_ptr<ProfileDb> db(new ProfileDb);
    db->m_path = folder / "profile.db";
    // SQLite may leave a handle even when opening fails; Fail then unwinds and the destructor
    // closes it.
    if (sqlite3_open_v2(db->m_path.c_str(), &db->m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        Fail(MAPI_E_NO_ACCESS, "The mail profile \"" + folder.string() + "\" cannot be opened.");
    sqlite3_busy_timeout(db->m_db, 10000);
    db->Exec("PRAGMA journal_mode=WAL");
    db->Exec("PRAGMA synchronous=NORMAL");
    // SQLite keeps this switch per connection, so it must be set at every open.
    db->Exec("PRAGMA foreign_keys=ON");
    db->Exec(
        "CREATE TABLE IF NOT EXISTS stores(ord INTEGER PRIMARY KEY AUTOINCREMENT, "
        "path TEXT NOT NULL UNIQUE)");
    db->Exec("CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    return db;
}

ProfileDb::~ProfileDb() {
    // Cached statements belong to this object and are finalized before their connection closes.
    for (auto& [sql, s] : m_cache) sqlite3_finalize(s);
    if (m_db) sqlite3_close_v2(m_db);
}

void ProfileDb::Check(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    Fail(HrOfSqlite(rc),
         "The mail profile \"" + m_path.string() + "\" failed: " + sqlite3_errmsg(m_db));
}

void ProfileDb::Exec(const char* sql) {
    Check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

sqlite3_stmt* ProfileDb::Prepare(const char* sql) {
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) return it->second;
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr));
    // Cached only after Check, so a failed prepare leaves no entry.
    m_cache.emplace(sql, s);
    return s;
}

std::vector<std::filesystem::path> ProfileDb::Stores() {
    Stmt q(Prepare("SELECT path FROM stores ORDER BY ord"));
    std::vector<std::filesystem::path> r;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) r.emplace_back(WideToUtf8(q.Text(0)));
    Check(rc);
    return r;
}

bool ProfileDb::AddStore(const std::filesystem::path& path) {
    Stmt q(Prepare("INSERT OR IGNORE INTO stores(path) VALUES(?)"));
    q.Bind(1, std::u16string_view(Utf8ToWide(path.string())));
    Check(q.Step());
    // An ignored duplicate changes 0 rows, a new path 1.
    return sqlite3_changes(m_db) > 0;
}

void ProfileDb::RemoveStore(const std::filesystem::path& path) {
    Stmt q(Prepare("DELETE FROM stores WHERE path=?"));
    q.Bind(1, std::u16string_view(Utf8ToWide(path.string())));
    Check(q.Step());
}

std::u16string ProfileDb::Setting(std::u16string_view key) {
    Stmt q(Prepare("SELECT value FROM settings WHERE key=?"));
    q.Bind(1, key);
    int rc = q.Step();
    if (rc == SQLITE_ROW) return q.Text(0);
    // SQLITE_DONE passes here, so a missing key reads as empty text.
    Check(rc);
    return {};
}

void ProfileDb::SetSetting(std::u16string_view key, std::u16string_view value) {
    Stmt q(Prepare("INSERT OR REPLACE INTO settings VALUES(?, ?)"));
    q.Bind(1, key).Bind(2, value);
    Check(q.Step());
}

}  // namespace plx::outlook::detail
