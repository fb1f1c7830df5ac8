// The phone driver of the tests of the driver interface and the mobile agent:
// it records what it is asked, answers reads with scripted transport arrays
// and fails where the script says. Used in process and from a server module
// created by ProgID (ScriptedMobileServer.cpp, which also serves NotAMobile).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ClassRegistry.h"
#include "VMobileInterface.h"
#include "WideText.h"

namespace plxtest {

constexpr CLSID CLSID_ScriptedMobile = plx::MakeGuid("3c1e9a44-52d7-4b0e-9f36-8a2b71c4d601");
constexpr CLSID CLSID_NotAMobile = plx::MakeGuid("6a0f3d52-9b8e-4c61-a4b7-2f1d0c9e5a12");
inline constexpr char16_t kScriptedMobileProgId[] = u"PlxTest.ScriptedMobile";
inline constexpr char16_t kNotAMobileProgId[] = u"PlxTest.NotAMobile";

// Another interface, so that a class can exist without IMobile.
struct INotAMobile : IUnknown {
    static constexpr IID kIid = plx::MakeGuid("6a0f3d52-9b8e-4c61-a4b7-2f1d0c9e5a13");
    virtual HRESULT Nothing() = 0;
};

class NotAMobile final : public plx::ComObject<INotAMobile> {
public:
    HRESULT Nothing() override { return S_OK; }
};

class ScriptedMobile final : public plx::ComObject<plx::IMobile> {
public:
    // --- script (set before use) ---
    // SendSMS fails at this call (0-based) with failure.
    int failSendAt = -1;
    std::u16string failure = u"The radio refused the message";
    HRESULT failureHr = E_FAIL;
    // Called inside SendSMS on the worker thread, before it answers.
    std::function<void(const std::u16string& to, const std::u16string& text)> onSend;
    // What the reads answer; ReadSMSByTime answers readByTime(folder, start,
    // out) instead when it is set (called outside the lock, on the caller's
    // thread), and fails when that does.
    plx::Variant readResult;
    std::function<HRESULT(std::int32_t folder, double startTime, plx::Variant& out)> readByTime;
    // Called (outside the lock) at the start of each SyncSMS; a test can hold
    // the load there.
    std::function<void()> onSync;
    std::u16string folderList;
    // SetEvents answers this (a failure leaves the sink as it was).
    HRESULT setEventsResult = S_OK;
    // When set, Connect fails with this message.
    std::u16string connectFailure;
    // When set, every SetEvents call appends "name:attach" or "name:detach",
    // so that one log shows the order across several drivers.
    std::string name = "driver";
    std::vector<std::string>* log = nullptr;

    // --- what happened ---
    struct State {
        std::vector<std::string> calls;     // "Connect", "SetParam a=1", "SendSMS 101|hi|-1|0", ...
        std::vector<plx::Variant> written;  // WriteContacts
        std::vector<plx::Variant> deleted;  // DeleteContactRecords
        std::vector<plx::Variant> synced;   // SyncSMS input
        double startTime = -1;
        int folder = -1;
        int hasItems = -99;
        int sends = 0;
    };
    State Snapshot() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_state;
    }
    plx::ComPtr<plx::IMobileEvents> Sink() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sink;
    }

    HRESULT GetVersion(std::u16string* v) override { return Text(v, u"scripted 1"); }
    HRESULT SetEvents(plx::IMobileEvents* events) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_state.calls.push_back(events ? "SetEvents sink" : "SetEvents none");
        if (log) log->push_back(name + (events ? ":attach" : ":detach"));
        if (FAILED(setEventsResult))
            return plx::ReportError(setEventsResult, u"SetEvents refused", kScriptedMobileProgId,
                                    plx::IMobile::kIid);
        m_sink = events;
        return S_OK;
    }
    HRESULT GetMobileIden(std::u16string* v) override { return Text(v, u""); }
    HRESULT GetDeviceID(std::u16string* v) override { return Text(v, u""); }
    HRESULT GetDeviceInfo(std::u16string* v) override { return Text(v, u""); }
    HRESULT Connect() override {
        Record("Connect");
        return plx::ComBoundary(kScriptedMobileProgId, plx::IMobile::kIid, [&] {
            if (!connectFailure.empty()) throw plx::ComError(E_FAIL, connectFailure);
        });
    }
    HRESULT GetParam(const std::u16string&, std::u16string* v) override { return Text(v, u""); }
    HRESULT SetParam(const std::u16string& name, const std::u16string& value) override {
        Record("SetParam " + plx::WideToUtf8(name) + "=" + plx::WideToUtf8(value));
        if (plx::EqualsNoCase(name, u"FakeOpenFails"))
            m_openFails = plx::EqualsNoCase(value, u"True");
        return S_OK;
    }
    void Open() override {
        Record("Open");
        if (m_openFails) throw plx::ComError(E_FAIL, u"The link did not start");
    }
    void Close() override { Record("Close"); }
    HRESULT SendSMS(const std::u16string& to, const std::u16string& text,
                    plx::VARIANT_BOOL statusReport, plx::VARIANT_BOOL saveCopy) override {
        int index;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_state.calls.push_back("SendSMS " + plx::WideToUtf8(to) + "|" + plx::WideToUtf8(text) +
                                    "|" + std::to_string(statusReport) + "|" +
                                    std::to_string(saveCopy));
            index = m_state.sends++;
        }
        if (onSend) onSend(to, text);
        if (index == failSendAt)
            return plx::ReportError(failureHr, failure, kScriptedMobileProgId, plx::IMobile::kIid);
        return S_OK;
    }
    HRESULT ReadUnreadSMS(std::int32_t folder, plx::Variant* r) override {
        Record("ReadUnreadSMS " + std::to_string(folder));
        return Result(r);
    }
    HRESULT ReadSMSByTime(std::int32_t folder, double startTime, plx::Variant* r) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_state.calls.push_back("ReadSMSByTime " + std::to_string(folder));
            m_state.folder = folder;
            m_state.startTime = startTime;
        }
        if (readByTime) {
            if (!r) return E_POINTER;
            return readByTime(folder, startTime, *r);
        }
        return Result(r);
    }
    HRESULT ReadFolderSMS(std::int32_t folder, plx::Variant* r) override {
        Record("ReadFolderSMS " + std::to_string(folder));
        return Result(r);
    }
    HRESULT UpdateSMS(const plx::Variant&) override {
        Record("UpdateSMS");
        return S_OK;
    }
    HRESULT Reserved1(std::int32_t) override { return S_OK; }
    HRESULT Reserved2(plx::Variant* r) override { return Empty(r); }
    HRESULT ReadContacts(const std::u16string& kind, plx::Variant* r) override {
        Record("ReadContacts " + plx::WideToUtf8(kind));
        return Result(r);
    }
    HRESULT DeleteContacts(const std::u16string& kind) override {
        Record("DeleteContacts " + plx::WideToUtf8(kind));
        return S_OK;
    }
    HRESULT WriteContacts(const plx::Variant& contacts) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_state.calls.push_back("WriteContacts");
        m_state.written.push_back(contacts);
        return S_OK;
    }
    HRESULT DeleteContactRecords(const plx::Variant& contact) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_state.calls.push_back("DeleteContactRecords");
        m_state.deleted.push_back(contact);
        return S_OK;
    }
    HRESULT SyncSMS(std::int32_t folder, const plx::Variant& sms, plx::VARIANT_BOOL hasItems,
                    plx::Variant* r) override {
        if (onSync) onSync();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_state.calls.push_back("SyncSMS " + std::to_string(folder));
            m_state.folder = folder;
            m_state.hasItems = hasItems;
            m_state.synced.push_back(sms);
        }
        return Result(r);
    }
    HRESULT Reserved3(std::int32_t, std::int32_t, plx::Variant* r) override { return Empty(r); }
    HRESULT GetFolderList(std::u16string* v) override {
        Record("GetFolderList");
        return Text(v, folderList.c_str());
    }
    HRESULT DeleteFolderSMS(std::int32_t folder) override {
        Record("DeleteFolderSMS " + std::to_string(folder));
        return S_OK;
    }

private:
    void Record(std::string call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_state.calls.push_back(std::move(call));
    }
    HRESULT Result(plx::Variant* out) {
        if (!out) return E_POINTER;
        *out = readResult;
        return S_OK;
    }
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

    mutable std::mutex m_lock;
    State m_state;  // guarded by m_lock
    plx::ComPtr<plx::IMobileEvents> m_sink;
    bool m_openFails = false;
};

#ifdef PLX_SCRIPTED_MOBILE_SERVER
// Registers the scripted driver's server module (for creation by ProgID)
// in the current registry.
inline HRESULT RegisterScriptedMobile() {
    plx::ClassRegistration reg;
    reg.clsid = CLSID_ScriptedMobile;
    reg.progId = kScriptedMobileProgId;
    reg.description = u"test class";
    reg.threadingModel = u"Both";
    reg.modulePath = PLX_SCRIPTED_MOBILE_SERVER;
    return plx::RegisterClassEntry(reg);
}
#endif

}  // namespace plxtest
