// What every benchmark program here shares: a console reporter that keeps each
// run's real time, so that after the table a figure can be printed beside the
// reference measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace plx::bench {

// One summary line: the measured benchmark beside its reference.
struct Pair {
    const char* what;      // label of the measured figure
    const char* measured;  // benchmark function names
    const char* reference;
    const char* referenceLabel = nullptr;  // printed for the reference; its name when null
    double perIteration = 1;               // units of work in one iteration
    const char* unit = nullptr;            // "frame": ns per unit; null: ms per iteration
    const char* target = nullptr;          // the ratio aimed at, printed after the ratio
};

// Keeps, by function name, the real time per iteration of every run (in ns);
// with --benchmark_repetitions the median stands for the name.
class PairReporter : public benchmark::ConsoleReporter {
public:
    PairReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            const double ns = run.GetAdjustedRealTime() * NsPer(run.time_unit);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_median[name] = ns;
            else if (run.run_type == Run::RT_Iteration)
                m_ns[name] = ns;
        }
    }

    // Prints nothing when either side has no figure (filtered out or failed).
    void PrintPair(const Pair& p) const {
        double a = Figure(p.measured), b = Figure(p.reference);
        if (a <= 0 || b <= 0) return;
        std::string unit = "ms";
        if (p.unit) {
            a /= p.perIteration;
            b /= p.perIteration;
            unit = std::string("ns/") + p.unit;
        } else {
            a /= 1e6;
            b /= 1e6;
        }
        std::printf("%-44s %9.1f %s   beside %-20s %9.1f %s   ratio %.2f", p.what, a, unit.c_str(),
                    p.referenceLabel ? p.referenceLabel : p.reference, b, unit.c_str(), a / b);
        if (p.target) std::printf(" (target %s)", p.target);
        std::printf("\n");
    }

private:
    static double NsPer(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            default:
                return 1.0;
        }
    }
    double Figure(const std::string& name) const {
        if (const auto m = m_median.find(name); m != m_median.end()) return m->second;
        const auto i = m_ns.find(name);
        return i == m_ns.end() ? 0 : i->second;
    }

    std::map<std::string, double> m_ns;
    std::map<std::string, double> m_median;
};

// Runs the benchmarks chosen on the command line, then prints the pairs.
inline void RunAndPrintPairs(const std::vector<Pair>& pairs) {
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const Pair& p : pairs) reporter.PrintPair(p);
}

}  // namespace plx::bench
