// The cost of keeping a traffic history for every interface and of painting one.
//
//   history_bench [Google Benchmark options]
//
// HistoryMemory/N keeps N full histories (a day fed into each, the way the window keeps one per record)
// and reports the heap they take per interface; HistoryFeed/N is one sampling cycle's worth of feeding;
// GraphPaint/... paints the graph at its page size into an image on the offscreen platform, with the
// history read again first (as after every cycle) or not (a repaint alone, as for the pointer).
#include "traffic/TrafficHistory.h"
#include "ui/HistoryGraph.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace tarvimo;
using Clock = std::chrono::system_clock;

constexpr std::int64_t Start = 1'700'000'000;

// A day of varying traffic with a few frozen seconds, so that every point of both ranges is set.
const TrafficHistory& FullDay() {
    static const TrafficHistory history = [] {
        TrafficHistory h;
        std::uint64_t state = 11;
        for (std::int64_t t = Start; t < Start + 24 * 3600 + 60; ++t) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const std::uint64_t rx = (state >> 33) % 5'000'000;
            const auto when = Clock::time_point{} + std::chrono::seconds(t);
            if (t % 1000 < 3)
                h.RecordGap(when);
            else
                h.Record(when, rx, rx / 10);
        }
        return h;
    }();
    return history;
}

void HistoryMemory(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const TrafficHistory& day = FullDay();
    double perInterface = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        {
            std::vector<std::unique_ptr<TrafficHistory>> histories;
            histories.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                histories.push_back(std::make_unique<TrafficHistory>(day));
            const std::size_t after = mallinfo2().uordblks;
            perInterface = static_cast<double>(after - before) / static_cast<double>(count);
            benchmark::DoNotOptimize(histories.data());
        }
    }
    state.counters["bytes_per_interface"] = perInterface;
    state.counters["sizeof"] = static_cast<double>(sizeof(TrafficHistory));
}

void HistoryFeed(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<TrafficHistory>> histories;
    for (std::size_t i = 0; i < count; ++i)
        histories.push_back(std::make_unique<TrafficHistory>(FullDay()));
    std::int64_t second = Start + 24 * 3600 + 60;
    for (auto _ : state) {
        const auto when = Clock::time_point{} + std::chrono::seconds(second++);
        std::uint64_t octets = static_cast<std::uint64_t>(second) * 7;
        for (auto& history : histories) {
            history->Record(when, octets % 3'000'000, octets % 100'000);
            ++octets;
        }
    }
}

void GraphPaint(benchmark::State& state, HistoryRange range, bool reload) {
    ui::HistoryGraph graph;
    graph.resize(graph.sizeHint());
    graph.setHistory(&FullDay());
    graph.setRange(range);
    QImage image(graph.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        if (reload)
            graph.refresh();
        graph.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK(HistoryMemory)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryFeed)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(GraphPaint, day_repaint, HistoryRange::Day, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(GraphPaint, day_refresh_and_repaint, HistoryRange::Day, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(GraphPaint, ten_minutes_refresh_and_repaint, HistoryRange::TenMinutes, true)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
