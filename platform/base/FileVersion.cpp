/*
 * Finds a version record inside a file's raw bytes and works out where a loaded module lies on
 * disk. ReadFileVersion scans for the marker and accepts a hit only when a whole record fits and
 * its check value agrees; otherwise the scan goes on. ModuleFolderOf cuts its result from the path
 * that ModulePathOf resolves.
 */
#include "FileVersion.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace plx {

namespace {

// Built at run time so the reader's own code never holds the marker it seeks.
std::string Marker() {
    std::string m = "QMY.WFSTJPO.SFD";
    for (char& c : m) c = c == '.' ? '-' : static_cast<char>(c - 1);
    // The closing NUL brings the marker to the 16 bytes of the record's magic field.
    m.push_back('\0');
    return m;
}

std::u16string FixedText(const char16_t* p, std::size_t n) {
    std::size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::u16string(p, len);
}

}  // namespace

bool ReadFileVersion(const std::string& path, FileVersionInfo& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = Marker();
    auto it = bytes.begin();
    while (true) {
        it = std::search(it, bytes.end(), marker.begin(), marker.end());
        if (it == bytes.end()) return false;
        const auto offset = static_cast<std::size_t>(it - bytes.begin());
        if (bytes.size() - offset >= sizeof(EmbeddedVersionRecord)) {
            EmbeddedVersionRecord r;
            // Copied out because a hit can lie at any offset, aligned for the struct or not.
            std::memcpy(&r, bytes.data() + offset, sizeof r);
            if ((r.fileVersionMS ^ r.fileVersionLS ^ 0x56455253u) == r.check) {
                out.fileVersionMS = r.fileVersionMS;
                out.fileVersionLS = r.fileVersionLS;
                out.fileVersion = FixedText(r.fileVersion, std::size(r.fileVersion));
                out.productName = FixedText(r.productName, std::size(r.productName));
                return true;
            }
        }
        ++it;
    }
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    // The main program reports the name it was started with; prefer the real path.
    char buf[4096];
    if (path.find('/') == std::string::npos || path.empty()) {
        // readlink adds no terminator, so the length comes from n; on failure the reported name
        // stays.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) path.assign(buf, static_cast<std::size_t>(n));
    } else if (char* real = realpath(path.c_str(), nullptr)) {
        path = real;
        free(real);
    }
    return path;
}

std::string ModuleFolderOf(const void* address) {
    auto path = ModulePathOf(address);
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace plx
