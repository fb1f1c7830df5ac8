// The in-process server module of the driver binding tests: one class with
// IMobile, one without.
#include "FakeMobile.h"
#include "Server.h"

namespace {

const int kModuleMarker = 0;  // an address inside this module

// The table is built at the first call and the same object is returned from then on, so it does
// not depend on the order in which statics of other files are set up.
plx::ServerModule& Module() {
    using plxtest::FakeMobile;
    using plxtest::NotAMobile;
    // Each entry pairs a registration with the function that makes the object. The fields are
    // given by position, so their order must follow ClassRegistration. Both functions return
    // IUnknown, which lets a class without IMobile share the table.
    static plx::ServerModule module(
        &kModuleMarker, {{plx::ClassRegistration{plxtest::CLSID_FakeMobile,
                                                 plxtest::kFakeMobileProgId,
                                                 {},
                                                 u"Fake Mobile Class",
                                                 u"Both",
                                                 {},
                                                 false},
                          [] { return plx::ComPtr<IUnknown>(plx::MakeComObject<FakeMobile>()); }},
                         {plx::ClassRegistration{plxtest::CLSID_NotAMobile,
                                                 plxtest::kNotAMobileProgId,
                                                 {},
                                                 u"Not A Mobile Class",
                                                 u"Both",
                                                 {},
                                                 false},
                          [] { return plx::ComPtr<IUnknown>(plx::MakeComObject<NotAMobile>()); }}});
    return module;
}

}  // namespace

// Stands outside the unnamed namespace, as entry points need external linkage.
PLX_SERVER_ENTRY_POINTS(Module())
