// regsvr [-u] MODULE: registers (or with -u unregisters) an in-process server
// by calling its DllRegisterServer (DllUnregisterServer) entry point.
// Exit status: 0 success, 1 the module failed or could not be used, 2 usage.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "HResult.h"
#include "SafeFormat.h"
#include "ToolCommandLine.h"

namespace {

using EntryPoint = HRESULT (*)();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationVersion(PLX_VERSION);
    plxtool::ToolCommandLine line("regsvr", "[-u] MODULE",
                                  "Registers an in-process server (or, with -u, unregisters it)\n"
                                  "by calling its DllRegisterServer (DllUnregisterServer).");
    line.AddGlobal({{"u", "unregister"}, "Unregisters instead."});
    line.AddGlobal({"json", "Prints one JSON document: {\"module\", \"entry\", \"result\"}."});
    line.SetArguments("MODULE", 1, 1);
    line.SetEpilog(
        "Exit codes: 0 done, 1 the module failed or could not be used, 2 bad command "
        "line.\n");
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // The Windows spelling of the switch, still accepted.
        arguments << (std::string_view(argv[i]) == "/u" ? QString("-u")
                                                        : QString::fromLocal8Bit(argv[i]));
    }
    try {
        if (!line.Parse(arguments)) return 0;
    } catch (const plxtool::UsageError& e) {
        std::fprintf(stderr, "regsvr: %s\n%s", e.message.c_str(), line.Hint().c_str());
        return 2;
    }
    const bool unregister = line.IsSet("u");
    const std::string module = line.Arguments().front().toStdString();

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
    if (line.IsSet("json")) {
        const QJsonObject result{{"module", QString::fromStdString(path)},
                                 {"entry", entryName},
                                 {"result", static_cast<qint64>(hr)}};
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    } else {
        std::printf("%s\n", plx::Format("%s in %s succeeded.", entryName, module).c_str());
    }
    // The module stays loaded until exit: its static objects may be in use.
    return 0;
}
