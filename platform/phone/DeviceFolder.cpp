#include "DeviceFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "WideText.h"

namespace plx::phone {

namespace {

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

bool IsInside(const std::string& base, const std::string& path) {
    if (path == base) return true;
    if (base == "/") return true;
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
           path[base.size()] == '/';
}

}  // namespace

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
    return ::lstat(DockedMarkerPath().c_str(), &st) == 0;
}

bool DeviceFolder::SetDocked(bool docked) const {
    const std::string marker = DockedMarkerPath();
    if (!docked) return ::unlink(marker.c_str()) == 0 || errno == ENOENT;
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool DeviceFolder::MapPath(std::u16string_view phonePath, std::string& hostPath) const {
    if (phonePath.empty()) return false;
    const std::string utf8 = WideToUtf8(phonePath);
    if (utf8.find('\0') != std::string::npos) return false;

    std::vector<std::string> parts;
    std::string part;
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
    if (!flush()) return false;

    std::string base;
    if (!RealPath(FileSystemRoot(), base)) return false;

    // Walk the parts that exist, resolving links as the kernel would; once a
    // part is missing nothing below it can be a link.
    std::string current = base;
    std::size_t i = 0;
    for (; i < parts.size(); ++i) {
        std::string candidate = (current == "/" ? "" : current) + "/" + parts[i];
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode)) {
            std::string resolved;
            if (!RealPath(candidate, resolved) || !IsInside(base, resolved)) return false;
            current = resolved;
        } else {
            current = candidate;
        }
    }
    for (; i < parts.size(); ++i) current += "/" + parts[i];
    hostPath = current;
    return true;
}

}  // namespace plx::phone
