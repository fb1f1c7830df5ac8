// The interface and class ids of the test server module (TestServer.cpp),
// shared by the module and the tests that load it.
#pragma once

#include "Unknown.h"

struct ITestThing : IUnknown {
    static constexpr IID kIid = plx::MakeGuid("5d0f7c1e-2a3b-4c5d-8e9f-0a1b2c3d4e5f");
    virtual HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) = 0;
    // Fails with E_INVALIDARG and error information whose description is why.
    virtual HRESULT Fail(const char16_t* why) = 0;
};

// An interface the test class does not implement.
struct ITestMissing : IUnknown {
    static constexpr IID kIid = plx::MakeGuid("5d0f7c1e-2a3b-4c5d-8e9f-0a1b2c3d4e60");
};

inline constexpr CLSID CLSID_TestThing = plx::MakeGuid("7a1c2e3f-4b5d-4e6f-9a0b-1c2d3e4f5a6b");
inline constexpr char16_t kTestThingProgId[] = u"PlxTest.Thing.1";
inline constexpr char16_t kTestThingViProgId[] = u"PlxTest.Thing";
