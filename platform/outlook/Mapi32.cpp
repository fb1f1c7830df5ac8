// The library the add-in loads by name for property access on items (the
// stand-in for the platform's MAPI library): its entry points work on any
// IMAPIProp, here the messages that items give through MAPIObject.
#include "ClassRegistry.h"
#include "OutlookMapi.h"

using namespace plx::outlook;

extern "C" PLX_EXPORT HRESULT HrGetOneProp(IMAPIProp* prop, ULONG tag, SPropValue** value) {
    if (!prop || !value) return E_INVALIDARG;
    *value = nullptr;
    ULONG count = 0;
    SPropValue* values = nullptr;
    HRESULT hr = prop->GetProps(&tag, 1, 0, &count, &values);
    if (FAILED(hr)) return hr;
    if (count != 1 || PROP_TYPE(values[0].ulPropTag) == PT_ERROR) {
        HRESULT err = count == 1 ? values[0].Value.err : MAPI_E_NOT_FOUND;
        FreePropBlock(values);
        return err;
    }
    *value = values;
    return S_OK;
}

extern "C" PLX_EXPORT HRESULT HrSetOneProp(IMAPIProp* prop, const SPropValue* value) {
    if (!prop || !value) return E_INVALIDARG;
    return prop->SetProps(1, value);
}

extern "C" PLX_EXPORT HRESULT MAPIAllocateBuffer(ULONG bytes, void** buffer) {
    if (!buffer) return E_INVALIDARG;
    SPropValue* v = nullptr;
    std::uint8_t* extra = nullptr;
    HRESULT hr = AllocatePropBlock(0, bytes, &v, &extra);
    *buffer = SUCCEEDED(hr) ? static_cast<void*>(v) : nullptr;
    return hr;
}

extern "C" PLX_EXPORT ULONG MAPIFreeBuffer(void* buffer) {
    FreePropBlock(buffer);
    return 0;
}
