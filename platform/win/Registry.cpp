/*
 * Maps registry calls onto two SQLite tables, one row per key and one per value. A public method
 * splits the caller's path into a KeyPath, takes the mutex in Impl and binds the folded path to a
 * statement on the shared connection. CreateKey, DeleteKey and SetValue run their statements
 * inside Impl::Write; since the mutex is held by then and is not recursive, code in there must use
 * the Locked helpers and not the public methods. The typed setters and getters only convert bytes
 * around SetValue and GetValue, and leave the locking to them.
 */
#include "Registry.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "Sql.h"
#include "WideText.h"

namespace plx {

namespace {

// One key is one row: its folded full path (the lookup form), the spelling of
// its last name, and its parent's folded path. Values point at their key by
// the key's folded path, so deleting a subtree is two range deletes.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " hive INTEGER NOT NULL, path TEXT NOT NULL, name TEXT NOT NULL, parent TEXT NOT NULL,"
    " PRIMARY KEY(hive, path));"
    "CREATE INDEX IF NOT EXISTS reg_keys_parent ON reg_keys(hive, parent);"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " id INTEGER PRIMARY KEY, hive INTEGER NOT NULL, key TEXT NOT NULL,"
    " folded TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(hive, key, folded));";

// Folded(n) joins the first n names in folded form, which gives the lookup path of the key and of
// each ancestor. For "Software\Vesk", Folded(2) is "software\vesk", Folded(1) is "software" and
// Folded(0) is empty, the path that stands for the hive root.
struct KeyPath {
    std::vector<std::u16string> parts;  // as spelled by the caller

    std::string Folded(std::size_t count) const {
        std::u16string path;
        for (std::size_t i = 0; i < count; ++i) {
            if (i) path += u'\\';
            path += FoldCase(parts[i]);
        }
        return WideToUtf8(path);
    }
    std::string Folded() const { return Folded(parts.size()); }
};

KeyPath ParseKey(std::u16string_view key) {
    KeyPath result;
    for (auto& part : Split(key, u"\\")) {
        // Dropping empty parts makes "\Software\\Vesk" and "Software\Vesk" yield the same two
        // names, so both spellings reach one row.
        if (!part.empty()) result.parts.push_back(std::move(part));
    }
    return result;
}

// The number is stored in both tables, so reordering the Hive enumerators would attach existing
// rows to another hive. As declared, HKCU is 0, HKLM is 1 and HKCR is 2.
int HiveNumber(Hive hive) {
    return static_cast<int>(hive);
}

using sql::Statement;

}  // namespace

struct Registry::Impl {
    std::mutex lock;
    sqlite3* db = nullptr;  // guarded by lock

    // Closing a null handle is a no-op in SQLite, so this also suits a file that never opened.
    ~Impl() { sqlite3_close(db); }

    bool Exec(const char* sql) { return sql::Exec(db, sql); }

    // Writes take the write lock at once, so two processes never deadlock
    // upgrading read locks; the busy timeout makes the other one wait.
    template <class Body>
    bool Write(Body&& body) {
        return sql::InTransaction(sql::Writer{db}, body);
    }

    // The caller must hold the lock. The root answers true without a query because it has no row:
    // CreateKeyLocked starts at the first name.
    bool KeyExistsLocked(Hive hive, const KeyPath& key) {
        if (key.parts.empty()) return true;
        Statement s(db, "SELECT 1 FROM reg_keys WHERE hive=? AND path=?");
        s.Bind(1, HiveNumber(hive)).Bind(2, key.Folded());
        return s.Step() == SQLITE_ROW;
    }

    // Inserts from the top name down, so a parent row comes before its children. "Software\Vesk"
    // gives path "software" with an empty parent, then path "software\vesk" with parent
    // "software". A row that exists is left alone and keeps its first spelling. For the root the
    // loop does not run and the result is true, which lets SetValue store values there under an
    // empty key path.
    bool CreateKeyLocked(Hive hive, const KeyPath& key) {
        for (std::size_t n = 1; n <= key.parts.size(); ++n) {
            Statement s(db,
                        "INSERT INTO reg_keys(hive, path, name, parent) VALUES(?,?,?,?)"
                        " ON CONFLICT(hive, path) DO NOTHING");
            s.Bind(1, HiveNumber(hive))
                .Bind(2, key.Folded(n))
                .Bind(3, WideToUtf8(key.parts[n - 1]))
                .Bind(4, key.Folded(n - 1));
            if (!s.Run()) return false;
        }
        return true;
    }
};

std::optional<Hive> HiveFromHandle(std::uint32_t hkey) {
    switch (hkey) {
        case kHkeyClassesRoot:
            return Hive::HKCR;
        case kHkeyCurrentUser:
            return Hive::HKCU;
        case kHkeyLocalMachine:
            return Hive::HKLM;
        default:
            return std::nullopt;
    }
}

Registry::Registry(std::string sqlitePath) : m_path(std::move(sqlitePath)), m_impl(new Impl) {
    std::error_code ec;
    auto folder = std::filesystem::path(m_path).parent_path();
    // An error here is not reported on its own: if the folder is still missing, the open below
    // fails and the registry stays closed.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must be closed all
        // the same.
        sqlite3_close(db);
        return;
    }
    constexpr int kBusyTimeoutMs = 10000;
    // Set before the first statement, so that the switch to WAL and the schema can wait for
    // another process that has the file locked.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Exec works on the handle in Impl, so it is stored before the setup is known to succeed and
    // cleared again below if a step fails. A null db is what IsOpen reports as closed.
    m_impl->db = db;
    if (!sql::SetWal(db, kBusyTimeoutMs) || !m_impl->Exec("PRAGMA synchronous=NORMAL") ||
        !m_impl->Exec(kSchema)) {
        sqlite3_close(db);
        m_impl->db = nullptr;
    }
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Registry::~Registry() = default;

std::string Registry::DesktopPath() {
    const char* explicitPath = std::getenv("PLX_REGISTRY");
    // A variable that is set but empty counts as unset.
    if (explicitPath && *explicitPath) return explicitPath;
    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, so the file does not depend on the current folder.
    if (xdg && *xdg == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        config = std::string(home ? home : "") + "/.config";
    }
    return config + "/vesk-palmlink/registry.db";
}

Registry& Registry::Desktop() {
    static std::mutex lock;
    // The map is allocated once and not deleted, so no destructor closes a registry during process
    // exit while other code may still use it. The unique_ptr keeps each Registry at a fixed
    // address when the map gains entries. The map is keyed by the path's exact text.
    static auto* opened = new std::map<std::string, std::unique_ptr<Registry>>;
    std::string path = DesktopPath();
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = (*opened)[path];
    if (!slot) slot = std::make_unique<Registry>(path);
    return *slot;
}

bool Registry::IsOpen() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->db != nullptr;
}

bool Registry::CreateKey(Hive hive, std::u16string_view key) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->Write([&] { return m_impl->CreateKeyLocked(hive, ParseKey(key)); });
}

bool Registry::KeyExists(Hive hive, std::u16string_view key) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->db && m_impl->KeyExistsLocked(hive, ParseKey(key));
}

bool Registry::DeleteKey(Hive hive, std::u16string_view key) {
    // The folded strings are prepared before locking, which keeps the time under the mutex short.
    KeyPath path = ParseKey(key);
    if (path.parts.empty()) return false;
    std::string folded = path.Folded();
    // Every path below "a\b" sorts between "a\b\" and "a\b]" (']' follows '\').
    std::string low = folded + "\\", high = folded + "]";
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->Write([&] {
        // Checked inside the transaction, so the answer and the deletes refer to the same state of
        // the file.
        if (!m_impl->KeyExistsLocked(hive, path)) return false;
        Statement keys(
            m_impl->db,
            "DELETE FROM reg_keys WHERE hive=?1 AND (path=?2 OR (path>=?3 AND path<?4))");
        keys.Bind(1, HiveNumber(hive)).Bind(2, folded).Bind(3, low).Bind(4, high);
        Statement values(
            m_impl->db,
            "DELETE FROM reg_values WHERE hive=?1 AND (key=?2 OR (key>=?3 AND key<?4))");
        values.Bind(1, HiveNumber(hive)).Bind(2, folded).Bind(3, low).Bind(4, high);
        return keys.Run() && values.Run();
    });
}

bool Registry::SetValue(Hive hive, std::u16string_view key, std::u16string_view name,
                        const RegValue& value) {
    KeyPath path = ParseKey(key);
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->Write([&] {
        // Shares the transaction with the insert below, so the key and its value become visible to
        // other connections together.
        if (!m_impl->CreateKeyLocked(hive, path)) return false;
        // An update keeps the row, so the value keeps its place in EnumValues.
        Statement s(
            m_impl->db,
            "INSERT INTO reg_values(hive, key, folded, name, type, data) VALUES(?,?,?,?,?,?)"
            " ON CONFLICT(hive, key, folded) DO UPDATE SET type=excluded.type,"
            " data=excluded.data");
        s.Bind(1, HiveNumber(hive))
            .Bind(2, path.Folded())
            .Bind(3, WideToUtf8(FoldCase(name)))
            .Bind(4, WideToUtf8(name))
            .Bind(5, static_cast<int>(value.type))
            .BindBlob(6, value.data);
        return s.Run();
    });
}

bool Registry::SetString(Hive hive, std::u16string_view key, std::u16string_view name,
                         std::u16string_view value) {
    return SetValue(hive, key, name, RegValue{RegType::String, WideToUtf16Le(value)});
}

bool Registry::SetDword(Hive hive, std::u16string_view key, std::u16string_view name,
                        std::uint32_t value) {
    RegValue v{RegType::Dword, {}};
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return SetValue(hive, key, name, v);
}

bool Registry::SetBinary(Hive hive, std::u16string_view key, std::u16string_view name,
                         const std::vector<std::uint8_t>& value) {
    return SetValue(hive, key, name, RegValue{RegType::Binary, value});
}

std::optional<RegValue> Registry::GetValue(Hive hive, std::u16string_view key,
                                           std::u16string_view name) {
    KeyPath path = ParseKey(key);
    std::lock_guard<std::mutex> guard(m_impl->lock);
    Statement s(m_impl->db,
                "SELECT type, data FROM reg_values WHERE hive=? AND key=? AND folded=?");
    s.Bind(1, HiveNumber(hive)).Bind(2, path.Folded()).Bind(3, WideToUtf8(FoldCase(name)));
    // The UNIQUE constraint allows at most one matching row, so a single step is enough.
    if (s.Step() != SQLITE_ROW) return std::nullopt;
    return RegValue{static_cast<RegType>(s.Int(0)), s.Blob(1)};
}

std::optional<std::u16string> Registry::GetString(Hive hive, std::u16string_view key,
                                                  std::u16string_view name) {
    auto value = GetValue(hive, key, name);
    if (!value || value->type != RegType::String) return std::nullopt;
    std::u16string text = Utf16LeToWide(value->data.data(), value->data.size());
    // Only one zero is dropped, so further zeros stay in the text. A stored empty string comes
    // back as empty text, not as nullopt.
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

std::optional<std::uint32_t> Registry::GetDword(Hive hive, std::u16string_view key,
                                                std::u16string_view name) {
    auto value = GetValue(hive, key, name);
    if (!value || value->type != RegType::Dword || value->data.size() != 4) return std::nullopt;
    std::uint32_t result = 0;
    // Starts at the highest byte: 78 56 34 12 builds up as 0x12, 0x1234, 0x123456, 0x12345678.
    for (int i = 3; i >= 0; --i) result = (result << 8) | value->data[i];
    return result;
}

std::optional<std::vector<std::uint8_t>> Registry::GetBinary(Hive hive, std::u16string_view key,
                                                             std::u16string_view name) {
    auto value = GetValue(hive, key, name);
    if (!value || value->type != RegType::Binary) return std::nullopt;
    // The move hands over the buffer of the local copy; returning the member by name would copy
    // it.
    return std::move(value->data);
}

bool Registry::DeleteValue(Hive hive, std::u16string_view key, std::u16string_view name) {
    KeyPath path = ParseKey(key);
    std::lock_guard<std::mutex> guard(m_impl->lock);
    Statement s(m_impl->db, "DELETE FROM reg_values WHERE hive=? AND key=? AND folded=?");
    s.Bind(1, HiveNumber(hive)).Bind(2, path.Folded()).Bind(3, WideToUtf8(FoldCase(name)));
    // The change count belongs to the connection's latest statement, so it is read under the same
    // lock as the delete. It is 1 when the value existed and 0 otherwise.
    return s.Run() && sqlite3_changes(m_impl->db) > 0;
}

std::vector<std::u16string> Registry::EnumKeys(Hive hive, std::u16string_view key) {
    KeyPath path = ParseKey(key);
    std::vector<std::u16string> names;
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // Siblings share the parent part of the path, so ordering by path orders them by folded name.
    // An empty parent lists the top keys of the hive.
    Statement s(m_impl->db, "SELECT name FROM reg_keys WHERE hive=? AND parent=? ORDER BY path");
    s.Bind(1, HiveNumber(hive)).Bind(2, path.Folded());
    while (s.Step() == SQLITE_ROW) names.push_back(Utf8ToWide(s.Text(0)));
    return names;
}

std::vector<std::u16string> Registry::EnumValues(Hive hive, std::u16string_view key) {
    KeyPath path = ParseKey(key);
    std::vector<std::u16string> names;
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // New rows get a higher id than those present, so a value that is deleted and set again moves
    // to the end.
    Statement s(m_impl->db, "SELECT name FROM reg_values WHERE hive=? AND key=? ORDER BY id");
    s.Bind(1, HiveNumber(hive)).Bind(2, path.Folded());
    while (s.Step() == SQLITE_ROW) names.push_back(Utf8ToWide(s.Text(0)));
    return names;
}

}  // namespace plx
