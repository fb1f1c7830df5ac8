// The class registry: in-process servers registered in the desktop registry
// (HKCR of plx::Registry::Desktop()) and created by class id or ProgID.
//
// Keys written for one class (braced upper-case class id):
//   HKCR\<ProgID>                          default = description
//   HKCR\<ProgID>\CLSID                    default = {class id}
//   HKCR\<VersionIndependentProgID>        default = description
//   HKCR\<VersionIndependentProgID>\CLSID  default = {class id}
//   HKCR\<VersionIndependentProgID>\CurVer default = <ProgID>
//   HKCR\CLSID\{class id}                  default = description
//   HKCR\CLSID\{class id}\InprocServer32   default = module path, "ThreadingModel"
//   HKCR\CLSID\{class id}\ProgID           default = <ProgID>
//   HKCR\CLSID\{class id}\VersionIndependentProgID, \Programmable (when asked)
//
// A module once loaded stays loaded for the life of the process (its objects
// may outlive every reference the loader knows of); handles are cached by
// path. All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "Unknown.h"

// The four entry points a server module exports (extern "C", default
// visibility). DllGetClassObject gives the class factory of a class it serves
// or CLASS_E_CLASSNOTAVAILABLE.
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();

#define PLX_EXPORT __attribute__((visibility("default")))

namespace plx {

struct ClassRegistration {
    CLSID clsid{};
    std::u16string progId;                    // "VeskMobile.SMSAgent.1"; may be empty
    std::u16string versionIndependentProgId;  // "VeskMobile.SMSAgent"; may be empty
    std::u16string description;               // "SMSAgent Class"
    std::u16string threadingModel = u"Apartment";
    std::string modulePath;  // absolute path of the server module
    bool programmable = false;
};

// Writes the keys above. E_INVALIDARG without a class id or module path;
// SELFREG_E_CLASS when the registry cannot be written.
HRESULT RegisterClassEntry(const ClassRegistration& reg);
// Removes the keys of the class and of its ProgIDs (only a ProgID key that
// names this class). S_OK also when nothing was there.
HRESULT UnregisterClassEntry(const ClassRegistration& reg);

// ProgID → class id. A ProgID with CurVer resolves through the current
// version's key (when that names a class). Unknown → CO_E_CLASSSTRING. A
// braced class id text is accepted as well.
HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID& out);
// Class id → its ProgID; REGDB_E_CLASSNOTREG when it has none.
HRESULT ProgIDFromCLSID(const CLSID& clsid, std::u16string& out);
// The registered module path of a class; empty when not registered.
std::string InprocServerPath(const CLSID& clsid);

// The class factory (or another iid) of a registered in-process class.
// REGDB_E_CLASSNOTREG when the class has no InprocServer32 path,
// CO_E_DLLNOTFOUND when the module does not load, CO_E_ERRORINDLL when it
// lacks DllGetClassObject; other failures are the module's. Failures other
// than the module's leave error information naming the class and module.
HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** out);
// Creates an object of a registered in-process class and asks it for iid:
// E_NOINTERFACE when the class lacks it; the failures of CoGetClassObject.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** out);

// Typed forms: T::kIid.
template <class T>
HRESULT CreateInstance(const CLSID& clsid, ComPtr<T>& out) {
    return CoCreateInstance(clsid, nullptr, T::kIid, out.PutVoid());
}
template <class T>
HRESULT CreateInstance(std::u16string_view progId, ComPtr<T>& out) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, clsid);
    if (FAILED(hr)) {
        out.Reset();
        return hr;
    }
    return CreateInstance(clsid, out);
}

// Loads a module (cached; never unloaded). Null and the loader's message in
// error when it fails.
void* LoadServerModule(const std::string& path, std::string* error = nullptr);

}  // namespace plx
