// The module libPLX.so: the add-in class's factory and the entry points
// regsvr and the mail client call.
#include "AddIn.h"
#include "FileVersion.h"
#include "PLXForms.h"
#include "sms_add_in_IMPL.h"

PLX_EMBED_FILE_VERSION(2, 5, 0, 121, u"Vesk Palmlink for Outlook")

namespace {

const int kMarker = 0;

plx::outlook::TaxpFactory& Factory() {
    static plx::outlook::TaxpFactory f(&kMarker, plx::SMSAddInRegistration(), [] {
        plx::InstallPLXForms();
        return plx::MakeComObject<plx::TSMS>();
    });
    return f;
}

}  // namespace

PLX_ADDIN_ENTRY_POINTS(Factory())
