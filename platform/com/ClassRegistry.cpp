/*
 * Writes, removes and looks up class registrations under HKCR, and turns a class id into a live
 * object. Creation runs in a chain: CoCreateInstance asks CoGetClassObject for the factory, which
 * reads the module path from the registry, loads the module through a process-wide cache and calls
 * its DllGetClassObject. ProgID lookups meet that chain only through the class id they yield. The
 * registry is read afresh on each lookup; only module handles are kept.
 */
#include "ClassRegistry.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <optional>

#include "Registry.h"
#include "WideText.h"

namespace plx {

namespace {

// Both registration and lookup build the key here, so the spelling of the class id in it cannot
// drift apart.
std::u16string ClassKey(const CLSID& clsid) {
    return u"CLSID\\" + GuidToRegistryStringW(clsid);
}

// The class id a ProgID key names directly, if any.
std::optional<CLSID> ProgIdClass(Registry& reg, std::u16string_view progId) {
    auto text = reg.GetString(Hive::HKCR, std::u16string(progId) + u"\\CLSID", u"");
    CLSID clsid;
    if (text && GuidFromString(*text, clsid)) return clsid;
    return std::nullopt;
}

// Applied to names from callers and to CurVer values read from the registry, since both are joined
// into key paths.
bool ValidProgId(std::u16string_view progId) {
    // A ProgID is one key name: "\" would reach into another key.
    return !progId.empty() && progId.find(u'\\') == std::u16string_view::npos;
}

// Removes HKCR\<progId> when it names clsid (another class may own the name now).
void RemoveProgId(Registry& reg, std::u16string_view progId, const CLSID& clsid) {
    // Both ProgIDs of a registration are optional; an empty one stops here and never reaches
    // DeleteKey.
    if (!ValidProgId(progId)) return;
    auto named = ProgIdClass(reg, progId);
    if (named && *named == clsid) reg.DeleteKey(Hive::HKCR, progId);
}

// Maps the path text to its dlopen handle. The path is not normalised, so two spellings of one
// file make two entries.
struct ModuleCache {
    std::mutex lock;
    std::map<std::string, void*> handles;  // guarded by lock; never closed
};

ModuleCache& Modules() {
    static ModuleCache* cache = new ModuleCache;  // lives past static destruction
    return *cache;
}

}  // namespace

// All checks come before the first write, so a rejected registration changes nothing. After that
// the writes are chained, and the first one to fail skips the rest.
HRESULT RegisterClassEntry(const ClassRegistration& r) {
    if (r.clsid == GUID_NULL || r.modulePath.empty()) return E_INVALIDARG;
    if (!r.progId.empty() && !ValidProgId(r.progId)) return E_INVALIDARG;
    if (!r.versionIndependentProgId.empty() && !ValidProgId(r.versionIndependentProgId))
        return E_INVALIDARG;
    Registry& reg = Registry::Desktop();
    const std::u16string braced = GuidToRegistryStringW(r.clsid);
    const std::u16string key = ClassKey(r.clsid);
    bool ok =
        reg.SetString(Hive::HKCR, key, u"", r.description) &&
        reg.SetString(Hive::HKCR, key + u"\\InprocServer32", u"", Utf8ToWide(r.modulePath)) &&
        reg.SetString(Hive::HKCR, key + u"\\InprocServer32", u"ThreadingModel", r.threadingModel);
    if (ok && r.programmable) ok = reg.CreateKey(Hive::HKCR, key + u"\\Programmable");
    if (ok && !r.progId.empty()) {
        ok = reg.SetString(Hive::HKCR, key + u"\\ProgID", u"", r.progId) &&
             reg.SetString(Hive::HKCR, r.progId, u"", r.description) &&
             reg.SetString(Hive::HKCR, r.progId + u"\\CLSID", u"", braced);
    }
    if (ok && !r.versionIndependentProgId.empty()) {
        const std::u16string& vi = r.versionIndependentProgId;
        ok = reg.SetString(Hive::HKCR, key + u"\\VersionIndependentProgID", u"", vi) &&
             reg.SetString(Hive::HKCR, vi, u"", r.description) &&
             reg.SetString(Hive::HKCR, vi + u"\\CLSID", u"", braced);
        // When both names are equal, CurVer would make the key point at itself, so it is left out.
        if (ok && !r.progId.empty() && r.progId != vi)
            ok = reg.SetString(Hive::HKCR, vi + u"\\CurVer", u"", r.progId);
    }
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterClassEntry(const ClassRegistration& r) {
    if (r.clsid == GUID_NULL) return E_INVALIDARG;
    Registry& reg = Registry::Desktop();
    // The results of the deletions below are ignored, because absent keys are fine; a registry
    // that is not open must therefore be caught here.
    if (!reg.IsOpen()) return SELFREG_E_CLASS;
    RemoveProgId(reg, r.progId, r.clsid);
    RemoveProgId(reg, r.versionIndependentProgId, r.clsid);
    reg.DeleteKey(Hive::HKCR, ClassKey(r.clsid));
    return S_OK;
}

HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID& out) {
    out = GUID_NULL;
    if (!progId.empty() && progId.front() == u'{') {
        return GuidFromString(progId, out) ? S_OK : CO_E_CLASSSTRING;
    }
    if (!ValidProgId(progId)) return CO_E_CLASSSTRING;
    Registry& reg = Registry::Desktop();
    std::u16string name(progId);
    // CurVer chains are short; the bound keeps a looping registry harmless.
    for (int hop = 0; hop < 8; ++hop) {
        // Moves on only if the target itself names a class. With App\CurVer = App.2, name becomes
        // App.2 if App.2\CLSID holds a valid id; otherwise App's own CLSID is used, so a stale
        // CurVer does not hide a working class.
        auto curVer = reg.GetString(Hive::HKCR, name + u"\\CurVer", u"");
        if (!curVer || curVer->empty() || EqualsNoCase(*curVer, name) || !ValidProgId(*curVer) ||
            !ProgIdClass(reg, *curVer))
            break;
        name = *curVer;
    }
    auto clsid = ProgIdClass(reg, name);
    if (!clsid) return CO_E_CLASSSTRING;
    out = *clsid;
    return S_OK;
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, std::u16string& out) {
    auto text = Registry::Desktop().GetString(Hive::HKCR, ClassKey(clsid) + u"\\ProgID", u"");
    if (!text || text->empty()) return REGDB_E_CLASSNOTREG;
    out = *text;
    return S_OK;
}

std::string InprocServerPath(const CLSID& clsid) {
    auto path =
        Registry::Desktop().GetString(Hive::HKCR, ClassKey(clsid) + u"\\InprocServer32", u"");
    return path ? WideToUtf8(*path) : std::string();
}

void* LoadServerModule(const std::string& path, std::string* error) {
    ModuleCache& cache = Modules();
    // Held across dlopen, so two threads asking for one path make one load and one entry. The
    // mutex is not recursive: static initialisers of a module must not call back into this
    // function.
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.handles.find(path);
    if (it != cache.handles.end()) return it->second;
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps a
    // module's symbols out of the global scope, which matters as servers export the same entry
    // point names.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failure is not cached, so a later call tries the load again.
    if (!handle) {
        if (error) {
            // dlerror may return null, which must not be assigned to a std::string.
            const char* why = dlerror();
            *error = why ? why : "cannot load module";
        }
        return nullptr;
    }
    cache.handles.emplace(path, handle);
    return handle;
}

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::u16string braced = GuidToRegistryStringW(clsid);
    std::string path = InprocServerPath(clsid);
    if (path.empty()) {
        return ReportError(REGDB_E_CLASSNOTREG, u"Class not registered: " + braced);
    }
    std::string why;
    void* module = LoadServerModule(path, &why);
    if (!module) {
        return ReportError(CO_E_DLLNOTFOUND, u"Cannot load " + Utf8ToWide(path) + u" for class " +
                                                 braced + u": " + Utf8ToWide(why));
    }
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    if (!getClassObject) {
        return ReportError(CO_E_ERRORINDLL,
                           Utf8ToWide(path) + u" does not export DllGetClassObject");
    }
    // From here on the result is the module's own and is passed on unchanged, without ReportError.
    return getClassObject(clsid, iid, out);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, IClassFactory::kIid, factory.PutVoid());
    if (FAILED(hr)) return hr;
    // Guards against a module that reports success but hands back no factory.
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(outer, iid, out);
}

}  // namespace plx
