// A row's description: the interface's name and what is known of its device, cut to fit the row on a
// character boundary.
#include "iphelper/linux/DeviceInfo.h"

#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarvimo::netlink {
namespace {

TEST(Description, NameThenWhatIsKnownOfTheDevice) {
    struct Case {
        DeviceFacts facts;
        const char* kind;
        bool loopback;
        const char* expected;
    };
    const Case cases[] = {
        {{"Intel Corporation", "Ethernet Connection I219-V"},
         "",
         false,
         "enp3s0 - Intel Corporation Ethernet Connection I219-V"},
        {{"Intel Corporation", "Ethernet Connection I219-V"},
         "bond",
         false,
         "enp3s0 - Intel Corporation Ethernet Connection I219-V"},
        {{"Realtek Semiconductor Co., Ltd.", ""}, "", false, "enp3s0 - Realtek Semiconductor Co., Ltd."},
        {{"", "RTL8153 Gigabit Ethernet Adapter"}, "", false, "enp3s0 - RTL8153 Gigabit Ethernet Adapter"},
        {{}, "veth", false, "enp3s0 - veth"},
        {{}, "", true, "enp3s0 - loopback"},
        {{}, "", false, "enp3s0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeDescription("enp3s0", c.facts, c.kind, c.loopback), c.expected);
}

struct CutCase : tarvimo::testing::NamedCase {
    std::string text;
    std::size_t kept; // bytes of text kept
};

class DescriptionCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(DescriptionCut, FitsTheRowAndEndsOnACharacterBoundary) {
    const CutCase& param = GetParam();
    MIB_IFROW row;
    std::memset(row.bDescr, 'x', sizeof row.bDescr);
    SetDescription(row, param.text);
    EXPECT_EQ(row.dwDescrLen, param.kept + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.bDescr)), param.text.substr(0, param.kept));
    EXPECT_EQ(row.bDescr[param.kept], 0);
}

std::string Padded(std::size_t ascii, const std::string& tail) {
    return std::string(ascii, 'a') + tail;
}

// "€" is 3 bytes (E2 82 AC), "ä" 2 bytes, "𝄞" 4 bytes; a row holds 255 bytes of text.
INSTANTIATE_TEST_SUITE_P(Texts, DescriptionCut,
                         ::testing::Values(CutCase{"Short", "veth0 - veth", 12},
                                           CutCase{"Exactly255", Padded(255, ""), 255},
                                           CutCase{"Ascii256", Padded(256, ""), 255},
                                           CutCase{"EuroEndsAt255", Padded(252, "\u20ac\u20ac"), 255},
                                           CutCase{"EuroSplitAfterOneByte", Padded(254, "\u20ac"), 254},
                                           CutCase{"EuroSplitAfterTwoBytes", Padded(253, "\u20ac"), 253},
                                           CutCase{"TwoByteSplit", Padded(254, "\u00e4"), 254},
                                           CutCase{"FourByteSplitAfterThree", Padded(252, "\U0001D11E"), 252},
                                           CutCase{"FourByteSplitAfterOne", Padded(254, "\U0001D11E"), 254}),
                         tarvimo::testing::CaseName());

} // namespace
} // namespace tarvimo::netlink
