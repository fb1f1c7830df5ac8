// What an in-process server module needs to serve its classes: a table of
// classes with their registration facts and a creator each, and the four
// exported entry points built on it.
//
//   namespace { const int kMarker = 0; }
//   plx::ServerModule& Module() {
//       static plx::ServerModule m(&kMarker, {{reg, [] { return ComPtr<IUnknown>(...); }}});
//       return m;
//   }
//   PLX_SERVER_ENTRY_POINTS(Module())
//
// The module path written at registration is that of the module holding the
// address given at construction: pass a file-local object of the module (a
// function's address may resolve elsewhere). Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "ClassRegistry.h"

namespace plx {

class ServerModule {
public:
    struct Class {
        ClassRegistration registration;  // modulePath is filled in by the module
        // A new object (reference count 1), or null when it cannot be made.
        std::function<ComPtr<IUnknown>()> create;
    };

    ServerModule(const void* addressInModule, std::vector<Class> classes);

    // Registers every class (stops at the first failure and returns it).
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;
    // A class factory for a served class, else CLASS_E_CLASSNOTAVAILABLE.
    HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** out);
    // S_OK when no lock or object counted by Lock is alive, else S_FALSE.
    HRESULT CanUnloadNow() const;

    // Counts what keeps the module busy (factory locks; objects may hold a
    // ModuleLock to be counted too).
    void Lock() { ++m_locks; }
    void Unlock() { --m_locks; }

    const std::string& ModulePath() const { return m_modulePath; }

private:
    std::string m_modulePath;      // set at construction
    std::vector<Class> m_classes;  // set at construction
    std::atomic<long> m_locks{0};
};

// Holds the module busy while it lives; a member of objects that should keep
// DllCanUnloadNow from answering S_OK.
class ModuleLock {
public:
    explicit ModuleLock(ServerModule& m) : m_module(m) { m_module.Lock(); }
    ModuleLock(const ModuleLock& o) : ModuleLock(o.m_module) {}
    ModuleLock& operator=(const ModuleLock&) = delete;
    ~ModuleLock() { m_module.Unlock(); }

private:
    ServerModule& m_module;
};

}  // namespace plx

#define PLX_SERVER_ENTRY_POINTS(MODULE_EXPR)                                            \
    extern "C" PLX_EXPORT HRESULT DllRegisterServer() {                                 \
        return (MODULE_EXPR).RegisterServer();                                          \
    }                                                                                   \
    extern "C" PLX_EXPORT HRESULT DllUnregisterServer() {                               \
        return (MODULE_EXPR).UnregisterServer();                                        \
    }                                                                                   \
    extern "C" PLX_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, \
                                                    void** out) {                       \
        return (MODULE_EXPR).GetClassObject(clsid, iid, out);                           \
    }                                                                                   \
    extern "C" PLX_EXPORT HRESULT DllCanUnloadNow() {                                   \
        return (MODULE_EXPR).CanUnloadNow();                                            \
    }
