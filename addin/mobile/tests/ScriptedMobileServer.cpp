// The server module of the start sequence tests: the scripted driver, created
// by ProgID as the add-in creates its driver.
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
          [] { return plx::ComPtr<IUnknown>(plx::MakeComObject<plxtest::ScriptedMobile>()); }}});
    return module;
}

}  // namespace

PLX_SERVER_ENTRY_POINTS(Module())
