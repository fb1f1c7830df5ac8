// Desktop link against the real agent, beside a reference measured in the
// same run:
//   ReadFolderSMS(Inbox, all) of 10,000 messages through the SMSAgent object
//   (created by ProgID from libveskmpc.so), from the real Tidewire.exe on a
//   temporary phone, over loopback TCP: the whole SMS list text built
//     beside
//   the agent-only listing: the same LM_LIST_SMS from a second Tidewire.exe
//   on a copy of that phone to a raw test desktop, which decodes every
//   LM_SMS_ITEM and stops at the echo.
//
// Each agent finds its desktop at a loopback address of its own on port 9035
// (the link listens there through PLX_LINK_LISTEN), so other users of 127.0.0.1:9035
// are not disturbed. The agents die with this program (PR_SET_PDEATHSIG).
//
//   build/bench/linkagent_bench       (a summary of the pair follows the table;
//   with --benchmark_repetitions=N it pairs the medians)
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "AgentProcess.h"
#include "AgentTestSupport.h"
#include "LinkTestSupport.h"
#include "StoreAdmin.h"
#include "TestPeer.h"
#include "WideText.h"

using namespace plx;
namespace dl = plx::devlink;

namespace {

constexpr int kMessages = 10000;
constexpr char kLinkAddress[] = "127.0.0.91";
constexpr char kPeerAddress[] = "127.0.0.92";

// Tidewire.exe "RemoteStart" on a phone, in a private environment like the
// agent's own tests give it; killed when this object goes, or with this
// program's main thread.
class Agent {
public:
    explicit Agent(const std::string& phoneRoot) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        env.erase("DISPLAY");
        env.erase("WAYLAND_DISPLAY");
        env.erase(kSMSAgentListenEnv);
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["PLX_DEVICE_ROOT"] = phoneRoot;
        env["HOME"] = phoneRoot + "/home";
        env["XDG_CONFIG_HOME"] = phoneRoot + "/home/config";
        env["XDG_DATA_HOME"] = phoneRoot + "/home/data";
        env["XDG_RUNTIME_DIR"] = phoneRoot + "/home/run";
        env["PLX_REGISTRY"] = phoneRoot + "/home/desktop-registry.db";
        env["PLX_IRDA_DIR"] = phoneRoot + "/home/irda";
        std::error_code ec;
        std::filesystem::create_directories(env["XDG_RUNTIME_DIR"], ec);
        std::filesystem::permissions(env["XDG_RUNTIME_DIR"], std::filesystem::perms::owner_all,
                                     ec);

        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = agent::test::InstallOnPhone(phoneRoot);
        std::string remoteStart = "RemoteStart";
        char* argv[] = {program.data(), remoteStart.data(), nullptr};

        // Only async-signal-safe calls between fork and exec.
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
    }
    ~Agent() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// The 10,000 received SMS of the store benchmark.
bool FillPhone(const agent::test::TempPhone& phone) {
    if (!phone.SaveProfile(agent::test::VectorProfile())) return false;
    if (FAILED(mapi::CreateStandardStore(phone.Root()))) return false;
    std::vector<mapi::NewMessage> messages;
    std::int64_t t = 0;
    mapi::SystemTimeToFileTime(SystemTime{2024, 3, 2, 5, 14, 7, 9, 250}, t);
    for (int i = 0; i < kMessages; ++i) {
        mapi::NewMessage m;
        m.sender = u"\"Ann Lee\" <+1555" + IntToWide(i) + u">";
        m.subject = u"Running late, see you at the station at " + IntToWide(i % 24) +
                    u" o'clock. Bring the tickets please.";
        m.recipients = {mapi::Recipient{u"", u"+15550101"}};
        m.deliveryTime = t + std::int64_t{i} * 10000000;
        m.modificationTime = m.deliveryTime;
        m.flags = i % 2;
        messages.push_back(std::move(m));
    }
    return SUCCEEDED(
        mapi::DeliverMessages(phone.Root(), mapi::StandardFolder::Inbox, messages));
}

void PointAgentAt(const agent::test::TempPhone& phone, const char* address) {
    phone.SetRegistryString(Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost",
                            Utf8ToWide(address));
}

// Two phones with the same 10,000 messages, each with its agent running and
// connected: one to the link object, one to the raw test desktop.
struct Rig {
    linktest::PrivateEnvironment env;  // first: the link's registry and folders
    agent::test::TempPhone linkPhone;
    agent::test::TempPhone peerPhone;
    plx::ComPtr<ISMSAgent> link;
    std::unique_ptr<agent::test::TestPeer> peer;
    std::unique_ptr<Agent> linkAgent;
    std::unique_ptr<Agent> peerAgent;
    std::string failure;

    Rig() {
        if (!FillPhone(linkPhone)) {
            failure = "could not fill the phone's store";
            return;
        }
        std::error_code ec;
        std::filesystem::copy(linkPhone.Root(), peerPhone.Root(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing,
                              ec);
        if (ec) {
            failure = "could not copy the phone: " + ec.message();
            return;
        }
        PointAgentAt(linkPhone, kLinkAddress);
        PointAgentAt(peerPhone, kPeerAddress);

        peer = std::make_unique<agent::test::TestPeer>(dl::kLinkPort, 20000, kPeerAddress);
        if (!peer->Listening()) {
            failure = std::string("port 9035 on ") + kPeerAddress + " is taken";
            return;
        }
        if (FAILED(linktest::RegisterModule()) ||
            FAILED(plx::CreateInstance<ISMSAgent>(std::u16string_view(kSMSAgentViProgId), link))) {
            failure = "the link object could not be created";
            return;
        }
        setenv(kSMSAgentListenEnv, kLinkAddress, 1);
        if (FAILED(link->Start(dl::kLinkPort))) {
            failure = std::string("the link could not listen on ") + kLinkAddress + ":9035";
            return;
        }
        link->put_Timeout(60);

        linkAgent = std::make_unique<Agent>(linkPhone.Root());
        peerAgent = std::make_unique<Agent>(peerPhone.Root());
        if (!linkAgent->Started() || !peerAgent->Started()) {
            failure = "an agent did not start";
            return;
        }
        if (!peer->Accept(20000)) {
            failure = "the agent did not reach the test desktop";
            return;
        }
        if (!linktest::WaitUntil(
                [&] {
                    std::int32_t c = 0;
                    link->get_SocketConnected(&c);
                    return c == 1;
                },
                20000)) {
            failure = "the agent did not reach the link";
            return;
        }
    }
    ~Rig() {
        if (link) link->Stop();
        link.Reset();
        linkAgent.reset();
        peerAgent.reset();
    }
    bool Ready() const { return failure.empty(); }
};

Rig* g_rig = nullptr;

// Blocks of the SMS list text: each ends with "\n~\n".
int CountBlocks(const std::u16string& text) {
    int n = 0;
    for (std::size_t at = text.find(u"\n~\n"); at != std::u16string::npos;
         at = text.find(u"\n~\n", at + 3))
        ++n;
    return n;
}

void ReadFolderSMSViaLink10k(benchmark::State& state) {
    if (!g_rig || !g_rig->Ready()) {
        state.SkipWithError("no rig");
        return;
    }
    std::size_t chars = 0;
    for (auto _ : state) {
        std::u16string text;
        if (FAILED(g_rig->link->ReadFolderSMS(0, 0, &text))) {
            state.SkipWithError("ReadFolderSMS failed");
            return;
        }
        if (CountBlocks(text) != kMessages) {
            state.SkipWithError("short listing");
            return;
        }
        chars = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_chars"] = static_cast<double>(chars);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(ReadFolderSMSViaLink10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// As the store benchmark's listing: request, every item decoded, the echo.
void AgentOnlyListing10k(benchmark::State& state) {
    if (!g_rig || !g_rig->Ready()) {
        state.SkipWithError("no rig");
        return;
    }
    dl::ListSmsRequest list;
    list.folder = dl::kFolderInbox;
    list.first = 0;
    list.last = -1;
    dl::ByteBuffer payload;
    list.Write(payload);
    std::int32_t id = 1;
    for (auto _ : state) {
        if (!g_rig->peer->Send(dl::LinkMessage{id++, dl::LM_LIST_SMS, 0, payload})) {
            state.SkipWithError("send failed");
            return;
        }
        int items = 0;
        std::size_t text = 0;
        for (;;) {
            auto m = g_rig->peer->Read(30000);
            if (!m) {
                state.SkipWithError("agent went quiet");
                return;
            }
            if (m->code != dl::LM_SMS_ITEM) break;
            const dl::SmsRecord r = dl::SmsRecord::FromPayload(m->payload);
            text += r.subject.size() + r.sender.size() + r.recipients.size();
            ++items;
        }
        if (items != kMessages) {
            state.SkipWithError("short listing");
            return;
        }
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(AgentOnlyListing10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

class PairReporter : public benchmark::ConsoleReporter {
public:
    PairReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median stands for the name.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_median[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                m_ms[name] = run.GetAdjustedRealTime();
        }
    }
    void PrintPair() const {
        const double a = Figure("ReadFolderSMSViaLink10k");
        const double b = Figure("AgentOnlyListing10k");
        if (a <= 0 || b <= 0) return;
        std::printf("ReadFolderSMS via link: %.1f ms; agent-only listing: %.1f ms; ratio %.2f\n",
                    a, b, a / b);
    }

private:
    double Figure(const std::string& name) const {
        if (const auto m = m_median.find(name); m != m_median.end()) return m->second;
        const auto i = m_ms.find(name);
        return i == m_ms.end() ? 0 : i->second;
    }
    std::map<std::string, double> m_ms;
    std::map<std::string, double> m_median;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Made on the main thread: the agents' death signal follows this thread.
    auto rig = std::make_unique<Rig>();
    if (!rig->Ready()) {
        std::fprintf(stderr, "linkagent_bench: %s\n", rig->failure.c_str());
        return 1;
    }
    g_rig = rig.get();
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.PrintPair();
    benchmark::Shutdown();
    g_rig = nullptr;
    rig.reset();
    return 0;
}
