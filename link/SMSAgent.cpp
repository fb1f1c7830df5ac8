/*
 * Turns calls on the link object into requests to the agent on the phone and hands back its
 * answers; the device calls near the end go to m_rapiServices instead. Start sets up a TCP and an
 * infrared channel, whose events arrive at OnChannelEvent. Request registers m_pending, sends the
 * frame and sleeps on m_replied until HandleData or HandleConnection sets an outcome. m_callLock
 * admits one request call at a time, m_channelLock guards the channel pointers and m_stateLock the
 * request state; they nest in that order. Events are fired with the last two released, so that
 * sinks can query the object.
 */
#include "SMSAgent.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LinkPayloads.h"
#include "LinkTexts.h"
#include "Registry.h"
#include "TcpSocket.h"
#include "WideText.h"

namespace plx::link {

using namespace plx::devlink;

namespace {

constexpr char16_t kCeServicesKey[] = u"Software\\Microsoft\\Windows CE Services";

// The HRESULT is E_FAIL whatever the number; the number only selects the error text.
[[noreturn]] void Fail(int number) {
    throw plx::ComError(E_FAIL, SMSAgentErrorText(number), kSMSAgentProgId);
}

// Nothing may escape a noexcept function without ending the process, so code that throws belongs
// inside body. A body returns either nothing or its own HRESULT.
template <class F>
HRESULT Boundary(F&& body) noexcept {
    return plx::ComBoundary(kSMSAgentProgId, GUID_NULL, std::forward<F>(body));
}

// Set while a channel worker runs the receive handler (and so the sinks).
thread_local bool t_inChannelHandler = false;

// Throws, so it is called inside a Boundary body, and before the first write through the pointer.
template <class T>
void Require(T* out) {
    if (!out) throw plx::ComError(E_POINTER, plx::HResultText(E_POINTER), kSMSAgentProgId);
}

}  // namespace

// The environment wins over the registry, and the registry over the default. An empty variable or
// a blank registry value counts as not set. The registry text is trimmed, the variable is used
// exactly as it stands.
ListenSetting ListenAddress() {
    using Source = ListenSetting::Source;
    if (const char* env = std::getenv(kSMSAgentListenEnv); env && *env)
        return {env, Source::kEnvironment};
    auto value = plx::Registry::Desktop().GetString(plx::Hive::HKCU, kSMSAgentSettingsKey,
                                                    kSMSAgentListenValue);
    if (value && !plx::Trim(*value).empty())
        return {plx::WideToUtf8(plx::Trim(*value)), Source::kRegistry};
    return {DefaultListenAddress(::geteuid()), Source::kDefault};
}

std::string DefaultListenAddress(unsigned uid) {
    return "127." + std::to_string(1 + (uid >> 16) % 127) + "." + std::to_string((uid >> 8) & 255) +
           "." + std::to_string(uid & 255);
}

std::u16string ListenFailureText(const ListenSetting& setting, std::uint16_t port, int error) {
    // The address is examined before the error code, because Start reports a non-numeric address
    // as EINVAL, whose system text would not name the cause.
    std::string reason;
    if (!plx::net::IsNumericAddress(setting.address))
        reason = "not a numeric address";
    else if (error == EADDRINUSE)
        reason = "address in use";
    else if (error == EADDRNOTAVAIL)
        reason = "not an address of this machine";
    else if (error == EACCES)
        reason = "permission denied";
    else
        reason = error != 0 ? std::strerror(error) : "unknown error";
    std::string text =
        "cannot listen on " + setting.address + ":" + std::to_string(port) + ": " + reason;
    const std::string registry = "the desktop registry value HKCU\\" +
                                 plx::WideToUtf8(kSMSAgentSettingsKey) + " " +
                                 plx::WideToUtf8(kSMSAgentListenValue);
    // Each source gets its own hint, so the user learns which setting is in force and which one
    // would change it.
    switch (setting.source) {
        case ListenSetting::Source::kEnvironment:
            text += " (the address is set by " + std::string(kSMSAgentListenEnv) + ", which " +
                    registry + " would otherwise set)";
            break;
        case ListenSetting::Source::kRegistry:
            text += " (the address is set by " + registry + "; " + kSMSAgentListenEnv +
                    " overrides it)";
            break;
        case ListenSetting::Source::kDefault:
            text += " (the user's own default address; set " + std::string(kSMSAgentListenEnv) +
                    " or " + registry + " to choose another)";
            break;
    }
    return plx::Utf8ToWide(text);
}

namespace {

// The link's own notes (refused peers) go to standard error, as a library's
// warnings do; nothing of the traffic is written.
void LinkLog(const std::string& text) {
    std::fprintf(stderr, "veskmpc: %s\n", text.c_str());
}

}  // namespace

// Without a DeviceType the result is empty, even if DeviceOemInfo exists. With "A" and "B" stored
// it is "A B".
std::u16string DesktopDeviceType() {
    auto& registry = plx::Registry::Desktop();
    auto type = registry.GetString(plx::Hive::HKCU, kCeServicesKey, u"DeviceType");
    if (!type) return {};
    std::u16string text = *type;
    if (auto oem = registry.GetString(plx::Hive::HKCU, kCeServicesKey, u"DeviceOemInfo"))
        text += u" " + *oem;
    return text;
}

// The caller has to keep the returned lock in a variable until its work is done; a discarded
// result unlocks at once.
std::unique_lock<std::mutex> SMSAgent::EnterCall() {
    // The worker that runs the handler is the one that would read the reply
    // (and Stop would wait for it to end): refuse instead of hanging.
    if (t_inChannelHandler)
        throw plx::ComError(E_UNEXPECTED, u"Not allowed in a link event handler", kSMSAgentProgId);
    return std::unique_lock<std::mutex>(m_callLock);
}

// m_points has to be constructed before the two event members, which are obtained from it. The
// lambda asks the watcher at the time of each RAPI operation, not now.
SMSAgent::SMSAgent()
    : m_events(m_points.Add(DIID__ISMSAgentEvents)),
      m_sendEvents(m_points.Add(DIID__ISMSAgentSendEvents)),
      m_rapiServices(m_rapi, [this] { return m_watcher.DevicePresent(); }) {}

SMSAgent::~SMSAgent() {
    // Released while started: the channel threads and the watcher hold a
    // pointer to this object, so they end before anything of it goes.
    StopChannels();
    m_watcher.Stop();
}

// ---------------------------------------------------------------------------
// Start, Stop and the properties

HRESULT SMSAgent::Start(std::int32_t nPort) {
    // Checks address and port, puts both channels in place, starts TCP, then infrared, and last
    // the watcher. Only the checks and a TCP failure make the call fail.
    return Boundary([&] {
        auto call = EnterCall();
        {
            std::lock_guard<std::mutex> lock(m_channelLock);
            // Already started: succeeds without changing anything, even if nPort names another
            // port.
            if (m_tcp) return;
        }
        const ListenSetting listen = ListenAddress();
        // Records the reason for GetStartFailure before throwing. It takes m_stateLock itself, so
        // it must not be called with that lock held.
        auto fail = [&](int error) {
            {
                std::lock_guard<std::mutex> lock(m_stateLock);
                m_startFailure =
                    ListenFailureText(listen, static_cast<std::uint16_t>(nPort), error);
            }
            Fail(kErrCommInitFailed);
        };
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_startFailure.clear();
            // An earlier Stop left this set, and Request refuses to send while it is.
            m_stopping = false;
        }
        // POSIX sockets need no library start-up (nor shut-down in Stop).
        if (nPort < 0 || nPort > 0xFFFF) {
            // The range is tested before the cast to 16 bits below, which would turn 70000 into
            // port 4464; fail makes the same cast, so the text is written here.
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_startFailure = u"cannot listen on port " + plx::Utf8ToWide(std::to_string(nPort)) +
                             u": not a port number";
            Fail(kErrCommInitFailed);
        }
        if (!plx::net::IsNumericAddress(listen.address)) fail(EINVAL);
        const auto port = static_cast<std::uint16_t>(nPort);
        // With a device watcher, TCP waits for a docked phone: undocking ends
        // the cradle's network.
        const bool watch = m_rapi.Loaded() && m_rapi.Fn().CeGetDeviceId;
        // Set before the TCP channel starts, because AcceptPeer reads it for the very first peer.
        m_dockGate = watch;
        LinkChannelOptions options;
        options.listenAddress = listen.address;
        options.acceptPeer = [this](int fd) { return AcceptPeer(fd); };
        auto tcp = std::make_unique<LinkChannel>(LinkEnd::kDesktop, LinkTransport::kTcp,
                                                 LinkMode::kListen, port, options);
        auto irda = std::make_unique<LinkChannel>(LinkEnd::kDesktop, LinkTransport::kInfrared,
                                                  LinkMode::kConnect, port, options);
        tcp->SetOwner(this);
        irda->SetOwner(this);
        {
            // Both are in place before either worker runs, so a handler
            // always finds its sibling.
            std::lock_guard<std::mutex> lock(m_channelLock);
            m_tcp = std::move(tcp);
            m_irda = std::move(irda);
        }
        // m_channelLock is free again here, since HandleConnection takes it on a worker thread.
        // The pointers cannot change meanwhile: Start and Stop replace them only under m_callLock.
        if (m_tcp->Start(&SMSAgent::OnChannelEvent) != kStartOk) {
            // Read before StopChannels, which destroys the channel that holds the error.
            const int error = m_tcp->StartError();
            // Nothing is left running, so a later Start tries again.
            StopChannels();
            m_dockGate = false;
            fail(error);
        }
        m_irda->Start(&SMSAgent::OnChannelEvent);  // infrared is optional
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            // Recorded only once listening works; StartDeviceAgent passes it on to the phone as
            // the partner host.
            m_listenAddress = listen.address;
        }
        // Started last, so DeviceChanged finds the channels in place.
        if (watch && !m_watcher.Running())
            m_watcher.Start([this] { return m_rapi.Fn().CeGetDeviceId(); },
                            [this](bool present) { DeviceChanged(present); });
        // Waits have no limit after a successful Start, so a time-out has to be set after Start,
        // not before.
        m_timeoutMs = -1;
    });
}

bool SMSAgent::AcceptPeer(int fd) {
    // exchange returns the old value, so only the first refusal writes a note; DeviceChanged
    // re-arms it when a phone docks.
    if (m_dockGate && !m_watcher.DevicePresent()) {
        // The agent retries every few seconds; one note per undocked spell.
        if (!m_noteUndocked.exchange(true))
            LinkLog("refusing TCP connections while no phone is docked");
        return false;
    }
    // An owner that cannot be determined is refused just like another user's process: only this
    // effective user's own processes on this machine get through.
    const auto uid = plx::net::LoopbackPeerUid(fd);
    if (!uid || *uid != ::geteuid()) {
        LinkLog(uid ? "refused a TCP connection from a process of user " + std::to_string(*uid)
                    : std::string("refused a TCP connection whose owner cannot be told"));
        return false;
    }
    return true;
}

// Docking only re-arms the note and tells the sinks; the connection itself is left to the agent,
// which retries by itself. Undocking drops the TCP connection before the sinks hear of it.
void SMSAgent::DeviceChanged(bool present) {
    if (present) {
        m_noteUndocked = false;
        Fire([](_ISMSAgentEvents* sink) { sink->OnDeviceConnect(); });
        return;
    }
    {
        // The phone left the cradle: its TCP connection goes with it.
        std::lock_guard<std::mutex> lock(m_channelLock);
        // The lock keeps StopChannels from taking the channel away during the call. It is released
        // before the event is fired, as a sink may ask for SocketConnected, which takes it too.
        if (m_tcp) m_tcp->DropConnection();
    }
    Fire([](_ISMSAgentEvents* sink) { sink->OnDeviceDisconnect(); });
}

HRESULT SMSAgent::GetStartFailure(std::u16string* pbstrReason) {
    if (!pbstrReason) return E_POINTER;
    // The text is that of the last Start that got past the already-started check; such a Start
    // empties it first, so success leaves it empty.
    std::lock_guard<std::mutex> lock(m_stateLock);
    *pbstrReason = m_startFailure;
    return S_OK;
}

HRESULT SMSAgent::GetDeviceWatched(std::int32_t* pbWatched) {
    if (!pbWatched) return E_POINTER;
    *pbWatched = m_watcher.Running() ? 1 : 0;
    return S_OK;
}

// Ends a pending request before asking for m_callLock. The other way round it would wait for a
// caller that, without a time-out, may sleep until the phone answers.
HRESULT SMSAgent::Stop() {
    return Boundary([&] {
        // Comes before m_stopping is set, so a Stop refused inside an event handler leaves the
        // link working.
        if (t_inChannelHandler) EnterCall();  // refuses
        {
            // Wake a caller waiting for the phone so that Stop never waits on it.
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_stopping = true;
            // An outcome that is already there is kept, so a reply that came in just before Stop
            // still reaches its caller.
            if (m_pending && !m_pending->outcome) m_pending->outcome = Outcome::kLost;
        }
        m_replied.notify_all();
        // Granted once the running call has left. A call that gets in between finds m_stopping set
        // and fails in Request.
        auto call = EnterCall();
        StopChannels();
        m_watcher.Stop();
    });
}

void SMSAgent::StopChannels() {
    // The pointers are moved out under the lock and the channels stopped without it: a worker in
    // HandleConnection needs m_channelLock, and joining it with the lock held would deadlock. With
    // nothing started both are null and nothing happens.
    std::unique_ptr<LinkChannel> tcp, irda;
    {
        std::lock_guard<std::mutex> lock(m_channelLock);
        tcp = std::move(m_tcp);
        irda = std::move(m_irda);
    }
    // The workers may still run their handler until they are joined here;
    // the channel objects live until then.
    if (tcp) tcp->Stop();
    if (irda) irda->Stop();
}

// One connected channel is enough, TCP or infrared.
HRESULT SMSAgent::get_SocketConnected(std::int32_t* pVal) {
    return Boundary([&] {
        Require(pVal);
        std::lock_guard<std::mutex> lock(m_channelLock);
        *pVal = (m_tcp && m_tcp->IsConnected()) || (m_irda && m_irda->IsConnected()) ? 1 : 0;
    });
}

// Tells whether the watcher sees a docked phone; whether its agent is connected is a separate
// matter, answered by SocketConnected.
HRESULT SMSAgent::get_SyncConnected(std::int32_t* pVal) {
    return Boundary([&] {
        Require(pVal);
        *pVal = m_watcher.DevicePresent() ? 1 : 0;
    });
}

HRESULT SMSAgent::get_Timeout(std::int16_t* pVal) {
    return Boundary([&] {
        Require(pVal);
        // -1 is kept apart from the division, which would turn it into 0 and so change "no limit"
        // into "no wait".
        const std::int32_t ms = m_timeoutMs;
        *pVal = static_cast<std::int16_t>(ms == -1 ? -1 : ms / 1000);
    });
}

HRESULT SMSAgent::put_Timeout(std::int16_t newVal) {
    // Seconds become milliseconds; the largest input, 32767, gives 32767000 and fits. 0 makes a
    // request give up at once unless the reply is already there. Other negative values act like
    // -1, since Request treats a negative time as no limit.
    return Boundary([&] { m_timeoutMs = newVal == -1 ? -1 : std::int32_t(newVal) * 1000; });
}

// ---------------------------------------------------------------------------
// The request helper

SMSAgent::Reply SMSAgent::Request(std::uint32_t code, const ByteBuffer& payload, Clears clears,
                                  bool wait) {
    // The caller holds m_callLock, so there is one m_pending at a time. Throws when the link is
    // stopping or no channel takes the frame. A time-out or a lost connection is not thrown but
    // returned as the outcome, for the caller to choose the error.
    LinkMessage message;
    message.code = code;
    message.payload = payload;
    LinkChannel* channel = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // Stop may have set this after the caller got m_callLock.
        if (m_stopping) Fail(kErrPhoneNotConnected);
        if (clears == Clears::kSmsList) {
            m_smsListText.clear();
            // The listings of a receive are alike: room for the last one's
            // text saves growing it item by item, copy upon copy.
            m_smsListText.reserve(m_lastListingChars);
        }
        if (clears == Clears::kFolderList) m_folderList.clear();
        // Positive ids: the agent's own notices are numbered negative.
        m_lastId = m_lastId == INT32_MAX ? 1 : m_lastId + 1;
        message.id = m_lastId;
        m_pending.reset();
        m_collectSms = false;
    }
    const ByteBuffer body = message.Write();
    {
        std::lock_guard<std::mutex> lock(m_channelLock);
        // TCP is preferred when both are connected. Choice and Send share one hold of
        // m_channelLock, so StopChannels cannot destroy the channel in between.
        if (m_tcp && m_tcp->IsConnected())
            channel = m_tcp.get();
        else if (m_irda && m_irda->IsConnected())
            channel = m_irda.get();
        if (channel) {
            // Registered before the frame goes, for the reply may beat us.
            std::lock_guard<std::mutex> state(m_stateLock);
            if (wait) {
                m_pending = Pending{message.id, code, channel, std::nullopt, 0};
                m_collectSms = code == LM_LIST_SMS;
            }
            // Starts as success; HandleData stores the first failed recipient here and removes the
            // entry at the last progress notice.
            if (code == LM_SEND_SMS) m_sends[message.id] = S_OK;
        }
        if (!channel || !channel->Send(body)) {
            // Undoes the registration above, so nothing that arrives later is matched to a request
            // that never went out.
            std::lock_guard<std::mutex> state(m_stateLock);
            m_pending.reset();
            m_collectSms = false;
            m_sends.erase(message.id);
            channel = nullptr;
        }
    }
    if (!channel) Fail(kErrPhoneNotConnected);
    // With no wait the outcome only says that the frame was handed over; the id is what counts, as
    // the later notices carry it.
    if (!wait) return Reply{Outcome::kReplied, 0, message.id};

    std::unique_lock<std::mutex> lock(m_stateLock);
    // m_pending can be dereferenced throughout the wait: only Request resets it, and m_callLock
    // keeps other requests out. Stop and the handlers merely set its outcome.
    const auto done = [this] { return m_pending->outcome.has_value(); };
    // Read once, so a time-out changed during the wait applies from the next request on.
    const std::int32_t timeoutMs = m_timeoutMs;
    if (timeoutMs < 0)
        m_replied.wait(lock, done);
    else
        m_replied.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    Reply reply;
    // An outcome that is still empty after the wait means that the time ran out.
    reply.outcome = m_pending->outcome.value_or(Outcome::kTimedOut);
    reply.result = m_pending->result;
    // A reply that comes later completes nothing.
    m_pending.reset();
    m_collectSms = false;
    return reply;
}

// The items arrive as separate messages that HandleData appends to m_smsListText while Request
// waits; the echo of the request marks their end. The caller holds m_callLock.
std::u16string SMSAgent::Listing(const ByteBuffer& payload) {
    const Reply reply = Request(LM_LIST_SMS, payload, Clears::kSmsList);
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Only the listing's own successful echo says the items are all there;
    // part of a list is never handed out as the whole.
    const bool whole = reply.outcome == Outcome::kReplied && SUCCEEDED(reply.result);
    std::u16string text;
    if (whole) text.swap(m_smsListText);
    // Remembers the size, up to a cap, as room for the next listing. A failed listing sets it to
    // 0.
    m_lastListingChars = std::min(text.size(), kMaxListingReserve);
    m_smsListText.clear();
    // Clearing alone would keep the memory of a listing that was not handed out. The errors are
    // thrown only after this tidying.
    m_smsListText.shrink_to_fit();
    if (reply.outcome == Outcome::kLost) Fail(kErrPhoneNotConnected);
    if (!whole) Fail(kErrReadSmsFailed);
    return text;
}

// For requests whose reply is just a result: a lost connection has its own error, while a time-out
// and a failed result both become the caller's error number.
void SMSAgent::Simple(std::uint32_t code, const ByteBuffer& payload, int error, Clears clears) {
    const Reply reply = Request(code, payload, clears);
    if (reply.outcome == Outcome::kLost) Fail(kErrPhoneNotConnected);
    if (reply.outcome == Outcome::kTimedOut || FAILED(reply.result)) Fail(error);
}

// Converts the id before a request is built, so a malformed one fails without anything being sent.
ByteBuffer SMSAgent::EntryIdArgument(const std::u16string& text) {
    ByteBuffer id;
    if (FAILED(EntryIdFromText(text, id)))
        throw plx::ComError(E_INVALIDARG, u"Invalid entry id", kSMSAgentProgId);
    return id;
}

// ---------------------------------------------------------------------------
// The receive handler

void SMSAgent::OnChannelEvent(LinkChannel* channel, int kind, const std::uint8_t* data,
                              std::uint32_t length) {
    auto* self = static_cast<SMSAgent*>(channel->Owner());
    if (!self) return;
    t_inChannelHandler = true;
    // The destructor clears the flag on each way out, exceptions included. A flag left set would
    // make this thread's later calls look as if they came from a handler.
    struct Leave {
        ~Leave() { t_inChannelHandler = false; }
    } leave;
    if (kind == kLinkData) {
        if (data) self->HandleData(data, length);
    } else {
        self->HandleConnection(channel, kind == kLinkConnected);
    }
}

// Call it without m_channelLock or m_stateLock: a sink may call back into members that take them,
// and neither lock can be taken twice by one thread.
template <class F>
void SMSAgent::Fire(F&& call) {
    m_events->Fire<_ISMSAgentEvents>(std::forward<F>(call));
}

void SMSAgent::HandleConnection(LinkChannel* channel, bool connected) {
    if (!connected) {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // Only a request that went out over this very channel is lost; one sent over the other
        // keeps waiting.
        if (m_pending && !m_pending->outcome && m_pending->channel == channel) {
            m_pending->outcome = Outcome::kLost;
            m_replied.notify_all();
        }
    }
    {
        // While the other channel holds a connection, the link stays up.
        std::lock_guard<std::mutex> lock(m_channelLock);
        // Sinks hear about the link as a whole: infrared connecting while TCP is up fires nothing.
        // During StopChannels both pointers are already null, so no sibling is found and a
        // disconnect reported then is fired.
        LinkChannel* other = channel == m_tcp.get() ? m_irda.get() : m_tcp.get();
        if (other && other->IsConnected()) return;
    }
    if (connected)
        Fire([](_ISMSAgentEvents* sink) { sink->OnSocketConnect(); });
    else
        Fire([](_ISMSAgentEvents* sink) { sink->OnSocketDisconnect(); });
}

// Works in two stages: under m_stateLock it stores what the message brings and completes the
// waiting request, then it fires the events noted in sent and newSms with the lock released.
// payload points into data and is valid only during this call.
void SMSAgent::HandleData(const std::uint8_t* data, std::uint32_t length) {
    // The fields as LinkMessage reads them, the payload where it lies: a
    // listing brings hundreds of items, each copied twice on the way.
    FieldReader reader(ByteView(data, length));
    LinkMessage message;
    // The reads consume the frame in order, so they have to stay as they are: id, code, result,
    // payload.
    message.id = reader.TextInt();
    message.code = static_cast<std::uint32_t>(reader.TextInt());
    message.result = reader.TextInt();
    const ByteView payload = reader.ByteBlockView();
    bool sent = false;
    HRESULT sendOutcome = S_OK;  // of the send that ended
    bool newSms = false;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_lastResult = message.result;
        // Code and id must both match and the outcome must still be open, so the late echo of a
        // timed-out request completes nothing.
        const bool answers = m_pending && !m_pending->outcome && m_pending->code == message.code &&
                             m_pending->id == message.id;
        switch (message.code) {
            case LM_SMS_ITEM:
                // Items are accepted on m_collectSms alone, not by id; those of an older listing
                // are discarded in the LM_LIST_SMS case below.
                if (m_collectSms) {
                    // Read into the same record each time, keeping its room.
                    thread_local SmsRecord item;
                    FieldReader fields(payload);
                    item.Read(fields);
                    AppendSmsBlock(m_smsListText, item);
                }
                break;
            case LM_SEND_PROGRESS: {
                // Only the last notice of a send of ours; another request's
                // notice confirms nothing. A recipient that failed on the way
                // fails the send, whatever the last one's result.
                const SendProgressNotice notice = SendProgressNotice::Read(payload);
                const auto send = m_sends.find(message.id);
                if (send == m_sends.end()) break;
                // The first failure sticks. With three recipients of which only the first fails,
                // OnSendDone reports that failure, while OnSMSSent gets the success of the third.
                if (FAILED(message.result) && SUCCEEDED(send->second))
                    send->second = message.result;
                if (notice.done != notice.total) break;
                sent = true;
                sendOutcome = FAILED(send->second) ? send->second : message.result;
                // Removed, so a repeated last notice finds no entry and fires nothing.
                m_sends.erase(send);
                break;
            }
            case LM_GET_FOLDERS:
                // Stored before the outcome is set below under the same lock, so the woken caller
                // finds the list filled.
                if (answers && SUCCEEDED(message.result)) m_folderList = ReadFolderList(payload);
                break;
            case LM_CREATE_FOLDER:
                if (answers && SUCCEEDED(message.result)) {
                    const CreateFolderReply reply = CreateFolderReply::Read(payload);
                    // Request emptied the list for this call, so the new folder is its first
                    // entry, which is where CreateFolder looks.
                    m_folderList.push_back(
                        FolderRecord{reply.entryId, reply.folderIndex, {}, kFolderRoot});
                }
                break;
            case LM_DEVICE_INFO:
                // No match with the pending request is asked for, so a late reply still refreshes
                // the record.
                if (SUCCEEDED(message.result))
                    m_deviceInfo = DeviceInfoRecord::FromPayload(payload);
                break;
            case LM_DEVICE_ID:
                if (SUCCEEDED(message.result)) m_deviceId = DeviceIdReply::Read(payload).deviceId;
                break;
            case LM_LIST_SMS:
                // The agent answers in order: the items before a stale listing's
                // echo were that listing's, not the outstanding one's.
                if (!answers && m_collectSms) m_smsListText.clear();
                break;
            case LM_NEW_SMS:
                newSms = true;
                break;
            default:
                break;
        }
        if (answers) {
            // A request code sent with a wait needs its case here. Without one its caller would
            // sleep until the time-out, or without end when none is set.
            switch (message.code) {
                case LM_LIST_SMS:
                case LM_DELETE_SMS:
                case LM_COPY_SMS:
                case LM_WRITE_SMS:
                case LM_SET_READ_FLAG:
                case LM_DELETE_FOLDER_SMS:
                case LM_READ_SMS:
                case LM_GET_FOLDERS:
                case LM_CREATE_FOLDER:
                case LM_DELETE_FOLDER:
                case LM_RENAME_FOLDER:
                case LM_DEVICE_INFO:
                case LM_DEVICE_ID:
                    m_pending->outcome = Outcome::kReplied;
                    m_pending->result = message.result;
                    m_replied.notify_all();
                    break;
                default:
                    break;  // the echoes of LM_SEND_SMS and LM_CANCEL_SEND
            }
        }
    }
    // OnSendDone carries the outcome over all recipients, OnSMSSent the result of the last notice
    // alone.
    if (sent) {
        const std::int32_t id = message.id, result = message.result;
        m_sendEvents->Fire<_ISMSAgentSendEvents>(
            [&](_ISMSAgentSendEvents* sink) { sink->OnSendDone(id, sendOutcome); });
        Fire([result](_ISMSAgentEvents* sink) { sink->OnSMSSent(result); });
    }
    if (newSms) Fire([](_ISMSAgentEvents* sink) { sink->OnSMS(); });
}

// ---------------------------------------------------------------------------
// Operations

HRESULT SMSAgent::ReadSMSByTime(std::int16_t iFolder, double dtStartTime, std::int16_t iCount,
                                std::u16string* pbstrSMSList) {
    return Boundary([&] {
        Require(pbstrSMSList);
        // Emptied before the request, so a failed call leaves an empty string and not an old
        // listing.
        pbstrSMSList->clear();
        auto call = EnterCall();
        ListSmsRequest request;
        request.folder = iFolder;
        request.byTime = 1;
        request.unreadOnly = 0;
        // Device local time as given, whole seconds.
        plx::SystemTime start;
        if (plx::OleDateToSystemTime(dtStartTime, start)) {
            start.wMilliseconds = 0;
        } else {
            // A date that cannot be converted does not fail the call; an all-zero time is sent in
            // its place.
            start = plx::SystemTime{};
        }
        request.startTime = start;
        request.maxCount = iCount;
        ByteBuffer payload;
        request.Write(payload);
        *pbstrSMSList = Listing(payload);
    });
}

HRESULT SMSAgent::ReadFolderSMS(std::int16_t iFolder, std::int16_t iCount,
                                std::u16string* pbstrSMSList) {
    return Boundary([&] {
        Require(pbstrSMSList);
        pbstrSMSList->clear();
        auto call = EnterCall();
        ListSmsRequest request;
        request.folder = iFolder;
        // A count of 20 becomes first -20 and last -1. The 32-bit type also holds the negation of
        // -32768.
        request.first = -std::int32_t(iCount);
        request.last = -1;
        ByteBuffer payload;
        request.Write(payload);
        *pbstrSMSList = Listing(payload);
    });
}

HRESULT SMSAgent::ReadUnReadSMS(std::int16_t iFolder, std::u16string* pbstrSMSList) {
    return Boundary([&] {
        Require(pbstrSMSList);
        pbstrSMSList->clear();
        auto call = EnterCall();
        ListSmsRequest request;
        request.folder = iFolder;
        request.unreadOnly = 1;
        request.first = 0;
        request.last = -1;
        ByteBuffer payload;
        request.Write(payload);
        *pbstrSMSList = Listing(payload);
    });
}

HRESULT SMSAgent::DeleteSMS(std::int16_t iFolder, const std::u16string& bstrMsgID) {
    return Boundary([&] {
        auto call = EnterCall();
        DeleteSmsRequest request;
        request.folder = iFolder;
        // Throws for a malformed id, so no delete request goes out.
        request.entryId = EntryIdArgument(bstrMsgID);
        request.hardDelete = 0;
        ByteBuffer payload;
        request.Write(payload);
        Simple(LM_DELETE_SMS, payload, kErrDeleteFailed);
    });
}

HRESULT SMSAgent::DeleteFolderSMS(std::int16_t iFolder) {
    return Boundary([&] {
        auto call = EnterCall();
        ByteBuffer payload;
        FolderRequest{iFolder}.Write(payload);
        Simple(LM_DELETE_FOLDER_SMS, payload, kErrDeleteFailed);
    });
}

// Returns the request id as soon as a channel took the frame. How the sending went comes later,
// through the progress notices that HandleData evaluates under this id.
std::int32_t SMSAgent::StartSend(const std::u16string& receiver, const std::u16string& content,
                                 std::int32_t statusReport, std::int32_t save) {
    auto call = EnterCall();
    SmsRecord record;
    // Split and joined again, so the record carries the list in the one form that
    // JoinRecipientList writes.
    record.recipients = JoinRecipientList(SplitRecipientList(receiver));
    record.subject = content;
    record.flags =
        (statusReport != 0 ? kSendFlagStatusReport : 0) | (save != 0 ? kSendFlagKeepCopy : 0);
    ByteBuffer payload;
    record.Write(payload);
    return Request(LM_SEND_SMS, payload, Clears::kNothing, /*wait=*/false).id;
}

HRESULT SMSAgent::SendSMS(const std::u16string& bstrReceiver, const std::u16string& bstrContent,
                          std::int32_t bStatusReport, std::int32_t bSave) {
    // Success means handed to the channel, not sent by the phone; that is reported by OnSMSSent.
    return Boundary([&] { StartSend(bstrReceiver, bstrContent, bStatusReport, bSave); });
}

HRESULT SMSAgent::SendSMSWithId(const std::u16string& bstrReceiver,
                                const std::u16string& bstrContent, std::int32_t bStatusReport,
                                std::int32_t bSave, std::int32_t* plRequestId) {
    return Boundary([&] {
        // The pointer may be null. It is set to 0 first, so a failed send leaves no old id behind.
        if (plRequestId) *plRequestId = 0;
        const std::int32_t id = StartSend(bstrReceiver, bstrContent, bStatusReport, bSave);
        // The channel's worker runs in parallel, so a sink may see this id in OnSendDone before it
        // is stored here.
        if (plRequestId) *plRequestId = id;
    });
}

HRESULT SMSAgent::SetReadFlag(const std::u16string& bstrMsgID, std::int32_t bVal) {
    return Boundary([&] {
        auto call = EnterCall();
        SetReadFlagRequest request;
        request.entryId = EntryIdArgument(bstrMsgID);
        // The wire carries 0 or 1; other non-zero values such as -1 count as true.
        request.read = bVal != 0 ? 1 : 0;
        ByteBuffer payload;
        request.Write(payload);
        Simple(LM_SET_READ_FLAG, payload, kErrSetReadFlagFailed);
    });
}

HRESULT SMSAgent::WriteSMSToDevice(const std::u16string& bstrSMSText, std::int32_t folderID) {
    return Boundary([&] {
        auto call = EnterCall();
        // One request per block, each with the full time-out, all under one hold of m_callLock.
        // The first failure ends the loop: if the third block is bad, the first two are already on
        // the phone.
        for (const SmsTextBlock& block : SplitSmsListText(bstrSMSText)) {
            SmsRecord record;
            if (FAILED(SmsRecordFromBlock(block, record)))
                throw plx::ComError(E_INVALIDARG, u"Invalid entry id", kSMSAgentProgId);
            record.folder = folderID;
            ByteBuffer payload;
            record.Write(payload);
            Simple(LM_WRITE_SMS, payload, kErrCreateSmsFailed);
        }
    });
}

HRESULT SMSAgent::CopySMS(std::int16_t iSourceFolder, std::int16_t iDestFolder,
                          const std::u16string& bstrMsgID, std::int32_t bMoved) {
    return Boundary([&] {
        auto call = EnterCall();
        CopySmsRequest request;
        request.sourceFolder = iSourceFolder;
        request.destinationFolder = iDestFolder;
        request.entryId = EntryIdArgument(bstrMsgID);
        // Move and copy are the same request and differ only in this flag, so both fail with the
        // copy error.
        request.move = bMoved != 0 ? 1 : 0;
        ByteBuffer payload;
        request.Write(payload);
        Simple(LM_COPY_SMS, payload, kErrCopySmsFailed);
    });
}

HRESULT SMSAgent::GetFolderList(std::u16string* pbstrFolderList) {
    return Boundary([&] {
        Require(pbstrFolderList);
        pbstrFolderList->clear();
        auto call = EnterCall();
        // Returns only after HandleData stored the new list; the old one was emptied before
        // sending. m_callLock is still held, so no other call can empty it before it is read
        // below.
        Simple(LM_GET_FOLDERS, {}, kErrGetFoldersFailed, Clears::kFolderList);
        std::lock_guard<std::mutex> lock(m_stateLock);
        *pbstrFolderList = BuildFolderListText(m_folderList);
    });
}

HRESULT SMSAgent::CreateFolder(std::int16_t iParentFolder, const std::u16string& bstrName,
                               std::int16_t* piFolder, std::u16string* pbstrEntryID) {
    return Boundary([&] {
        Require(piFolder);
        Require(pbstrEntryID);
        *piFolder = 0;
        pbstrEntryID->clear();
        auto call = EnterCall();
        ByteBuffer payload;
        CreateFolderRequest{iParentFolder, bstrName}.Write(payload);
        // The folder list serves as the mailbox for the reply: emptied by Request, then given one
        // entry by HandleData.
        const Reply reply = Request(LM_CREATE_FOLDER, payload, Clears::kFolderList);
        if (reply.outcome == Outcome::kLost) Fail(kErrPhoneNotConnected);
        std::lock_guard<std::mutex> lock(m_stateLock);
        // The list is tested as well, because front() on an empty one is undefined.
        if (reply.outcome == Outcome::kTimedOut || FAILED(reply.result) || m_folderList.empty())
            Fail(kErrCreateFolderFailed);
        *piFolder = static_cast<std::int16_t>(m_folderList.front().folderIndex);
        *pbstrEntryID = EntryIdToText(m_folderList.front().entryId);
    });
}

HRESULT SMSAgent::RenameFolder(std::int16_t iFolder, const std::u16string& bstrName) {
    return Boundary([&] {
        auto call = EnterCall();
        ByteBuffer payload;
        RenameFolderRequest{iFolder, bstrName}.Write(payload);
        Simple(LM_RENAME_FOLDER, payload, kErrRenameFolderFailed);
    });
}

HRESULT SMSAgent::DeleteFolder(std::int16_t iFolder) {
    return Boundary([&] {
        auto call = EnterCall();
        ByteBuffer payload;
        FolderRequest{iFolder}.Write(payload);
        Simple(LM_DELETE_FOLDER, payload, kErrDeleteFolderFailed);
    });
}

HRESULT SMSAgent::GetDeviceID(std::u16string* pbstrDeviceID) {
    return Boundary([&] {
        Require(pbstrDeviceID);
        pbstrDeviceID->clear();
        auto call = EnterCall();
        // HandleData fills m_deviceId before it wakes this call, so the text below is built from
        // the fresh id.
        Simple(LM_DEVICE_ID, {}, kErrGetDeviceIdFailed);
        std::lock_guard<std::mutex> lock(m_stateLock);
        *pbstrDeviceID = DeviceIdText(m_deviceId);
    });
}

HRESULT SMSAgent::GetDeviceInfo(std::u16string* pbstrResult) {
    return Boundary([&] {
        Require(pbstrResult);
        pbstrResult->clear();
        auto call = EnterCall();
        // The first line comes from the desktop registry, not from the phone. A time-out is no
        // error here: the call then succeeds with this line alone.
        std::u16string text = DeviceTypeLine(DesktopDeviceType());
        const Reply reply = Request(LM_DEVICE_INFO, {}, Clears::kNothing);
        if (reply.outcome == Outcome::kLost) Fail(kErrPhoneNotConnected);
        if (reply.outcome == Outcome::kReplied) {
            // The reply's result is not looked at: after a failed one the
            // last good record (or an empty one) is shown.
            std::lock_guard<std::mutex> lock(m_stateLock);
            text += DeviceInfoLines(m_deviceInfo);
        }
        *pbstrResult = std::move(text);
    });
}

// ---------------------------------------------------------------------------
// Device services over RAPI (RapiServices.h): each fails with 104 while the
// watcher sees no device.

HRESULT SMSAgent::RunDeviceApp(const std::u16string& bstrAppName, const std::u16string& bstrParam) {
    // None of the RAPI calls uses EnterCall: RapiServices has its own lock, so they neither wait
    // for a pending request nor are refused inside an event handler.
    return Boundary([&] { return m_rapiServices.RunDeviceApp(bstrAppName, bstrParam); });
}

HRESULT SMSAgent::FileExistDevice(const std::u16string& bstrFileName, std::int32_t* pbRet) {
    return Boundary([&] {
        // RapiServices writes through the pointer without testing it, so null has to be caught
        // here.
        Require(pbRet);
        return m_rapiServices.FileExistDevice(bstrFileName, pbRet);
    });
}

HRESULT SMSAgent::CopyFileToDevice(const std::u16string& bstrSrcFile,
                                   const std::u16string& bstrDestFile) {
    return Boundary([&] { return m_rapiServices.CopyFileToDevice(bstrSrcFile, bstrDestFile); });
}

HRESULT SMSAgent::DeleteDeviceFile(const std::u16string& bstrSrcFile) {
    return Boundary([&] { return m_rapiServices.DeleteDeviceFile(bstrSrcFile); });
}

HRESULT SMSAgent::GetRegistryValue(std::int32_t hRoot, const std::u16string& bstrRegPath,
                                   const std::u16string& bstrkey, std::u16string* pbstrValue) {
    return Boundary([&] {
        Require(pbstrValue);
        return m_rapiServices.GetRegistryValue(hRoot, bstrRegPath, bstrkey, pbstrValue);
    });
}

HRESULT SMSAgent::SetRegistryValue(std::int32_t hRoot, const std::u16string& bstrRegPath,
                                   const std::u16string& bstrkey, const std::u16string& bstrValue) {
    return Boundary(
        [&] { return m_rapiServices.SetRegistryValue(hRoot, bstrRegPath, bstrkey, bstrValue); });
}

HRESULT SMSAgent::StartDeviceAgent(const std::u16string& bstrAgentName, std::int32_t* pbVal) {
    return Boundary([&] {
        std::string address;
        {
            // Copied out so that m_stateLock is not held during the RAPI work, which can take
            // seconds when copies are retried. Before the first successful Start the address is
            // empty, and the phone's partner host is then left as it is.
            std::lock_guard<std::mutex> lock(m_stateLock);
            address = m_listenAddress;
        }
        // Listening on every address: the phone on this machine reaches it on loopback.
        if (address == "0.0.0.0") address = "127.0.0.1";
        return m_rapiServices.StartDeviceAgent(bstrAgentName, pbVal, plx::Utf8ToWide(address));
    });
}

// ---------------------------------------------------------------------------

HRESULT SMSAgent::FindConnectionPoint(const IID& iid, IConnectionPoint** out) {
    return m_points.FindConnectionPoint(iid, out);
}

HRESULT SMSAgent::InterfaceSupportsErrorInfo(const IID& iid) {
    // S_FALSE is a success code that means "no", so callers have to compare with S_OK.
    return iid == IID_ISMSAgent ? S_OK : S_FALSE;
}

}  // namespace plx::link
