#include "iphelper/AddressSnapshotSource.h"
#include "iphelper/IPHelper.h"
#include "tests/support/ScriptedInterfaceSource.h"
#include "traffic/TrafficUnit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tarvimo {
namespace {

using testing::Ipv4;
using testing::MakeIfRow;
using testing::ScriptedInterfaceSource;

// The scripted source, with address reads that can be made to throw.
class ThrowingAddresses : public ScriptedInterfaceSource {
public:
    int throwsLeft = 0;

    bool ReadIpAddrTable(TMibIPAddrArray& rows) override {
        if (throwsLeft > 0) {
            --throwsLeft;
            ++addrReads;
            throw std::runtime_error("scripted failure of the address table");
        }
        return ScriptedInterfaceSource::ReadIpAddrTable(rows);
    }
};

std::string Text(std::uint8_t lastByte) {
    return FormatIPv4Address(Ipv4(198, 18, 0, lastByte));
}

class AddressSnapshotSourceTest : public ::testing::Test {
protected:
    AddressSnapshotSourceTest() { inner_.addrTable = TMibIPAddrArray{{Ipv4(198, 18, 0, 1), 1}}; }

    std::string Lookup(std::uint32_t ifIndex) { return TTraffic::LookupIfAddress(cache_, ifIndex); }

    ThrowingAddresses inner_;
    AddressSnapshotSource cache_{inner_};
};

TEST_F(AddressSnapshotSourceTest, OutsideACycleEveryRequestReadsAfresh) {
    EXPECT_EQ(Lookup(1), Text(1));
    inner_.addrTable = TMibIPAddrArray{{Ipv4(198, 18, 0, 2), 1}};
    EXPECT_EQ(Lookup(1), Text(2));
    EXPECT_EQ(inner_.addrReads, 2);
}

TEST_F(AddressSnapshotSourceTest, ACycleAnswersFromItsFirstReadAndTheNextCycleReadsAgain) {
    {
        const AddressSnapshotSource::Cycle cycle(cache_);
        EXPECT_EQ(Lookup(1), Text(1));
        inner_.addrTable = TMibIPAddrArray{{Ipv4(198, 18, 0, 2), 1}, {Ipv4(198, 18, 0, 3), 3}};
        EXPECT_EQ(Lookup(1), Text(1));
        EXPECT_EQ(Lookup(3), "");
        EXPECT_EQ(inner_.addrReads, 1);
    }
    EXPECT_EQ(Lookup(3), Text(3));
    const AddressSnapshotSource::Cycle cycle(cache_);
    EXPECT_EQ(Lookup(1), Text(2));
    EXPECT_EQ(Lookup(3), Text(3));
    EXPECT_EQ(inner_.addrReads, 3);
}

TEST_F(AddressSnapshotSourceTest, AFailedReadFailsTheWholeCycleButNotTheNext) {
    inner_.addrTable = std::nullopt;
    {
        const AddressSnapshotSource::Cycle cycle(cache_);
        TMibIPAddrArray rows{{Ipv4(198, 19, 3, 4), 9}};
        EXPECT_FALSE(cache_.ReadIpAddrTable(rows));
        inner_.addrTable = TMibIPAddrArray{{Ipv4(198, 18, 0, 1), 1}};
        EXPECT_FALSE(FetchIPAddrRows(cache_, rows));
        // A failed read leaves the caller's rows as they were.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].dwIndex, 9u);
        EXPECT_EQ(inner_.addrReads, 1);
    }
    const AddressSnapshotSource::Cycle cycle(cache_);
    EXPECT_EQ(Lookup(1), Text(1));
    EXPECT_EQ(inner_.addrReads, 2);
}

TEST_F(AddressSnapshotSourceTest, AReadThatThrowsTakesNothingAndTheNextRequestReadsAgain) {
    const AddressSnapshotSource::Cycle cycle(cache_);
    inner_.throwsLeft = 1;
    EXPECT_THROW(Lookup(1), std::runtime_error);
    EXPECT_EQ(Lookup(1), Text(1));
    EXPECT_EQ(Lookup(1), Text(1));
    EXPECT_EQ(inner_.addrReads, 2);
}

TEST_F(AddressSnapshotSourceTest, TheInterfaceTableAlwaysComesFromTheSourceItself) {
    inner_.PushTable({MakeIfRow({.index = 4})});
    inner_.PushFailure();
    inner_.PushTable({MakeIfRow({.index = 5}), MakeIfRow({.index = 6})});
    const AddressSnapshotSource::Cycle cycle(cache_);
    TMIBIfArray rows;
    ASSERT_TRUE(cache_.ReadIfTable(rows));
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_FALSE(cache_.ReadIfTable(rows));
    ASSERT_TRUE(cache_.ReadIfTable(rows));
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(inner_.ifReads, 3);
    EXPECT_EQ(inner_.addrReads, 0);
}

} // namespace
} // namespace tarvimo
