// Receiving into the mail client, beside a reference measured in the same run:
//   10,000 SMS of a transport array filed into the SMS Inbox of the data file
//   by the Outlook SMS collection's SetResult (the real stores, the contact
//   manager's look-up of every sender among 2,000 contacts, the fingerprint
//   check, the watermark write)
//     beside
//   inserting the same 10,000 rows (number, text, time, folder) into a SQLite
//   table of a WAL file in one transaction;
//   and, for the store's first shape (one row per property), the same SMS
//   as one item row and fifteen property rows each;
//   and the 10,000 in thirteen receives of at most 800 into one folder, as a
//   phone hands them over.
// The store copies its log into the file on a thread of its own; that copy
// of one run's rows may overlap the next run and is not waited for.
// Peak memory of the process is printed after the table.
//
//   build/bench/outlook_receive_bench        (a summary follows the table)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AppPublic.h"
#include "BenchSupport.h"
#include "OutlookContacts.h"
#include "OutlookContents.h"
#include "TempFolder.h"
#include "WideText.h"
#include "eShellAPI.h"
#include "mLanguage.h"

using namespace plx;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 10000;

struct Sms {
    std::u16string mobile, text;
    double time;
};

std::vector<Sms> Messages() {
    std::vector<Sms> all;
    const double start = NowOle() - 30;
    for (int i = 0; i < kMessages; ++i)
        all.push_back({u"+49151" + IntToWide(1000000 + i % 500),
                       u"Message number " + IntToWide(i) + u": see you at the station at eight.",
                       start + i / 1440.0});
    return all;
}

Variant Transport(const std::vector<Sms>& all) {
    TSMSCollection c;
    for (const Sms& m : all) {
        TSMSItem* item = c.AppendSMS();
        item->Mobile = m.mobile;
        item->Content = m.text;
        item->DateTime = m.time;
    }
    return CollectionToTransport(c);
}

// A desktop in a temporary folder: add-in folder, registry, data file
// folder and mail profile, the data file attached.
struct Desktop {
    test::TempFolder dir;
    ComPtr<outlook::Application> mail;
    // The contacts the senders are looked up in: one for each of the 500
    // numbers that send, among 2,000.
    TContactManager contacts;

    Desktop() {
        const fs::path app = fs::path(dir.path()) / "app";
        fs::create_directories(app);
        setenv("PLX_REGISTRY", dir.file("registry.db").c_str(), 1);
        test::WriteAll((app / "PLX.ini").string(), "[system]\r\n[Option]\r\n");
        fs::copy_file(fs::path(PLX_SOURCE_DIR) / "data/English.ini", app / "English.ini");
        fs::copy_file(fs::path(PLX_BIN_DIR) / "VeskPalmlink.pst", app / "VeskPalmlink.pst");
        InitializeAppPublic(app.string() + "/");
        LoadLanguage((app / "English.ini").string());
        SetDataFileFolder(Utf8ToWide(dir.file("data")));
        mail = outlook::OpenApplication(dir.file("profile"));
        SetOutlookApplication(mail);
        LoadFolderCaptions();
        ReloadFolderNames();
        GetSMSRootFolder();
        InitSMSRootFolder();
        auto group = std::make_shared<TContactGroup>(true, u"Contacts", 2000);
        for (int i = 0; i < 2000; ++i)
            group->Add(u"id" + IntToWide(i), u"Contact " + IntToWide(i),
                       u"+49151" + IntToWide(1000000 + i));
        SortGroup(*group);
        contacts.ReplaceGroups({group});
    }
    ~Desktop() {
        SetOutlookApplication(nullptr);
        mail->Quit();
        UnloadLanguage();
        FinalizeAppPublic();
    }
};

Desktop& TheDesktop() {
    static Desktop* desktop = new Desktop;  // lives for the run
    return *desktop;
}

void ReceiveIntoDataFile10k(benchmark::State& state) {
    Desktop& desktop = TheDesktop();
    const Variant rows = Transport(Messages());
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A folder of its own per run, so each run files into an empty one.
        const std::u16string path = u"Inbox,Run" + IntToWide(run++);
        auto collection = std::make_unique<TOutlookSMSCollection>(0);
        collection->FolderPath = path;
        collection->OutlookFolder = ForceSMSFolderPath(path);
        collection->SetReceiveFrom(NowOle() - 1000);
        state.ResumeTiming();
        collection->SetResult(rows);
        state.PauseTiming();
        ComPtr<outlook::Items> filed = collection->OutlookFolder->Items();
        if (filed->Count() != kMessages ||
            GetItemPropText(filed->Item(1).Get(), outlook::PR_SENDER_NAME_W) !=
                u"\"Contact 0\" <+491511000000>") {
            state.SkipWithError("not every SMS was filed with its sender");
            break;
        }
        collection.reset();
        state.ResumeTiming();
    }
    (void)desktop;
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(ReceiveIntoDataFile10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same 10,000 as a phone hands them over: receives of at most 800, each
// a collection of its own filing into the one folder that fills up (so each
// reads the fingerprints the folder holds by then).
void ReceiveInBatchesOf800(benchmark::State& state) {
    Desktop& desktop = TheDesktop();
    const std::vector<Sms> all = Messages();
    std::vector<Variant> batches;
    for (std::size_t from = 0; from < all.size(); from += 800)
        batches.push_back(Transport(
            std::vector<Sms>(all.begin() + std::ptrdiff_t(from),
                             all.begin() + std::ptrdiff_t(std::min(all.size(), from + 800)))));
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::u16string path = u"Inbox,Batches" + IntToWide(run++);
        ComPtr<outlook::MAPIFolder> folder = ForceSMSFolderPath(path);
        state.ResumeTiming();
        for (const Variant& rows : batches) {
            auto collection = std::make_unique<TOutlookSMSCollection>(0);
            collection->FolderPath = path;
            collection->OutlookFolder = folder;
            collection->SetReceiveFrom(NowOle() - 1000);
            collection->SetResult(rows);
        }
        state.PauseTiming();
        if (folder->Items()->Count() != kMessages) {
            state.SkipWithError("not every SMS was filed");
            break;
        }
        state.ResumeTiming();
    }
    (void)desktop;
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(ReceiveInBatchesOf800)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Each iteration: a fresh WAL file made with schema (not timed), then
// fill(db) inside one transaction (timed).
template <class F>
void TimedSqliteRuns(benchmark::State& state, const char* schema, F fill) {
    test::TempFolder dir;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(dir.file("run" + std::to_string(run++) + ".db").c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        if (!fill(db)) state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BindText(sqlite3_stmt* statement, int column, const std::u16string& text) {
    sqlite3_bind_text16(statement, column, text.data(), int(text.size() * 2), SQLITE_STATIC);
}

// Steps and resets statement; false when the step failed.
bool StepOnce(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
}

void SqliteInsert10k(benchmark::State& state) {
    const std::vector<Sms> all = Messages();
    TimedSqliteRuns(state,
                    "CREATE TABLE sms(id INTEGER PRIMARY KEY, mobile TEXT, content TEXT,"
                    " time REAL, folder INTEGER)",
                    [&](sqlite3* db) {
                        sqlite3_stmt* insert = nullptr;
                        sqlite3_prepare_v2(
                            db, "INSERT INTO sms(mobile, content, time, folder) VALUES(?,?,?,?)",
                            -1, &insert, nullptr);
                        bool ok = true;
                        for (const Sms& m : all) {
                            BindText(insert, 1, m.mobile);
                            BindText(insert, 2, m.text);
                            sqlite3_bind_double(insert, 3, m.time);
                            sqlite3_bind_int(insert, 4, 0);
                            ok = StepOnce(insert) && ok;
                        }
                        sqlite3_finalize(insert);
                        return ok;
                    });
}
BENCHMARK(SqliteInsert10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The store's earlier shape: the same SMS as one item row and one row per
// property (the fifteen an SMS item holds), in one transaction.
void SqliteInsertAsProps10k(benchmark::State& state) {
    const std::vector<Sms> all = Messages();
    TimedSqliteRuns(state,
                    "CREATE TABLE items(id INTEGER PRIMARY KEY, folder INTEGER, class INTEGER);"
                    "CREATE TABLE props(item INTEGER, pid INTEGER, type INTEGER, value,"
                    " PRIMARY KEY(item, pid)) WITHOUT ROWID",
                    [&](sqlite3* db) {
                        sqlite3_stmt *item = nullptr, *prop = nullptr;
                        sqlite3_prepare_v2(db, "INSERT INTO items(folder, class) VALUES(1, 43)", -1,
                                           &item, nullptr);
                        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO props VALUES(?,?,?,?)", -1,
                                           &prop, nullptr);
                        bool ok = true;
                        for (const Sms& m : all) {
                            ok = StepOnce(item) && ok;
                            const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
                            for (int pid = 1; pid <= 15; ++pid) {
                                sqlite3_bind_int64(prop, 1, id);
                                sqlite3_bind_int(prop, 2, pid);
                                sqlite3_bind_int(prop, 3, 31);
                                BindText(prop, 4, pid % 2 ? m.text : m.mobile);
                                ok = StepOnce(prop) && ok;
                            }
                        }
                        sqlite3_finalize(item);
                        sqlite3_finalize(prop);
                        return ok;
                    });
}
BENCHMARK(SqliteInsertAsProps10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the mail client's thread
    benchmark::Initialize(&argc, argv);
    plx::bench::RunAndPrintPairs({
        {"receive 10,000 SMS into the data file", "ReceiveIntoDataFile10k", "SqliteInsert10k",
         "raw SQLite insert", kMessages, "SMS", "5"},
        {"the same rows as item + 15 property rows", "SqliteInsertAsProps10k", "SqliteInsert10k",
         "raw SQLite insert", kMessages, "SMS"},
        {"receive 10,000 SMS into the data file", "ReceiveIntoDataFile10k",
         "SqliteInsertAsProps10k", "item + property rows", kMessages, "SMS"},
        {"the same in 13 receives of at most 800", "ReceiveInBatchesOf800", "SqliteInsert10k",
         "raw SQLite insert", kMessages, "SMS"},
    });
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the process: %.1f MB (target under 64 MB)\n",
                usage.ru_maxrss / 1024.0);
    return 0;
}
