/*
 * Turns phone paths into files below one folder's fs/ directory, and keeps the folder's docked
 * marker. Phone paths first go through SplitPhonePath, which leaves a list of plain part names.
 * From there MapPath resolves the parts into a desktop path string, while OpenBelow and
 * OpenParentBelow hand them to OpenPartsBelow, which returns a descriptor. That descriptor comes
 * from openat2, or from WalkBelow if the call is unavailable. Apart from the process-wide walk
 * switch, the code keeps no state between calls and asks the file system afresh.
 */
#include "DeviceFolder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "WideText.h"

namespace plx::phone {

namespace {

// An unset variable and one set to nothing look the same to callers, so both fall through to the
// next default.
std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool RealPath(const std::string& path, std::string& out) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return false;
    out = buf;
    return true;
}

// Both paths must already be resolved, since this only compares text. The check for a slash after
// the prefix keeps siblings out: with base /p/fs, /p/fs/a is inside but /p/fs2 is not.
bool IsInside(const std::string& base, const std::string& path) {
    if (path == base) return true;
    if (base == "/") return true;
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
           path[base.size()] == '/';
}

// The parts of a phone path; false for an empty path, a ".." part or a NUL.
bool SplitPhonePath(std::u16string_view phonePath, std::vector<std::string>& parts) {
    if (phonePath.empty()) return false;
    const std::string utf8 = WideToUtf8(phonePath);
    if (utf8.find('\0') != std::string::npos) return false;
    std::string part;
    // Ends the current part. Empty parts are dropped, so leading, doubled and trailing separators
    // do no harm: "\a\\.\b\" gives a, b.
    auto flush = [&]() -> bool {
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
        return true;
    };
    for (char c : utf8) {
        if (c == '\\' || c == '/') {
            if (!flush()) return false;
        } else {
            part += c;
        }
    }
    return flush();
}

// Kernels before 5.6 (or sandboxes) without openat2: one part at a time, no
// link followed, so nothing swapped in can lead out.
int WalkBelow(int rootFd, const std::vector<std::string>& parts, int flags, unsigned mode) {
    // Works on a duplicate because the loop closes each directory as it moves on, and rootFd still
    // belongs to the caller.
    int dir = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, so the openat error is put back for the caller to see.
        const int e = errno;
        ::close(dir);
        errno = e;
        dir = next;
    }
    if (dir < 0) return -1;
    // With no parts the target is the root itself, opened as ".".
    const char* last = parts.empty() ? "." : parts.back().c_str();
    int fd = ::openat(dir, last, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    int e = errno;
    ::close(dir);
    // O_PATH with O_NOFOLLOW opens a link itself; that is no way in either.
    struct stat st {};
    if (fd >= 0 && (flags & O_PATH) && (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode))) {
        ::close(fd);
        fd = -1;
        e = ELOOP;
    }
    errno = e;
    return fd;
}

std::atomic<bool> g_forceWalk{false};

int OpenPartsBelow(const std::string& fsRoot, const std::vector<std::string>& parts, int flags,
                   unsigned mode) {
    const int root = ::open(fsRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    std::string relative = ".";
    for (const auto& part : parts) relative.append("/").append(part);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a nonzero mode with EINVAL unless a file may be created. O_TMPFILE includes
    // the O_DIRECTORY bit, so the whole mask is compared.
    how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    // When the walk is forced the loop never runs, and this preset value is what leads to
    // WalkBelow.
    errno = ENOSYS;
    int attempts = 0;
    while (!g_forceWalk.load()) {
        fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        // EAGAIN: a rename raced the check; the kernel asks for another go.
        if (fd >= 0 || errno != EAGAIN || ++attempts == 8) break;
    }
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG)) fd = WalkBelow(root, parts, flags, mode);
    const int e = errno;
    ::close(root);
    errno = e;
    return static_cast<int>(fd);
}

}  // namespace

void DeviceFolder::ForceWalkForTesting(bool walk) {
    g_forceWalk.store(walk);
}

int DeviceFolder::OpenBelow(std::u16string_view phonePath, int flags, unsigned mode) const {
    std::vector<std::string> parts;
    if (!SplitPhonePath(phonePath, parts)) {
        errno = EINVAL;
        return -1;
    }
    return OpenPartsBelow(FileSystemRoot(), parts, flags, mode);
}

int DeviceFolder::OpenParentBelow(std::u16string_view phonePath, std::string& name) const {
    std::vector<std::string> parts;
    // A path such as "\" passes the split but has no last part to name, so it is refused here.
    if (!SplitPhonePath(phonePath, parts) || parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    // name is set before the open, so it changes even when the open fails. For "\a\b" it becomes b
    // and the folder opened is a.
    name = parts.back();
    parts.pop_back();
    return OpenPartsBelow(FileSystemRoot(), parts, O_PATH | O_DIRECTORY, 0);
}

// Trailing slashes go so that the joined paths have single separators; a lone "/" stays.
DeviceFolder::DeviceFolder(std::string root) : m_root(std::move(root)) {
    while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
}

std::string DeviceFolder::DefaultRoot() {
    std::string explicitRoot = EnvOrEmpty("PLX_DEVICE_ROOT");
    if (!explicitRoot.empty()) return explicitRoot;
    std::string data = EnvOrEmpty("XDG_DATA_HOME");
    if (data.empty()) {
        std::string home = EnvOrEmpty("HOME");
        if (home.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
        }
        data = home + "/.local/share";
    }
    return data + "/vesk-palmlink/phone";
}

bool DeviceFolder::Exists() const {
    struct stat st {};
    return ::stat(ProfilePath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeviceFolder::IsDocked() const {
    struct stat st {};
    // lstat looks at the marker entry itself, so even a dangling link counts as docked.
    return ::lstat(DockedMarkerPath().c_str(), &st) == 0;
}

bool DeviceFolder::SetDocked(bool docked) const {
    const std::string marker = DockedMarkerPath();
    // A marker that is already gone counts as success, so undocking twice is fine.
    if (!docked) return ::unlink(marker.c_str()) == 0 || errno == ENOENT;
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool DeviceFolder::MapPath(std::u16string_view phonePath, std::string& hostPath) const {
    std::vector<std::string> parts;
    if (!SplitPhonePath(phonePath, parts)) return false;

    std::string base;
    if (!RealPath(FileSystemRoot(), base)) return false;

    // Walk the parts that exist, resolving links as the kernel would; once a
    // part is missing nothing below it can be a link.
    std::string current = base;
    std::size_t i = 0;
    for (; i < parts.size(); ++i) {
        // current is "/" only when a resolved path is the file system's root; the special case
        // avoids a double slash.
        std::string candidate = (current == "/" ? "" : current) + "/" + parts[i];
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode)) {
            std::string resolved;
            // RealPath also fails for a dangling link, so such a link is refused rather than
            // treated as a missing part.
            if (!RealPath(candidate, resolved) || !IsInside(base, resolved)) return false;
            current = resolved;
        } else {
            current = candidate;
        }
    }
    // Appends the missing tail as written. If only a exists in "\a\b\c", the loop stopped at b,
    // and b and c are added here.
    for (; i < parts.size(); ++i) current += "/" + parts[i];
    hostPath = current;
    return true;
}

}  // namespace plx::phone
