// librapi.so: the remote API on the emulated phone's device folder.
//
// One session per process, guarded by g_lock; its handles are small numbers
// in tables, so a stale or made-up handle is refused instead of used.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CeRapi.h"
#include "DeviceFolder.h"
#include "DeviceProfile.h"
#include "Registry.h"
#include "WideText.h"

// Serves remote calls for files, folders, registry, programs and system data from the phone's
// folder on the host, one call at a time under a single lock. Opening a session creates the shared
// state; the calls that touch the phone then pass through Connected(), which checks the docked
// marker again, before they use the session's tables or its device folder. Failures travel two
// ways: a per-thread error number, and a process-wide connection result. Registry calls return
// their error directly. Starting a program is the longest path: the file is opened below fs/, two
// forks detach it, and two pipes bring back its pid and any exec error.
extern char** environ;

// C linkage keeps the plain function name that callers pass to dlsym; default visibility exports
// it even when the library is built with hidden symbols.
#define RAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace plx::rapi;
using plx::phone::DeviceFolder;

constexpr std::uint32_t kErrorWriteFault = 29;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr char16_t kTempPath[] = u"\\Temp\\";

// Per thread, so it needs no lock and one thread's failure does not overwrite another's.
// Successful calls leave it as it was, so it means something only right after a failure.
thread_local std::uint32_t t_lastError = 0;

// What a caller's CEHANDLE number stands for. Only file entries own a descriptor; process and
// thread entries merely remember a pid, so closing one does nothing to the running program.
struct Handle {
    enum class Kind { kFile, kProcess, kThread } kind = Kind::kFile;
    int fd = -1;    // kFile
    pid_t pid = 0;  // kProcess, kThread
};

// An open key is just its hive and full path from the hive's root, with an empty path for the root
// itself. It pins nothing in the registry, so the key may be deleted while it is open here.
struct Key {
    plx::Hive hive = plx::Hive::HKCU;
    std::u16string path;
};

// Everything that lives between init and uninit. Destroying it is the one clean-up path, for
// CeRapiUninit as well as for a new init that replaces an old session.
struct Session {
    explicit Session(DeviceFolder d) : device(std::move(d)) {}
    ~Session() {
        for (auto& [id, h] : handles)
            if (h.fd >= 0) ::close(h.fd);
        if (eventFd >= 0) ::close(eventFd);
    }
    // A copy would close the same descriptors a second time, perhaps after the numbers had been
    // given to other files.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    DeviceFolder device;
    // Set once when the session opens. A session that started undocked stays unusable even if the
    // phone is docked later; one that started docked works again after the phone has been away and
    // returned.
    bool connected = false;
    // Stays -1 in a session opened by CeRapiInit, which has no completion event.
    int eventFd = -1;
    // Created by PhoneRegistry at the first registry call, so sessions that use files only never
    // build it.
    std::unique_ptr<plx::Registry> registry;
    std::map<std::uintptr_t, Handle> handles;
    std::map<CEHKEY, Key> keys;
    // Counts up and is not wound back when a handle closes: the ids run 0x100, 0x104, 0x108, and a
    // closed one is not given out again within the session.
    std::uintptr_t nextHandle = 0x100;
    CEHKEY nextKey = 0x1000;
};

std::mutex g_lock;
std::unique_ptr<Session> g_session;  // guarded by g_lock
HRESULT g_rapiError = S_OK;          // guarded by g_lock

// Sets the thread's error and passes the failure value through, so one return statement does both
// whatever the function's result type is.
template <class R>
R Fail(std::uint32_t error, R result) {
    t_lastError = error;
    return result;
}

// The open session while its phone is docked; with g_lock held.
Session* Connected() {
    // The marker is checked anew at each call, so pulling the phone out takes effect at the next
    // call without ending the session. Success also clears g_rapiError, which therefore describes
    // the latest call that came through here.
    if (g_session && g_session->connected && g_session->device.IsDocked()) {
        g_rapiError = S_OK;
        return g_session.get();
    }
    g_rapiError = kRapiDeviceNotConnected;
    t_lastError = kErrorDeviceNotConnected;
    return nullptr;
}

// Several causes share one Win32 number, and whatever is not listed, such as EIO or EAGAIN,
// becomes the write fault.
std::uint32_t ErrnoToWin32(int e) {
    switch (e) {
        case ENOENT:
        // An open with O_NOFOLLOW meets this when the last part of the path is a symbolic link;
        // the caller sees a missing file.
        case ELOOP:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return kErrorFileExists;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
            return kErrorDiskFull;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return kErrorWriteFault;
    }
}

// Opens a phone path below fs/ in one step (see DeviceFolder::OpenBelow); -1
// with the last error set when it cannot.
int OpenOnPhone(Session& s, const char16_t* phonePath, int flags, unsigned mode = 0) {
    if (!phonePath) return Fail(ERROR_INVALID_PARAMETER, -1);
    const int fd = s.device.OpenBelow(std::u16string_view(phonePath), flags, mode);
    if (fd >= 0) return fd;
    // A path that is no phone path, or whose way leads out of fs/, names nothing.
    return Fail(errno == EINVAL || errno == EXDEV ? ERROR_FILE_NOT_FOUND : ErrnoToWin32(errno), -1);
}

// The session takes over h.fd here: from now on CeCloseHandle or the session's end closes it, and
// the caller must not.
CEHANDLE AddHandle(Session& s, Handle h) {
    const std::uintptr_t id = s.nextHandle;
    s.nextHandle += 4;
    s.handles.emplace(id, h);
    return reinterpret_cast<CEHANDLE>(id);
}

// The kind must match too, so a process handle passed to CeWriteFile is refused rather than
// written to. The pointer stays valid until that entry is erased, so use it under g_lock only.
Handle* FindHandle(Session& s, CEHANDLE handle, Handle::Kind kind) {
    auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == s.handles.end() || it->second.kind != kind) return nullptr;
    return &it->second;
}

// Copies text with its zero when it fits; the CeGetSpecialFolderPath answer.
std::uint32_t CopyOut(std::u16string_view text, std::uint32_t bufferLength, char16_t* buffer) {
    // The count includes the zero. "\Temp\" has 6 characters, so needed is 7: a buffer of 6 gets
    // the answer 7 and nothing is written, a buffer of 7 is filled and the answer is 6. A null
    // buffer also gets 7, which lets a caller ask for the size.
    const auto needed = static_cast<std::uint32_t>(text.size() + 1);
    if (!buffer || bufferLength < needed) return needed;
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return needed - 1;
}

// Predefined roots are recognised first and need no table entry. The result is a copy, so
// CeRegOpenKeyEx can extend the path without altering the parent key.
std::optional<Key> ResolveKey(Session& s, CEHKEY key) {
    if (auto hive = plx::HiveFromHandle(key)) return Key{*hive, {}};
    auto it = s.keys.find(key);
    if (it == s.keys.end()) return std::nullopt;
    return it->second;
}

plx::Registry& PhoneRegistry(Session& s) {
    if (!s.registry) s.registry = std::make_unique<plx::Registry>(s.device.RegistryPath());
    return *s.registry;
}

// The command line's words: split at blanks, double quotes group.
std::vector<std::string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::string> words;
    std::u16string word;
    // any records that a word has begun, even an empty one. The line a "" "b c"d gives three
    // words: a, an empty one, and b cd. Without it the empty quotes would vanish, and runs of
    // blanks could not be told from empty words.
    bool quoted = false, any = false;
    for (char16_t c : line) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == u' ' || c == u'\t')) {
            if (any) words.push_back(plx::WideToUtf8(word));
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no blank after it and is added here; an unclosed quote simply runs to the
    // end of the line. Backslashes are ordinary characters, so a quote cannot be escaped.
    if (any) words.push_back(plx::WideToUtf8(word));
    return words;
}

// A descriptor at 3 or above, so the start-up dance never clobbers it.
bool HighPipe(int fds[2]) {
    // Close-on-exec from the start keeps the ends out of programs that other threads may start
    // meanwhile.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        // pipe2 hands out the lowest free numbers, so a desktop process that runs with standard
        // input closed could get 0 here, which the child later overwrites with /dev/null.
        if (fds[i] < 3) {
            const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
            ::close(fds[i]);
            fds[i] = moved;
        }
    }
    // A failed duplication has left -1 in its slot; the end that did succeed is closed so that
    // nothing leaks.
    if (fds[0] < 0 || fds[1] < 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
        return false;
    }
    return true;
}

// True only when all size bytes arrived. End of file before that gives false, and SpawnDetached
// relies on this to tell a silent, closed pipe from a reported error.
bool ReadAll(int fd, void* buffer, std::size_t size) {
    auto* p = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives up silently on an error, since its callers have no one to tell. It uses nothing but write,
// which keeps it usable between fork and exec.
void WriteAll(int fd, const void* buffer, std::size_t size) {
    const auto* p = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// In the grandchild, between fork and exec: async-signal-safe calls only.
// program: the file to run, opened already (so no path is looked up again).
[[noreturn]] void ExecDetached(int program, char* const* argv, char* const* envp,
                               const char* folder, int devNull, int report, int maxFd) {
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    // The two descriptors still needed move to the fixed numbers 3 and 4, so that everything from
    // 5 up can be closed in one sweep. dup2 does not carry the close-on-exec flag over, hence the
    // fcntl after it: on descriptor 3 that flag makes a successful exec close the pipe.
    if (report != 3) ::dup2(report, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    if (program != 4) ::dup2(program, 4);
    ::fcntl(4, F_SETFD, FD_CLOEXEC);
#ifdef SYS_close_range
    // When the kernel refuses close_range, the loop below closes the numbers one by one up to
    // maxFd; where the headers lack the call, the loop runs unconditionally.
    if (::syscall(SYS_close_range, 5u, ~0u, 0u) != 0)
#endif
        for (int fd = 5; fd < maxFd; ++fd) ::close(fd);
    // Ignored signals and the blocked mask both survive exec, so the program would inherit the
    // desktop's settings. The handlers are reset before the mask is cleared, so a signal let in at
    // that moment cannot run a desktop handler in this process. Calls for signals that cannot be
    // changed, such as SIGKILL, just fail.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The empty path with AT_EMPTY_PATH runs descriptor 4 itself. execveat returns only on
    // failure, so errno below comes from it or from chdir.
    if (::chdir(folder) == 0) ::syscall(SYS_execveat, 4, "", argv, envp, AT_EMPTY_PATH);
    const int e = errno;
    WriteAll(3, &e, sizeof e);
    ::_exit(127);
}

// Starts the program open as program detached (double fork, new session),
// with path as its name; the grandchild's pid, or 0 with errno set.
pid_t SpawnDetached(int program, const std::string& path, const std::vector<std::string>& args,
                    const std::string& root, const std::string& folder) {
    // All strings and pointer arrays are built before the fork: other threads may hold the
    // allocator's lock at that moment, and the child must not allocate. Old PLX_DEVICE_ROOT
    // entries are left out and the new one is appended, so the program sees exactly one. The "="
    // in the prefix keeps variables whose names are merely longer.
    std::vector<std::string> envText;
    const std::string rootEntry = "PLX_DEVICE_ROOT=";
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, rootEntry.c_str(), rootEntry.size()) != 0) envText.emplace_back(*e);
    envText.push_back(rootEntry + root);
    // These arrays point into envText and argText, so neither vector may grow or change once its
    // pointers are taken.
    std::vector<char*> envp, argv;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{path};
    argText.insert(argText.end(), args.begin(), args.end());
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Bounds the closing loop in ExecDetached: a limit of 1024 gives 1024, while an unlimited one
    // or one of 65536 and more gives 65536.
    rlimit limit{};
    const int maxFd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                              limit.rlim_cur < 65536
                          ? static_cast<int>(limit.rlim_cur)
                          : 65536;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return 0;
    // pidPipe brings the grandchild's pid from the middle process, which is the only one that
    // learns it from fork. errPipe brings the errno of a failed start from the grandchild.
    int pidPipe[2], errPipe[2];
    if (!HighPipe(pidPipe)) {
        ::close(devNull);
        return 0;
    }
    if (!HighPipe(errPipe)) {
        ::close(devNull);
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        return 0;
    }

    const pid_t middle = ::fork();
    if (middle == 0) {
        // The middle process leads a new session and leaves at once, so the
        // program is no child of the caller and has no controlling terminal.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            ExecDetached(program, argv.data(), envp.data(), folder.c_str(), devNull, errPipe[1],
                         maxFd);
        WriteAll(pidPipe[1], &grandchild, sizeof grandchild);
        ::_exit(grandchild > 0 ? 0 : 1);
    }
    // Saved at once because the close calls below may change errno. The parent's write ends must
    // be closed before reading, or the end of file on errPipe would never come.
    const int forkErrno = errno;
    ::close(devNull);
    ::close(pidPipe[1]);
    ::close(errPipe[1]);
    pid_t pid = 0;
    int execErrno = 0;
    if (middle > 0) {
        // The middle process writes -1 when its own fork fails, and nothing if it dies early. Both
        // count as a failed start, reported as EAGAIN because the real errno stays behind in that
        // process.
        if (!ReadAll(pidPipe[0], &pid, sizeof pid) || pid <= 0) {
            pid = 0;
            execErrno = EAGAIN;
        } else if (ReadAll(errPipe[0], &execErrno, sizeof execErrno)) {
            pid = 0;  // exec failed; the grandchild has gone
        } else {
            // End of file without data: exec closed the last write end, so the program is running.
            // The call waits until then, so the caller learns of a failed exec at once.
            execErrno = 0;
        }
        // Collects the middle process, which would otherwise remain a zombie. The program itself
        // is not our child and cannot be waited for here.
        int status = 0;
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        execErrno = forkErrno;
    }
    ::close(pidPipe[0]);
    ::close(errPipe[0]);
    // Set last, since the close calls above could overwrite it; CeCreateProcess reads it straight
    // after the return.
    if (pid == 0) errno = execErrno;
    return pid;
}

// The program starts with fs/ as its working folder, where a relative device root would point
// somewhere else. If the path cannot be resolved, it is passed on unchanged.
std::string AbsoluteRoot(const DeviceFolder& device) {
    char buf[PATH_MAX];
    return ::realpath(device.Root().c_str(), buf) ? std::string(buf) : device.Root();
}

// With g_lock held. Leaves a session behind even when the phone is not docked; the caller decides
// whether to keep it.
HRESULT OpenSession() {
    g_session = std::make_unique<Session>(DeviceFolder::FromEnvironment());
    g_session->connected = g_session->device.IsDocked();
    g_rapiError = g_session->connected ? S_OK : kRapiDeviceNotConnected;
    return g_rapiError;
}

}  // namespace

// ---------------------------------------------------------------------------
// Session

RAPI_EXPORT HRESULT CeRapiInit() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_session.reset();
    const HRESULT hr = OpenSession();
    // Nothing is kept after a failed start, so a following CeRapiUninit answers E_FAIL.
    // g_rapiError lies outside the session and still tells why.
    if (FAILED(hr)) g_session.reset();
    return hr;
}

RAPI_EXPORT HRESULT CeRapiInitEx(CeRapiInitRecord* init) {
    // Checked before the lock and the reset, so a bad record leaves an earlier session untouched.
    if (!init || init->cbSize != sizeof(CeRapiInitRecord)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(g_lock);
    g_session.reset();
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // By now the earlier session has ended, and the record has not been written.
    if (event < 0) return E_OUTOFMEMORY;
    // The session stays (unconnected) after a failed start: its event lives
    // until CeRapiUninit, as the caller expects.
    init->hrRapiInit = OpenSession();
    g_session->eventFd = event;
    init->heRapiInit = event;
    // Any non-zero count makes the eventfd readable, and it stays so until someone reads it. The
    // record is filled in first, so a waiter that wakes finds hrRapiInit set.
    const std::uint64_t one = 1;
    WriteAll(event, &one, sizeof one);
    // S_OK even when the phone is not docked: it says that the event was delivered, while the
    // outcome is in hrRapiInit.
    return S_OK;
}

RAPI_EXPORT HRESULT CeRapiUninit() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_session) return E_FAIL;
    g_session.reset();
    return S_OK;
}

RAPI_EXPORT std::uint32_t CeGetLastError() {
    return t_lastError;
}

RAPI_EXPORT HRESULT CeRapiGetError() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_rapiError;
}

// ---------------------------------------------------------------------------
// Files

RAPI_EXPORT CEHANDLE CeCreateFile(const char16_t* fileName, std::uint32_t access,
                                  std::uint32_t /*share*/, void* security, std::uint32_t creation,
                                  std::uint32_t /*flagsAndAttributes*/, CEHANDLE templateFile) {
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = Connected();
    if (!s) return kCeInvalidHandle;
    if (security || templateFile) return Fail(ERROR_INVALID_PARAMETER, kCeInvalidHandle);
    const bool read = access & kGenericRead, write = access & kGenericWrite;
    // O_NONBLOCK keeps the open from hanging on a FIFO while g_lock is held, which would stall all
    // other calls. It is cleared again once the file has proved to be a regular one.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (creation) {
        case kCreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
        case kCreateAlways:
            flags |= O_CREAT | O_TRUNC;
            break;
        case kOpenExisting:
            break;
        // Creates a missing file but leaves the content of an existing one, unlike kCreateAlways,
        // which empties it.
        case kOpenAlways:
            flags |= O_CREAT;
            break;
        case kTruncateExisting:
            flags |= O_TRUNC;
            break;
        default:
            return Fail(ERROR_INVALID_PARAMETER, kCeInvalidHandle);
    }
    // Linux leaves O_TRUNC on a read-only open unspecified, so kCreateAlways and kTruncateExisting
    // both require kGenericWrite.
    if ((flags & O_TRUNC) && !write) return Fail(ERROR_INVALID_PARAMETER, kCeInvalidHandle);
    const int fd = OpenOnPhone(*s, fileName, flags, 0755);
    if (fd < 0) return kCeInvalidHandle;
    struct stat st {};
    // A read-only open of a directory succeeds on Linux, so directories, devices and FIFOs are
    // turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(ERROR_ACCESS_DENIED, kCeInvalidHandle);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return AddHandle(*s, Handle{Handle::Kind::kFile, fd, 0});
}

RAPI_EXPORT std::int32_t CeWriteFile(CEHANDLE file, const void* buffer, std::uint32_t count,
                                     std::uint32_t* written, void* overlapped) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (written) *written = 0;
    Session* s = Connected();
    if (!s) return 0;
    Handle* h = FindHandle(*s, file, Handle::Kind::kFile);
    if (!h) return Fail(ERROR_INVALID_HANDLE, 0);
    if (overlapped || (!buffer && count > 0)) return Fail(ERROR_INVALID_PARAMETER, 0);
    const auto* p = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done. If 4096 of 10000 bytes
    // are stored and the next write fails, the call answers 0 with *written at 4096.
    while (done < count) {
        const ssize_t n = ::write(h->fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (written) *written = done;
            return Fail(n < 0 ? ErrnoToWin32(errno) : kErrorDiskFull, 0);
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (written) *written = done;
    return 1;
}

RAPI_EXPORT std::int32_t CeCloseHandle(CEHANDLE handle) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Closing only frees what the session holds, so it works undocked too.
    if (!g_session) return Fail(kErrorDeviceNotConnected, 0);
    auto it = g_session->handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_session->handles.end()) return Fail(ERROR_INVALID_HANDLE, 0);
    // Process and thread entries hold -1 here, so for them only the table entry goes.
    if (it->second.fd >= 0) ::close(it->second.fd);
    g_session->handles.erase(it);
    return 1;
}

RAPI_EXPORT std::int32_t CeDeleteFile(const char16_t* fileName) {
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = Connected();
    if (!s) return 0;
    if (!fileName) return Fail(ERROR_INVALID_PARAMETER, 0);
    std::string name;
    const int folder = s->device.OpenParentBelow(std::u16string_view(fileName), name);
    if (folder < 0)
        return Fail(errno == EINVAL || errno == EXDEV ? ERROR_FILE_NOT_FOUND : ErrnoToWin32(errno),
                    0);
    // The name is looked up in the folder already open, never followed.
    struct stat st {};
    // Carries the first error past the close, which could change errno. A directory is given
    // EISDIR and so ends as access denied; a symbolic link is removed itself, not its target.
    int e = 0;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        e = errno;
    else if (S_ISDIR(st.st_mode))
        e = EISDIR;
    else if (::unlinkat(folder, name.c_str(), 0) != 0)
        e = errno;
    ::close(folder);
    return e ? Fail(ErrnoToWin32(e), 0) : 1;
}

RAPI_EXPORT std::uint32_t CeGetFileAttributes(const char16_t* fileName) {
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = Connected();
    if (!s) return kInvalidFileAttributes;
    // O_PATH needs no read permission on the file and does not start a device or FIFO, as a normal
    // open could.
    const int fd = OpenOnPhone(*s, fileName, O_PATH);
    if (fd < 0) return kInvalidFileAttributes;
    struct stat st {};
    const int statted = ::fstat(fd, &st);
    const int e = errno;
    ::close(fd);
    if (statted != 0) return Fail(ErrnoToWin32(e), kInvalidFileAttributes);
    if (S_ISDIR(st.st_mode)) return kFileAttributeDirectory;
    // Only the owner's write bit counts: mode 0755 gives 0x20, mode 0555 gives 0x21.
    return kFileAttributeArchive | ((st.st_mode & S_IWUSR) ? 0 : kFileAttributeReadOnly);
}

// ---------------------------------------------------------------------------
// Folders

RAPI_EXPORT std::int32_t CeGetSpecialFolderPath(std::int32_t folder, std::uint32_t bufferLength,
                                                char16_t* buffer) {
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = Connected();
    if (!s) return 0;
    if (folder != kCsidlStartup) return Fail(ERROR_INVALID_PARAMETER, 0);
    // Read anew at each call, so a changed profile shows without a new session.
    plx::phone::DeviceProfile profile;
    if (!plx::phone::LoadDeviceProfile(s->device, profile)) return Fail(ERROR_FILE_NOT_FOUND, 0);
    return static_cast<std::int32_t>(CopyOut(profile.startupFolder, bufferLength, buffer));
}

RAPI_EXPORT std::uint32_t CeGetTempPath(std::uint32_t bufferLength, char16_t* buffer) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!Connected()) return 0;
    return CopyOut(kTempPath, bufferLength, buffer);
}

// ---------------------------------------------------------------------------
// Registry

RAPI_EXPORT std::int32_t CeRegOpenKeyEx(CEHKEY key, const char16_t* subKey,
                                        std::uint32_t /*options*/, std::uint32_t /*samDesired*/,
                                        CEHKEY* result) {
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = Connected();
    if (!s) return static_cast<std::int32_t>(kErrorDeviceNotConnected);
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = 0;
    auto base = ResolveKey(*s, key);
    if (!base) return ERROR_INVALID_HANDLE;
    Key opened = *base;
    // Opening "B" under a key whose path is "Software\A" gives "Software\A\B"; directly under a
    // root no separator is added. A null or empty subKey yields a second, independent number for
    // the same key.
    if (subKey && *subKey) {
        if (!opened.path.empty()) opened.path += u'\\';
        opened.path += subKey;
    }
    if (!PhoneRegistry(*s).KeyExists(opened.hive, opened.path)) return ERROR_FILE_NOT_FOUND;
    *result = s->nextKey++;
    s->keys.emplace(*result, std::move(opened));
    return ERROR_SUCCESS;
}

RAPI_EXPORT std::int32_t CeRegQueryValueEx(CEHKEY key, const char16_t* valueName,
                                           std::uint32_t* /*reserved*/, std::uint32_t* type,
                                           std::uint8_t* data, std::uint32_t* dataBytes) {
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = Connected();
    if (!s) return static_cast<std::int32_t>(kErrorDeviceNotConnected);
    if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
    auto k = ResolveKey(*s, key);
    if (!k) return ERROR_INVALID_HANDLE;
    auto value = PhoneRegistry(*s).GetValue(k->hive, k->path,
                                            valueName ? std::u16string_view(valueName) : u"");
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type) *type = static_cast<std::uint32_t>(value->type);
    const auto size = static_cast<std::uint32_t>(value->data.size());
    // With an 8-byte value and *dataBytes at 4, the caller gets 8 and ERROR_MORE_DATA, with the
    // type already filled in. With null data the size alone is answered, as a success.
    if (data) {
        if (*dataBytes < size) {
            *dataBytes = size;
            return ERROR_MORE_DATA;
        }
        if (size) std::memcpy(data, value->data.data(), size);
    }
    if (dataBytes) *dataBytes = size;
    return ERROR_SUCCESS;
}

RAPI_EXPORT std::int32_t CeRegSetValueEx(CEHKEY key, const char16_t* valueName,
                                         std::uint32_t /*reserved*/, std::uint32_t type,
                                         const std::uint8_t* data, std::uint32_t dataBytes) {
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = Connected();
    if (!s) return static_cast<std::int32_t>(kErrorDeviceNotConnected);
    if (!data && dataBytes > 0) return ERROR_INVALID_PARAMETER;
    auto k = ResolveKey(*s, key);
    if (!k) return ERROR_INVALID_HANDLE;
    plx::Registry& registry = PhoneRegistry(*s);
    // The registry's setters create missing keys; an open key must not be
    // brought back once someone deleted it.
    if (!registry.KeyExists(k->hive, k->path)) return ERROR_FILE_NOT_FOUND;
    plx::RegValue value;
    value.type = static_cast<plx::RegType>(type);
    // With dataBytes 0 the value is stored empty, and data may then be null.
    if (dataBytes) value.data.assign(data, data + dataBytes);
    if (!registry.SetValue(k->hive, k->path, valueName ? std::u16string_view(valueName) : u"",
                           value))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

RAPI_EXPORT std::int32_t CeRegCloseKey(CEHKEY key) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Predefined roots have no table entry, so closing one succeeds without a session. Other keys
    // need the session but not a docked phone, as with CeCloseHandle.
    if (plx::HiveFromHandle(key)) return ERROR_SUCCESS;
    if (!g_session || g_session->keys.erase(key) == 0) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Programs

RAPI_EXPORT std::int32_t CeCreateProcess(const char16_t* applicationName,
                                         const char16_t* commandLine, void*, void*, std::int32_t,
                                         std::uint32_t, void*, const char16_t*, void*,
                                         CeProcessInformation* pi) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Cleared before the first check, so a failed call leaves null handles and zero ids rather
    // than old contents.
    if (pi) *pi = CeProcessInformation{};
    Session* s = Connected();
    if (!s) return 0;
    // The program runs from the descriptor opened here, not from its path.
    const int program = OpenOnPhone(*s, applicationName, O_PATH);
    if (program < 0) return 0;
    struct stat st {};
    const bool runnable = ::fstat(program, &st) == 0 && S_ISREG(st.st_mode) &&
                          (::faccessat(program, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0 ||
                           // Kernels before 5.8 cannot check a descriptor: its mode says.
                           ((errno == ENOSYS || errno == EINVAL) && (st.st_mode & S_IXUSR)));
    // fsRoot becomes the program's working folder and host its argv[0]; neither decides which file
    // is run.
    std::string host, fsRoot;
    s->device.MapPath(u"\\", fsRoot);
    if (!runnable || !s->device.MapPath(std::u16string_view(applicationName), host)) {
        ::close(program);
        return Fail(ERROR_ACCESS_DENIED, 0);
    }
    const auto args =
        SplitCommandLine(commandLine ? std::u16string_view(commandLine) : std::u16string_view());
    const pid_t pid = SpawnDetached(program, host, args, AbsoluteRoot(s->device), fsRoot);
    // Taken before the close, which may change errno.
    const int spawnErrno = errno;
    ::close(program);
    if (pid <= 0) return Fail(ErrnoToWin32(spawnErrno), 0);
    if (pi) {
        // Two separate entries, so each must be closed on its own. They share one number because
        // on Linux a process's first thread has the process's pid as its thread id. Without pi no
        // handles are made, and the program still runs.
        pi->hProcess = AddHandle(*s, Handle{Handle::Kind::kProcess, -1, pid});
        pi->hThread = AddHandle(*s, Handle{Handle::Kind::kThread, -1, pid});
        pi->dwProcessId = static_cast<std::uint32_t>(pid);
        pi->dwThreadId = static_cast<std::uint32_t>(pid);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// System information

RAPI_EXPORT std::int32_t CeGetVersionEx(CeOsVersionInfo* info) {
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = Connected();
    if (!s) return 0;
    // The size must match exactly: five 4-byte fields and 128 two-byte characters make 276.
    if (!info || info->dwOSVersionInfoSize != sizeof(CeOsVersionInfo))
        return Fail(ERROR_INVALID_PARAMETER, 0);
    plx::phone::DeviceProfile profile;
    if (!plx::phone::LoadDeviceProfile(s->device, profile)) return Fail(ERROR_FILE_NOT_FOUND, 0);
    info->dwMajorVersion = profile.version.majorVersion;
    info->dwMinorVersion = profile.version.minorVersion;
    info->dwBuildNumber = profile.version.buildNumber;
    info->dwPlatformId = profile.version.platformId;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    // At most 127 characters are copied, so the last of the 128 stays zero from the memset and the
    // text always ends.
    const std::size_t n = std::min<std::size_t>(profile.version.servicePack.size(), 127);
    std::memcpy(info->szCSDVersion, profile.version.servicePack.data(), n * sizeof(char16_t));
    return 1;
}

// With no result to return, failure shows as a record of zeros plus the thread's last error. The
// record is cleared before the session check for that reason, and wReserved stays 0 on success
// too.
RAPI_EXPORT void CeGetSystemInfo(CeSystemInfo* info) {
    if (!info) return;
    *info = CeSystemInfo{};
    std::lock_guard<std::mutex> lock(g_lock);
    Session* s = Connected();
    if (!s) return;
    plx::phone::DeviceProfile profile;
    if (!plx::phone::LoadDeviceProfile(s->device, profile)) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return;
    }
    const plx::phone::SystemInfo& y = profile.system;
    info->wProcessorArchitecture = y.processorArchitecture;
    info->dwPageSize = y.pageSize;
    info->lpMinimumApplicationAddress = y.minimumApplicationAddress;
    info->lpMaximumApplicationAddress = y.maximumApplicationAddress;
    info->dwActiveProcessorMask = y.activeProcessorMask;
    info->dwNumberOfProcessors = y.numberOfProcessors;
    info->dwProcessorType = y.processorType;
    info->dwAllocationGranularity = y.allocationGranularity;
    info->wProcessorLevel = y.processorLevel;
    info->wProcessorRevision = y.processorRevision;
}
