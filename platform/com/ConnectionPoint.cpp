/*
 * Keeps the sinks advised to an object's events and hands them out one by one for firing. Sinks
 * sit in a map keyed by cookie, so walking the map gives connection order. Code of a sink, such as
 * its QueryInterface or final release, is kept outside the lock because it may call back into the
 * point.
 */
#include "ConnectionPoint.h"

namespace plx {

HRESULT ConnectionPoint::GetConnectionInterface(IID* out) {
    if (!out) return E_POINTER;
    *out = m_sinkIid;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IUnknown> typed;
    // The pointer kept is the one returned for m_sinkIid, because Fire casts it straight to that
    // interface.
    if (FAILED(sink->QueryInterface(m_sinkIid, typed.PutVoid())) || !typed)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> guard(m_lock);
    // After cookie 0xFFFFFFFF the counter wraps to 0 and stays there, so further sinks are refused
    // rather than given a used cookie.
    if (m_nextCookie == 0) return CONNECT_E_ADVISELIMIT;
    *cookie = m_nextCookie++;
    m_sinks.emplace(*cookie, std::move(typed));
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(std::uint32_t cookie) {
    ComPtr<IUnknown> released;  // released after the lock: the sink may call back
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_sinks.find(cookie);
        if (it == m_sinks.end()) return CONNECT_E_NOCONNECTION;
        released = std::move(it->second);
        m_sinks.erase(it);
    }
    return S_OK;
}

std::size_t ConnectionPoint::SinkCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sinks.size();
}

bool ConnectionPoint::Next(std::uint32_t& after, ComPtr<IUnknown>& sink) const {
    ComPtr<IUnknown> previous = std::move(sink);  // let go of it outside the lock
    std::lock_guard<std::mutex> guard(m_lock);
    // Searching by cookie instead of keeping an iterator lets sinks come and go between calls:
    // with 1, 2 and 4 left and after = 2, the next is 4.
    auto it = m_sinks.upper_bound(after);
    if (it == m_sinks.end()) {
        sink.Reset();
        return false;
    }
    after = it->first;
    sink = it->second;
    return true;
}

ComPtr<ConnectionPoint> ConnectionPoints::Add(const IID& sinkIid) {
    // Search and insertion share one lock, so an interface never gets two points.
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& p : m_points) {
        IID iid;
        p->GetConnectionInterface(&iid);
        if (iid == sinkIid) return p;
    }
    m_points.push_back(MakeComObject<ConnectionPoint>(sinkIid));
    return m_points.back();
}

ComPtr<ConnectionPoint> ConnectionPoints::Find(const IID& sinkIid) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& p : m_points) {
        IID iid;
        p->GetConnectionInterface(&iid);
        if (iid == sinkIid) return p;
    }
    return nullptr;
}

HRESULT ConnectionPoints::FindConnectionPoint(const IID& iid, IConnectionPoint** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<ConnectionPoint> p = Find(iid);
    // Detach passes the reference to the caller, who must release it.
    if (!p) return CONNECT_E_NOCONNECTION;
    *out = ComPtr<IConnectionPoint>(p).Detach();
    return S_OK;
}

}  // namespace plx
