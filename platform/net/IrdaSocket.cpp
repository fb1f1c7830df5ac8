/*
 * Sets up, lists and reaches local stream sockets whose files share one folder. Listening, listing
 * and connecting meet only there: ListenIrda leaves a socket file, EnumerateIrdaDevices reads the
 * names back, and ConnectIrda joins a name to the folder again. IsPlainName guards each name
 * before a path made from it is used. After a bind the path and inode pass to the Socket, whose
 * Close removes the file.
 */
#include "IrdaSocket.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>

namespace plx::net {

namespace {

// Service and device names become file names: nothing that could leave the folder.
bool IsPlainName(const std::string& name) {
    // Refusing a leading dot rules out "." and "..", and the slash is missing from the allowed
    // characters, so "9035" passes and "../x" does not.
    if (name.empty() || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '_' || c == '-' || c == '.';
    });
}

bool ToSockaddr(const std::string& path, sockaddr_un& out) {
    std::memset(&out, 0, sizeof(out));
    out.sun_family = AF_UNIX;
    // The test is >= because the terminating zero needs a place too; a path as long as sun_path
    // would not fit.
    if (path.size() >= sizeof(out.sun_path)) return false;
    std::memcpy(out.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// mkdir -p with mode 0700; the last component must end up a folder we own,
// not a link someone else planted.
bool EnsurePrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" gives "/a", then the whole "/a/b"
        // when no slash is left.
        pos = folder.find('/', pos + 1);
        partial = folder.substr(0, pos);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir reports EEXIST for a plain file or a link as well, so the loop alone does not prove
    // that a folder is there.
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// After a failed connect errno is left as it was, and ListenIrda reads it to recognise a dead
// listener.
bool ConnectUnix(int fd, const std::string& path) {
    sockaddr_un sa;
    if (!ToSockaddr(path, sa)) return false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::string DefaultIrdaFolder() {
    // A variable that is set but empty counts as missing, here and below.
    if (const char* dir = std::getenv("PLX_IRDA_DIR"); dir && *dir) return dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/vesk-palmlink/irda";
    return "/tmp/vesk-palmlink-" + std::to_string(::getuid()) + "/irda";
}

ListenStatus ListenIrda(const std::string& folder, const std::string& serviceName, int backlog,
                        Socket& out) {
    // Closing first also removes the old listener's file, so listening again under the same name
    // does not run into it.
    out.Close();
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid()) return ListenStatus::kSocketFailed;
    const std::string path = folder + "/" + serviceName;
    sockaddr_un sa;
    // The name is checked first, so a refused name creates no folder.
    if (!IsPlainName(serviceName) || !EnsurePrivateFolder(folder) || !ToSockaddr(path, sa))
        return ListenStatus::kBindFailed;
    if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        if (errno != EADDRINUSE) return ListenStatus::kBindFailed;
        // A socket file stays behind when its listener died; only a refused
        // connection shows that nobody is listening on it any more.
        Socket probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct stat st {};
        // The order matters: errno is read straight after the failed connect, before lstat can
        // change it. The S_ISSOCK test keeps an ordinary file of that name from being unlinked.
        const bool stale = probe.Valid() && !ConnectUnix(probe.Fd(), path) &&
                           errno == ECONNREFUSED && ::lstat(path.c_str(), &st) == 0 &&
                           S_ISSOCK(st.st_mode);
        probe.Close();
        if (!stale || ::unlink(path.c_str()) != 0 ||
            ::bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
            return ListenStatus::kBindFailed;
    }
    struct stat st {};
    // Recorded before listen, so that a failed listen also removes the file when s is destroyed.
    if (::lstat(path.c_str(), &st) == 0) s.SetOwnedPath(path, st.st_ino);
    if (::listen(s.Fd(), backlog) != 0) return ListenStatus::kListenFailed;
    out = std::move(s);
    return ListenStatus::kOk;
}

std::optional<std::vector<std::string>> EnumerateIrdaDevices(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    // A missing folder gives nullopt; a readable folder without sockets gives an empty list.
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> devices;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsPlainName(name)) continue;
        struct stat st {};
        if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            devices.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order.
    std::sort(devices.begin(), devices.end());
    return devices;
}

Socket ConnectIrda(const std::string& folder, const std::string& device,
                   const std::string& serviceName) {
    // Only device needs the name check, as serviceName must equal it.
    if (!IsPlainName(device) || device != serviceName) return Socket();
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid() || !ConnectUnix(s.Fd(), folder + "/" + device)) return Socket();
    return s;
}

}  // namespace plx::net
