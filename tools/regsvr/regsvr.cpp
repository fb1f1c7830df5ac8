// regsvr [-u] MODULE: registers (or with -u unregisters) an in-process server
// by calling its DllRegisterServer (DllUnregisterServer) entry point.
// Exit status: 0 success, 1 the module failed or could not be used, 2 usage.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "HResult.h"
#include "SafeFormat.h"

namespace {

using EntryPoint = HRESULT (*)();

int Usage() {
    std::fprintf(stderr, "usage: regsvr [-u] MODULE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    std::string module;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-u" || arg == "/u") {
            unregister = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "regsvr: unknown option %s\n", argv[i]);
            return Usage();
        } else if (module.empty()) {
            module = arg;
        } else {
            return Usage();
        }
    }
    if (module.empty()) return Usage();

    // dlopen searches the library path for a bare name; a file given on the
    // command line is meant as that file.
    std::error_code ec;
    std::string path = module;
    if (std::filesystem::exists(module, ec))
        path = std::filesystem::absolute(module, ec).lexically_normal().string();

    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", module.c_str(),
                     why ? why : "unknown error");
        return 1;
    }
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, entryName));
    if (!entry) {
        std::fprintf(stderr, "regsvr: %s was loaded, but the %s entry point was not found.\n",
                     module.c_str(), entryName);
        return 1;
    }
    HRESULT hr = entry();
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s\n",
                     plx::Format("%s in %s failed with 0x%08X.", entryName, module,
                                 static_cast<unsigned>(hr))
                         .c_str());
        return 1;
    }
    std::printf("%s\n", plx::Format("%s in %s succeeded.", entryName, module).c_str());
    // The module stays loaded until exit: its static objects may be in use.
    return 0;
}
