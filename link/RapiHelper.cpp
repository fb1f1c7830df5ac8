/*
 * Loads two libraries from one folder, fills a table of function pointers from them and closes
 * both on destruction. A library that does not load, or an entry it lacks, leaves null pointers
 * instead of raising an error, so an entry has to be tested before it is called. The pointers are
 * of no use once the helper is gone.
 */
#include "RapiHelper.h"

#include <dlfcn.h>

#include "FileVersion.h"

namespace plx::link {

namespace {

void* Open(const std::string& folder, const char* name) {
    // An empty folder would otherwise turn the name into a path in the root directory.
    if (folder.empty()) return nullptr;
    // A path, not a bare name: the loader's search path is never consulted.
    return ::dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <class F>
void Find(void* library, const char* name, F& entry) {
    entry = library ? reinterpret_cast<F>(::dlsym(library, name)) : nullptr;
}

}  // namespace

std::string LinkModuleFolder() {
    // The function's own address tells which module this code was loaded from.
    return plx::ModuleFolderOf(reinterpret_cast<const void*>(&LinkModuleFolder));
}

RapiHelper::RapiHelper() : RapiHelper(LinkModuleFolder()) {}

RapiHelper::RapiHelper(const std::string& folder) : m_folder(folder) {
    m_ceutil = Open(folder, plx::rapi::kCeUtilLibraryName);
    m_rapi = Open(folder, plx::rapi::kRapiLibraryName);
    Find(m_ceutil, "CeGetDeviceId", m_fn.CeGetDeviceId);
// Uses one name for both member and symbol, so the two cannot differ.
#define PLX_RAPI_FIND(name) Find(m_rapi, #name, m_fn.name)
    PLX_RAPI_FIND(CeRapiInit);
    PLX_RAPI_FIND(CeRapiInitEx);
    PLX_RAPI_FIND(CeCreateProcess);
    PLX_RAPI_FIND(CeCloseHandle);
    PLX_RAPI_FIND(CeRapiUninit);
    PLX_RAPI_FIND(CeGetLastError);
    PLX_RAPI_FIND(CeRapiGetError);
    PLX_RAPI_FIND(CeCreateFile);
    PLX_RAPI_FIND(CeWriteFile);
    PLX_RAPI_FIND(CeDeleteFile);
    PLX_RAPI_FIND(CeGetFileAttributes);
    PLX_RAPI_FIND(CeGetSpecialFolderPath);
    PLX_RAPI_FIND(CeGetTempPath);
    PLX_RAPI_FIND(CeRegOpenKeyEx);
    PLX_RAPI_FIND(CeRegCloseKey);
    PLX_RAPI_FIND(CeRegQueryValueEx);
    PLX_RAPI_FIND(CeRegSetValueEx);
    PLX_RAPI_FIND(CeGetVersionEx);
    PLX_RAPI_FIND(CeGetSystemInfo);
#undef PLX_RAPI_FIND
}

RapiHelper::~RapiHelper() {
    if (m_rapi) ::dlclose(m_rapi);
    if (m_ceutil) ::dlclose(m_ceutil);
}

}  // namespace plx::link
