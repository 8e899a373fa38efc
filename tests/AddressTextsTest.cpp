#include "iphelper/IPHelper.h"
#include "tests/support/ScriptedInterfaceSource.h"

#include <gtest/gtest.h>

namespace tarvimo {
namespace {

using testing::Ipv4;

TEST(FormatIPv4Address, RightAlignsEachByteInFifteenColumns) {
    const struct {
        std::uint32_t address;
        const char* text;
    } cases[] = {
        {Ipv4(198, 18, 1, 10), "198. 18.  1. 10"},     {Ipv4(127, 0, 0, 1), "127.  0.  0.  1"},
        {Ipv4(198, 19, 20, 138), "198. 19. 20.138"},   {Ipv4(0, 0, 0, 0), "  0.  0.  0.  0"},
        {Ipv4(255, 255, 255, 255), "255.255.255.255"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatIPv4Address(c.address), c.text);
        EXPECT_EQ(FormatIPv4Address(c.address).size(), 15u);
    }
}

TEST(FormatMacAddress, UppercaseHexGroupsForTheBytesInUse) {
    const struct {
        std::uint8_t bytes[8];
        std::uint32_t count;
        const char* text;
    } cases[] = {
        {{0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0, 0}, 6, "02-1A-2B-3C-4D-5E"},
        {{0xAB, 0xCD, 0xEF, 1, 2, 3, 4, 5}, 0, "00-00-00-00-00-00"},
        {{0x05}, 1, "05"},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF}, 8, "00-11-22-33-44-55-66-FF"},
        // More than the field holds: never read past its 8 bytes.
        {{1, 2, 3, 4, 5, 6, 7, 8}, 20, "01-02-03-04-05-06-07-08"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatMacAddress(c.bytes, c.count), c.text) << "count " << c.count;
}

} // namespace
} // namespace tarvimo
