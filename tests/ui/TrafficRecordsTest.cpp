// The record list: one owner, and the index's first-match rule through additions, removals and a
// record whose announcement fails.
#include "ui/TrafficRecords.h"
#include "tests/support/ScriptedInterfaceSource.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using tarvimo::TTraffic;
using tarvimo::testing::MakeIfRow;
using tarvimo::testing::ScriptedInterfaceSource;
using tarvimo::ui::TrafficRecords;

class TrafficRecordsTest : public ::testing::Test {
protected:
    TTraffic& Add(std::uint32_t ifIndex) {
        return records.Create(MakeIfRow({.index = ifIndex}),
                              [this](TTraffic& made) { announced.push_back(&made); }, source, {});
    }

    ScriptedInterfaceSource source;
    TrafficRecords records;
    std::vector<TTraffic*> announced;
};

TEST_F(TrafficRecordsTest, TheFirstRecordOfAnIndexIsFoundUntilItGoes) {
    TTraffic& first = Add(7);
    TTraffic& other = Add(9);
    TTraffic& second = Add(7);
    TTraffic& third = Add(7);
    ASSERT_EQ(records.Count(), 4);
    EXPECT_EQ(announced, (std::vector<TTraffic*>{&first, &other, &second, &third}));
    EXPECT_EQ(records.FindByIfIndex(7), &first);

    records.Remove(2); // not the one found: nothing changes
    EXPECT_EQ(records.FindByIfIndex(7), &first);
    records.Remove(0); // the one found: the next with the same index takes its place
    EXPECT_EQ(records.FindByIfIndex(7), &third);
    EXPECT_EQ(records.At(0), &other);
    records.Remove(1);
    EXPECT_EQ(records.FindByIfIndex(7), nullptr);
    EXPECT_EQ(records.FindByIfIndex(9), &other);
    EXPECT_EQ(records.Count(), 1);

    records.Remove(5); // out of range: ignored
    records.Clear();
    EXPECT_EQ(records.Count(), 0);
    EXPECT_EQ(records.FindByIfIndex(9), nullptr);
}

TEST_F(TrafficRecordsTest, TheRecordIsFoundAlreadyWhenItIsAnnounced) {
    TTraffic* foundDuringAnnouncement = nullptr;
    TTraffic& made =
        records.Create(MakeIfRow({.index = 3}),
                       [&](TTraffic&) { foundDuringAnnouncement = records.FindByIfIndex(3); }, source, {});
    EXPECT_EQ(foundDuringAnnouncement, &made);
}

TEST_F(TrafficRecordsTest, AFailedAnnouncementKeepsNothingAndLeavesTheIndexAsItWas) {
    TTraffic& earlier = Add(4);
    const auto failing = [](TTraffic&) {
        throw std::runtime_error("no room for a tab");
    };

    EXPECT_THROW(records.Create(MakeIfRow({.index = 4}), failing, source, {}), std::runtime_error);
    EXPECT_THROW(records.Create(MakeIfRow({.index = 5}), failing, source, {}), std::runtime_error);

    EXPECT_EQ(records.Count(), 1);
    EXPECT_EQ(records.FindByIfIndex(4), &earlier);
    EXPECT_EQ(records.FindByIfIndex(5), nullptr);
    // The index holds no trace of the failed one: a new record of that interface is found.
    TTraffic& later = Add(5);
    EXPECT_EQ(records.FindByIfIndex(5), &later);
}

} // namespace
