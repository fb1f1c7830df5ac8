// The whole receive, beside a reference measured in the same run.
//
//   ReceiveRunningChain10k: 10,000 SMS in an emulated phone's Inbox received by
//     a chain that is already up: mailhost --headless running with the add-in,
//     the phone docked, the agent started on it and connected to the link, the
//     add-in idle. Timed (manual time) from writing one Send/Receive command
//     to mailhost's standard input (--commands-from-stdin) to reading its
//     "done": every SMS listed by the agent in thirteen listings of at most
//     800 (each asked for while the one before is filed), framed, decoded by
//     the link, parsed by the driver, handed to the UI thread and filed into
//     the data file, each listing's transaction committed and the watermark
//     written. Checked after: 10,000 items in the data file and the watermark
//     at the newest SMS.
//   StartUpToConnected: the fixed cost before that, for a phone with an empty
//     Inbox: from spawning mailhost to the chain being up as above (process
//     start, Qt, the profile, add-in load with its forms and data file, the
//     link listening, the agent started on the phone, its TCP connection
//     accepted, the add-in told and idle).
//   RawSqliteInsert10k: the same 10,000 rows (number, text, time) inserted
//     into a SQLite table in one transaction.
// After the table: mailhost's peak memory (its own rusage, the whole run) and
// the host thread's event loop latency while the receive ran
// ($PLX_MAILHOST_LATENCY, per command).
//
//   build/bench/endtoend_receive_bench        (a summary follows the table)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kMessages = 10000;
constexpr int kLinkPort = 9035;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sms {
    std::string from, text, time;
};

std::vector<Sms> Messages() {
    std::vector<Sms> all;
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < kMessages; ++i) {
        char when[32];
        const std::time_t t = now - (kMessages - i);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
        all.push_back({"+49151" + std::to_string(1000000 + i % 500),
                       "Message number " + std::to_string(i) + ": see you at the station at eight.",
                       when});
    }
    return all;
}

// Starts program with args and the file actions; its pid, or -1.
pid_t Launch(const std::string& program, const std::vector<std::string>& args,
             posix_spawn_file_actions_t* files) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), files, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Runs program with args, its output dropped; its exit code, and its rusage
// in usage.
int Spawn(const std::string& program, const std::vector<std::string>& args, rusage* usage) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const pid_t pid = Launch(program, args, &files);
    posix_spawn_file_actions_destroy(&files);
    if (pid < 0) return -1;
    int status = 0;
    rusage own{};
    if (wait4(pid, &status, 0, usage ? usage : &own) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A desktop and two phones (10,000 SMS, none) in a temporary folder of
// their own, on a loopback address of this process.
struct World {
    fs::path dir, app;
    std::string address;        // the link's listen address, this process's own
    std::vector<Sms> messages;  // what the full phone holds, oldest first
    World() {
        char templ[] = "/tmp/plx-e2e-bench-XXXXXX";
        dir = mkdtemp(templ);
        app = dir / "addin";
        fs::copy(PLX_BIN_DIR, app, fs::copy_options::recursive);
        std::ofstream(app / "PLX.ini", std::ios::binary)
            << "[system]\r\nMobileAgent=VWindowsMobile.WindowsMobile\r\nfirstrun=1\r\n"
               "[Option]\r\nbCheckInbox=True\r\nbCheckOnConnect=False\r\n"
               "bSetReadAfertDownload=False\r\nbTrayIcon=False\r\n";
        address = "127.35." + std::to_string(getpid() / 250 % 250 + 1) + "." +
                  std::to_string(getpid() % 250 + 1);
        for (auto [name, value] :
             {std::pair<const char*, std::string>{"PLX_REGISTRY", (dir / "registry.db").string()},
              {"PLX_LINK_LISTEN", address},
              {"HOME", (dir / "home").string()},
              {"XDG_CONFIG_HOME", (dir / "config").string()},
              {"XDG_DATA_HOME", (dir / "data").string()},
              {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
              {"QT_QPA_PLATFORM", "offscreen"}})
            setenv(name, value.c_str(), 1);
        fs::create_directories(dir / "runtime");
        fs::create_directories(dir / "config");
        // The add-in's data file folder: "My SMS" in the documents folder.
        std::ofstream(dir / "config/user-dirs.dirs")
            << "XDG_DOCUMENTS_DIR=\"" << (dir / "Documents").string() << "\"\n";
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        for (const char* module : {"libveskmpc.so", "libVWindowsMobile.so", "libPLX.so"})
            Spawn((app / "regsvr").string(), {(app / module).string()}, nullptr);

        messages = Messages();
        std::ofstream json(dir / "inbox.json");
        json << "[";
        bool first = true;
        for (const Sms& m : messages) {
            json << (first ? "" : ",") << "{\"from\":\"" << m.from << "\",\"text\":\"" << m.text
                 << "\",\"time\":\"" << m.time << "\"}";
            first = false;
        }
        json << "]";
        json.close();
        for (const char* phone : {"full", "empty"}) {
            UsePhone(phone);
            Phonesim({"init", "--owner", "Bench", "--own-number", "+15550100"});
            if (std::string(phone) == "full")
                Phonesim({"import", "--json", (dir / "inbox.json").string()});
            Phonesim({"dock"});
        }
    }
    ~World() {
        for (const char* phone : {"full", "empty"}) {
            UsePhone(phone);
            CloseAgent();
        }
        // Kept on request so a profiler can still read the programs' symbols.
        if (std::getenv("PLX_BENCH_KEEP")) {
            std::fprintf(stderr, "kept %s\n", dir.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void UsePhone(const std::string& phone) { setenv("PLX_DEVICE_ROOT", (dir / phone).c_str(), 1); }
    void Phonesim(const std::vector<std::string>& args) {
        Spawn((app / "phonesim").string(), args, nullptr);
    }
    void CloseAgent() {
        const fs::path agent = fs::path(getenv("PLX_DEVICE_ROOT")) / "fs/Windows/Tidewire.exe";
        if (fs::exists(agent)) Spawn(agent.string(), {"1"}, nullptr);
    }
    // A new mail profile and data file: every SMS is new to the desktop.
    void FreshDesktop() {
        std::error_code ec;
        fs::remove_all(dir / "mail", ec);
        fs::remove_all(dir / "Documents", ec);
        fs::remove(app / "VeskSMSReceive.ini", ec);
        fs::remove(app / "VeskSMSFolders.ini", ec);
        fs::create_directories(dir / "Documents");
        setenv("PLX_MAIL_PROFILE", (dir / "mail").c_str(), 1);
    }
    std::int64_t FiledItems() {
        sqlite3* db = nullptr;
        std::int64_t n = -1;
        const fs::path file = dir / "Documents/My SMS/VeskPalmlink.pst";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM items", -1, &q, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(q) == SQLITE_ROW)
                n = sqlite3_column_int64(q, 0);
            sqlite3_finalize(q);
        }
        sqlite3_close(db);
        return n;
    }
    // The Inbox's receive watermark, as the add-in wrote it.
    std::string Watermark() {
        std::ifstream in(app / "VeskSMSReceive.ini", std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Inbox=", 0) == 0) return line.substr(6);
        return {};
    }
};

World& TheWorld() {
    static World* world = new World;  // lives for the run; removed at exit
    static const bool once = [] {
        std::atexit([] { delete world; });
        return true;
    }();
    (void)once;
    return *world;
}

// The link's TCP connection from the agent is up: an established socket on
// the listen address (this process's own, so it is ours).
bool LinkConnected(const std::string& address) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    char local[32];
    std::snprintf(local, sizeof local, "%08X:%04X", a.s_addr, kLinkPort);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, here, there, state;
        fields >> slot >> here >> there >> state;
        if (here == local && state == "01") return true;
    }
    return false;
}

// mailhost --commands-from-stdin: its standard input and output are pipes of
// ours; its standard error is dropped.
class Host {
public:
    Host(const std::string& program, const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, in[0], 0);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        m_pid = Launch(program, args, &files);
        posix_spawn_file_actions_destroy(&files);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Host() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    bool Started() const { return m_pid > 0; }
    bool Send(const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = write(m_in, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }
    // Waits for count more "done TAG" lines; false at the end of the output
    // or after timeoutMs.
    bool WaitDone(const std::string& tag, int count, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const std::string want = "done " + tag;
        while (count > 0) {
            const auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                if (m_buffer.compare(0, nl, want) == 0 && nl == want.size()) --count;
                m_buffer.erase(0, nl + 1);
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[512];
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return false;
            m_buffer.append(buf, std::size_t(n));
        }
        return true;
    }
    // Ends the script (the end of its input) and waits for the exit.
    int Finish(rusage* usage) {
        close(m_in);
        m_in = -1;
        int status = 0;
        const pid_t pid = m_pid;
        m_pid = -1;
        if (wait4(pid, &status, 0, usage) < 0) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffer;
};

struct ChainRun {
    double startUpMs = 0, receiveMs = 0;
    long peakKb = 0;
    std::string latency;  // $PLX_MAILHOST_LATENCY's file
    std::string error;    // empty when the run did what it should
};

// One mailhost run on a fresh desktop against a phone whose agent is not
// running yet: start-up until the chain is up, then (receive) one Send/Receive
// command, until it is done.
ChainRun RunChain(World& w, const char* phone, bool receive) {
    ChainRun run;
    w.UsePhone(phone);
    w.CloseAgent();
    w.FreshDesktop();
    const fs::path latency = w.dir / "latency.txt";
    fs::remove(latency);
    setenv("PLX_MAILHOST_LATENCY", latency.c_str(), 1);
    const auto start = Clock::now();
    Host host((w.app / "mailhost").string(),
              {"--headless", "--exit-when-idle", "--commands-from-stdin", "--timeout", "600"});
    unsetenv("PLX_MAILHOST_LATENCY");
    if (!host.Started()) {
        run.error = "mailhost did not start";
        return run;
    }
    while (!LinkConnected(w.address)) {
        if (MsSince(start) > 60000) {
            run.error = "the agent did not connect within 60 s";
            return run;
        }
        usleep(1000);
    }
    // A tag no add-in knows: done once every add-in is idle, the add-in's
    // own handling of the new connection included.
    if (!host.Send("Ready\n") || !host.WaitDone("Ready", 1, 60000)) {
        run.error = "mailhost did not get idle after the connection";
        return run;
    }
    run.startUpMs = MsSince(start);
    if (receive) {
        const auto asked = Clock::now();
        if (!host.Send("ReceiveSMS\n") || !host.WaitDone("ReceiveSMS", 1, 600000)) {
            run.error = "the receive did not end";
            return run;
        }
        run.receiveMs = MsSince(asked);
    }
    rusage usage{};
    const int code = host.Finish(&usage);
    run.peakKb = usage.ru_maxrss;
    std::ifstream in(latency);
    std::stringstream text;
    text << in.rdbuf();
    run.latency = text.str();
    const std::int64_t expected = receive ? std::int64_t(w.messages.size()) : 0;
    const std::int64_t filed = w.FiledItems();
    if (code != 0 || filed != expected) {
        run.error =
            "mailhost exit " + std::to_string(code) + ", " + std::to_string(filed) + " items filed";
    } else if (receive && w.Watermark().rfind(w.messages.back().time, 0) != 0) {
        run.error = "the watermark is " + w.Watermark() + ", not the newest SMS's " +
                    w.messages.back().time;
    }
    return run;
}

std::vector<double> g_receiveMs, g_startUpMs;
long g_peakKb = 0;
std::vector<std::string> g_latency;

void ReceiveRunningChain10k(benchmark::State& state) {
    for (auto _ : state) {
        const ChainRun run = RunChain(TheWorld(), "full", true);
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        state.SetIterationTime(run.receiveMs / 1000);
        g_receiveMs.push_back(run.receiveMs);
        g_peakKb = std::max(g_peakKb, run.peakKb);
        g_latency.push_back(run.latency);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(ReceiveRunningChain10k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void StartUpToConnected(benchmark::State& state) {
    for (auto _ : state) {
        const ChainRun run = RunChain(TheWorld(), "empty", false);
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        state.SetIterationTime(run.startUpMs / 1000);
        g_startUpMs.push_back(run.startUpMs);
    }
}
BENCHMARK(StartUpToConnected)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Every run's figure, and their mean.
void PrintRuns(const char* what, const std::vector<double>& ms) {
    if (ms.empty()) return;
    double sum = 0;
    std::printf("%-44s", what);
    for (double m : ms) {
        std::printf(" %.1f", m);
        sum += m;
    }
    std::printf(" ms (mean %.1f ms)\n", sum / double(ms.size()));
}

// The figures of the "command ReceiveSMS" lines of one latency file.
struct Latency {
    double worstMs = 0;
    unsigned long long over100 = 0, ticks = 0;
};
Latency ReceiveLatency(const std::string& text) {
    Latency l;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        char tag[64];
        unsigned long long ticks = 0, over = 0;
        double worst = 0;
        if (std::sscanf(line.c_str(), "command %63s ticks %llu max_delay_ms %lf over_100ms %llu",
                        tag, &ticks, &worst, &over) != 4 ||
            std::string(tag) != "ReceiveSMS")
            continue;
        l.worstMs = std::max(l.worstMs, worst);
        l.over100 += over;
        l.ticks += ticks;
    }
    return l;
}

void RawSqliteInsert10k(benchmark::State& state) {
    const std::vector<Sms> all = Messages();
    char templ[] = "/tmp/plx-e2e-raw-XXXXXX";
    const fs::path dir = mkdtemp(templ);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open((dir / ("run" + std::to_string(run++) + ".db")).c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE sms(number TEXT, text TEXT, time TEXT, folder INTEGER)",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO sms VALUES(?, ?, ?, 0)", -1, &ins, nullptr);
        for (const Sms& m : all) {
            sqlite3_bind_text(ins, 1, m.from.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, m.text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, m.time.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(RawSqliteInsert10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    plx::bench::PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.PrintPair({"10,000 SMS received in a running chain", "ReceiveRunningChain10k",
                        "RawSqliteInsert10k", "raw SQLite insert", 1, nullptr, "within 10x"});
    PrintRuns("  each run", g_receiveMs);
    PrintRuns("start-up to connected (fixed cost), each run", g_startUpMs);
    if (g_peakKb > 0)
        std::printf("mailhost peak memory (ru_maxrss, whole run) %.1f MB (target under 100 MB)\n",
                    g_peakKb / 1024.0);
    for (std::size_t i = 0; i < g_latency.size(); ++i) {
        const Latency l = ReceiveLatency(g_latency[i]);
        std::printf(
            "mailhost event loop while it received (run %zu, 10 ms timer, %llu ticks): "
            "worst delay %.1f ms, %llu over 100 ms\n",
            i + 1, l.ticks, l.worstMs, l.over100);
    }
    benchmark::Shutdown();
    return 0;
}
