// Naming the senders of filed SMS: 10,000 look-ups of NumberDisplayText over
// 10,000 contacts through the number index, beside the plain scan of every
// entry in the same run. Both must give the same answers; main checks them.
#include <QCoreApplication>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "OutlookContacts.h"
#include "WideText.h"
#include "eTntSysUtils.h"

namespace {

using namespace plx;

constexpr int kContacts = 10000;
constexpr int kLookups = 10000;

std::u16string Digits(std::mt19937& random, int count) {
    std::u16string s;
    for (int i = 0; i < count; ++i) s += static_cast<char16_t>(u'0' + random() % 10);
    return s;
}

struct Rig {
    std::unique_ptr<TContactManager> manager = std::make_unique<TContactManager>();
    std::vector<std::u16string> queries;
    std::vector<std::u16string> byIndex, byScan;

    Rig() {
        std::mt19937 random(20061);
        std::vector<std::u16string> numbers;
        TContactGroupList groups;
        // Ten folders of a thousand, as an address book grows.
        for (int g = 0; g < 10; ++g) {
            auto group = std::make_shared<TContactGroup>(true, u"Folder " + IntToWide(g), 1000);
            for (int i = 0; i < kContacts / 10; ++i) {
                // Most numbers stored with the country prefix, some without.
                auto number = (i % 3 ? u"+86" : u"") + (u"13" + Digits(random, 9));
                numbers.push_back(number);
                group->Add(u"ID" + IntToWide(g * 1000 + i), u"Person " + IntToWide(g * 1000 + i),
                           number);
            }
            SortGroup(*group);
            groups.push_back(group);
        }
        manager->ReplaceGroups(std::move(groups));
        // What arrives: mostly the eleven digits of a known contact, some
        // strangers, some short service numbers.
        for (int q = 0; q < kLookups; ++q) {
            switch (q % 8) {
                case 0:
                    queries.push_back(u"13" + Digits(random, 9));
                    break;
                case 1:
                    queries.push_back(Digits(random, 4));
                    break;
                default:
                    queries.push_back(RightChars(numbers[random() % numbers.size()], 11));
            }
        }
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void IndexLookup10k(benchmark::State& state) {
    Rig& rig = TheRig();
    for (auto _ : state) {
        rig.byIndex.clear();
        for (const auto& q : rig.queries) rig.byIndex.push_back(rig.manager->NumberDisplayText(q));
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(IndexLookup10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void ScanLookup10k(benchmark::State& state) {
    Rig& rig = TheRig();
    for (auto _ : state) {
        rig.byScan.clear();
        for (const auto& q : rig.queries)
            rig.byScan.push_back(rig.manager->NumberDisplayTextByScan(q));
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(ScanLookup10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the manager's message window needs one
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    plx::bench::RunAndPrintPairs({
        // The ratio is how many times the index is faster.
        {.what = "10,000 look-ups, 10,000 contacts: plain scan",
         .measured = "ScanLookup10k",
         .reference = "IndexLookup10k",
         .referenceLabel = "the number index",
         .target = "100 or more"},
    });
    Rig& rig = TheRig();
    if (!rig.byIndex.empty() && !rig.byScan.empty()) {
        int named = 0;
        for (std::size_t i = 0; i < rig.queries.size(); ++i)
            if (rig.byScan[i] != rig.queries[i]) ++named;
        const bool same = rig.byIndex == rig.byScan;
        std::printf("answers: %s (%d of %d look-ups named a contact)\n",
                    same ? "the same" : "DIFFERENT", named, kLookups);
        if (!same) return 1;
    }
    rig.manager.reset();
    benchmark::Shutdown();
    return 0;
}
