// A program started on the phone by the process tests. It appends one record
// of how it was started to "$PLX_DEVICE_ROOT/probe.txt" and exits:
//   start <pid>
//   arg <each argument after the program name>
//   root <$PLX_DEVICE_ROOT>
//   cwd <working folder>
//   fd <each open descriptor other than the directory listing's own>
//   ppid <parent's pid>
//   sid <session id>
//   end
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FileVersion.h"

PLX_EMBED_FILE_VERSION(3, 2, 1, 7, u"rapi probe")

int main(int argc, char** argv) {
    const char* root = std::getenv("PLX_DEVICE_ROOT");
    if (!root) return 2;
    std::string text = "start " + std::to_string(::getpid()) + "\n";
    for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
    text += std::string("root ") + root + "\n";
    char cwd[4096];
    text += std::string("cwd ") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (std::atoi(e->d_name) != own) text += std::string("fd ") + e->d_name + "\n";
        }
        ::closedir(d);
    }
    text += "ppid " + std::to_string(::getppid()) + "\n";
    text += "sid " + std::to_string(::getsid(0)) + "\n";
    text += "end\n";
    const std::string path = std::string(root) + "/probe.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 3;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok ? 0 : 4;
}
