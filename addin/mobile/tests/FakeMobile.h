// A driver that does nothing but record what it is asked, for the tests of
// the driver binding; also served by the test server module.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "VMobileInterface.h"

namespace plxtest {

// The two CLSIDs and the IID below differ just in their last byte, 11, 12 and 13. They must stay
// distinct, as a class and an interface are told apart by these values alone.
constexpr CLSID CLSID_FakeMobile = plx::MakeGuid("6a0f3d52-9b8e-4c61-a4b7-2f1d0c9e5a11");
constexpr CLSID CLSID_NotAMobile = plx::MakeGuid("6a0f3d52-9b8e-4c61-a4b7-2f1d0c9e5a12");
inline constexpr char16_t kFakeMobileProgId[] = u"PlxTest.FakeMobile";
inline constexpr char16_t kNotAMobileProgId[] = u"PlxTest.NotAMobile";

// Another interface, so that a class can exist without IMobile.
struct INotAMobile : IUnknown {
    static constexpr IID kIid = plx::MakeGuid("6a0f3d52-9b8e-4c61-a4b7-2f1d0c9e5a13");
    virtual HRESULT Nothing() = 0;
};

// Can be registered and created like a driver, but a query for IMobile fails because INotAMobile
// is the interface it is built on.
class NotAMobile final : public plx::ComObject<INotAMobile> {
public:
    HRESULT Nothing() override { return S_OK; }
};

// Its script and its records are plain public members without a lock, so set them before use and
// keep calls and reads on one thread at a time.
class FakeMobile final : public plx::ComObject<plx::IMobile> {
public:
    // Every SetEvents call, as "name:attach" or "name:detach".
    std::string name = "driver";
    // Borrowed, not owned: the list must outlive the calls that write to it. Null turns the
    // logging off.
    std::vector<std::string>* log = nullptr;
    // A failure code here makes SetEvents refuse attach and detach alike.
    HRESULT setEventsResult = S_OK;
    // Holds a reference to the sink until SetEvents replaces it or the driver goes away.
    plx::ComPtr<plx::IMobileEvents> sink;
    // When set, Connect fails with this message.
    std::u16string connectFailure;

    HRESULT GetVersion(std::u16string* v) override { return Text(v, u"fake 1"); }
    HRESULT SetEvents(plx::IMobileEvents* events) override {
        // Logged before the result is looked at, so refused calls show up too. With name "first",
        // setEventsResult E_FAIL and null events, "first:detach" is added, E_FAIL is returned and
        // sink stays as it was.
        if (log) log->push_back(name + (events ? ":attach" : ":detach"));
        if (FAILED(setEventsResult))
            return plx::ReportError(setEventsResult, u"SetEvents refused", u"PlxTest.FakeMobile",
                                    plx::IMobile::kIid);
        sink = events;
        return S_OK;
    }
    HRESULT GetMobileIden(std::u16string* v) override { return Text(v, u""); }
    HRESULT GetDeviceID(std::u16string* v) override { return Text(v, u""); }
    HRESULT GetDeviceInfo(std::u16string* v) override { return Text(v, u""); }
    HRESULT Connect() override {
        // The exception must not leave an HRESULT method, so ComBoundary turns it into a failure
        // code. With connectFailure empty nothing is thrown.
        return plx::ComBoundary(u"PlxTest.FakeMobile", plx::IMobile::kIid, [&] {
            if (!connectFailure.empty()) throw plx::ComError(E_FAIL, connectFailure);
        });
    }
    HRESULT GetParam(const std::u16string&, std::u16string* v) override { return Text(v, u""); }
    HRESULT SetParam(const std::u16string&, const std::u16string&) override { return S_OK; }
    void Open() override {}
    void Close() override {}
    HRESULT SendSMS(const std::u16string&, const std::u16string&, plx::VARIANT_BOOL,
                    plx::VARIANT_BOOL) override {
        return S_OK;
    }
    // The reads succeed with an empty Variant, not with an array of no rows, so a caller has to
    // cope with a value that holds no array.
    HRESULT ReadUnreadSMS(std::int32_t, plx::Variant* r) override { return Empty(r); }
    HRESULT ReadSMSByTime(std::int32_t, double, plx::Variant* r) override { return Empty(r); }
    HRESULT ReadFolderSMS(std::int32_t, plx::Variant* r) override { return Empty(r); }
    HRESULT UpdateSMS(const plx::Variant&) override { return S_OK; }
    HRESULT Reserved1(std::int32_t) override { return S_OK; }
    HRESULT Reserved2(plx::Variant* r) override { return Empty(r); }
    HRESULT ReadContacts(const std::u16string&, plx::Variant* r) override { return Empty(r); }
    HRESULT DeleteContacts(const std::u16string&) override { return S_OK; }
    HRESULT WriteContacts(const plx::Variant&) override { return S_OK; }
    HRESULT DeleteContactRecords(const plx::Variant&) override { return S_OK; }
    HRESULT SyncSMS(std::int32_t, const plx::Variant&, plx::VARIANT_BOOL,
                    plx::Variant* r) override {
        return Empty(r);
    }
    HRESULT Reserved3(std::int32_t, std::int32_t, plx::Variant* r) override { return Empty(r); }
    HRESULT GetFolderList(std::u16string* v) override { return Text(v, u""); }
    HRESULT DeleteFolderSMS(std::int32_t) override { return S_OK; }

private:
    // Overwrites what out held with a copy of v, which must be a zero-terminated text. A null out
    // gives E_POINTER.
    static HRESULT Text(std::u16string* out, const char16_t* v) {
        if (!out) return E_POINTER;
        *out = v;
        return S_OK;
    }
    static HRESULT Empty(plx::Variant* out) {
        if (!out) return E_POINTER;
        *out = plx::Variant();
        return S_OK;
    }
};

}  // namespace plxtest
