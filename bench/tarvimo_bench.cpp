// Tarvimo's sampling cycle against the cheapest ways the kernel offers to read interface counters, in
// one run, at several numbers of interfaces. Needs root (or CAP_NET_ADMIN and CAP_SYS_ADMIN) for its
// network namespaces. After the run it prints each of our figures as a ratio to the floor.
//
//   tarvimo_bench [--sizes=1,100,1000,4000] [--netns-prefix=NAME] [Google Benchmark options]
//
// The namespaces are called PREFIX-N and PREFIX-N-peers; the prefix defaults to tarvimo-bench-PID, and a
// script that may have to clean up after a killed run chooses its own.
#include "VethNamespace.h"
#include "Yardsticks.h"

#include "iphelper/linux/LinuxInterfaceSource.h"
#include "ui/window/MainFormUnit.h"
#include "ui/window/TrafficTabs.h"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarvimo;
using namespace tarvimo::bench;

// --- the namespace of the size being measured ---

// Benchmarks are registered grouped by size, so each namespace is built once and torn down before the
// next one. What the steady-state benchmarks keep between the runner's calls lives here too.
struct Stage {
    int size = -1;
    std::unique_ptr<VethNamespace> vethNamespace;
    std::unique_ptr<LinuxInterfaceSource> formSource;
    std::unique_ptr<ui::TMainForm> form;

    void Close() {
        form.reset();
        formSource.reset();
        vethNamespace.reset(); // leaves it, then removes it
        size = -1;
    }
};

Stage& CurrentStage() {
    static Stage stage;
    return stage;
}

std::string& NamespacePrefix() {
    static std::string prefix = "tarvimo-bench-" + std::to_string(::getpid());
    return prefix;
}

// The stage for `size`, built on first use. Reports failures on `state` and returns false.
bool Prepare(benchmark::State& state, int size) {
    Stage& stage = CurrentStage();
    if (stage.size == size)
        return true;
    try {
        stage.Close();
        const std::string name = NamespacePrefix() + "-" + std::to_string(size);
        stage.vethNamespace = std::make_unique<VethNamespace>(name, size);
        stage.vethNamespace->Enter();
        stage.size = size;
        return true;
    } catch (const std::exception& e) {
        stage.Close();
        state.SkipWithError(e.what());
        return false;
    }
}

// The veth ends and lo.
std::uint64_t Expected(int size) {
    return static_cast<std::uint64_t>(size) + 1;
}

// Runs `body` and turns an exception into a skipped benchmark instead of ending the program.
template <typename Body> void Guarded(benchmark::State& state, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

std::string CountMismatch(const char* what, std::uint64_t got, int size) {
    return std::string(what) + " saw " + std::to_string(got) + " interfaces, expected " +
           std::to_string(Expected(size));
}

// --- yardsticks ---

template <typename Reader> void Yardstick(benchmark::State& state, int size, const char* what) {
    if (!Prepare(state, size))
        return;
    Guarded(state, [&] {
        Reader reader;
        CounterTotals totals;
        // One untimed read checks that the reader sees exactly the namespace's interfaces.
        if (!reader.Read(totals))
            return state.SkipWithError((std::string(what) + ": " + std::strerror(errno)).c_str());
        if (totals.interfaces != Expected(size))
            return state.SkipWithError(CountMismatch(what, totals.interfaces, size).c_str());
        for (auto _ : state) {
            if (!reader.Read(totals)) {
                state.SkipWithError((std::string(what) + ": " + std::strerror(errno)).c_str());
                break;
            }
            benchmark::DoNotOptimize(totals);
        }
        state.counters["interfaces"] = static_cast<double>(totals.interfaces);
    });
}

// --- ours ---

void Snapshot(benchmark::State& state, int size) {
    if (!Prepare(state, size))
        return;
    Guarded(state, [&] {
        LinuxInterfaceSource source;
        TMIBIfArray rows;
        // The first read learns every link; the timed ones are the once-a-second reads after it.
        if (!source.ReadIfTable(rows))
            return state.SkipWithError("ReadIfTable failed");
        if (rows.size() != Expected(size))
            return state.SkipWithError(CountMismatch("ReadIfTable", rows.size(), size).c_str());
        for (auto _ : state) {
            if (!source.ReadIfTable(rows)) {
                state.SkipWithError("ReadIfTable failed");
                break;
            }
            benchmark::DoNotOptimize(rows.data());
        }
        state.counters["interfaces"] = static_cast<double>(rows.size());
    });
}

// A fresh source and its first read, which learns every link: what each `tarvimo --snapshot` pays
// before its second read, which is a snapshot as above.
void FirstRead(benchmark::State& state, int size) {
    if (!Prepare(state, size))
        return;
    Guarded(state, [&] {
        TMIBIfArray rows;
        for (auto _ : state) {
            LinuxInterfaceSource source;
            if (!source.ReadIfTable(rows)) {
                state.SkipWithError("ReadIfTable failed");
                break;
            }
            benchmark::DoNotOptimize(rows.data());
        }
        if (rows.size() != Expected(size))
            return state.SkipWithError(CountMismatch("ReadIfTable", rows.size(), size).c_str());
        state.counters["interfaces"] = static_cast<double>(rows.size());
    });
}

// A window shown on the offscreen platform, with its own timer stopped: the benchmark drives the cycle.
std::unique_ptr<ui::TMainForm> ShownForm(InterfaceSource& source) {
    auto form = std::make_unique<ui::TMainForm>(source);
    form->Timer()->stop();
    form->show();
    QCoreApplication::processEvents();
    return form;
}

int TabCount(const ui::TMainForm& form) {
    return form.Controls().TrafficTabs->count();
}

void SteadyCycle(benchmark::State& state, int size) {
    if (!Prepare(state, size))
        return;
    Guarded(state, [&] {
        Stage& stage = CurrentStage();
        if (!stage.form) {
            stage.formSource = std::make_unique<LinuxInterfaceSource>();
            stage.form = ShownForm(*stage.formSource);
            stage.form->PollInterfaces(); // the first cycle creates every record
            QCoreApplication::processEvents();
        }
        ui::TMainForm& form = *stage.form;
        if (static_cast<std::uint64_t>(TabCount(form)) != Expected(size))
            return state.SkipWithError(
                CountMismatch("the window", static_cast<std::uint64_t>(TabCount(form)), size).c_str());
        for (auto _ : state) {
            form.PollInterfaces();
            // What the cycle scheduled (repaints of changed fields) runs between cycles, as in the
            // program's event loop, but outside the figure.
            state.PauseTiming();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        if (static_cast<std::uint64_t>(TabCount(form)) != Expected(size))
            state.SkipWithError("the steady cycle changed the number of tabs");
        state.counters["interfaces"] = TabCount(form);
    });
}

void FirstCycle(benchmark::State& state, int size) {
    if (!Prepare(state, size))
        return;
    Guarded(state, [&] {
        for (auto _ : state) {
            state.PauseTiming();
            auto source = std::make_unique<LinuxInterfaceSource>();
            auto form = ShownForm(*source);
            state.ResumeTiming();

            form->PollInterfaces();

            state.PauseTiming();
            const int tabs = TabCount(*form);
            form.reset();
            source.reset();
            if (static_cast<std::uint64_t>(tabs) != Expected(size)) {
                state.SkipWithError(
                    CountMismatch("the first cycle", static_cast<std::uint64_t>(tabs), size).c_str());
                break;
            }
            state.ResumeTiming();
        }
        state.counters["interfaces"] = static_cast<double>(Expected(size));
    });
}

// --- registration and the ratio table ---

enum class Figure { Floor, LinkDump, ProcNetDev, Snapshot, Steady, First, FirstRead };

struct Entry {
    Figure what;
    const char* name;
    std::function<void(benchmark::State&, int)> run;
};

const std::vector<Entry>& Entries() {
    static const std::vector<Entry> entries = {
        {Figure::Floor, "floor_getstats64",
         [](benchmark::State& s, int n) {
             Yardstick<StatsDumpReader>(s, n, "RTM_GETSTATS dump");
         }},
        {Figure::LinkDump, "getlink_dump",
         [](benchmark::State& s, int n) {
             Yardstick<LinkDumpReader>(s, n, "RTM_GETLINK dump");
         }},
        {Figure::ProcNetDev, "proc_net_dev",
         [](benchmark::State& s, int n) {
             Yardstick<ProcNetDevReader>(s, n, "/proc/net/dev");
         }},
        {Figure::Snapshot, "ours_snapshot", Snapshot},
        {Figure::FirstRead, "ours_first_read", FirstRead},
        {Figure::Steady, "ours_steady_cycle", SteadyCycle},
        {Figure::First, "ours_first_cycle", FirstCycle},
    };
    return entries;
}

struct Measured {
    double cpuUs = 0;
    bool fromMedian = false;
};

// Prints as the console reporter does and keeps each benchmark's CPU time for the table: the median
// when repetitions were asked for, else the single run. CPU time rather than wall time, because the
// kernel builds a netlink dump inside the reader's recvmsg, so it is all counted, and other load on a
// shared machine is not.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    std::map<std::pair<Figure, int>, Measured> results;
    std::map<std::string, std::pair<Figure, int>> names;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const auto known = names.find(run.run_name.function_name);
            if (known == names.end())
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            Measured& slot = results[known->second];
            if (slot.fromMedian && !median)
                continue;
            const double us =
                run.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            slot = {us, median};
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

void PrintTable(const CollectingReporter& reporter, const std::vector<int>& sizes) {
    const auto get = [&](Figure f, int n) -> std::optional<double> {
        const auto found = reporter.results.find({f, n});
        if (found == reporter.results.end())
            return std::nullopt;
        return found->second.cpuUs;
    };
    const auto ratio = [&](Figure f, int n, Figure base) -> std::string {
        const auto a = get(f, n);
        const auto b = get(base, n);
        return a && b && *b > 0 ? Fixed(*a / *b, 2) + "x" : "-";
    };
    const auto micros = [&](Figure f, int n) -> std::string {
        const auto a = get(f, n);
        return a ? Fixed(*a, *a < 100 ? 1 : 0) : "-";
    };

    std::printf("\nCPU time in microseconds, and each figure as a ratio to the floor (RTM_GETSTATS dump of\n"
                "IFLA_STATS_LINK_64 alone) at the same number of interfaces N (veth ends, plus lo).\n\n");
    std::printf("%6s | %9s | %9s %8s | %9s %8s | %9s %8s | %9s %8s | %9s %8s\n", "N", "floor", "GETLINK", "x",
                "procfs", "x", "snapshot", "x", "steady", "x", "first", "x");
    for (int n : sizes) {
        std::printf("%6d | %9s | %9s %8s | %9s %8s | %9s %8s | %9s %8s | %9s %8s\n", n,
                    micros(Figure::Floor, n).c_str(), micros(Figure::LinkDump, n).c_str(),
                    ratio(Figure::LinkDump, n, Figure::Floor).c_str(), micros(Figure::ProcNetDev, n).c_str(),
                    ratio(Figure::ProcNetDev, n, Figure::Floor).c_str(), micros(Figure::Snapshot, n).c_str(),
                    ratio(Figure::Snapshot, n, Figure::Floor).c_str(), micros(Figure::Steady, n).c_str(),
                    ratio(Figure::Steady, n, Figure::Floor).c_str(), micros(Figure::First, n).c_str(),
                    ratio(Figure::First, n, Figure::Floor).c_str());
    }
    std::printf(
        "\nfloor: RTM_GETSTATS; GETLINK: plain RTM_GETLINK dump; procfs: read and parse /proc/net/dev;\n"
        "snapshot: LinuxInterfaceSource::ReadIfTable; steady: one PollInterfaces of a shown window\n"
        "with no new interface; first: a fresh window's first PollInterfaces (N records and tabs).\n\n");

    struct Goal {
        std::string name;
        std::optional<double> value;
        std::string unit;
        double limit;
        bool below; // strictly below rather than at most
    };
    const auto quotient = [](std::optional<double> a, std::optional<double> b) -> std::optional<double> {
        if (a && b && *b > 0)
            return *a / *b;
        return std::nullopt;
    };
    const std::vector<Goal> goals = {
        {"steady cycle / floor, N=1000", quotient(get(Figure::Steady, 1000), get(Figure::Floor, 1000)), "x",
         2.0, false},
        {"steady cycle / procfs, N=1000", quotient(get(Figure::Steady, 1000), get(Figure::ProcNetDev, 1000)),
         "x", 0.5, false},
        {"steady cycle growth, N=1000 -> 4000",
         quotient(get(Figure::Steady, 4000), get(Figure::Steady, 1000)), "x", 4.5, false},
        {"first cycle, N=4000, ms",
         get(Figure::First, 4000) ? std::optional<double>(*get(Figure::First, 4000) / 1000.0) : std::nullopt,
         " ms", 250.0, true},
    };
    std::printf("%-38s | %10s | %-9s | %s\n", "goal", "measured", "held to", "");
    for (const Goal& goal : goals) {
        const std::string limit =
            (goal.below ? "< " : "<= ") + Fixed(goal.limit, goal.limit < 10 ? 1 : 0) + goal.unit;
        if (!goal.value) {
            std::printf("%-38s | %10s | %-9s | not measured\n", goal.name.c_str(), "-", limit.c_str());
            continue;
        }
        const bool met = goal.below ? *goal.value < goal.limit : *goal.value <= goal.limit;
        std::printf("%-38s | %10s | %-9s | %s\n", goal.name.c_str(),
                    (Fixed(*goal.value, goal.unit == "x" ? 2 : 1) + goal.unit).c_str(), limit.c_str(),
                    met ? "met" : "MISSED");
    }
    // The floor's own growth on this machine, to read the cycle's against.
    if (const auto floorGrowth = quotient(get(Figure::Floor, 4000), get(Figure::Floor, 1000)))
        std::printf("%-38s | %10s | %-9s | for comparison\n", "floor growth, N=1000 -> 4000",
                    (Fixed(*floorGrowth, 2) + "x").c_str(), "");
}

// Takes "--NAME=VALUE" out of the arguments; the last one counts.
std::optional<std::string> TakeOption(int& argc, char** argv, std::string_view name) {
    const std::string prefix = "--" + std::string(name) + "=";
    std::optional<std::string> value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(prefix))
            value = std::string(arg.substr(prefix.size()));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return value;
}

// "1,100,1000" as numbers; empty when the list is not one of valid interface counts.
std::vector<int> ParseSizes(std::string_view text) {
    std::vector<int> list;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (error != std::errc() || end != item.data() + item.size() || value < 0 ||
            value > VethNamespace::kMaxCount)
            return {};
        list.push_back(value);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return list;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1, 100, 1000, 4000};
    if (const auto chosen = TakeOption(argc, argv, "sizes")) {
        sizes = ParseSizes(*chosen);
        if (sizes.empty()) {
            std::fprintf(stderr, "--sizes takes a comma-separated list of interface counts\n");
            return 2;
        }
    }
    if (const auto prefix = TakeOption(argc, argv, "netns-prefix")) {
        if (prefix->empty() || prefix->find('/') != std::string::npos) {
            std::fprintf(stderr, "--netns-prefix takes a name without slashes\n");
            return 2;
        }
        NamespacePrefix() = *prefix;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    CollectingReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                        : benchmark::ConsoleReporter::OO_Tabular);
    for (int n : sizes) {
        for (const Entry& entry : Entries()) {
            const std::string name = std::string(entry.name) + "/" + std::to_string(n);
            auto* b = benchmark::RegisterBenchmark(name.c_str(), entry.run, n);
            b->Unit(benchmark::kMicrosecond);
            if (entry.what == Figure::First)
                b->MinTime(0.2);
            reporter.names[name] = {entry.what, n};
        }
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    CurrentStage().Close();
    PrintTable(reporter, sizes);
    benchmark::Shutdown();
    return 0;
}
