/*
 * Carries out file, registry and process work on the docked phone through the function table that
 * a RapiHelper loaded. An operation takes m_lock, opens a Session on its stack and works through
 * the table; on the way out the session ends first and the lock is released after it.
 * MapDevicePath, CopyToDevice, DeviceAgentIsOlder, QueryText and SetText open no session and take
 * no lock, so they have to run inside an operation that did both. Table entries may be null and
 * are tested before use. StartDeviceAgent chains the pieces: partner host, version check, copy,
 * start.
 */
#include "RapiServices.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "FileVersion.h"
#include "Registry.h"
#include "Unknown.h"
#include "VESKMOBILELIB_TLB.h"
#include "WideText.h"

namespace plx::link {

using namespace plx::rapi;

namespace {

constexpr std::size_t kPathChars = 260;
constexpr char16_t kStoragePrefix[] = u"\\Storage\\";
// Counts the prefix without its terminating zero: two backslashes and seven letters.
constexpr std::size_t kStoragePrefixChars = 9;
constexpr char16_t kAgentKey[] = u"Software\\Vesk\\Vesk Palmlink";
constexpr char16_t kAgentVersionValue[] = u"Version";
constexpr char16_t kRemoteStart[] = u"RemoteStart";
// HKLM: the desktop address the agent's TCP channel connects to, read by the
// agent at every attempt.
constexpr char16_t kPartnerHostKey[] = u"Software\\Vesk\\Tidewire";
constexpr char16_t kPartnerHostValue[] = u"PartnerHost";

// Throws instead of returning, so the lines after a call to it need no failure branch.
[[noreturn]] void FailRapiInit() {
    throw plx::ComError(E_FAIL, SMSAgentErrorText(kErrRapiInitFailed), kSMSAgentProgId);
}

// "a.b.c.d" as the high and low 32-bit halves of a file version; parts that
// are missing or no number count as 0.
void ParseVersion(const std::u16string& text, std::uint32_t& high, std::uint32_t& low) {
    std::uint32_t parts[4] = {0, 0, 0, 0};
    const auto words = plx::Split(text, u".");
    for (std::size_t i = 0; i < words.size() && i < 4; ++i) {
        long long n = 0;
        // A part above 65535 would spill into its neighbour's half, so it counts as 0 like text
        // that is no number.
        if (plx::ParseInt(plx::Trim(words[i]), n) && n >= 0 && n <= 0xFFFF)
            parts[i] = static_cast<std::uint32_t>(n);
    }
    high = parts[0] << 16 | parts[1];
    low = parts[2] << 16 | parts[3];
}

// The name is appended to a local folder and to a device folder, so separators of both systems are
// refused. An embedded zero would end the name early at c_str(), and the name used would differ
// from the one checked.
bool IsPlainFileName(const std::u16string& name) {
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(u"/\\") == std::u16string::npos &&
           name.find(u'\0') == std::u16string::npos;
}

}  // namespace

// One RAPI session for the life of a member: opened at construction (or the
// 104 error thrown), ended at destruction.
class RapiServices::Session {
public:
    Session(const RapiHelper::Functions& fn, bool devicePresent) : m_fn(fn) {
        if (!devicePresent || !fn.CeRapiInitEx) FailRapiInit();
        // The RAPI session is one per process, so one that may still be open is ended before the
        // new one starts.
        if (fn.CeRapiUninit) fn.CeRapiUninit();
        // The preset -1 and E_FAIL make a record that the call left untouched count as a failed
        // start.
        CeRapiInitRecord init{sizeof(CeRapiInitRecord), -1, E_FAIL};
        const HRESULT hr = fn.CeRapiInitEx(&init);
        bool open = false;
        // CeRapiInitEx only begins the connection; the descriptor it hands back becomes readable
        // when the attempt has ended.
        if (SUCCEEDED(hr) && init.heRapiInit >= 0) {
            pollfd p{init.heRapiInit, POLLIN, 0};
            int n;
            // A wait cut short by a signal is repeated and not taken for a failure.
            while ((n = ::poll(&p, 1, kSessionWaitMs)) < 0 && errno == EINTR) {
            }
            // A result of 0 means the time ran out. hrRapiInit is looked at only after the
            // descriptor became ready.
            open = n == 1 && SUCCEEDED(init.hrRapiInit);
        }
        if (!open) {
            // A constructor that throws gets no destructor call, so the half-open session has to
            // be ended here.
            if (fn.CeRapiUninit) fn.CeRapiUninit();
            FailRapiInit();
        }
    }
    ~Session() {
        if (m_fn.CeRapiUninit) m_fn.CeRapiUninit();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    const RapiHelper::Functions& m_fn;
};

// devicePresent is only stored here; each operation asks it anew just before opening its session.
RapiServices::RapiServices(const RapiHelper& helper, std::function<bool()> devicePresent)
    : m_helper(helper), m_fn(helper.Fn()), m_devicePresent(std::move(devicePresent)) {}

// Returns the path unchanged when the prefix does not match (case is ignored) or the folder cannot
// be had. With a start-up folder of "\Windows\StartUp", "\Storage\a.txt" becomes "\Windows\a.txt".
std::u16string RapiServices::MapDevicePath(const std::u16string& path) const {
    if (path.size() < kStoragePrefixChars ||
        !plx::EqualsNoCase(std::u16string_view(path).substr(0, kStoragePrefixChars),
                           kStoragePrefix) ||
        !m_fn.CeGetSpecialFolderPath)
        return path;
    char16_t buffer[kPathChars] = {};
    const std::int32_t n = m_fn.CeGetSpecialFolderPath(kCsidlStartup, kPathChars, buffer);
    // n is the length in characters. From 260 on, text and terminating zero would not fit the
    // buffer, so n is bounded before it is used as a length.
    if (n <= 0 || n >= std::int32_t(kPathChars)) return path;
    const std::u16string startup(buffer, static_cast<std::size_t>(n));
    // The start-up folder's first component: the text before its second "\".
    const auto second = startup.find(u'\\', 1);
    // The search began at index 1 to skip the leading backslash; a folder with no second one is
    // taken whole.
    const std::u16string first =
        second == std::u16string::npos ? startup : startup.substr(0, second);
    // Cuts eight characters, not nine, so the prefix's closing backslash stays as the separator.
    return first + path.substr(kStoragePrefixChars - 1);
}

HRESULT RapiServices::RunDeviceApp(const std::u16string& appName, const std::u16string& param) {
    std::lock_guard<std::mutex> lock(m_lock);
    Session session(m_fn, m_devicePresent());
    if (!m_fn.CeCreateProcess) return E_FAIL;
    // Mapping is itself a device call, so it comes after the session is open.
    const std::u16string app = MapDevicePath(appName);
    CeProcessInformation pi{};
    if (!m_fn.CeCreateProcess(app.c_str(), param.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                              nullptr, &pi))
        return E_FAIL;
    // Closing the handles does not end the program; it runs on without being waited for.
    if (m_fn.CeCloseHandle) {
        m_fn.CeCloseHandle(pi.hProcess);
        m_fn.CeCloseHandle(pi.hThread);
    }
    return S_OK;
}

HRESULT RapiServices::FileExistDevice(const std::u16string& fileName, std::int32_t* exists) {
    // The result is set to 0 before the session opens, so it is defined even when opening throws.
    std::lock_guard<std::mutex> lock(m_lock);
    *exists = 0;
    Session session(m_fn, m_devicePresent());
    if (m_fn.CeGetFileAttributes &&
        m_fn.CeGetFileAttributes(MapDevicePath(fileName).c_str()) != kInvalidFileAttributes)
        *exists = 1;
    return S_OK;
}

// Needs an open session. A file of 70000 bytes goes over as writes of 32768, 32768 and 4464 bytes
// when the reads fill the chunk.
bool RapiServices::CopyToDevice(const std::string& source, const std::u16string& deviceFile) const {
    if (!m_fn.CeCreateFile || !m_fn.CeWriteFile || !m_fn.CeCloseHandle) return false;
    // The source is opened before the target is created: kCreateAlways empties an existing device
    // file, which must not happen for a source that cannot be read.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const std::u16string target = MapDevicePath(deviceFile);
    CEHANDLE out = m_fn.CeCreateFile(target.c_str(), kGenericWrite, 0, nullptr, kCreateAlways,
                                     kFileAttributeNormal, nullptr);
    if (out == kCeInvalidHandle) {
        ::close(in);
        return false;
    }
    std::vector<std::uint8_t> chunk(kCopyChunkBytes);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        std::uint32_t written = 0;
        // A failed read is tested first, so a negative n never reaches the cast. A write that took
        // fewer bytes than given fails the copy even if the call itself succeeded.
        if (n < 0 ||
            !m_fn.CeWriteFile(out, chunk.data(), static_cast<std::uint32_t>(n), &written,
                              nullptr) ||
            written != static_cast<std::uint32_t>(n)) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Closed before the delete below, because a file opened with share mode 0 cannot be deleted
    // while its handle is open.
    m_fn.CeCloseHandle(out);
    // A cut-off copy would pass for the file on the next check.
    if (!ok && m_fn.CeDeleteFile) m_fn.CeDeleteFile(target.c_str());
    return ok;
}

HRESULT RapiServices::CopyFileToDevice(const std::u16string& srcFile,
                                       const std::u16string& destFile) {
    std::lock_guard<std::mutex> lock(m_lock);
    Session session(m_fn, m_devicePresent());
    return CopyToDevice(plx::WideToUtf8(srcFile), destFile) ? S_OK : E_FAIL;
}

HRESULT RapiServices::DeleteDeviceFile(const std::u16string& fileName) {
    std::lock_guard<std::mutex> lock(m_lock);
    Session session(m_fn, m_devicePresent());
    if (!m_fn.CeDeleteFile) return E_FAIL;
    return m_fn.CeDeleteFile(MapDevicePath(fileName).c_str()) ? S_OK : E_FAIL;
}

namespace {

// Reads a value into a zeroed buffer of bufferBytes; false when the key or
// value is missing or the value does not fit.
bool QueryText(const RapiHelper::Functions& fn, std::int32_t root, const std::u16string& keyPath,
               const std::u16string& name, std::uint32_t bufferBytes, std::u16string& text) {
    // All three functions are required up front, so a key that gets opened can also be closed.
    if (!fn.CeRegOpenKeyEx || !fn.CeRegQueryValueEx || !fn.CeRegCloseKey) return false;
    CEHKEY key = 0;
    if (fn.CeRegOpenKeyEx(static_cast<CEHKEY>(root), keyPath.c_str(), 0, 0, &key) != 0)
        return false;
    std::vector<std::uint8_t> buffer(bufferBytes, 0);
    // size goes in as the buffer's capacity in bytes: 2048 bytes hold 1024 UTF-16 units.
    std::uint32_t type = 0, size = bufferBytes;
    const bool ok =
        fn.CeRegQueryValueEx(key, name.c_str(), nullptr, &type, buffer.data(), &size) == 0;
    // Closed before the result is tested, so both outcomes release the key. On failure text keeps
    // what it held.
    fn.CeRegCloseKey(key);
    if (!ok) return false;
    // The buffer as text: up to its first zero character, never past its end.
    text = plx::Utf16LeToWideUntilZero(buffer.data(), buffer.size());
    return true;
}

}  // namespace

HRESULT RapiServices::GetRegistryValue(std::int32_t root, const std::u16string& keyPath,
                                       const std::u16string& name, std::u16string* value) {
    std::lock_guard<std::mutex> lock(m_lock);
    value->clear();
    Session session(m_fn, m_devicePresent());
    return QueryText(m_fn, root, keyPath, name, kRegistryBufferBytes, *value) ? S_OK : E_FAIL;
}

namespace {

// A string value into an existing key, with the session open.
bool SetText(const RapiHelper::Functions& fn, std::int32_t root, const std::u16string& keyPath,
             const std::u16string& name, const std::u16string& value) {
    if (!fn.CeRegOpenKeyEx || !fn.CeRegSetValueEx || !fn.CeRegCloseKey) return false;
    CEHKEY key = 0;
    if (fn.CeRegOpenKeyEx(static_cast<CEHKEY>(root), keyPath.c_str(), 0, 0, &key) != 0)
        return false;
    // Little-endian UTF-16 without its terminating zero.
    const std::vector<std::uint8_t> bytes = plx::WideToUtf16Le(value);
    // The length is in bytes, not characters: "abc" is sent as 6.
    const bool ok =
        fn.CeRegSetValueEx(key, name.c_str(), 0, static_cast<std::uint32_t>(plx::RegType::String),
                           bytes.data(), static_cast<std::uint32_t>(bytes.size())) == 0;
    fn.CeRegCloseKey(key);
    return ok;
}

}  // namespace

HRESULT RapiServices::SetRegistryValue(std::int32_t root, const std::u16string& keyPath,
                                       const std::u16string& name, const std::u16string& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    Session session(m_fn, m_devicePresent());
    return SetText(m_fn, root, keyPath, name, value) ? S_OK : E_FAIL;
}

bool RapiServices::DeviceAgentIsOlder(const std::string& localFile) const {
    plx::FileVersionInfo local;
    if (!plx::ReadFileVersion(localFile, local)) return false;
    std::u16string text;
    std::uint32_t high = 0, low = 0;
    if (QueryText(m_fn, static_cast<std::int32_t>(plx::kHkeyCurrentUser), kAgentKey,
                  kAgentVersionValue, kVersionBufferBytes, text))
        ParseVersion(text, high, low);
    if (local.fileVersionMS != high) return local.fileVersionMS > high;
    return local.fileVersionLS > low;
}

HRESULT RapiServices::StartDeviceAgent(const std::u16string& agentName, std::int32_t* started,
                                       const std::u16string& partnerHost) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (started) *started = 0;
    Session session(m_fn, m_devicePresent());
    // Tested after the session opened, so without a phone a bad name yields the 104 error and not
    // E_INVALIDARG.
    if (!IsPlainFileName(agentName)) return E_INVALIDARG;
    // Before the agent runs, so that its first attempt already goes to this
    // desktop and not to another one's.
    if (!partnerHost.empty())
        SetText(m_fn, static_cast<std::int32_t>(plx::kHkeyLocalMachine), kPartnerHostKey,
                kPartnerHostValue, partnerHost);
    const std::string local = m_helper.Folder() + "/" + plx::WideToUtf8(agentName);
    const std::u16string device = u"\\Windows\\" + agentName;

    // Without CeGetFileAttributes the agent counts as absent and is copied.
    const bool present = m_fn.CeGetFileAttributes &&
                         m_fn.CeGetFileAttributes(device.c_str()) != kInvalidFileAttributes;
    if (!present) {
        CopyToDevice(local, device);
    } else if (DeviceAgentIsOlder(local)) {
        // Six attempts have five pauses between them, 2500 ms in all, during which the session and
        // m_lock stay held.
        for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
            if (CopyToDevice(local, device)) break;
            if (attempt < kCopyAttempts)
                std::this_thread::sleep_for(std::chrono::milliseconds(kCopyPauseMs));
        }
    }

    // A running agent only connects; a new one starts hidden.
    CeProcessInformation pi{};
    // The start is tried whatever became of the copy, since an earlier agent may still be in
    // place.
    if (m_fn.CeCreateProcess && m_fn.CeCreateProcess(device.c_str(), kRemoteStart, nullptr, nullptr,
                                                     0, 0, nullptr, nullptr, nullptr, &pi)) {
        if (started) *started = 1;
        if (m_fn.CeCloseHandle) {
            m_fn.CeCloseHandle(pi.hProcess);
            m_fn.CeCloseHandle(pi.hThread);
        }
    }
    return S_OK;
}

}  // namespace plx::link
