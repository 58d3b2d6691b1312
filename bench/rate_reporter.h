// A console reporter that also keeps each benchmark's items-per-second
// figure, so a program can print ratios between benchmarks at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

class RateReporter : public benchmark::ConsoleReporter {
public:
    RateReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) fRates[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Items per second of a benchmark by its full name; 0 when it did not run.
    double Rate(const std::string &name) const {
        auto it = fRates.find(name);
        return it == fRates.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> fRates;
};
