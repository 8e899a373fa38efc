// A source that fails at a chosen cycle and then recovers: the records keep their figures and states
// through the failure, nobody is marked disconnected, and sampling resumes exactly where it stopped.
#include "tests/support/ScriptedInterfaceSource.h"
#include "ui/window/MainFormUnit.h"
#include "ui/window/TrafficTabs.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace tarvimo::ui {
namespace {

using testing::MakeIfRow;
using testing::ScriptedInterfaceSource;

TMIBIfArray Table(std::uint64_t in1, std::uint64_t in2) {
    return {MakeIfRow({.index = 1, .in = in1, .out = 10, .descr = "eth1"}),
            MakeIfRow({.index = 2, .in = in2, .out = 20, .descr = "eth2"})};
}

struct Snapshot {
    std::uint64_t rxLast, rxSum, rxMax, rxMean;
    std::uint32_t ticks;
    bool running, connected;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const TTraffic& t) {
    return {t.RxLast(), t.RxSum(), t.RxMax(), t.RxMean(), t.SampleTicks(), t.IsRunning(), t.IsConnected()};
}

TEST(SourceFault, FailedCyclesChangeNothingAndSamplingResumesExactly) {
    for (const int failures : {1, 3}) {
        ScriptedInterfaceSource source;
        source.PushTable(Table(1000, 5000));
        source.PushTable(Table(1400, 5000));
        for (int i = 0; i < failures; ++i)
            source.PushFailure();
        source.PushTable(Table(2000, 5600));
        TMainForm form(source);
        form.Timer()->stop();

        form.PollInterfaces();
        form.PollInterfaces();
        auto& tabs = *form.Controls().TrafficTabs;
        ASSERT_EQ(tabs.count(), 2);
        tabs.record(1)->Freeze();
        const Snapshot first = Take(*tabs.record(0));
        const Snapshot second = Take(*tabs.record(1));

        for (int i = 0; i < failures; ++i) {
            form.PollInterfaces();
            EXPECT_EQ(Take(*tabs.record(0)), first) << failures << " failed reads";
            EXPECT_EQ(Take(*tabs.record(1)), second) << failures << " failed reads";
        }

        form.PollInterfaces();
        const TTraffic& running = *tabs.record(0);
        EXPECT_TRUE(running.IsConnected());
        EXPECT_EQ(running.RxLast(), 600u) << "the interval runs from the last good sample";
        EXPECT_EQ(running.RxSum(), 1000u);
        EXPECT_EQ(running.RxBusyTicks(), 2u);
        EXPECT_EQ(running.SampleTicks(), 2u) << "a failed read is not a sample";
        const TTraffic& frozen = *tabs.record(1);
        EXPECT_TRUE(frozen.IsConnected());
        EXPECT_FALSE(frozen.IsRunning());
        EXPECT_EQ(frozen.RxPrevOctets(), 5000u);
    }
}

} // namespace
} // namespace tarvimo::ui
