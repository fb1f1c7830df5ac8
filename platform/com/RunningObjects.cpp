#include "RunningObjects.h"

#include <map>
#include <mutex>

namespace plx {

namespace {

struct Entry {
    CLSID clsid;
    ComPtr<IUnknown> object;
};

struct Table {
    std::mutex lock;
    std::uint32_t nextCookie = 1;            // guarded by lock
    std::map<std::uint32_t, Entry> entries;  // guarded by lock; by cookie = registration order
};

Table& TheTable() {
    // Never destroyed: objects in it may belong to modules already gone at exit.
    static Table* table = new Table;
    return *table;
}

}  // namespace

HRESULT RegisterActiveObject(IUnknown* object, const CLSID& clsid, std::uint32_t& cookie) {
    cookie = 0;
    if (!object) return E_INVALIDARG;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.nextCookie == 0) return E_OUTOFMEMORY;  // every cookie used once
    cookie = t.nextCookie++;
    t.entries.emplace(cookie, Entry{clsid, ComPtr<IUnknown>(object)});
    return S_OK;
}

HRESULT RevokeActiveObject(std::uint32_t cookie) {
    ComPtr<IUnknown> released;  // released outside the lock: its destructor may call back
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.entries.find(cookie);
        if (it == t.entries.end()) return E_INVALIDARG;
        released = std::move(it->second.object);
        t.entries.erase(it);
    }
    return S_OK;
}

HRESULT GetActiveObject(const CLSID& clsid, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& [cookie, entry] : t.entries) {
        if (entry.clsid == clsid) {
            *out = ComPtr<IUnknown>(entry.object).Detach();
            return S_OK;
        }
    }
    return MK_E_UNAVAILABLE;
}

}  // namespace plx
