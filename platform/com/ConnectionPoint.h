// Connection points: how an object offers its events. A client finds the
// point for an event interface through IConnectionPointContainer, advises its
// sink (which must answer that interface) and gets a cookie; the object fires
// an event by calling every advised sink in connection order.
//
// Event interfaces are C++ interfaces with one method per event; their
// dispatch ids are constants kept by their users. Return values of sinks are
// ignored. All members are thread-safe; events may be fired on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "Unknown.h"

struct IConnectionPoint : IUnknown {
    static constexpr IID kIid = plx::MakeGuid("b196b286-bab4-101a-b69c-00aa00341d07");
    virtual HRESULT GetConnectionInterface(IID* out) = 0;
    // sink must answer the point's interface (else CONNECT_E_CANNOTCONNECT);
    // the point holds a reference to it until Unadvise.
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie not (or no longer) advised.
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr IID kIid = plx::MakeGuid("b196b284-bab4-101a-b69c-00aa00341d07");
    // CONNECT_E_NOCONNECTION when the object has no point for iid.
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) = 0;
};

namespace plx {

// The point for one event interface. Cookies start at 1 and are never reused
// by one point, so connection order is cookie order.
class ConnectionPoint final : public ComObject<IConnectionPoint> {
public:
    explicit ConnectionPoint(const IID& sinkIid) : m_sinkIid(sinkIid) {}

    HRESULT GetConnectionInterface(IID* out) override;
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;

    std::size_t SinkCount() const;

    // Calls call(T*) for each advised sink in connection order. A sink
    // unadvised while firing (even by an earlier sink) is not called; one
    // advised while firing is. No lock is held during a call, so a sink may
    // advise and unadvise. T::kIid must be the point's interface (else
    // nothing is called).
    template <class T, class F>
    void Fire(F&& call) const {
        if (!(T::kIid == m_sinkIid)) return;
        std::uint32_t after = 0;
        ComPtr<IUnknown> sink;
        while (Next(after, sink)) call(static_cast<T*>(sink.Get()));
    }

    // The advised sinks now, in connection order.
    template <class T>
    std::vector<ComPtr<T>> Sinks() const {
        std::vector<ComPtr<T>> r;
        Fire<T>([&](T* s) { r.emplace_back(s); });
        return r;
    }

private:
    // The first sink with a cookie above after; advances after.
    bool Next(std::uint32_t& after, ComPtr<IUnknown>& sink) const;

    const IID m_sinkIid;  // set at construction
    mutable std::mutex m_lock;
    std::uint32_t m_nextCookie = 1;                     // guarded by m_lock
    std::map<std::uint32_t, ComPtr<IUnknown>> m_sinks;  // guarded by m_lock; the QI'd sink pointers
};

// The points of one object, for its FindConnectionPoint. Points are added at
// construction of the owner and kept for its life.
class ConnectionPoints {
public:
    // Adds (or returns the existing) point for sinkIid.
    ComPtr<ConnectionPoint> Add(const IID& sinkIid);
    ComPtr<ConnectionPoint> Find(const IID& sinkIid) const;
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) const;

private:
    mutable std::mutex m_lock;
    std::vector<ComPtr<ConnectionPoint>> m_points;  // guarded by m_lock
};

}  // namespace plx
