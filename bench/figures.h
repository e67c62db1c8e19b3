#pragma once
// Prints each figure beside its floor from the same run: the benchmarks run
// as usual, then one line per pair gives both times per iteration and their
// ratio (figure / floor), so a figure reads against the work it cannot avoid.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace figures {

struct Pair {
    std::string figure;  // benchmark name, as google-benchmark prints it
    std::string floor;
    std::string label;
};

// Keeps the seconds per iteration of every run while printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

inline std::string TimeText(double seconds) {
    char text[32];
    if (seconds >= 1e-3) std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    else std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    return text;
}

// Runs the benchmarks chosen on the command line and prints the pairs whose
// both halves ran.
inline int RunWithFigures(int argc, char** argv, const std::vector<Pair>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool header = false;
    for (const Pair& pair : pairs) {
        const auto figure = reporter.seconds.find(pair.figure);
        const auto floor = reporter.seconds.find(pair.floor);
        if (figure == reporter.seconds.end() || floor == reporter.seconds.end() || floor->second <= 0) continue;
        if (!header) {
            std::printf("\n%-58s %14s %14s %8s\n", "figure (per iteration)", "time", "floor", "ratio");
            header = true;
        }
        std::printf("%-58s %14s %14s %7.2fx\n", pair.label.c_str(), TimeText(figure->second).c_str(),
                    TimeText(floor->second).c_str(), figure->second / floor->second);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace figures
