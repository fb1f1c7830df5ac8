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

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "AgentBenchSupport.h"
#include "AgentProcess.h"
#include "BenchSupport.h"
#include "LinkTestSupport.h"

using namespace plx;
namespace dl = plx::devlink;

namespace {

using bench::kMessages;
// Loopback addresses of this process's own: other runs never meet them.
const std::string kLinkAddress = plxtest::ProcessLoopback(2);
const std::string kPeerAddress = plxtest::ProcessLoopback(3);

// Tidewire.exe "RemoteStart" on a phone, in a private environment like the
// agent's own tests give it; killed when this object goes, or with this
// program's main thread.
class Agent {
public:
    explicit Agent(const std::string& phoneRoot)
        : m_child({agent::test::InstallOnPhone(phoneRoot), "RemoteStart"}, Environment(phoneRoot)) {
    }

    bool Started() const { return m_child.Started(); }

private:
    static plx::test::Environment Environment(const std::string& phoneRoot) {
        plx::test::Environment env = agent::test::AgentEnvironment(phoneRoot);
        env.erase(kSMSAgentListenEnv);
        return env;
    }
    plx::test::ChildProcess m_child;
};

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
        if (!bench::FillPhone(linkPhone)) {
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
        bench::PointAgentAt(linkPhone, kLinkAddress.c_str());
        bench::PointAgentAt(peerPhone, kPeerAddress.c_str());

        peer = std::make_unique<agent::test::TestPeer>(dl::kLinkPort, 20000, kPeerAddress.c_str());
        if (!peer->Listening()) {
            failure = "port 9035 on " + kPeerAddress + " is taken";
            return;
        }
        if (FAILED(linktest::RegisterModule()) ||
            FAILED(plx::CreateInstance<ISMSAgent>(std::u16string_view(kSMSAgentViProgId), link))) {
            failure = "the link object could not be created";
            return;
        }
        setenv(kSMSAgentListenEnv, kLinkAddress.c_str(), 1);
        if (FAILED(link->Start(dl::kLinkPort))) {
            failure = "the link could not listen on " + kLinkAddress + ":9035";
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
    const dl::ByteBuffer request = bench::WholeInboxRequest();
    std::int32_t id = 1;
    for (auto _ : state) {
        if (const char* failure = bench::ListThroughPeer(*g_rig->peer, id++, request)) {
            state.SkipWithError(failure);
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(AgentOnlyListing10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
    plx::bench::RunAndPrintPairs({
        {.what = "ReadFolderSMS via link",
         .measured = "ReadFolderSMSViaLink10k",
         .reference = "AgentOnlyListing10k",
         .referenceLabel = "agent-only listing"},
    });
    benchmark::Shutdown();
    g_rig = nullptr;
    rig.reset();
    return 0;
}
