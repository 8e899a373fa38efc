#include "iphelper/IPHelper.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "traffic/TrafficUnit.h"

#include <cstring>
#include <gtest/gtest.h>

namespace tarvimo {
namespace {

using testing::Ipv4;
using testing::MakeIfRow;
using testing::ScriptedInterfaceSource;

bool SameRow(const MIB_IFROW& a, const MIB_IFROW& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class FetchIfRowsTest : public ::testing::Test {
protected:
    ScriptedInterfaceSource source_;
    const TMIBIfArray threeRows_{MakeIfRow({.index = 7, .in = 4294967295u + 5, .out = 3, .descr = "eth0"}),
                                 MakeIfRow({.index = 2, .in = 10, .out = 20, .descr = "lo"}),
                                 MakeIfRow({.index = 9, .speed = 1'000'000'000, .descr = "wlan0"})};
    const TMIBIfArray previous_{MakeIfRow({.index = 99, .descr = "old"})};
};

TEST_F(FetchIfRowsTest, CopiesEveryRowInTheSourcesOrder) {
    source_.PushTable(threeRows_);
    TMIBIfArray rows = previous_;
    ASSERT_TRUE(FetchIfRows(source_, rows));
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(SameRow(rows[i], threeRows_[i])) << "row " << i;
}

TEST_F(FetchIfRowsTest, FailureIsReportedAndLeavesTheArrayAsItCame) {
    source_.PushFailure();
    TMIBIfArray rows = previous_;
    EXPECT_FALSE(FetchIfRows(source_, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(SameRow(rows[0], previous_[0]));
}

TEST_F(FetchIfRowsTest, EmptyTableIsASuccessThatLeavesTheArrayAsItCame) {
    source_.PushTable({});
    TMIBIfArray rows = previous_;
    EXPECT_TRUE(FetchIfRows(source_, rows));
    ASSERT_EQ(rows.size(), 1u);
    TMIBIfArray empty;
    source_.PushTable({});
    EXPECT_TRUE(FetchIfRows(source_, empty));
    EXPECT_TRUE(empty.empty());
}

// The cycle's read: the array keeps its storage from one read to the next, and a failed read leaves
// nothing of the table before.
TEST_F(FetchIfRowsTest, ReadIfRowsReusesTheArrayAndEmptiesItOnFailure) {
    TMIBIfArray rows = previous_;
    source_.PushTable(threeRows_);
    ASSERT_TRUE(ReadIfRows(source_, rows));
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(SameRow(rows[i], threeRows_[i])) << "row " << i;
    const MIB_IFROW* storage = rows.data();

    source_.PushTable({threeRows_[1]});
    ASSERT_TRUE(ReadIfRows(source_, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(SameRow(rows[0], threeRows_[1]));
    EXPECT_EQ(rows.data(), storage) << "a smaller table fits where the larger one was";

    source_.PushFailure();
    EXPECT_FALSE(ReadIfRows(source_, rows));
    EXPECT_TRUE(rows.empty());

    source_.PushTable({});
    EXPECT_TRUE(ReadIfRows(source_, rows)) << "an empty table is read";
    EXPECT_TRUE(rows.empty());
}

TEST(LookupIfAddress, TakesTheFirstRowOfTheInterfaceInAddressOrder) {
    ScriptedInterfaceSource source;
    source.addrTable =
        TMibIPAddrArray{{Ipv4(127, 0, 0, 1), 1}, {Ipv4(198, 18, 0, 5), 3}, {Ipv4(198, 19, 1, 10), 3}};
    EXPECT_EQ(TTraffic::LookupIfAddress(source, 3), "198. 18.  0.  5");
    EXPECT_EQ(TTraffic::LookupIfAddress(source, 1), "127.  0.  0.  1");
    EXPECT_EQ(TTraffic::LookupIfAddress(source, 4), "") << "only other interfaces' rows";
    EXPECT_EQ(source.addrReads, 3) << "each lookup takes its own snapshot";

    source.addrTable = TMibIPAddrArray{};
    EXPECT_EQ(TTraffic::LookupIfAddress(source, 3), "");
    source.addrTable.reset();
    EXPECT_EQ(TTraffic::LookupIfAddress(source, 3), "") << "a refused read";
}

} // namespace
} // namespace tarvimo
