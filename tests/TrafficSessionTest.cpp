// The session without any window: the cycle's rules through a scripted source, one table of cases, and
// the record list's index with its first-match rule.
#include "traffic/TrafficSession.h"

#include "tests/support/CaseNames.h"
#include "tests/support/ScriptedInterfaceSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

using testing::MakeIfRow;
using testing::RowSpec;
using testing::ScriptedInterfaceSource;

// Takes what the session feeds the ledger: the indexes of each table's rows, and their counter width.
class UsageLog : public UsageSink {
public:
    void Cycle(const TMIBIfArray& rows, CounterWidth width) override {
        std::vector<std::uint32_t> indexes;
        for (const MIB_IFROW& row : rows)
            indexes.push_back(row.dwIndex);
        tables.push_back(indexes);
        widths.push_back(width);
    }
    std::vector<std::vector<std::uint32_t>> tables;
    std::vector<CounterWidth> widths;
};

// A clock that stands still until the test moves it.
struct ManualClock {
    TimePoint now = TimePoint(std::chrono::seconds(1'700'000'000));
    TrafficClock Clock() {
        return [this] {
            return now;
        };
    }
};

struct Step {
    std::optional<std::vector<RowSpec>> table; // nullopt: the read fails
    int freeze = -1;                           // the record frozen before this cycle
    int created = 0;                           // what the cycle reports
    std::vector<int> disconnected = {};
};

struct RecordAtEnd {
    std::uint32_t index;
    bool connected;
    bool running;
    std::uint32_t ticks;
    std::uint64_t rxSum;
    // The history's newest seconds, one a cycle, oldest first: 'd' data, '-' a gap.
    std::string seconds;
};

struct SessionCase : testing::NamedCase {
    std::vector<Step> steps;
    std::vector<RecordAtEnd> records; // in list order
    std::vector<std::vector<std::uint32_t>> ledger;
};

RowSpec Row(std::uint32_t index, std::uint64_t in) {
    return {.index = index, .in = in, .speed = 100'000'000};
}

class TrafficSessionCycleTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(TrafficSessionCycleTest, FollowsTheRules) {
    const SessionCase& c = GetParam();
    ScriptedInterfaceSource source;
    source.countersWidth = CounterWidth::Bits32;
    ManualClock clock;
    UsageLog ledger;
    TrafficSession session(source, clock.Clock(), &ledger);

    for (std::size_t k = 0; k < c.steps.size(); ++k) {
        SCOPED_TRACE("cycle " + std::to_string(k + 1));
        const Step& step = c.steps[k];
        if (step.freeze >= 0)
            session.At(step.freeze)->Freeze();
        if (step.table) {
            TMIBIfArray table;
            for (const RowSpec& row : *step.table)
                table.push_back(MakeIfRow(row));
            source.PushTable(table);
        } else {
            source.PushFailure();
        }
        clock.now += std::chrono::seconds(1);

        const CycleChanges changes = session.Cycle();

        EXPECT_EQ(changes.failed, !step.table);
        EXPECT_EQ(changes.created, step.created);
        EXPECT_EQ(changes.disconnected, step.disconnected);
    }

    ASSERT_EQ(session.Count(), static_cast<int>(c.records.size()));
    for (int i = 0; i < session.Count(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const RecordAtEnd& want = c.records[static_cast<std::size_t>(i)];
        const TrafficEntry& entry = *session.EntryAt(i);
        EXPECT_EQ(entry.record.IfIndex(), want.index);
        EXPECT_EQ(entry.record.IsConnected(), want.connected);
        EXPECT_EQ(entry.record.IsRunning(), want.running);
        EXPECT_EQ(entry.record.SampleTicks(), want.ticks);
        EXPECT_EQ(entry.record.RxSum(), want.rxSum);
        EXPECT_EQ(entry.record.CountersWidth(), CounterWidth::Bits32);
        const std::vector<HistoryPoint> points = entry.history.Points(HistoryRange::TenMinutes);
        ASSERT_GE(points.size(), want.seconds.size());
        std::string seconds;
        for (std::size_t p = points.size() - want.seconds.size(); p < points.size(); ++p)
            seconds += points[p].gap ? '-' : 'd';
        EXPECT_EQ(seconds, want.seconds);
    }
    EXPECT_EQ(ledger.tables, c.ledger);
    for (const CounterWidth width : ledger.widths)
        EXPECT_EQ(width, CounterWidth::Bits32);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, TrafficSessionCycleTest,
    ::testing::Values(SessionCase{"EachNewIndexMakesARecordInRowOrder",
                                  {{{{Row(3, 100), Row(1, 50)}}, -1, 2}, {{{Row(3, 400), Row(1, 50)}}}},
                                  {{3, true, true, 1, 300, "-d"}, {1, true, true, 1, 0, "-d"}},
                                  {{3, 1}, {3, 1}}},
                      SessionCase{"TwoRowsOfOneIndexFeedTheFirstRecord",
                                  {{{{Row(4, 100), Row(4, 300)}}, -1, 1}},
                                  {{4, true, true, 1, 200, "-"}},
                                  {{4, 4}}},
                      SessionCase{"AVanishedInterfaceIsDisconnectedOnceAndStaysSo",
                                  {{{{Row(1, 0), Row(2, 0)}}, -1, 2},
                                   {{{Row(1, 10), Row(2, 70)}}},
                                   {{{Row(1, 20)}}, -1, 0, {1}},
                                   {{std::vector<RowSpec>{}}, -1, 0, {0}},
                                   {{{Row(2, 900)}}}},
                                  {{1, false, false, 2, 20, "-dd--"}, {2, false, false, 2, 70, "-d---"}},
                                  {{1, 2}, {1, 2}, {1}, {}, {2}}},
                      SessionCase{"AReturningIndexIsMatchedAndANewIndexIsANewRecord",
                                  {{{{Row(1, 0)}}, -1, 1},
                                   {{std::vector<RowSpec>{}}, -1, 0, {0}},
                                   {{{Row(1, 5), Row(9, 5)}}, -1, 1}},
                                  {{1, false, false, 1, 0, "---"}, {9, true, true, 0, 0, "-"}},
                                  {{1}, {}, {1, 9}}},
                      SessionCase{
                          "AFailedReadChangesNoRecordAndFeedsNoLedger",
                          {{{{Row(1, 100)}}, -1, 1}, {{{Row(1, 300)}}}, {}, {}, {{{Row(1, 700)}}}},
                          // The interval after the failed reads spans them, so the history does not take it.
                          {{1, true, true, 2, 600, "-d---"}},
                          {{1}, {1}, {1}}},
                      SessionCase{"AFrozenRecordIsCountedButNotSampled",
                                  {{{{Row(1, 0), Row(2, 0)}}, -1, 2},
                                   {{{Row(1, 100), Row(2, 100)}}},
                                   {{{Row(1, 300), Row(2, 300)}}, 0},
                                   {{{Row(1, 600), Row(2, 600)}}}},
                                  {{1, true, false, 3, 100, "-d--"}, {2, true, true, 3, 600, "-ddd"}},
                                  {{1, 2}, {1, 2}, {1, 2}, {1, 2}}}),
    testing::CaseName());

TEST(TrafficSessionTest, TheFirstRecordOfAnIndexIsFoundUntilItGoes) {
    ScriptedInterfaceSource source;
    TrafficSession session(source);
    TTraffic& first = session.Create(MakeIfRow({.index = 7}));
    TTraffic& other = session.Create(MakeIfRow({.index = 9}));
    session.Create(MakeIfRow({.index = 7}));
    TTraffic& third = session.Create(MakeIfRow({.index = 7}));
    ASSERT_EQ(session.Count(), 4);
    EXPECT_EQ(session.FindByIfIndex(7), &first);

    session.Remove(2); // not the one found: nothing changes
    EXPECT_EQ(session.FindByIfIndex(7), &first);
    session.Remove(0); // the one found: the next with the same index takes its place
    EXPECT_EQ(session.FindByIfIndex(7), &third);
    EXPECT_EQ(session.At(0), &other);
    session.Remove(1);
    EXPECT_EQ(session.FindByIfIndex(7), nullptr);
    EXPECT_EQ(session.FindByIfIndex(9), &other);
    EXPECT_EQ(session.Count(), 1);

    session.Remove(5); // out of range: ignored
    session.Clear();
    EXPECT_EQ(session.Count(), 0);
    EXPECT_EQ(session.FindByIfIndex(9), nullptr);
}

// A record whose making fails mid-cycle: the cycle fails, what it made before stays, the failed one
// leaves no trace in the index, and the next cycle makes it.
TEST(TrafficSessionTest, AFailureInACycleKeepsWhatItMadeAndNothingOfTheFailedRecord) {
    ScriptedInterfaceSource source;
    int stamps = 0;
    TrafficSession session(source, [&] {
        if (++stamps == 2)
            throw std::runtime_error("no clock");
        return TimePoint(std::chrono::seconds(1'700'000'000 + stamps));
    });
    source.PushTable({MakeIfRow(Row(1, 0)), MakeIfRow(Row(2, 0))});

    EXPECT_THROW(session.Cycle(), std::runtime_error);

    ASSERT_EQ(session.Count(), 1);
    EXPECT_EQ(session.At(0)->IfIndex(), 1u);
    EXPECT_EQ(session.FindByIfIndex(2), nullptr);
    const CycleChanges next = session.Cycle();
    EXPECT_EQ(next.created, 1);
    ASSERT_EQ(session.Count(), 2);
    EXPECT_EQ(session.FindByIfIndex(2), session.At(1));
}

} // namespace
} // namespace tarvimo
