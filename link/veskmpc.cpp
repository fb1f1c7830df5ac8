// The veskmpc module: an in-process server of one class, SMSAgent, with the
// four exported entry points. Registration writes the class keys and the
// type library's keys (HKCR\TypeLib and HKCR\Interface), the type library
// being this module itself.
#include "FileVersion.h"
#include "Registry.h"
#include "SMSAgent.h"
#include "Server.h"
#include "WideText.h"

PLX_EMBED_FILE_VERSION(2, 5, 0, 121, u"Vesk Palmlink desktop link")

namespace {

const int kModuleMarker = 0;  // an address inside this module

constexpr char16_t kTypeLibVersion[] = u"1.0";
// The automation marshaller every dual and dispatch interface names.
constexpr char16_t kOleAutomationProxy[] = u"{00020424-0000-0000-C000-000000000046}";

plx::ServerModule& Module();

// The one module object behind all four exported functions, built on the first call. C++ makes the
// initialisation of a local static thread-safe, so concurrent first calls still build it once.
plx::ServerModule& Module() {
    static plx::ServerModule module(
        &kModuleMarker, {{plx::ClassRegistration{CLSID_SMSAgent,
                                                 kSMSAgentProgId,
                                                 kSMSAgentViProgId,
                                                 kSMSAgentDescription,
                                                 u"Apartment",
                                                 {},
                                                 true},
                          [] {
                              // The object keeps the module busy while it lives.
                              auto agent = plx::MakeComObject<plx::link::SMSAgent>();
                              // Module() is called here when an object is created, not while the
                              // static above is being built; entering it again during that
                              // initialisation would be undefined behaviour.
                              agent->HoldModule(std::make_shared<plx::ModuleLock>(Module()));
                              return plx::ComPtr<IUnknown>(static_cast<ISMSAgent*>(agent.Get()));
                          }}});
    return module;
}

std::u16string Braced(const GUID& g) {
    return plx::GuidToRegistryStringW(g);
}

// The part before the last '/', so "/opt/link/module.so" gives "/opt/link". A path without a slash
// gives an empty string.
std::u16string Folder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return plx::Utf8ToWide(slash == std::string::npos ? std::string() : path.substr(0, slash));
}

struct InterfaceEntry {
    IID iid;
    const char16_t* name;
};
// Registration and unregistration both loop over this table, so an interface added here is written
// and removed alike.
constexpr InterfaceEntry kInterfaces[] = {{IID_ISMSAgent, u"ISMSAgent"},
                                          {DIID__ISMSAgentEvents, u"_ISMSAgentEvents"}};

// Writes the keys in a chain of && that stops at the first failed write. Keys written before the
// failure stay in the registry.
HRESULT RegisterTypeLib(const std::string& modulePath) {
    auto& r = plx::Registry::Desktop();
    const std::u16string lib = u"TypeLib\\" + Braced(LIBID_VESKMOBILELib) + u"\\" + kTypeLibVersion;
    const std::u16string path = plx::Utf8ToWide(modulePath);
    // In this layout "0" is the language-neutral locale and "win32" the platform, whose default
    // value is the path of the file holding the type library. FLAGS "0" sets no restrictions.
    bool ok = r.SetString(plx::Hive::HKCR, lib, u"", kSMSAgentTypeLibName) &&
              r.SetString(plx::Hive::HKCR, lib + u"\\0\\win32", u"", path) &&
              r.SetString(plx::Hive::HKCR, lib + u"\\FLAGS", u"", u"0") &&
              r.SetString(plx::Hive::HKCR, lib + u"\\HELPDIR", u"", Folder(modulePath));
    for (const auto& i : kInterfaces) {
        const std::u16string key = u"Interface\\" + Braced(i.iid);
        // Once ok is false the remaining rounds of the loop write nothing.
        ok = ok && r.SetString(plx::Hive::HKCR, key, u"", i.name) &&
             r.SetString(plx::Hive::HKCR, key + u"\\ProxyStubClsid32", u"", kOleAutomationProxy) &&
             r.SetString(plx::Hive::HKCR, key + u"\\TypeLib", u"", Braced(LIBID_VESKMOBILELib)) &&
             r.SetString(plx::Hive::HKCR, key + u"\\TypeLib", u"Version", kTypeLibVersion);
    }
    // This value lies under the class's own CLSID key, so UnregisterTypeLib, which deletes only
    // under TypeLib and Interface, does not touch it.
    ok = ok && r.SetString(plx::Hive::HKCR, u"CLSID\\" + Braced(CLSID_SMSAgent) + u"\\TypeLib", u"",
                           Braced(LIBID_VESKMOBILELib));
    return ok ? S_OK : SELFREG_E_CLASS;
}

// The results of the deletions are not looked at, so a key that is already gone does not keep the
// others from being removed. The TypeLib key is named without the version, one level above what
// RegisterTypeLib writes to.
void UnregisterTypeLib() {
    auto& r = plx::Registry::Desktop();
    r.DeleteKey(plx::Hive::HKCR, u"TypeLib\\" + Braced(LIBID_VESKMOBILELib));
    for (const auto& i : kInterfaces) r.DeleteKey(plx::Hive::HKCR, u"Interface\\" + Braced(i.iid));
}

}  // namespace

// The class keys come first, and the type library's keys are written only if that succeeded. The
// caller gets the result of the step that failed.
extern "C" PLX_EXPORT HRESULT DllRegisterServer() {
    HRESULT hr = Module().RegisterServer();
    if (SUCCEEDED(hr)) hr = RegisterTypeLib(Module().ModulePath());
    return hr;
}

// The result speaks for the class keys only, since removing the type library's keys reports
// nothing.
extern "C" PLX_EXPORT HRESULT DllUnregisterServer() {
    UnregisterTypeLib();
    return Module().UnregisterServer();
}

extern "C" PLX_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    return Module().GetClassObject(clsid, iid, out);
}

// Every SMSAgent made by the factory above holds a ModuleLock, so the answer depends on whether
// such objects are still alive.
extern "C" PLX_EXPORT HRESULT DllCanUnloadNow() {
    return Module().CanUnloadNow();
}
