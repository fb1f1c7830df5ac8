// A small in-process server for the class registry tests.
#include "Server.h"
#include "TestServerInterfaces.h"

namespace {

class TestThing final : public plx::ComObject<ITestThing> {
public:
    HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) override {
        if (!sum) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Fail(const char16_t* why) override {
        // The exception must not leave the module: ComBoundary catches it, returns E_INVALIDARG
        // and records the description with this source and interface id. A null why becomes an
        // empty description.
        return plx::ComBoundary(kTestThingProgId, ITestThing::kIid, [&]() -> HRESULT {
            throw plx::ComError(E_INVALIDARG, why ? why : u"");
        });
    }
};

// Being const at namespace scope it is local to this module, so its address cannot resolve to
// another library.
const int kModuleMarker = 0;  // an address inside this module

// Built on the first call and then kept, so the entry points all work on the same module object
// and its class list.
plx::ServerModule& Module() {
    static plx::ServerModule module(
        &kModuleMarker, {{plx::ClassRegistration{CLSID_TestThing,
                                                 kTestThingProgId,
                                                 kTestThingViProgId,
                                                 u"Test Thing Class",
                                                 u"Both",
                                                 {},
                                                 true},
                          [] { return plx::ComPtr<IUnknown>(plx::MakeComObject<TestThing>()); }}});
    return module;
}

}  // namespace

PLX_SERVER_ENTRY_POINTS(Module())
