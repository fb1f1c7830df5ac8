// The process-wide running object table: a running object made findable by
// its class id. The table holds a reference to each registered object until
// it is revoked. One table per process (it lives in libplxcom.so); all
// functions are thread-safe.
#pragma once

#include <cstdint>

#include "Unknown.h"

namespace plx {

// Registers object under clsid; cookie (never 0, never reused) revokes it.
// E_INVALIDARG for a null object.
HRESULT RegisterActiveObject(IUnknown* object, const CLSID& clsid, std::uint32_t& cookie);
// Drops the table's reference; E_INVALIDARG for an unknown cookie.
HRESULT RevokeActiveObject(std::uint32_t cookie);
// The earliest registered object of clsid still in the table, with an added
// reference; MK_E_UNAVAILABLE when there is none.
HRESULT GetActiveObject(const CLSID& clsid, IUnknown** out);

inline HRESULT GetActiveObject(const CLSID& clsid, ComPtr<IUnknown>& out) {
    return GetActiveObject(clsid, out.ReleaseAndGetAddressOf());
}

}  // namespace plx
