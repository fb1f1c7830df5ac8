// The server module of the driver tests: the scripted driver, created by
// ProgID as the add-in creates its driver, and a class without IMobile.
#include "ScriptedMobile.h"
#include "Server.h"

namespace {

const int kModuleMarker = 0;  // an address inside this module

plx::ServerModule& Module() {
    static plx::ServerModule module(
        &kModuleMarker,
        {{plx::ClassRegistration{plxtest::CLSID_ScriptedMobile,
                                 plxtest::kScriptedMobileProgId,
                                 {},
                                 u"Scripted Mobile Class",
                                 u"Both",
                                 {},
                                 false},
          [] { return plx::ComPtr<IUnknown>(plx::MakeComObject<plxtest::ScriptedMobile>()); }},
         {plx::ClassRegistration{plxtest::CLSID_NotAMobile,
                                 plxtest::kNotAMobileProgId,
                                 {},
                                 u"Not A Mobile Class",
                                 u"Both",
                                 {},
                                 false},
          [] { return plx::ComPtr<IUnknown>(plx::MakeComObject<plxtest::NotAMobile>()); }}});
    return module;
}

}  // namespace

PLX_SERVER_ENTRY_POINTS(Module())
