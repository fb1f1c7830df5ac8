// Private to the object model: the profile database ("profile.db" in the
// profile folder): the attached data files in the order they were added,
// settings, and the command bars (CommandBars.cpp keeps its own tables
// there). WAL, synchronous=NORMAL, busy timeout 10 s; every change is one
// transaction. Raises ComError.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plx::outlook::detail {

class ProfileDb {
public:
    // Opens (creating) folder/profile.db.
    static std::shared_ptr<ProfileDb> Open(const std::filesystem::path& folder);
    ~ProfileDb();
    ProfileDb(const ProfileDb&) = delete;
    ProfileDb& operator=(const ProfileDb&) = delete;

    std::vector<std::filesystem::path> Stores();
    // False when the path was there already.
    bool AddStore(const std::filesystem::path& path);
    void RemoveStore(const std::filesystem::path& path);

    std::u16string Setting(std::u16string_view key);
    void SetSetting(std::u16string_view key, std::u16string_view value);

    sqlite3* Handle() { return m_db; }
    sqlite3_stmt* Prepare(const char* sql);
    void Check(int rc);
    void Exec(const char* sql);

private:
    ProfileDb() = default;
    sqlite3* m_db = nullptr;
    std::filesystem::path m_path;
    std::map<std::string, sqlite3_stmt*> m_cache;
};

}  // namespace plx::outlook::detail
