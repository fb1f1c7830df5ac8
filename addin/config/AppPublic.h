// The add-in's configuration base: its folder, the settings file "PLX.ini"
// beside it, typed readers of the [Option] section, the phone driver's
// identifier and family, the debug switch and the daily log files.
//
// InitializeAppPublic opens the settings file and reads [system] "DEBUG" and
// "MobileAgent" once; FinalizeAppPublic undoes it. Everything below also
// works without an explicit start: the first use starts with the folder of
// this module. All functions are thread-safe; [Option] values are read from
// the file at every call, so a change takes effect at once.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plx {

class TTntIniFile;

inline constexpr char kSettingsFileName[] = "PLX.ini";
inline constexpr char16_t kDefaultDriverProgID[] = u"VWindowsMobile.WindowsMobile";

// Phone families, from the driver's identifier.
inline constexpr int kFamilyWindowsMobile = 0;
inline constexpr int kFamilyFeaturePhone = 1;
inline constexpr int kFamilySymbian = 2;

// Raised by WriteLog when the log folder or file cannot be written. UTF-8.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Start-up with the folder of the loaded module that holds this code (the
// add-in library, not the host program), or with a given folder (tests,
// tools). A second start replaces the first.
void InitializeAppPublic();
void InitializeAppPublic(const std::string& appFolder);
void FinalizeAppPublic();

// The add-in folder, always ending in "/".
std::string AppPath();
// The one settings object of the process; lives until FinalizeAppPublic.
TTntIniFile& SettingsFile();

std::string LanguageFilePath();  // AppPath + [system] "Language" ("English.ini")
std::string PhraseFilePath();    // AppPath + [system] "SMSLib" ("SMSLib.txt")

// [Option] key as a boolean; a missing key gives defaultTrue.
bool ReadOption(std::u16string_view key, bool defaultTrue = false);
// [Option] key as text, empty when missing.
std::u16string ReadOptionText(std::u16string_view key);
// True when the first character, upper-cased, is "T".
bool IsTrueText(std::u16string_view text);
bool IsTrueText(std::string_view text);
// CR LF + the trimmed "ed_Signature", or empty when that is blank.
std::u16string SignatureSuffix();
// "irDa", "COM", "mRouter" or "irDA", from the connection radio buttons.
std::u16string ConnectionPortType();

// Read once at start-up.
bool DebugEnabled();
std::u16string DriverProgID();
int PhoneFamily();
// The rules behind them, for any value.
bool IsDebugSwitchOn(std::u16string_view value);  // trimmed value == "ON"
int PhoneFamilyOf(std::u16string_view progId);

// AppPath + "log/YYYYMMDD.txt" for today's local date.
std::string LogFilePath();
// Appends "<local date> <local time>    <message>" CR LF to today's file,
// creating the folder and the file when missing. Lines from several threads
// are written one at a time. Raises EInOutError when the file cannot be
// written.
void WriteLog(std::u16string_view message);
void WriteLog(std::string_view utf8Message);
void WriteLog(const char* utf8Message);
// WriteLog only when DebugEnabled.
void DebugLog(std::u16string_view message);
void DebugLog(std::string_view utf8Message);
void DebugLog(const char* utf8Message);

// text trimmed, with "/" appended unless it already ends in one.
std::u16string AddBackslash(std::u16string_view text);
std::string AddBackslash(std::string_view text);

// Returns the part before the first separator and removes it and the
// separator from text; without a separator returns text trimmed and empties
// text.
std::string SplitFirst(std::string& text, std::string_view separator);
std::u16string SplitFirst(std::u16string& text, std::u16string_view separator);

// In-place quicksort of positions low..high of the caller's list.
// compare(i, j) is negative, zero or positive; exchange(i, j) swaps.
void QuickSortBy(int low, int high, const std::function<int(int, int)>& compare,
                 const std::function<void(int, int)>& exchange);

}  // namespace plx
