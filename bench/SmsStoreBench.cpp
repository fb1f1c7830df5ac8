// Device SMS store benchmark, beside a reference measured in the same run:
//   LM_LIST_SMS of 10,000 Inbox messages from the real Tidewire.exe to a test
//   desktop on loopback (every LM_SMS_ITEM received and decoded, then the echo)
//     beside
//   reading the same 10,000 messages straight from store.db: one SELECT of
//   their properties in delivery order and one of their recipients' properties,
//   every value taken out of SQLite.
// The agent's store listing alone (in process, no sockets) is set beside the
// same reference: the whole Inbox at once, and by time as a desktop's receive
// takes it, 800 a listing.
//
//   build/bench/smsstore_bench        (uses port 9035; a summary follows the table)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>

#include "AgentBenchSupport.h"
#include "AgentProcess.h"
#include "BenchSupport.h"
#include "SmsStore.h"
#include "TestLoopback.h"

using namespace plx;
namespace dl = plx::devlink;

namespace {

using bench::kMessages;

// One phone with 10,000 received SMS, the agent running on it and connected.
struct Rig {
    // A desktop address of this process's own: no other run's agent comes here.
    const std::string address = plxtest::ProcessLoopback();
    agent::test::TempPhone phone;
    agent::test::TestPeer peer{devlink::kLinkPort, 60000, address.c_str()};
    std::unique_ptr<agent::test::AgentProcess> agent;
    std::int64_t inboxObject = 0;
    bool ready = false;

    Rig() {
        if (!peer.Listening()) {
            std::fprintf(stderr, "port 9035 is taken\n");
            return;
        }
        if (!bench::FillPhone(phone)) return;
        bench::PointAgentAt(phone, address.c_str());
        agent = std::make_unique<agent::test::AgentProcess>(
            phone.Root(), std::vector<std::string>{"RemoteStart"});
        if (!agent->Started() || !peer.Accept(20000)) return;
        ready = FindInbox();
    }

    // The Inbox's row in the file, by its display name.
    bool FindInbox() {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((phone.Root() + "/store.db").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr) != SQLITE_OK)
            return false;
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT o.id FROM objects o JOIN props p ON p.obj=o.id AND p.pid=?1 "
                           "WHERE o.kind=3 AND p.value='Inbox'",
                           -1, &q, nullptr);
        sqlite3_bind_int(q, 1, static_cast<int>(mapi::PROP_ID(mapi::PR_DISPLAY_NAME_W)));
        if (q && sqlite3_step(q) == SQLITE_ROW) inboxObject = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
        sqlite3_close(db);
        return inboxObject != 0;
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void ListSms10k(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ready) {
        state.SkipWithError("no agent");
        return;
    }
    const dl::ByteBuffer request = bench::WholeInboxRequest();
    for (auto _ : state) {
        if (const char* failure = bench::ListThroughPeer(rig.peer, 1, request)) {
            state.SkipWithError(failure);
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(ListSms10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Times list, one listing of the whole Inbox in process through the sink it
// is given (each item encoded as it would be sent), without sockets.
template <class List>
void TimeStoreListing(benchmark::State& state, List list) {
    Rig& rig = TheRig();
    if (!rig.ready) {
        state.SkipWithError("no agent");
        return;
    }
    agent::SmsStore store(rig.phone.Device(), {});
    if (FAILED(store.Open())) {
        state.SkipWithError("no store");
        return;
    }
    for (auto _ : state) {
        int items = 0;
        std::size_t bytes = 0;
        list(store, [&](HRESULT status, const dl::SmsRecord& record) {
            dl::LinkMessage item{1, dl::LM_SMS_ITEM, status, {}};
            record.Write(item.payload);
            bytes += item.Write().size();
            ++items;
            return true;
        });
        if (items != kMessages) {
            state.SkipWithError("short listing");
            return;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// The same listing in process: where the agent's time goes.
void StoreListing10k(benchmark::State& state) {
    TimeStoreListing(state, [](agent::SmsStore& store, const agent::SmsStore::ItemSink& sink) {
        store.ListByRange(dl::kFolderInbox, 0, -1, false, sink);
    });
}
BENCHMARK(StoreListing10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The listings a desktop's receive makes of the whole Inbox: by time, at most
// kPerReceive a request, each starting after the newest one listed before.
constexpr int kPerReceive = 800;

void StoreListingByTime10k(benchmark::State& state) {
    TimeStoreListing(state, [](agent::SmsStore& store, const agent::SmsStore::ItemSink& sink) {
        SystemTime after{};  // no time: the first request lists from the oldest
        for (int request = 0; request * kPerReceive < kMessages; ++request) {
            SystemTime newest = after;
            bool first = true;  // a listing comes newest first
            store.ListByTime(dl::kFolderInbox, after, kPerReceive, false,
                             [&](HRESULT status, const dl::SmsRecord& record) {
                                 if (first) newest = record.deliveryTime;
                                 first = false;
                                 return sink(status, record);
                             });
            after = newest;
        }
    });
}
BENCHMARK(StoreListingByTime10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Every value of the step's row, as a reader of the file would take it out.
std::size_t TakeRow(sqlite3_stmt* q) {
    std::size_t bytes = 0;
    const int n = sqlite3_column_count(q);
    for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(q, c) == SQLITE_TEXT) {
            benchmark::DoNotOptimize(sqlite3_column_text16(q, c));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes16(q, c));
        } else if (sqlite3_column_type(q, c) == SQLITE_BLOB) {
            benchmark::DoNotOptimize(sqlite3_column_blob(q, c));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(q, c));
        } else {
            bytes += static_cast<std::size_t>(sqlite3_column_int64(q, c) & 1);
        }
    }
    return bytes;
}

void DirectRead10k(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ready) {
        state.SkipWithError("no agent");
        return;
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2((rig.phone.Root() + "/store.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const std::string delivery = std::to_string(mapi::PROP_ID(mapi::PR_MESSAGE_DELIVERY_TIME));
    // The messages newest first with all their properties, then their recipients'.
    const std::string messagesSql =
        "SELECT o.id, p.pid, p.type, p.value FROM objects o "
        "LEFT JOIN props t ON t.obj=o.id AND t.pid=" +
        delivery +
        " JOIN props p ON p.obj=o.id "
        "WHERE o.parent=?1 AND o.kind=5 ORDER BY t.value DESC, o.id DESC";
    const char* recipientsSql =
        "SELECT r.parent, p.pid, p.type, p.value FROM objects m JOIN objects r ON r.parent=m.id "
        "AND r.kind=6 JOIN props p ON p.obj=r.id WHERE m.parent=?1 AND m.kind=5";
    sqlite3_stmt* messages = nullptr;
    sqlite3_stmt* recipients = nullptr;
    sqlite3_prepare_v2(db, messagesSql.c_str(), -1, &messages, nullptr);
    sqlite3_prepare_v2(db, recipientsSql, -1, &recipients, nullptr);
    if (!messages || !recipients) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        std::size_t bytes = 0;
        int rows = 0;
        for (sqlite3_stmt* q : {messages, recipients}) {
            sqlite3_bind_int64(q, 1, rig.inboxObject);
            while (sqlite3_step(q) == SQLITE_ROW) {
                bytes += TakeRow(q);
                ++rows;
            }
            sqlite3_reset(q);
        }
        if (rows < kMessages) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(bytes);
    }
    sqlite3_finalize(messages);
    sqlite3_finalize(recipients);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(DirectRead10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    plx::bench::RunAndPrintPairs({
        {.what = "LM_LIST_SMS of 10,000, real agent",
         .measured = "ListSms10k",
         .reference = "DirectRead10k",
         .target = "3.00"},
        {.what = "the agent's store listing alone",
         .measured = "StoreListing10k",
         .reference = "DirectRead10k",
         .target = "3.00"},
        {.what = "the same by time, 800 a listing",
         .measured = "StoreListingByTime10k",
         .reference = "DirectRead10k",
         .target = "3.00"},
    });
    benchmark::Shutdown();
    return 0;
}
