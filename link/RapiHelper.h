// The RAPI helper: the desktop's remote-access libraries (librapi.so and
// libceutil.so, see platform/rapi/CeRapi.h), loaded when the link object is
// created and released when it goes.
//
// The libraries are looked for only in the folder of the module holding this
// code (libveskmpc.so's folder, build/bin), never on the loader's search
// path, so a link module without them beside it runs without them. A library
// or function that is missing leaves its entry null.
//
// Threads: set at construction, read-only after; any thread may call the
// functions (the libraries are thread-safe).
#pragma once

#include <string>

#include "CeRapi.h"

namespace plx::link {

class RapiHelper {
public:
    struct Functions {
        plx::rapi::CeGetDeviceIdFn CeGetDeviceId = nullptr;
        plx::rapi::CeRapiInitFn CeRapiInit = nullptr;
        plx::rapi::CeRapiInitExFn CeRapiInitEx = nullptr;
        plx::rapi::CeCreateProcessFn CeCreateProcess = nullptr;
        plx::rapi::CeCloseHandleFn CeCloseHandle = nullptr;
        plx::rapi::CeRapiUninitFn CeRapiUninit = nullptr;
        plx::rapi::CeGetLastErrorFn CeGetLastError = nullptr;
        plx::rapi::CeRapiGetErrorFn CeRapiGetError = nullptr;
        plx::rapi::CeCreateFileFn CeCreateFile = nullptr;
        plx::rapi::CeWriteFileFn CeWriteFile = nullptr;
        plx::rapi::CeDeleteFileFn CeDeleteFile = nullptr;
        plx::rapi::CeGetFileAttributesFn CeGetFileAttributes = nullptr;
        plx::rapi::CeGetSpecialFolderPathFn CeGetSpecialFolderPath = nullptr;
        plx::rapi::CeGetTempPathFn CeGetTempPath = nullptr;
        plx::rapi::CeRegOpenKeyExFn CeRegOpenKeyEx = nullptr;
        plx::rapi::CeRegCloseKeyFn CeRegCloseKey = nullptr;
        plx::rapi::CeRegQueryValueExFn CeRegQueryValueEx = nullptr;
        plx::rapi::CeRegSetValueExFn CeRegSetValueEx = nullptr;
        plx::rapi::CeGetVersionExFn CeGetVersionEx = nullptr;
        plx::rapi::CeGetSystemInfoFn CeGetSystemInfo = nullptr;
    };

    // Loads from the folder of this module.
    RapiHelper();
    // Loads from folder (no trailing "/"); for tests.
    explicit RapiHelper(const std::string& folder);
    ~RapiHelper();
    RapiHelper(const RapiHelper&) = delete;
    RapiHelper& operator=(const RapiHelper&) = delete;

    // Both libraries loaded: only then does a device watcher run.
    bool Loaded() const { return m_rapi && m_ceutil; }
    const Functions& Fn() const { return m_fn; }

    // The folder the libraries were looked for in (the link module's own).
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    void* m_rapi = nullptr;
    void* m_ceutil = nullptr;
    Functions m_fn;
};

// The folder of the module holding the link's code, without trailing "/".
std::string LinkModuleFolder();

}  // namespace plx::link
