#include "traffic/DisplayTexts.h"

#include <gtest/gtest.h>

namespace tarvimo {
namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * kKiB, kGiB = kMiB * kKiB, kTiB = kGiB * kKiB,
                        kPiB = kTiB * kKiB;

struct Case {
    std::uint64_t value;
    const char* text;
};

TEST(FormatBytes, StepsOf1024RoundedHalfUp) {
    const Case cases[] = {
        {0, "0.00 B"},
        {1023, "1,023.00 B"},
        {1024, "1.00 KB"},
        {1152, "1.13 KB"},
        {1536, "1.50 KB"},
        {123456, "120.56 KB"},
        {kMiB - 1, "1,024.00 KB"},
        {kMiB, "1.00 MB"},
        {kGiB - 1, "1,024.00 MB"},
        {kGiB, "1.00 GB"},
        {5 * kGiB + kGiB / 4, "5.25 GB"},
        {kTiB - 1, "1,024.00 GB"},
        {kTiB, "1.00 TB"},
        {kPiB, "1.00 PB"},
        {1000 * kPiB, "1,000.00 PB"},
        {~0ull, "16,384.00 PB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatBytes(c.value), c.text) << c.value;
}

TEST(FormatBitRate, StepsOf1000RoundedHalfUpOnTheExactQuotient) {
    const Case cases[] = {
        {0, "0.00 bps"},
        {999, "999.00 bps"},
        {1000, "1.00 Kbps"},
        {1005, "1.01 Kbps"}, // 1.005 exactly: half up, not binary floating point's 1.00
        {1004, "1.00 Kbps"},
        {999'999, "1,000.00 Kbps"},
        {10'000'000, "10.00 Mbps"},
        {100'000'000, "100.00 Mbps"},
        {999'999'999, "1,000.00 Mbps"},
        {1'000'000'000, "1.00 Gbps"},
        {2'500'000'000, "2.50 Gbps"},
        {400'000'000'000, "400.00 Gbps"},
        {1'000'000'000'000, "1.00 Tbps"},
        {~0ull, "18,446,744.07 Tbps"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatBitRate(c.value), c.text) << c.value;
}

TEST(DisplayTexts, SeparatorsComeFromTheCaller) {
    const NumberSeparators german{".", ","};
    EXPECT_EQ(FormatBytes(1023, german), "1.023,00 B");
    EXPECT_EQ(FormatBytes(123456, german), "120,56 KB");
    EXPECT_EQ(FormatBitRate(999'999, german), "1.000,00 Kbps");

    // Some locales group with a narrow no-break space (three bytes in UTF-8) or use a multi-byte mark.
    const NumberSeparators wide{"\u202F", "\u066B"};
    EXPECT_EQ(FormatBytes(1023, wide), "1\u202F023\u066B00 B");
    EXPECT_EQ(FormatBitRate(1'234'567'000'000'000, wide), "1\u202F234\u066B57 Tbps");
    EXPECT_EQ(FormatBytes(512, NumberSeparators{"", "."}), "512.00 B");
}

} // namespace
} // namespace tarvimo
