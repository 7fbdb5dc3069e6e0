#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Prints Google Benchmark's usual table and keeps each benchmark's "rtf" counter (how many
// times faster than real time it ran), so the caller can print ratios between benchmarks once
// they have all run. With repetitions the median is kept, so one noisy run does not move a
// ratio.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && ! median) || run.counters.count ("rtf") == 0)
                continue;
            auto& entry = realTimeFactors[run.run_name.str()];
            if (median || ! entry.fromMedian)
                entry = { run.counters.at ("rtf").value, median };
        }
    }

    struct RealTimeFactor
    {
        double value = 0.0;
        bool fromMedian = false;
    };

    // By benchmark name, e.g. "renderStereo/512".
    const std::map<std::string, RealTimeFactor>& factors() const { return realTimeFactors; }

private:
    std::map<std::string, RealTimeFactor> realTimeFactors;
};
