/*
 * Keeps the add-in's start-up state in one locked object and builds the settings readers and the
 * log on it. Accessors call Started(), which opens the settings on first use, then take the lock
 * again to copy a value out. The option readers go through SettingsFile() at each call, while the
 * debug switch and driver identifier are served from the copy made at start. Log writers use a
 * lock of their own, and the text and sort helpers at the end share no state.
 */
#include "AppPublic.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "CodePage.h"
#include "DateTime.h"
#include "FileVersion.h"
#include "WideText.h"
#include "eTntClasses.h"

namespace plx {
namespace {

// Any object of this module: its address tells which file holds the module.
const char kModuleAnchor = 0;

// The lock guards the other members, and functions here hold it only while they read or change
// them.
struct State {
    std::mutex lock;
    bool started = false;
    std::string appPath;
    std::unique_ptr<TTntIniFile> settings;
    // Settings objects of earlier starts stay alive, so a reference handed out
    // before a restart never dangles.
    std::vector<std::unique_ptr<TTntIniFile>> retired;
    bool debugEnabled = false;
    std::u16string driverProgID;
};

State& TheState() {
    static State* state = new State;  // never destroyed: logging may run during exit
    return *state;
}

std::string ModuleFolder() {
    std::string folder = ModuleFolderOf(&kModuleAnchor);
    if (folder.empty()) {
        // The error_code overload keeps a failing current_path from throwing; it then gives an
        // empty path.
        std::error_code ec;
        folder = std::filesystem::current_path(ec).string();
    }
    return folder;
}

// The caller must hold s.lock. The settings object comes first because both cached values are read
// from it, and started is set last, so an exception during a first start leaves it false and the
// next use tries again.
void StartLocked(State& s, const std::string& folder) {
    s.appPath = AddBackslash(std::string_view(folder));
    if (s.settings) s.retired.push_back(std::move(s.settings));
    // A new settings file is UTF-16, so a signature or folder outside the code
    // page survives the Options form.
    s.settings = std::make_unique<TTntIniFile>(s.appPath + kSettingsFileName, IniEncoding::Utf16);
    s.debugEnabled = IsDebugSwitchOn(s.settings->ReadStringW(u"system", u"DEBUG", u""));
    s.driverProgID = s.settings->ReadStringW(u"system", u"MobileAgent", kDefaultDriverProgID);
    s.started = true;
}

// The lock is released on return, so callers lock again for their own read. std::mutex is not
// recursive: calling this with s.lock held would deadlock.
State& Started() {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.started) StartLocked(s, ModuleFolder());
    return s;
}

// The configured name is appended as it stands: folder "/opt/plx/" and value "German.ini" give
// "/opt/plx/German.ini".
std::string FileInAppFolder(std::u16string_view key, std::u16string_view defaultName) {
    return AppPath() + WideToUtf8(SettingsFile().ReadStringW(u"system", key, defaultName));
}

// Serialises log writers of this process, so two threads never meet on the file.
std::mutex& LogLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Keeps the last two decimal digits: 7 gives "07" and 123 gives "23".
std::string TwoDigits(int v) {
    return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

// Month and day are padded so that names sort by date: 9 March 2005 gives "20050309".
std::string DateStamp(const SystemTime& t) {
    return std::to_string(t.wYear) + TwoDigits(t.wMonth) + TwoDigits(t.wDay);
}

std::string LogPathFor(const std::string& appPath, const SystemTime& t) {
    return appPath + "log/" + DateStamp(t) + ".txt";
}

}  // namespace

void InitializeAppPublic() {
    InitializeAppPublic(ModuleFolder());
}

void InitializeAppPublic(const std::string& appFolder) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    StartLocked(s, appFolder);
}

// The settings object is retired, not destroyed, so references from SettingsFile() stay valid.
// Because started becomes false, the next accessor starts again, and with the module's folder even
// if the earlier start was given another one.
void FinalizeAppPublic() {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.settings) {
        s.settings->UpdateFile();
        s.retired.push_back(std::move(s.settings));
    }
    s.started = false;
    s.appPath.clear();
    s.debugEnabled = false;
    s.driverProgID.clear();
}

std::string AppPath() {
    State& s = Started();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.appPath;
}

// The lock covers only fetching the pointer; the caller's reads and writes through the reference
// run without it.
TTntIniFile& SettingsFile() {
    State& s = Started();
    std::lock_guard<std::mutex> guard(s.lock);
    return *s.settings;
}

std::string LanguageFilePath() {
    return FileInAppFolder(u"Language", u"English.ini");
}

std::string PhraseFilePath() {
    return FileInAppFolder(u"SMSLib", u"SMSLib.txt");
}

// The default travels as text through the same test as a stored value, so a stored "Yes" is false
// even when defaultTrue is set.
bool ReadOption(std::u16string_view key, bool defaultTrue) {
    return IsTrueText(SettingsFile().ReadStringW(u"Option", key, defaultTrue ? u"T" : u"F"));
}

std::u16string ReadOptionText(std::u16string_view key) {
    return SettingsFile().ReadStringW(u"Option", key, u"");
}

bool IsTrueText(std::u16string_view text) {
    return !text.empty() && (text.front() == u'T' || text.front() == u't');
}

bool IsTrueText(std::string_view text) {
    return !text.empty() && (text.front() == 'T' || text.front() == 't');
}

std::u16string SignatureSuffix() {
    std::u16string signature = Trim(ReadOptionText(u"ed_Signature"));
    if (signature.empty()) return {};
    return u"\r\n" + signature;
}

// The first option that is on wins, so IrDa and com together give "irDa". With none on the answer
// is "irDA", which a case-sensitive comparison tells apart from a chosen "irDa".
std::u16string ConnectionPortType() {
    if (ReadOption(u"Check_IrDa")) return u"irDa";
    if (ReadOption(u"Check_com")) return u"COM";
    if (ReadOption(u"Check_mRouter")) return u"mRouter";
    return u"irDA";
}

bool DebugEnabled() {
    State& s = Started();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.debugEnabled;
}

std::u16string DriverProgID() {
    State& s = Started();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.driverProgID;
}

int PhoneFamily() {
    return PhoneFamilyOf(DriverProgID());
}

// Case matters: " ON " switches debugging on, "on" does not.
bool IsDebugSwitchOn(std::u16string_view value) {
    return Trim(value) == u"ON";
}

// Looks for a case-sensitive substring; whatever matches neither name, an empty identifier
// included, counts as Windows Mobile.
int PhoneFamilyOf(std::u16string_view progId) {
    if (progId.find(u"FeaturePhone") != std::u16string_view::npos) return kFamilyFeaturePhone;
    if (progId.find(u"SymbianPhone") != std::u16string_view::npos) return kFamilySymbian;
    return kFamilyWindowsMobile;
}

std::string LogFilePath() {
    return LogPathFor(AppPath(), LocalNow());
}

void WriteLog(std::u16string_view message) {
    // One reading of the clock serves both the file name and the line, so an entry made around
    // midnight lands in the file of its own date.
    const SystemTime now = LocalNow();
    const std::string path = LogPathFor(AppPath(), now);
    std::string line = FormatSystemTime(now) + "    " + WideToAnsi(message) + "\r\n";

    std::lock_guard<std::mutex> guard(LogLock());
    std::error_code ec;
    // The result is ignored because it is false when the folder already exists; only ec tells of a
    // failure.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) throw EInOutError("cannot create the log folder for " + path + ": " + ec.message());
    // Append mode keeps earlier entries, and binary mode keeps the CR LF from being translated.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) throw EInOutError("cannot open " + path + ": " + std::strerror(errno));
    const bool written =
        std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fflush(file) == 0;
    // fclose may overwrite errno, so the write's code is saved first. The message uses that code
    // when the write failed and the current errno when only the close did, since buffered data can
    // still fail there.
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        throw EInOutError("cannot write " + path + ": " +
                          std::strerror(written ? errno : savedErrno));
    }
}

void WriteLog(std::string_view utf8Message) {
    WriteLog(Utf8ToWide(utf8Message));
}

// A null pointer is logged as an empty message, because building a string_view from null is
// undefined.
void WriteLog(const char* utf8Message) {
    WriteLog(std::string_view(utf8Message ? utf8Message : ""));
}

// With debugging on, an EInOutError from WriteLog passes through to the caller, so a debug line
// can raise too.
void DebugLog(std::u16string_view message) {
    if (DebugEnabled()) WriteLog(message);
}

void DebugLog(std::string_view utf8Message) {
    if (DebugEnabled()) WriteLog(utf8Message);
}

void DebugLog(const char* utf8Message) {
    if (DebugEnabled()) WriteLog(utf8Message);
}

std::u16string AddBackslash(std::u16string_view text) {
    std::u16string t = Trim(text);
    if (t.empty() || t.back() != u'/') t.push_back(u'/');
    return t;
}

std::string AddBackslash(std::string_view text) {
    std::string t = Trim(text);
    if (t.empty() || t.back() != '/') t.push_back('/');
    return t;
}

// Only the final piece is trimmed: splitting "a ; b" at ";" returns "a " and leaves " b", and the
// next call returns "b". An empty separator counts as not found; find would match it at 0 and a
// caller's loop would never use up the text.
std::string SplitFirst(std::string& text, std::string_view separator) {
    std::size_t p = separator.empty() ? std::string::npos : text.find(separator);
    if (p == std::string::npos) {
        std::string whole = Trim(text);
        text.clear();
        return whole;
    }
    std::string first = text.substr(0, p);
    text.erase(0, p + separator.size());
    return first;
}

// Follows the same rules as the narrow form, trimming included.
std::u16string SplitFirst(std::u16string& text, std::u16string_view separator) {
    std::size_t p = separator.empty() ? std::u16string::npos : text.find(separator);
    if (p == std::u16string::npos) {
        std::u16string whole = Trim(text);
        text.clear();
        return whole;
    }
    std::u16string first = text.substr(0, p);
    text.erase(0, p + separator.size());
    return first;
}

// The pivot is known by position, not value, so p must follow it whenever an exchange moves it.
// For 3,1,2 the pivot is the 1 at position 1; exchange(0, 1) gives 1,3,2 and p becomes 0. The
// scans have no bounds check, so compare must return 0 for a position against itself and order the
// items consistently.
void QuickSortBy(int low, int high, const std::function<int(int, int)>& compare,
                 const std::function<void(int, int)>& exchange) {
    // An empty range would otherwise compare position low of an empty list.
    if (low >= high) return;
    int i;
    do {
        i = low;
        int j = high;
        int p = (low + high) / 2;
        do {
            while (compare(i, p) < 0) ++i;
            while (compare(j, p) > 0) --j;
            // i may equal j here, so exchange must accept two equal positions.
            if (i <= j) {
                exchange(i, j);
                if (p == i) {
                    p = j;
                } else if (p == j) {
                    p = i;
                }
                ++i;
                --j;
            }
        } while (i <= j);
        // Recursion sorts the left part low..j; the right part from i on is handled by the next
        // turn of the outer loop.
        if (low < j) QuickSortBy(low, j, compare, exchange);
        low = i;
    } while (i < high);
}

}  // namespace plx
