/*
 * Turns a driver ProgID into an IMobile and swaps it in as the event source, throwing failures as
 * ComError; it keeps no state or lock, so callers guard the attached pointer.
 */
#include "VMobileInterface.h"

#include "ClassRegistry.h"

namespace plx {

int PhoneFamily(std::u16string_view driverProgId) {
    if (driverProgId.find(u"FeaturePhone") != std::u16string_view::npos)
        return kPhoneFamilyFeaturePhone;
    // Case must match: "X.SymbianPhone" gives 2, "X.symbianphone" falls through to 0.
    if (driverProgId.find(u"SymbianPhone") != std::u16string_view::npos) return kPhoneFamilySymbian;
    return kPhoneFamilyWindowsMobile;
}

ComPtr<IMobile> CreateMobileDriver(std::u16string_view progId, ComPtr<IUnknown>* object) {
    CLSID clsid;
    CheckHr(CLSIDFromProgID(progId, clsid));
    ComPtr<IUnknown> created;
    CheckHr(CoCreateInstance(clsid, nullptr, IID_IUnknown, created.PutVoid()));
    if (object) *object = created;
    ComPtr<IMobile> mobile;
    if (FAILED(created.As(mobile)) || !mobile)
        throw ComError(E_NOINTERFACE, std::u16string(progId) + u": IMobile interfact not found !");
    return mobile;
}

void AttachMobileDriver(ComPtr<IMobile>& attached, ComPtr<IMobile> mobile, IMobileEvents* sink) {
    // Detaching comes first because the assignment below may drop the last reference to the old
    // driver, leaving nothing to detach through.
    if (attached) CheckHr(attached->SetEvents(nullptr));
    attached = std::move(mobile);
    if (attached) CheckHr(attached->SetEvents(sink));
}

}  // namespace plx
