// The whole receive, beside a reference measured in the same run:
//   10,000 SMS in an emulated phone's Inbox received by mailhost --headless
//   (thirteen Send/Receive commands: a receive brings at most 800) with the add-in (agent -> link
//   -> driver -> mobile agent -> SMS collection -> data file): process start, add-in load, agent
//   start on the phone, connect, listing and filing, until mailhost has ended
//     beside
//   the same run against a phone with an empty Inbox (what the start and the
//   connection cost alone), and inserting the same 10,000 rows (number, text,
//   time) into a SQLite table in one transaction.
// After the table: mailhost's peak memory (its own rusage) and the host
// thread's event loop latency during the receive ($PLX_MAILHOST_LATENCY).
//
//   build/bench/endtoend_receive_bench        (a summary follows the table)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
constexpr int kPerReceive = 800;  // the driver's Inbox listing by time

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

// Runs program with args; its exit code, and its rusage in usage.
int Spawn(const std::string& program, const std::vector<std::string>& args, rusage* usage,
          bool quiet = true) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (quiet) {
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return -1;
    int status = 0;
    rusage own{};
    if (wait4(pid, &status, 0, usage ? usage : &own) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A desktop and two phones (10,000 SMS, none) in a temporary folder of
// their own, on a loopback address of this process.
struct World {
    fs::path dir, app;
    World() {
        char templ[] = "/tmp/plx-e2e-bench-XXXXXX";
        dir = mkdtemp(templ);
        app = dir / "addin";
        fs::copy(PLX_BIN_DIR, app, fs::copy_options::recursive);
        std::ofstream(app / "PLX.ini", std::ios::binary)
            << "[system]\r\nMobileAgent=VWindowsMobile.WindowsMobile\r\nfirstrun=1\r\n"
               "[Option]\r\nbCheckInbox=True\r\nbCheckOnConnect=False\r\n"
               "bSetReadAfertDownload=False\r\nbTrayIcon=False\r\n";
        const std::string pid = std::to_string(getpid());
        const std::string address = "127.35." + std::to_string(getpid() / 250 % 250 + 1) + "." +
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

        std::ofstream json(dir / "inbox.json");
        json << "[";
        bool first = true;
        for (const Sms& m : Messages()) {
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

long g_peakKb = 0;
std::string g_latency;

void Receive(benchmark::State& state, const char* phone, std::int64_t expected) {
    World& w = TheWorld();
    const std::string latency = (w.dir / "latency.txt").string();
    // The driver brings at most 800 Inbox SMS a receive: one mailhost run
    // with a Send/Receive for each 800, one after another once idle.
    std::vector<std::string> args{"--headless", "--exit-when-idle", "--timeout", "600"};
    for (int i = 0; i < (kMessages + kPerReceive - 1) / kPerReceive; ++i) {
        args.push_back("--command");
        args.push_back("ReceiveSMS");
    }
    for (auto _ : state) {
        state.PauseTiming();
        w.UsePhone(phone);
        w.CloseAgent();
        w.FreshDesktop();
        setenv("PLX_MAILHOST_LATENCY", latency.c_str(), 1);
        state.ResumeTiming();
        rusage usage{};
        const int code = Spawn((w.app / "mailhost").string(), args, &usage);
        state.PauseTiming();
        unsetenv("PLX_MAILHOST_LATENCY");
        const std::int64_t filed = w.FiledItems();
        if (code != 0 || filed != expected) {
            state.SkipWithError(("mailhost exit " + std::to_string(code) + ", " +
                                 std::to_string(filed) + " items filed")
                                    .c_str());
            break;
        }
        if (expected > 0) {
            if (usage.ru_maxrss > g_peakKb) g_peakKb = usage.ru_maxrss;
            std::ifstream in(latency);
            std::stringstream text;
            text << in.rdbuf();
            g_latency = text.str();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (expected > 0 ? expected : 1));
}

void ReceiveEndToEnd10k(benchmark::State& state) {
    Receive(state, "full", kMessages);
}
BENCHMARK(ReceiveEndToEnd10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void ReceiveEndToEndEmpty(benchmark::State& state) {
    Receive(state, "empty", 0);
}
BENCHMARK(ReceiveEndToEndEmpty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
    reporter.PrintPair({"10,000 SMS received end to end", "ReceiveEndToEnd10k",
                        "RawSqliteInsert10k", "raw SQLite insert", 1, nullptr, "within 10x"});
    reporter.PrintPair({"the same less the empty receive", "ReceiveEndToEnd10k",
                        "ReceiveEndToEndEmpty", "empty receive"});
    if (g_peakKb > 0)
        std::printf("mailhost peak memory (ru_maxrss) %.1f MB (target under 100 MB)\n",
                    g_peakKb / 1024.0);
    if (!g_latency.empty())
        std::printf("mailhost event loop during the 10,000 (10 ms timer):\n%s", g_latency.c_str());
    benchmark::Shutdown();
    return 0;
}
