// The mail client's stores: filing 10,000 SMS-like items into a data file
// through the object model (Items.Add, the sender properties through MAPI,
// Save, Move into the folder), one transaction per write and in one write
// batch, beside inserting 10,000 rows of the same texts into a SQLite table
// in one transaction (WAL, synchronous=NORMAL), in the same run.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "BenchSupport.h"
#include "Outlook.h"
#include "OutlookMapi.h"

namespace {

using namespace plx;
using namespace plx::outlook;

// Items filed or rows inserted per iteration, shared by all three benchmarks so that their times
// compare directly. The benchmark names and the labels in main spell the number out.
constexpr int kItems = 10000;

struct TempDir {
    TempDir() {
        // mkdtemp overwrites the six X characters in place, hence a modifiable string. If it
        // fails, path stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "plx-bench-XXXXXX");
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        // The overload with an error code does not throw, which matters in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// Opens no transaction or batch itself: File10k decides that by calling it inside a WriteBatch or
// without one. Each item is filled in and saved first, then moved into the folder.
void FileItems(MAPIFolder* folder) {
    ComPtr<Items> items = folder->Items();
    // A modifiable array because lpszW is a non-const pointer. The property values hold just this
    // pointer, so the text must stay alive until SetProps has run.
    char16_t sender[] = u"\"Bob Stone\" <+15550111>";
    for (int i = 0; i < kItems; ++i) {
        ComPtr<OutlookItem> item = items->Add(olMailItem);
        // Appends a single digit, so there are ten different texts: items 0 and 10 both end in 0.
        // RawInsert10k builds its texts the same way.
        std::u16string text = u"Are you there? Message number " + std::u16string(1, u'0' + i % 10);
        item->SetMessageClass(u"IPM.Note.SMS");
        item->SetSubject(text);
        item->SetBody(text);
        item.As<MailItem>()->SetBcc(u"RECEIVE");
        SPropValue v[4];
        v[0].ulPropTag = PR_SENDER_NAME_W;
        v[1].ulPropTag = 0x0066001F;
        v[2].ulPropTag = PR_SENT_REPRESENTING_NAME_W;
        // The first three properties share one sender text, matching the three sender columns of
        // the raw table.
        for (int k = 0; k < 3; ++k) v[k].Value.lpszW = sender;
        v[3].ulPropTag = PR_MESSAGE_DELIVERY_TIME;
        // Each item is one second later than the one before, so the last is 9,999 seconds after
        // the first.
        v[3].Value.ft = FileTimeFromTicks(UnixMsToFileTime(1767225600000LL + i * 1000LL));
        item->MAPIObject().As<IMessage>()->SetProps(4, v);
        item->Save();
        item->Move(folder);
    }
}

// Each iteration gets a new directory, profile and data file, so it files into an empty Inbox and
// earlier runs do not slow it down. Opening these happens while the clock is paused.
void File10k(benchmark::State& state, bool batch) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        ComPtr<Application> app = OpenApplication(dir.path / "profile");
        ComPtr<MAPIFolder> inbox =
            app->GetNamespace(u"MAPI")->AddStore(dir.path / "data.pst")->Folders()->Add(u"Inbox");
        state.ResumeTiming();
        if (batch) {
            ComPtr<WriteBatch> b = BeginWriteBatch(inbox.Get());
            FileItems(inbox.Get());
            // Inside the timed part, so the batch pays for its final write just as the unbatched
            // run pays for its many small ones.
            b->Commit();
        } else {
            FileItems(inbox.Get());
        }
        state.PauseTiming();
        // Keeps a run that lost items from passing as a fast one. It marks the error without
        // leaving the loop body, so the shutdown below still runs.
        if (inbox->Items()->Count() != kItems) state.SkipWithError("items missing");
        // The folder reference is let go before Quit, and the application before dir is destroyed
        // and its files are removed.
        inbox = nullptr;
        app->Quit();
        app = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void FileEach10k(benchmark::State& state) {
    File10k(state, false);
}
// Wall-clock time, so that waiting for the disk counts as well.
BENCHMARK(FileEach10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void FileBatch10k(benchmark::State& state) {
    File10k(state, true);
}
BENCHMARK(FileBatch10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void RawInsert10k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        sqlite3* db = nullptr;
        sqlite3_open((dir.path / "raw.db").c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE sms(id "
                     "INTEGER PRIMARY KEY, class TEXT, subject TEXT, body TEXT, status TEXT, "
                     "sender TEXT, sender2 TEXT, sender3 TEXT, delivered INTEGER)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        // Prepared once, outside the timed part, and reused for every row. The NULL lets SQLite
        // assign the integer primary key.
        sqlite3_prepare_v2(db, "INSERT INTO sms VALUES(NULL, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &ins,
                           nullptr);
        state.ResumeTiming();
        // Without an explicit transaction SQLite would commit each INSERT on its own.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kItems; ++i) {
            std::u16string text =
                u"Are you there? Message number " + std::u16string(1, u'0' + i % 10);
            const char16_t* sender = u"\"Bob Stone\" <+15550111>";
            sqlite3_bind_text16(ins, 1, u"IPM.Note.SMS", -1, SQLITE_STATIC);
            // SQLite must take its own copy here because text is rebuilt for each row; the
            // literals outlive the statement and are bound as SQLITE_STATIC without copying. The
            // length -1 means up to the terminating zero.
            sqlite3_bind_text16(ins, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text16(ins, 3, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text16(ins, 4, u"RECEIVE", -1, SQLITE_STATIC);
            for (int k = 5; k <= 7; ++k) sqlite3_bind_text16(ins, k, sender, -1, SQLITE_STATIC);
            sqlite3_bind_int64(ins, 8, UnixMsToFileTime(1767225600000LL + i * 1000LL));
            sqlite3_step(ins);
            // A stepped statement must be reset before new values can be bound for the next row.
            sqlite3_reset(ins);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        // Comes before the close: sqlite3_close refuses to close a connection that still has an
        // unfinalized statement.
        sqlite3_finalize(ins);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(RawInsert10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Both ways of filing are set against the same RawInsert10k, so the two ratios can be compared
    // with each other.
    plx::bench::RunAndPrintPairs({
        {.what = "10,000 items filed, one transaction each",
         .measured = "FileEach10k",
         .reference = "RawInsert10k"},
        {.what = "10,000 items filed in one write batch",
         .measured = "FileBatch10k",
         .reference = "RawInsert10k"},
    });
    benchmark::Shutdown();
    return 0;
}
