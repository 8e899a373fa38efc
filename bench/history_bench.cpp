// The cost of keeping a traffic history for every interface and of painting one.
//
//   history_bench [Google Benchmark options]
//
// HistoryMemory/<history>/N keeps N copies of one history (the way the window keeps one per record) and
// reports the heap they take per interface: a day of traffic (busy_day), a day of idle seconds
// (idle_day), a day idle but for a packet an hour (rare_packets_day), an hour of traffic and then 11 minutes
// absent (vanished_just_now) or a day and more (vanished_a_day_ago). HistoryFeed/N and HistoryFeedIdle/N are
// one sampling cycle's worth of feeding, with traffic and with idle seconds; HistoryRead/... reads a range as
// the graph does (its points and its peaks); GraphPaint/... paints the graph at its page size into an image
// on the offscreen platform, with the history read again first (as after every cycle) or not (a repaint
// alone, as for the pointer).
#include "traffic/TrafficHistory.h"
#include "ui/history/HistoryGraph.h"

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

constexpr std::int64_t kStart = 1'700'000'000;

// A day of varying traffic with a few frozen seconds, so that every point of both ranges is set.
const TrafficHistory& FullDay() {
    static const TrafficHistory history = [] {
        TrafficHistory h;
        std::uint64_t state = 11;
        for (std::int64_t t = kStart; t < kStart + 24 * 3600 + 60; ++t) {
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

// An hour of traffic, then `absent` seconds of gaps.
TrafficHistory Vanished(std::int64_t absent) {
    TrafficHistory h;
    std::int64_t t = kStart;
    for (; t < kStart + 3600; ++t)
        h.Record(Clock::time_point{} + std::chrono::seconds(t), static_cast<std::uint64_t>(t % 7919) * 100,
                 50);
    for (; t < kStart + 3600 + absent; ++t)
        h.RecordGap(Clock::time_point{} + std::chrono::seconds(t));
    return h;
}

const TrafficHistory& IdleDay() {
    static const TrafficHistory history = [] {
        TrafficHistory h;
        for (std::int64_t t = kStart; t < kStart + 24 * 3600 + 60; ++t)
            h.Record(Clock::time_point{} + std::chrono::seconds(t), 0, 0);
        return h;
    }();
    return history;
}

// Idle but for the kernel's router solicitations, backing off to one an hour.
const TrafficHistory& RarePacketsDay() {
    static const TrafficHistory history = [] {
        TrafficHistory h;
        for (std::int64_t s = 0; s < 24 * 3600 + 60; ++s) {
            const bool packet = s % 3600 == 0 || s == 4 || s == 12 || s == 28 || s == 60 || s == 124 ||
                                s == 252 || s == 508 || s == 1020 || s == 2044;
            h.Record(Clock::time_point{} + std::chrono::seconds(kStart + s), packet ? 70 : 0, 0);
        }
        return h;
    }();
    return history;
}

const TrafficHistory& VanishedJustNow() {
    static const TrafficHistory history = Vanished(660);
    return history;
}

const TrafficHistory& VanishedADayAgo() {
    static const TrafficHistory history = Vanished(24 * 3600 + 120);
    return history;
}

void HistoryMemory(benchmark::State& state, const TrafficHistory& (*make)()) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const TrafficHistory& day = make();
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
    std::int64_t second = kStart + 24 * 3600 + 60;
    for (auto _ : state) {
        const auto when = Clock::time_point{} + std::chrono::seconds(second++);
        std::uint64_t octets = static_cast<std::uint64_t>(second) * 7;
        for (auto& history : histories) {
            history->Record(when, octets % 3'000'000, octets % 100'000);
            ++octets;
        }
    }
}

void HistoryFeedIdle(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<TrafficHistory>> histories;
    for (std::size_t i = 0; i < count; ++i)
        histories.push_back(std::make_unique<TrafficHistory>(IdleDay()));
    std::int64_t second = kStart + 24 * 3600 + 60;
    for (auto _ : state) {
        const auto when = Clock::time_point{} + std::chrono::seconds(second++);
        for (auto& history : histories)
            history->Record(when, 0, 0);
    }
}

void HistoryRead(benchmark::State& state, HistoryRange range) {
    std::vector<HistoryPoint> points;
    for (auto _ : state) {
        FullDay().Points(range, points);
        const HistoryPeaks peaks = FullDay().Peaks(range);
        benchmark::DoNotOptimize(points.data());
        benchmark::DoNotOptimize(peaks);
    }
}

void GraphPaint(benchmark::State& state, HistoryRange range, bool reload) {
    ui::HistoryGraph graph;
    graph.resize(graph.sizeHint());
    graph.SetHistory(&FullDay());
    graph.SetRange(range);
    QImage image(graph.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        if (reload)
            graph.Refresh();
        graph.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK_CAPTURE(HistoryMemory, busy_day, FullDay)
    ->Arg(1000)
    ->Arg(4000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HistoryMemory, idle_day, IdleDay)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HistoryMemory, rare_packets_day, RarePacketsDay)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HistoryMemory, vanished_just_now, VanishedJustNow)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HistoryMemory, vanished_a_day_ago, VanishedADayAgo)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HistoryFeed)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(HistoryFeedIdle)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HistoryRead, ten_minutes, HistoryRange::TenMinutes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HistoryRead, day, HistoryRange::Day)->Unit(benchmark::kMicrosecond);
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
