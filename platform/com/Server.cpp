/*
 * Serves a module's COM classes from one table. The constructor stamps the module's path into each
 * entry, registration and unregistration walk the table, and GetClassObject finds a class id and
 * wraps that entry's creator in a new factory. CreateInstance then runs the creator and asks the
 * new object for the wanted interface. Factories and LockServer share the module's lock count,
 * which CanUnloadNow reads.
 */
#include "Server.h"

#include "FileVersion.h"
#include "WideText.h"

namespace plx {

namespace {

class ClassFactory final : public ComObject<IClassFactory> {
public:
    ClassFactory(ServerModule& module, std::function<ComPtr<IUnknown>()> create)
        : m_module(module), m_create(std::move(create)) {}

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        ComPtr<IUnknown> object;
        // No exception may cross an interface method, so each handler yields an HRESULT. ComError
        // and bad_alloc derive from std::exception and must be caught before it.
        try {
            object = m_create();
        } catch (const ComError& e) {
            return ReportComError(e);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception& e) {
            return ReportError(E_FAIL, Utf8ToWide(e.what()));
        }
        if (!object) return E_OUTOFMEMORY;
        // The creator's reference goes when object does; a class without iid
        // so leaves nothing behind.
        return object->QueryInterface(iid, out);
    }

    HRESULT LockServer(bool lock) override {
        if (lock)
            m_module.Lock();
        else
            m_module.Unlock();
        return S_OK;
    }

private:
    // Must stay declared before m_lock, whose initializer uses it.
    ServerModule& m_module;
    std::function<ComPtr<IUnknown>()> m_create;
    ModuleLock m_lock{m_module};  // a live factory keeps the module busy
};

}  // namespace

ServerModule::ServerModule(const void* addressInModule, std::vector<Class> classes)
    : m_modulePath(ModulePathOf(addressInModule)), m_classes(std::move(classes)) {
    for (Class& c : m_classes) c.registration.modulePath = m_modulePath;
}

HRESULT ServerModule::RegisterServer() const {
    if (m_modulePath.empty()) return SELFREG_E_CLASS;
    for (const Class& c : m_classes) {
        HRESULT hr = RegisterClassEntry(c.registration);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT ServerModule::UnregisterServer() const {
    HRESULT result = S_OK;
    for (const Class& c : m_classes) {
        HRESULT hr = UnregisterClassEntry(c.registration);
        // Goes on after a failure so that the remaining classes are still tried; the last failure
        // is returned.
        if (FAILED(hr)) result = hr;
    }
    return result;
}

HRESULT ServerModule::GetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (const Class& c : m_classes) {
        if (c.registration.clsid == clsid) {
            // The local reference ends on return: the one added by QueryInterface keeps the
            // factory alive, and with an unsupported iid the factory is deleted.
            ComPtr<ClassFactory> factory = MakeComObject<ClassFactory>(*this, c.create);
            return factory->QueryInterface(iid, out);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerModule::CanUnloadNow() const {
    return m_locks.load() == 0 ? S_OK : S_FALSE;
}

}  // namespace plx
