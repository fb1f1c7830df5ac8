// The link between the phone's agent and the desktop cut in the middle of a
// receive: the agent reaches the link through a relay in this process that
// knows where frames end and closes both connections right after a chosen
// one. First a receive of fifty SMS is counted, then it is cut after every
// frame boundary of its listing in turn. Each cut receive must end (filed
// whole, or an error shown), and once the agent has connected again the next
// receive must leave each SMS in the SMS Inbox exactly once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "LinkMessage.h"
#include "OutlookEndToEnd.h"
#include "OutlookU.h"
#include "Socket.h"
#include "TcpSocket.h"
#include "TempFolder.h"

namespace plx {
namespace {

namespace dl = plx::devlink;
using namespace std::chrono_literals;
using outlooktest::OutlookEndToEnd;
using worktest::RunUntil;

// A relay between the phone's agent (which connects to it) and the link
// (which it connects to, on the agent's port), one connection at a time, on a
// thread of its own. It reads the frames of both directions only as far as
// their 4-byte little-endian length and the code and id of the message, and
// passes whole frames. Armed for a listing (the desktop's next LM_LIST_SMS
// request), it counts the agent's frames from that request up to the
// listing's echo and may close both connections right after one of them.
// Every member may be called from any thread.
class CuttingRelay {
public:
    static constexpr int kNever = -2;          // count only
    static constexpr int kBeforeRequest = -1;  // the request itself never arrives

    CuttingRelay(const std::string& address, std::string linkAddress)
        : m_linkAddress(std::move(linkAddress)) {
        plx::net::ListenTcp(address, dl::kLinkPort, 4, m_listen);
        if (m_listen.Valid()) m_thread = std::thread(&CuttingRelay::Run, this);
    }
    ~CuttingRelay() {
        m_stop = true;
        m_wake.Signal();
        if (m_thread.joinable()) m_thread.join();
    }

    bool Listening() const { return m_listen.Valid(); }
    // Connections relayed so far.
    int Sessions() const { return m_sessions.load(); }

    // cutAfter >= 0: both connections close right after that many of the
    // agent's frames have followed the request (0: right after the request).
    void Arm(int cutAfter) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_armed = true;
        m_cutAfter = cutAfter;
        m_requestId.reset();
        m_framesSince = 0;
        m_listingFrames = 0;
        m_cut = false;
    }
    // The agent's frames of the armed listing, its echo included; 0 until
    // the echo has passed.
    int ListingFrames() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_listingFrames;
    }
    bool CutDone() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_cut;
    }

private:
    enum class Verdict { kPass, kPassThenCut, kCut };

    struct Direction {
        int from = -1, to = -1;
        bool fromAgent = false;
        std::vector<std::uint8_t> pending;  // bytes of frames not yet whole
    };

    void Run() {
        while (!m_stop) {
            if (plx::net::WaitReadable(m_listen.Fd(), 200, m_wake.Fd()) !=
                plx::net::WaitResult::kReadable)
                continue;
            plx::net::Socket agent = plx::net::Accept(m_listen.Fd());
            if (!agent.Valid()) continue;
            plx::net::Socket link = plx::net::ConnectTcp(m_linkAddress, dl::kLinkPort, 2000);
            if (!link.Valid()) continue;  // no link yet: the agent tries again
            ++m_sessions;
            Relay(agent.Fd(), link.Fd());
            ::shutdown(agent.Fd(), SHUT_RDWR);
            ::shutdown(link.Fd(), SHUT_RDWR);
        }
    }

    void Relay(int agent, int link) {
        Direction down{agent, link, true, {}};  // agent to desktop
        Direction up{link, agent, false, {}};
        std::uint8_t chunk[65536];
        while (!m_stop) {
            pollfd fds[3] = {{agent, POLLIN, 0}, {link, POLLIN, 0}, {m_wake.Fd(), POLLIN, 0}};
            if (::poll(fds, 3, 200) < 0 && errno != EINTR) return;
            if (fds[2].revents) return;
            for (int i = 0; i < 2; ++i) {
                if (!fds[i].revents) continue;
                Direction& d = i == 0 ? down : up;
                const long n = plx::net::ReceiveSome(d.from, std::span(chunk));
                if (n <= 0) return;
                d.pending.insert(d.pending.end(), chunk, chunk + n);
                if (!PassWholeFrames(d)) return;
            }
        }
    }

    // False once the connections are to close.
    bool PassWholeFrames(Direction& d) {
        std::size_t at = 0;
        while (d.pending.size() - at >= dl::kFrameHeaderBytes) {
            const std::uint8_t* p = d.pending.data() + at;
            const std::size_t length = std::size_t(p[0]) | std::size_t(p[1]) << 8 |
                                       std::size_t(p[2]) << 16 | std::size_t(p[3]) << 24;
            const std::size_t whole = dl::kFrameHeaderBytes + length;
            if (d.pending.size() - at < whole) break;
            const auto message =
                dl::LinkMessage::FromBody(dl::ByteView(p + dl::kFrameHeaderBytes, length));
            const Verdict verdict = Judge(d.fromAgent, message);
            if (verdict == Verdict::kCut) return false;
            if (!SendAll(d.to, p, whole)) return false;
            if (verdict == Verdict::kPassThenCut) return false;
            at += whole;
        }
        d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<long>(at));
        return true;
    }

    Verdict Judge(bool fromAgent, const dl::LinkMessage& message) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_armed) return Verdict::kPass;
        if (!fromAgent) {
            if (m_requestId || message.code != dl::LM_LIST_SMS) return Verdict::kPass;
            m_requestId = message.id;
            if (m_cutAfter == kBeforeRequest) return Cut();
            return m_cutAfter == 0 ? Cut(Verdict::kPassThenCut) : Verdict::kPass;
        }
        if (!m_requestId) return Verdict::kPass;
        ++m_framesSince;
        if (message.code == dl::LM_LIST_SMS && message.id == *m_requestId) {
            m_listingFrames = m_framesSince;
            if (m_cutAfter != m_framesSince) m_armed = false;
        }
        return m_cutAfter == m_framesSince ? Cut(Verdict::kPassThenCut) : Verdict::kPass;
    }
    Verdict Cut(Verdict verdict = Verdict::kCut) {
        m_cut = true;
        m_armed = false;
        return verdict;
    }

    static bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const long sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    const std::string m_linkAddress;
    plx::net::Socket m_listen;
    plx::net::WakeEvent m_wake;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sessions{0};

    mutable std::mutex m_lock;
    bool m_armed = false;                     // guarded by m_lock
    int m_cutAfter = kNever;                  // guarded by m_lock
    std::optional<std::int32_t> m_requestId;  // guarded by m_lock
    int m_framesSince = 0;                    // guarded by m_lock
    int m_listingFrames = 0;                  // guarded by m_lock
    bool m_cut = false;                       // guarded by m_lock

    std::thread m_thread;  // last: starts once the rest exists
};

constexpr int kSmsCount = 50;
// Before every SMS of the phone.
const std::string kWatermarkBefore = "2012-02-29 00:00:00.000";

// SMS i: its phone time (a minute apart) and its text.
std::string SmsTime(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "2012-03-01 08:%02d:00", i);
    return text;
}
std::string SmsText(int i) {
    return "Listing cut " + std::to_string(i);
}

class LinkCutEndToEnd : public OutlookEndToEnd {
protected:
    std::string PartnerHost() const override { return RelayAddress(); }
    static std::string RelayAddress() { return plxtest::ProcessLoopback(2); }

    void SetUp() override {
        OutlookEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(ImportSms());
        ASSERT_NO_FATAL_FAILURE(PointThePhoneAtTheRelay());
    }

    void ImportSms() {
        QJsonArray sms;
        for (int i = 0; i < kSmsCount; ++i)
            sms.append(QJsonObject{{"from", QString::fromStdString("+4917000" + std::to_string(i))},
                                   {"text", QString::fromStdString(SmsText(i))},
                                   {"time", QString::fromStdString(SmsTime(i))}});
        const std::string file = m_world.Dir() + "/sms.json";
        test::WriteAll(file, QJsonDocument(sms).toJson().toStdString());
        const plxtest::ToolResult r = Tool("phonesim", {"import", "--json", file});
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // The phone first looks for its desktop at the relay's address, where
    // nothing listens yet, until the link, once started, tells it its own;
    // the agent then connects to the link directly. Only after that does the
    // relay listen and the phone is pointed at it, as if its route to the
    // desktop led through it: every connection the relay sees is one that the
    // agent keeps.
    void PointThePhoneAtTheRelay() {
        const std::vector<std::string> key = {"registry", "get", "HKLM", "Software\\Vesk\\Tidewire",
                                              "PartnerHost"};
        const auto linkTold = [&] {
            const std::string value = Tool("phonesim", key).out;
            return value.substr(0, value.find_last_not_of("\r\n") + 1) == LinkAddress();
        };
        ASSERT_TRUE(RunUntil(linkTold, 30s)) << "the link did not tell the phone its address";
        m_relay = std::make_unique<CuttingRelay>(RelayAddress(), LinkAddress());
        ASSERT_TRUE(m_relay->Listening()) << "cannot listen on " << RelayAddress();
        std::vector<std::string> set = key;
        set[1] = "set";
        set.push_back(RelayAddress());
        ASSERT_EQ(Tool("phonesim", set).code, 0);
        ASSERT_NO_FATAL_FAILURE(WaitForTheChain(0));
    }

    // Until the agent has connected through the relay again (more than
    // sessions connections so far) and the link answers through it.
    void WaitForTheChain(int sessions) {
        ASSERT_TRUE(RunUntil([&] { return m_relay->Sessions() > sessions; }, 30s))
            << "the agent did not connect again";
        ASSERT_TRUE(RunUntil(
            [&] {
                std::u16string id;
                return m_agent->IsConnected() && SUCCEEDED(m_agent->Mobile()->GetDeviceID(&id)) &&
                       !id.empty();
            },
            30s))
            << "the link does not answer through the relay";
    }

    // The SMS Inbox emptied and its watermark set before every SMS.
    void ResetInbox() {
        ComPtr<outlook::Items> items = GetSMSFolder(GetSMSFolderName(0))->Items();
        for (int i = items->Count(); i >= 1; --i) items->Item(i)->Delete();
        test::WriteAll(ReceiveFilePath(), "Inbox=" + kWatermarkBefore + "\r\n");
    }
    static std::string Watermark() {
        std::string text = test::ReadAll(ReceiveFilePath());
        const auto eq = text.find('=');
        const auto end = text.find('\r');
        return eq == std::string::npos ? text : text.substr(eq + 1, end - eq - 1);
    }

    // Which of the phone's SMS the SMS Inbox holds: each filed SMS must be one
    // of them, whole (text, phone time, fingerprint), and filed once.
    std::set<int> Filed() {
        std::map<std::string, int> index;
        for (int i = 0; i < kSmsCount; ++i) index[SmsText(i)] = i;
        std::set<int> filed;
        std::set<std::u16string> prints;
        for (const auto& item : Items(0)) {
            const std::string text = WideToUtf8(item->Subject());
            const auto it = index.find(text);
            if (it == index.end()) {
                ADD_FAILURE() << "an SMS filed that the phone does not hold: " << text;
                continue;
            }
            EXPECT_TRUE(filed.insert(it->second).second) << text << " filed twice";
            EXPECT_EQ(WideToUtf8(GetItemPropText(item.Get(), outlook::PR_MESSAGE_DELIVERY_TIME)),
                      SmsTime(it->second))
                << text;
            const std::u16string print = GetItemPropText(item.Get(), kPR_PLX_SMS_FINGERPRINT_W);
            EXPECT_FALSE(print.empty()) << text;
            EXPECT_TRUE(prints.insert(print).second) << text << ": its fingerprint twice";
        }
        return filed;
    }

    // The watermark never passes an SMS the Inbox lacks, so the next receive
    // asks for it again; with all of them filed it is the newest one's time.
    void ExpectWatermarkCovers(const std::set<int>& filed) {
        const std::string mark = Watermark();
        for (int i = 0; i < kSmsCount; ++i) {
            if (!filed.count(i)) {
                EXPECT_LE(mark, SmsTime(i) + ".000") << "the watermark passes a missing SMS";
                return;
            }
        }
        EXPECT_EQ(mark, SmsTime(kSmsCount - 1) + ".000");
    }

    // One receive as the user starts it, run until the mail client is idle
    // again; the first box it showed, empty when none.
    std::string Receive() {
        m_presenter->Clear();
        ReceiveAllFolders(false);
        EXPECT_TRUE(Idle()) << "the receive does not end";
        return FirstBox();
    }

    std::unique_ptr<CuttingRelay> m_relay;
};

TEST_F(LinkCutEndToEnd, AReceiveCutAfterAnyFrameEndsAndTheNextBringsEachSMSOnce) {
    // The receive uncut: how many frames the agent's listing takes.
    ResetInbox();
    m_relay->Arm(CuttingRelay::kNever);
    ASSERT_EQ(Receive(), "");
    const int frames = m_relay->ListingFrames();
    ASSERT_GT(frames, 0) << "no listing passed the relay";
    ASSERT_EQ(Filed().size(), std::size_t(kSmsCount));
    std::printf("the listing of %d SMS is %d frames from the agent\n", kSmsCount, frames);
    RecordProperty("listing_frames", frames);

    // Cut before the request reaches the agent, then after each of its frames.
    for (int cut = CuttingRelay::kBeforeRequest; cut <= frames; ++cut) {
        SCOPED_TRACE(cut == CuttingRelay::kBeforeRequest
                         ? std::string("cut before the request")
                         : "cut after " + std::to_string(cut) + " of " + std::to_string(frames) +
                               " frames");
        ResetInbox();
        const int sessions = m_relay->Sessions();
        m_relay->Arm(cut);
        const std::string box = Receive();
        ASSERT_TRUE(m_relay->CutDone());
        const std::set<int> filed = Filed();
        if (box.empty()) {
            EXPECT_EQ(filed.size(), std::size_t(kSmsCount)) << "a receive without error is whole";
        }
        ExpectWatermarkCovers(filed);

        ASSERT_NO_FATAL_FAILURE(WaitForTheChain(sessions));
        EXPECT_EQ(Receive(), "");
        EXPECT_EQ(Filed().size(), std::size_t(kSmsCount));
        ExpectWatermarkCovers(Filed());
        // The rows after a failing one would start from a world gone wrong.
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace plx
