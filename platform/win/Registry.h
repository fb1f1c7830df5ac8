// Registry: hierarchical keys with typed values under three roots, kept in one
// SQLite file per machine. The desktop's file is Registry::Desktop(); the
// phone's registry is the same class given its device folder's registry.db.
//
// Keys are paths of names separated by "\" ("Software\Vesk\PLX"); empty parts
// and leading or trailing "\" are ignored, and the empty path is the root of
// the hive, which always exists. Key and value names match without regard to
// case (ICU case folding) and keep the spelling they were created with. The
// default value of a key is the value with the empty name.
//
// Values are stored as bytes with a type, as the platform did: a string is its
// UTF-16LE code units (SetString adds no terminating zero; GetString drops one
// trailing zero if present), a DWORD is 4 bytes little-endian.
//
// Threads and processes: every method is thread-safe (one connection guarded
// by a mutex). Several processes may use one file at once: the file is in WAL
// mode with a busy timeout, and every write is one transaction, so a write is
// seen by every other Registry on the same file as soon as the call returns.
// No method throws; failures (the file cannot be opened, a database error, a
// missing key or value, a value of another type) return false, nullopt or an
// empty list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plx {

enum class Hive { HKCU, HKLM, HKCR };

// The predefined root handle values of the registry interface, as they travel
// between the desktop and the phone (0x80000001 is HKEY_CURRENT_USER).
constexpr std::uint32_t kHkeyClassesRoot = 0x80000000u;
constexpr std::uint32_t kHkeyCurrentUser = 0x80000001u;
constexpr std::uint32_t kHkeyLocalMachine = 0x80000002u;
// Hive for a predefined root handle value; nullopt for any other value.
std::optional<Hive> HiveFromHandle(std::uint32_t hkey);

// Type numbers as the platform used them.
enum class RegType : std::uint32_t { String = 1, Binary = 3, Dword = 4 };

struct RegValue {
    RegType type = RegType::Binary;
    std::vector<std::uint8_t> data;
};

class Registry {
public:
    // Opens (creating when missing, with its folder) the file at sqlitePath. A
    // file that cannot be opened gives a Registry whose every call fails.
    explicit Registry(std::string sqlitePath);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The desktop registry of this process: $PLX_REGISTRY, else
    // $XDG_CONFIG_HOME/vesk-palmlink/registry.db (XDG_CONFIG_HOME defaulting to
    // ~/.config). The variables are read at every call, so a test that points
    // $PLX_REGISTRY elsewhere gets the new file; a Registry once handed out
    // lives until the process ends, so references stay valid.
    static Registry& Desktop();
    static std::string DesktopPath();

    const std::string& Path() const { return m_path; }
    bool IsOpen() const;

    // Creates the key and every missing parent; true when the key exists after.
    bool CreateKey(Hive hive, std::u16string_view key);
    bool KeyExists(Hive hive, std::u16string_view key);
    // Removes the key with all its subkeys and values; false when it was
    // missing. The root of a hive cannot be deleted.
    bool DeleteKey(Hive hive, std::u16string_view key);

    // Setters create the key (and its parents) when missing and replace a value
    // of the same name whatever its type. Callers that must not create a key
    // (an "open the existing key" contract) check KeyExists first.
    bool SetValue(Hive hive, std::u16string_view key, std::u16string_view name,
                  const RegValue& value);
    bool SetString(Hive hive, std::u16string_view key, std::u16string_view name,
                   std::u16string_view value);
    bool SetDword(Hive hive, std::u16string_view key, std::u16string_view name,
                  std::uint32_t value);
    bool SetBinary(Hive hive, std::u16string_view key, std::u16string_view name,
                   const std::vector<std::uint8_t>& value);

    // Getters return nullopt for a missing key or value; the typed getters also
    // for a value of another type (GetDword also for data not 4 bytes long).
    std::optional<RegValue> GetValue(Hive hive, std::u16string_view key, std::u16string_view name);
    std::optional<std::u16string> GetString(Hive hive, std::u16string_view key,
                                            std::u16string_view name);
    std::optional<std::uint32_t> GetDword(Hive hive, std::u16string_view key,
                                          std::u16string_view name);
    std::optional<std::vector<std::uint8_t>> GetBinary(Hive hive, std::u16string_view key,
                                                       std::u16string_view name);

    // False when the value was missing.
    bool DeleteValue(Hive hive, std::u16string_view key, std::u16string_view name);

    // Names of the direct subkeys, sorted without regard to case.
    std::vector<std::u16string> EnumKeys(Hive hive, std::u16string_view key);
    // Names of the key's values in the order they were first set.
    std::vector<std::u16string> EnumValues(Hive hive, std::u16string_view key);

private:
    struct Impl;
    std::string m_path;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace plx
