// The HRESULT a call raises (as ComError), S_OK when it raises nothing.
#pragma once

#include <functional>

#include "Unknown.h"

inline HRESULT HrOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const plx::ComError& e) {
        return e.Hr();
    }
    return S_OK;
}
