/*
 * Turns phone calls such as sending, listing and deleting SMS into calls of one link object,
 * m_agent, and the link's list texts into transport arrays. Boundary makes HRESULTs of the
 * exceptions thrown inside it. Listings go through ParsedSMS, which spreads long texts over the
 * m_readers threads, or through an SMS collection where items must be changed first. A send
 * involves two threads: SendPart arms m_send and waits, while the link's event handlers, set in
 * the constructor, fill it in and wake the waiter.
 */
#include "WindowsMobile.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "CodePage.h"
#include "SMSListText.h"
#include "SafeFormat.h"
#include "Server.h"
#include "WideText.h"

namespace plx {

namespace {

const int kModuleMarker = 0;  // an address inside this module

ServerModule& DriverModule();

// Called first inside Boundary, so a null out pointer ends as E_POINTER, and a call that fails
// later leaves the caller an empty value, not a stale one.
template <class T>
HRESULT Clear(T* out) {
    if (!out) throw ComError(E_POINTER, HResultText(E_POINTER));
    *out = T();
    return S_OK;
}

// The link's read and delete calls take a 16-bit folder; WriteSMSToDevice takes 32 bits and gets
// the number as it is.
std::int16_t FolderArg(std::int32_t folder) {
    return static_cast<std::int16_t>(folder);
}

// A listing of this many SMS or more is read into its transport array in
// parts at once, a part for every kPartRecords SMS up to kMaxParts, as many
// as the machine has cores for (two at least): a receive waits for every
// listing's array before it asks for the next.
constexpr std::size_t kPartRecords = 128;
// The reader threads plus the calling thread: six.
constexpr std::size_t kMaxParts = TWindowsMobile::kListingReaders + 1;

// 255 SMS stay in one part and 300 make two. 800 make six on eight cores (800 / 128 = 6) but four
// on four cores. A core count reported as 0 (unknown) is taken as two.
std::size_t PartsFor(std::size_t records) {
    if (records < 2 * kPartRecords) return 1;
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    return std::min({records / kPartRecords, kMaxParts, cores});
}

// The array gets its full size first, so the parts can fill separate rows of it without a lock.
// With 800 records in six parts, part 0 reads records 0 to 132 into rows 668 to 800, and part 5
// reads 666 to 799 into rows 1 to 134.
Variant ParsedSMS(std::u16string_view text, std::int32_t folder, PartRunner& readers) {
    const std::vector<std::u16string_view> lines = SplitListLines(text);
    const std::size_t records = SMSRecordCount(lines);
    TSMSCollection names;
    VariantArray array = TransportArrayFor(names, static_cast<std::int32_t>(records));
    // Records [first, end) as the rows from 1 + records - end on: the later
    // records come first, as ParseSMSList appends them.
    const std::size_t count = PartsFor(records);
    std::vector<std::function<void()>> parts;
    for (std::size_t k = 0; k < count; ++k) {
        // first and end are worked out at capture, since k moves on. The rest is shared by
        // reference, so every part must have ended before the array is moved out below.
        parts.emplace_back([&, first = records * k / count, end = records * (k + 1) / count] {
            TSMSCollection sms;
            ParseSMSRecords(lines, first, end, folder, sms);
            CollectionRowsToTransport(sms, array, static_cast<std::int32_t>(1 + records - end));
        });
    }
    readers.Run(parts);
    return Variant(std::move(array));
}

}  // namespace

TWindowsMobile::TWindowsMobile() {
    DriverModule().Lock();
    // Set before any call to m_agent, for the handlers may not change once the link is in use.
    m_agent.OnSocketConnect = [this] { Raise([](IMobileEvents* e) { e->Connected(); }); };
    m_agent.OnSocketDisconnect = [this] {
        // Before Raise, so that a waiting send is woken without first waiting for the events lock
        // or for the sink's own handler.
        SendLost();
        Raise([](IMobileEvents* e) { e->Disconnected(); });
    };
    m_agent.OnSMSSent = [this](std::int32_t result) { SendAnswered(result); };
    m_agent.OnSendDone = [this](std::int32_t id, std::int32_t result) { SendDone(id, result); };
    m_agent.OnSMS = [this] { Raise([](IMobileEvents* e) { e->NewSMS(); }); };
    m_agent.OnDeviceConnect = [this] {
        try {
            m_agent.StartDeviceAgent(kDeviceAgentProgram);
        } catch (const std::exception&) {
            // The next Connect tries again; an event has no caller to tell.
        }
    };
}

// An exception leaving a destructor would end the process, so a failing Stop is dropped here and
// Unlock still balances the constructor's Lock.
TWindowsMobile::~TWindowsMobile() {
    try {
        m_agent.Stop();
    } catch (const std::exception&) {
        // Nothing to stop when the link cannot be made.
    }
    DriverModule().Unlock();
}

// The lock stays held during f, which makes SetEvents on another thread wait until a running
// handler has returned. Being recursive, it lets a handler call SetEvents itself without blocking
// on its own thread.
template <class F>
void TWindowsMobile::Raise(F&& f) {
    std::lock_guard<std::recursive_mutex> hold(m_eventsLock);
    if (m_events) f(m_events.Get());
}

std::u16string TWindowsMobile::Param(std::u16string_view name) const {
    std::lock_guard<std::mutex> hold(m_paramsLock);
    for (const auto& [n, v] : m_params)
        if (EqualsNoCase(AnsiToWide(n), name)) return AnsiToWide(v);
    return {};
}

HRESULT TWindowsMobile::GetVersion(std::u16string* version) {
    return Boundary([&] {
        Clear(version);
        *version = kIMobileVersion;
    });
}

HRESULT TWindowsMobile::SetEvents(IMobileEvents* events) {
    return Boundary([&] {
        std::lock_guard<std::recursive_mutex> hold(m_eventsLock);
        m_events = events;
    });
}

HRESULT TWindowsMobile::GetMobileIden(std::u16string* iden) {
    return Boundary([&] {
        Clear(iden);
        *iden = Param(kParamMobileIden);
    });
}

HRESULT TWindowsMobile::GetDeviceID(std::u16string* id) {
    return Boundary([&] {
        Clear(id);
        *id = m_agent.GetDeviceID();
    });
}

HRESULT TWindowsMobile::GetDeviceInfo(std::u16string* info) {
    return Boundary([&] {
        Clear(info);
        *info = m_agent.GetDeviceInfo();
    });
}

// S_OK does not mean that the phone is connected: the call does not wait for the socket, and the
// sink hears of the connection through Connected.
HRESULT TWindowsMobile::Connect() {
    return Boundary([&] {
        if (!m_agent.SocketConnected()) m_agent.StartDeviceAgent(kDeviceAgentProgram);
    });
}

HRESULT TWindowsMobile::GetParam(const std::u16string& name, std::u16string* value) {
    return Boundary([&] {
        Clear(value);
        *value = Param(name);
    });
}

// An empty value removes the parameter, and Param answers an absent one with an empty text. A name
// that differs only in case replaces the value and keeps the first spelling.
HRESULT TWindowsMobile::SetParam(const std::u16string& name, const std::u16string& value) {
    return Boundary([&] {
        std::lock_guard<std::mutex> hold(m_paramsLock);
        auto it = m_params.begin();
        while (it != m_params.end() && !EqualsNoCase(AnsiToWide(it->first), name)) ++it;
        if (value.empty()) {
            if (it != m_params.end()) m_params.erase(it);
        } else if (it != m_params.end()) {
            it->second = WideToAnsi(value);
        } else {
            m_params.emplace_back(WideToAnsi(name), WideToAnsi(value));
        }
    });
}

void TWindowsMobile::Open() {
    m_agent.Start(kLinkPort);
}

void TWindowsMobile::Close() {
    m_agent.Stop();
}

HRESULT TWindowsMobile::SendSMS(const std::u16string& recipients, const std::u16string& text,
                                VARIANT_BOOL statusReport, VARIANT_BOOL saveCopy) {
    return Boundary([&] {
        // A failing part ends the send; the parts before it stay sent.
        for (const std::u16string& part : SplitRecipients(recipients))
            SendPart(part, text, statusReport != 0, saveCopy != 0);
    });
}

// Once the id is known only that request's end counts: with id 7, an entry for 6 gives no answer
// yet. A result of 0 is an answer, which is why "none yet" is nullopt.
std::optional<std::int32_t> TWindowsMobile::SendWait::Result() const {
    if (!id) return unnamed;
    const auto it = done.find(*id);
    if (it == done.end()) return std::nullopt;
    return it->second;
}

void TWindowsMobile::SendPart(const std::u16string& recipients, const std::u16string& text,
                              bool statusReport, bool saveCopy) {
    std::unique_lock<std::mutex> lock(m_sendLock);
    m_send = SendWait{};
    m_send.armed = true;
    // The link's handlers take this lock on their own threads and may run before SendSMS returns,
    // so it must not be held across the link call.
    lock.unlock();
    // Disarms on every way out, a throwing link call included. It takes m_sendLock itself, so the
    // lock must be free whenever this scope is left.
    struct Disarm {
        TWindowsMobile& self;
        ~Disarm() {
            std::lock_guard<std::mutex> hold(self.m_sendLock);
            self.m_send = SendWait{};
        }
    } disarm{*this};
    // Armed first: the answer may come before the link call returns.
    const std::optional<std::int32_t> id =
        m_agent.SendSMS(recipients, text, statusReport, saveCopy);
    // The limit holds for each part: at 20 seconds, two parts may wait 40 in all. With 0 the state
    // is looked at once, without waiting.
    const std::int16_t timeout = m_agent.Timeout();
    const std::chrono::seconds limit =
        timeout < 0 ? kSendConfirmLimit : std::chrono::seconds(timeout);
    lock.lock();
    if (id) m_send.id = id;
    std::optional<std::int32_t> result;
    // The predicate is tested before the first sleep, so an answer noted during the link call is
    // not missed. It copies the result out, as disarming wipes m_send.
    const bool answered = m_sendDone.wait_for(lock, limit, [&] {
        result = m_send.Result();
        return result.has_value() || m_send.lost;
    });
    lock.unlock();
    if (!answered)
        throw ComError(kE_SEND_UNCONFIRMED, u"The phone did not confirm that it sent the SMS");
    if (!result) throw ComError(kE_SEND_UNCONFIRMED, u"The phone went away before it sent the SMS");
    // A negative result is a failing HRESULT; -2147467259 is shown as 0x80004005.
    if (*result < 0)
        throw ComError(*result, FormatW(u"The phone could not send the SMS (0x%08X)",
                                        static_cast<std::uint32_t>(*result)));
}

void TWindowsMobile::SendDone(std::int32_t requestId, std::int32_t result) {
    std::lock_guard<std::mutex> hold(m_sendLock);
    // Ends of other requests (one given up on, another client's) are noted
    // too, but only the armed send's own id answers it.
    if (!m_send.armed) return;
    m_send.done.emplace(requestId, result);
    m_sendDone.notify_all();
}

// The first result is kept until the send is disarmed. If the link gave an id, Result passes this
// one over.
void TWindowsMobile::SendAnswered(std::int32_t result) {
    std::lock_guard<std::mutex> hold(m_sendLock);
    if (!m_send.armed || m_send.unnamed) return;
    m_send.unnamed = result;
    m_sendDone.notify_all();
}

// The loss stays noted even if the phone reconnects during the wait; only disarming clears it.
void TWindowsMobile::SendLost() {
    std::lock_guard<std::mutex> hold(m_sendLock);
    // An answer already there still counts: it is looked at first.
    if (!m_send.armed) return;
    m_send.lost = true;
    m_sendDone.notify_all();
}

HRESULT TWindowsMobile::ReadUnreadSMS(std::int32_t folder, Variant* sms) {
    return Boundary([&] {
        Clear(sms);
        const std::u16string text = m_agent.ReadUnReadSMS(FolderArg(folder));
        if (!text.empty()) *sms = ParsedSMS(text, folder, m_readers);
    });
}

void TWindowsMobile::MarkUnreadAsRead(TSMSCollection& sms) {
    for (int i = sms.Count() - 1; i >= 0; --i) {
        TSMSItem* item = sms.SMS(i);
        if (item->Flag != 0) continue;
        // The phone is told first: if this throws, the item still counts as unread, as it may on
        // the phone.
        m_agent.SetReadFlag(item->ID, true);
        item->Flag = 1;
    }
}

HRESULT TWindowsMobile::ReadSMSByTime(std::int32_t folder, double startTime, Variant* sms) {
    return Boundary([&] {
        Clear(sms);
        if (folder != 0) {
            const std::u16string text =
                m_agent.ReadSMSByTime(FolderArg(folder), startTime, kMaxFolderSMSByTime);
            if (!text.empty()) *sms = ParsedSMS(text, folder, m_readers);
            return;
        }
        // Unlike the other folders, the inbox has no check for an empty text here, so the result
        // is an array and not EMPTY.
        const std::u16string text = m_agent.ReadSMSByTime(0, startTime, kMaxInboxSMSByTime);
        const std::u16string markRead = Param(kParamSetReadAfterDownload);
        // Only the first letter counts: "True" and "t" switch marking on, "1" and "yes" do not.
        if (markRead.empty() || (markRead[0] != u'T' && markRead[0] != u't')) {
            *sms = ParsedSMS(text, 0, m_readers);
            return;
        }
        TSMSCollection inbox;
        ParseSMSList(text, 0, inbox);
        // Must come before the unread listing below, or the SMS just listed would come back in it
        // as unread and be in the result twice.
        MarkUnreadAsRead(inbox);
        // What arrived while the first list was read. A list cut at its
        // maximum leaves the newer SMS to the next listing by time: an
        // unread one taken from beyond it now would carry the receive's
        // watermark past the read ones between, which would never come.
        const int listed = inbox.Count();
        double newest = 0;
        for (int i = 0; i < listed; ++i) newest = std::max(newest, inbox.SMS(i)->DateTime);
        ParseSMSList(m_agent.ReadUnReadSMS(0), 0, inbox);
        if (listed >= kMaxInboxSMSByTime)
            for (int i = inbox.Count() - 1; i >= listed; --i)
                if (inbox.SMS(i)->DateTime > newest) inbox.Delete(i);
        // After the removal above, so that an SMS left for the next listing stays unread on the
        // phone. Items marked earlier have Flag 1 and are skipped.
        MarkUnreadAsRead(inbox);
        *sms = CollectionToTransport(inbox);
    });
}

Variant TWindowsMobile::FolderSMS(std::int32_t folder) {
    const std::u16string text = m_agent.ReadFolderSMS(FolderArg(folder), kMaxFolderSMS);
    return text.empty() ? Variant() : ParsedSMS(text, folder, m_readers);
}

HRESULT TWindowsMobile::ReadFolderSMS(std::int32_t folder, Variant* sms) {
    return Boundary([&] {
        Clear(sms);
        *sms = FolderSMS(folder);
    });
}

// Flag 2 deletes the SMS on the phone and 3 writes it there; other flags are passed over. The
// first failure ends the call, and changes already made stay.
HRESULT TWindowsMobile::UpdateSMS(const Variant& data) {
    return Boundary([&] {
        TSMSCollection sms;
        TransportToCollection(data, sms);
        for (int i = sms.Count() - 1; i >= 0; --i) {
            const TSMSItem& item = *sms.SMS(i);
            if (item.Flag == 2) {
                m_agent.DeleteSMS(FolderArg(item.FolderId), item.ID);
            } else if (item.Flag == 3) {
                m_agent.WriteSMSToDevice(SMSRecordText(item), item.FolderId);
            }
        }
    });
}

HRESULT TWindowsMobile::Reserved1(std::int32_t) {
    return S_OK;
}

HRESULT TWindowsMobile::Reserved2(Variant* result) {
    return Boundary([&] { Clear(result); });
}

HRESULT TWindowsMobile::ReadContacts(const std::u16string&, Variant* contacts) {
    // This phone keeps no contacts for the desktop.
    return Boundary([&] { Clear(contacts); });
}

HRESULT TWindowsMobile::DeleteContacts(const std::u16string&) {
    return S_OK;
}

HRESULT TWindowsMobile::WriteContacts(const Variant&) {
    return S_OK;
}

HRESULT TWindowsMobile::DeleteContactRecords(const Variant&) {
    return S_OK;
}

// Only Flag 2 is acted on. With hasItems the caller's remaining items come back: flags 1, 2, 0
// return two. Without it the folder is read anew, so an SMS whose deletion failed can appear
// again.
HRESULT TWindowsMobile::SyncSMS(std::int32_t folder, const Variant& data, VARIANT_BOOL hasItems,
                                Variant* result) {
    return Boundary([&] {
        Clear(result);
        TSMSCollection sms;
        TransportToCollection(data, sms);
        for (int i = sms.Count() - 1; i >= 0; --i) {
            const TSMSItem& item = *sms.SMS(i);
            if (item.Flag != 2) continue;
            try {
                m_agent.DeleteSMS(FolderArg(item.FolderId), item.ID);
            } catch (const ComError&) {
                // The item leaves the result all the same.
            }
            // Last use of the item, since the reference is dead afterwards. Counting down keeps
            // the indexes still to come valid.
            sms.Delete(i);
        }
        *result = hasItems != 0 ? CollectionToTransport(sms) : FolderSMS(folder);
    });
}

HRESULT TWindowsMobile::Reserved3(std::int32_t, std::int32_t, Variant* result) {
    return Boundary([&] { Clear(result); });
}

HRESULT TWindowsMobile::GetFolderList(std::u16string* list) {
    return Boundary([&] {
        Clear(list);
        *list = m_agent.GetFolderList();
    });
}

HRESULT TWindowsMobile::DeleteFolderSMS(std::int32_t folder) {
    return Boundary([&] { m_agent.DeleteFolderSMS(FolderArg(folder)); });
}

// ---------------------------------------------------------------------------
// The in-process server

namespace {

// Built on the first call, which C++ makes thread-safe for a local static. The factory must not
// run during that construction, for the driver's constructor calls back into this function.
ServerModule& DriverModule() {
    static ServerModule module(
        &kModuleMarker, {{ClassRegistration{CLSID_WindowsMobile,
                                            kWindowsMobileProgId,
                                            {},
                                            kWindowsMobileClassName,
                                            u"Apartment",
                                            {},
                                            false},
                          [] { return ComPtr<IUnknown>(MakeComObject<TWindowsMobile>()); }}});
    return module;
}

}  // namespace

}  // namespace plx

// Has to stand in this file, as DriverModule lies in an unnamed namespace and cannot be named from
// another one.
PLX_SERVER_ENTRY_POINTS(plx::DriverModule())
