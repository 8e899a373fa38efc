// The tray's picture and label, judged by what they show: bars that grow with the rates, shapes that stand
// out on light and dark panels, sizes a panel asks for, labels that never outgrow their guide.
#include "ui/tray/TrayIcon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tarvimo::ui {
namespace {

struct Scale {
    int size;
    qreal ratio;
};
const Scale kScales[] = {{16, 1}, {22, 1}, {24, 1}, {32, 1}, {48, 1},
                         {16, 2}, {22, 2}, {32, 2}, {48, 2}, {24, 1.5}};

// A pixel in a traffic colour rather than the greys of the wells and rims.
bool IsTrafficColour(QRgb pixel) {
    const int high = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    const int low = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
    return qAlpha(pixel) > 128 && high - low > 60;
}

// The rows of one half of the picture (received on the left, sent on the right) in a traffic colour.
int FilledRows(const QImage& image, bool right) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int rows = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const int from = right ? argb.width() / 2 : 0;
        const int to = right ? argb.width() : argb.width() / 2;
        for (int x = from; x < to; ++x)
            if (IsTrafficColour(argb.pixel(x, y))) {
                ++rows;
                break;
            }
    }
    return rows;
}

double Luminance(QRgb pixel) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
}

double ContrastRatio(QRgb a, QRgb b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage OnPanel(const QImage& icon, QColor panel) {
    QImage composed(icon.size(), QImage::Format_ARGB32);
    composed.fill(panel);
    QPainter painter(&composed);
    painter.drawImage(QRect(QPoint(), icon.size()), icon);
    painter.end();
    return composed;
}

TEST(TrayIconTest, HasTheDeviceSizeAPanelAsksFor) {
    for (const Scale& scale : kScales) {
        SCOPED_TRACE(testing::Message() << scale.size << " px at " << scale.ratio);
        const QImage icon = DrawTrayIcon({1'000'000, 20'000, TrayLink::Live}, scale.size, scale.ratio);
        const int device = static_cast<int>(std::lround(scale.size * scale.ratio));
        EXPECT_EQ(icon.size(), QSize(device, device));
        EXPECT_EQ(icon.devicePixelRatio(), scale.ratio);
        EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(scale.size, scale.size));
    }
}

// Each bar follows its own rate, from nothing to a bar about the picture's height.
TEST(TrayIconTest, EachBarGrowsWithItsOwnRate) {
    const std::uint64_t steps[] = {0, 300, 10'000, 1'000'000, 100'000'000, 10'000'000'000};
    for (const Scale& scale : kScales) {
        SCOPED_TRACE(testing::Message() << scale.size << " px at " << scale.ratio);
        for (const bool sent : {false, true}) {
            SCOPED_TRACE(sent ? "sent" : "received");
            int previous = -1;
            for (const std::uint64_t rate : steps) {
                SCOPED_TRACE(rate);
                const std::uint64_t other = 50'000;
                const TrayRates rates{sent ? other : rate, sent ? rate : other, TrayLink::Live};
                const QImage icon = DrawTrayIcon(rates, scale.size, scale.ratio);
                const int filled = FilledRows(icon, sent);
                if (rate == 0) {
                    EXPECT_EQ(filled, 0);
                }
                EXPECT_GT(filled, previous);
                previous = filled;
                EXPECT_EQ(FilledRows(icon, !sent),
                          FilledRows(DrawTrayIcon({other, other}, scale.size, scale.ratio), !sent));
            }
            EXPECT_GE(previous, 0.6 * scale.size * scale.ratio);
        }
    }
}

// On light and dark panels alike, two bars stand out from the panel by 3:1 at least, over most of the
// picture's height.
TEST(TrayIconTest, TwoBarsStandOutOnLightAndDarkPanels) {
    const QColor panels[] = {Qt::white,          QColor(239, 239, 239), QColor(190, 190, 190),
                             QColor(64, 64, 64), QColor(43, 43, 43),    Qt::black};
    const TrayRates pictures[] = {{0, 0, TrayLink::Live},
                                  {5'000'000, 40'000, TrayLink::Live},
                                  {10'000'000'000, 10'000'000'000, TrayLink::Live},
                                  {5'000'000, 40'000, TrayLink::Frozen},
                                  {0, 0, TrayLink::Disconnected}};
    for (const Scale& scale : kScales) {
        for (const TrayRates& rates : pictures) {
            const QImage icon = DrawTrayIcon(rates, scale.size, scale.ratio);
            for (const QColor& panel : panels) {
                SCOPED_TRACE(testing::Message()
                             << scale.size << " px at " << scale.ratio << ", " << rates.receivedBitsPerSecond
                             << " bit/s, on " << panel.name().toStdString());
                const QImage seen = OnPanel(icon, panel);
                std::vector<bool> columns(static_cast<std::size_t>(seen.width()));
                int rows = 0;
                for (int y = 0; y < seen.height(); ++y) {
                    bool row = false;
                    for (int x = 0; x < seen.width(); ++x)
                        if (ContrastRatio(seen.pixel(x, y), panel.rgb()) >= 3.0) {
                            row = true;
                            columns[static_cast<std::size_t>(x)] = true;
                        }
                    rows += row ? 1 : 0;
                }
                int shapes = 0;
                for (std::size_t x = 0; x < columns.size(); ++x)
                    if (columns[x] && (x == 0 || !columns[x - 1]))
                        ++shapes;
                EXPECT_EQ(shapes, 2);
                EXPECT_GE(rows, 0.75 * seen.height());
            }
        }
    }
}

// How wide the picture is on each row within one half, in opaque device pixels.
std::vector<int> RowWidths(const QImage& image, bool right) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<int> widths;
    for (int y = 0; y < argb.height(); ++y) {
        int width = 0;
        for (int x = right ? argb.width() / 2 : 0; x < (right ? argb.width() : argb.width() / 2); ++x)
            width += qAlpha(argb.pixel(x, y)) > 128 ? 1 : 0;
        if (width > 0)
            widths.push_back(width);
    }
    return widths;
}

// While nothing moves, the item still reads as a traffic monitor: an arrow down on the received side and
// one up on the sent side, not two empty wells (boxes of even width from top to bottom, which read as
// missing glyphs on a dark panel and as a pause sign on a light one). An arrow is widest at its head and
// narrow along its shaft.
TEST(TrayIconTest, IdleShowsAnArrowDownAndAnArrowUp) {
    for (const Scale& scale : kScales) {
        SCOPED_TRACE(testing::Message() << scale.size << " px at " << scale.ratio);
        const QImage icon = DrawTrayIcon({0, 0, TrayLink::Live}, scale.size, scale.ratio);
        EXPECT_EQ(FilledRows(icon, false) + FilledRows(icon, true), 0); // no traffic colour
        for (const bool sent : {false, true}) {
            SCOPED_TRACE(sent ? "sent" : "received");
            const std::vector<int> widths = RowWidths(icon, sent);
            ASSERT_GE(widths.size(), 4u);
            const auto widest = std::max_element(widths.begin(), widths.end());
            const double place = double(widest - widths.begin()) / double(widths.size() - 1);
            // Received points down, so its head is in the lower half; sent the other way.
            if (sent)
                EXPECT_LT(place, 0.5);
            else
                EXPECT_GT(place, 0.5);
            // The shaft, at the far end from the head, is much narrower than the head.
            const int shaft = sent ? widths.back() : widths.front();
            EXPECT_LE(shaft, 0.7 * *widest) << "shaft " << shaft << ", head " << *widest;
        }
    }
}

// Held figures keep their bars in grey; a gone interface shows no bars: neither in a traffic colour.
TEST(TrayIconTest, HeldAndGoneShowNoTrafficColour) {
    for (const TrayLink link : {TrayLink::Frozen, TrayLink::Disconnected}) {
        const QImage icon = DrawTrayIcon({5'000'000, 40'000, link}, 32, 1);
        EXPECT_EQ(FilledRows(icon, false) + FilledRows(icon, true), 0);
    }
}

TEST(TrayLabelTest, ShowsEachRateInThreeFiguresAtMost) {
    struct Case {
        std::uint64_t rate;
        const char* text;
    };
    const Case cases[] = {{0, "0"},
                          {999, "999"},
                          {1000, "1.0K"},
                          {1049, "1.0K"},
                          {1050, "1.1K"},
                          {9949, "9.9K"},
                          {9950, "10K"},
                          {34'000, "34K"},
                          {999'499, "999K"},
                          {999'500, "1.0M"},
                          {1'234'567, "1.2M"},
                          {999'999'999'999'999, "1000T"},
                          {std::numeric_limits<std::uint64_t>::max(), "18446744T"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(TrayLabel({c.rate, 7'000, TrayLink::Live}).toStdString(),
                  std::string("↓") + c.text + " ↑7.0K");
    }
    EXPECT_EQ(TrayLabel({1'234'567, 56'000'000, TrayLink::Frozen}, {" ", ","}).toStdString(), "↓1,2M ↑56M");
    EXPECT_EQ(TrayLabel({1'234'567, 56'000'000, TrayLink::Disconnected}).toStdString(), "↓– ↑–");
}

// The panel keeps the guide's width: every label below 1000 T fits in it.
TEST(TrayLabelTest, NoLabelIsWiderThanTheGuide) {
    const QFontMetrics metrics{QFont()};
    const int guide = metrics.horizontalAdvance(TrayLabelGuide());
    for (std::uint64_t rate = 1; rate < 999'000'000'000'000; rate = rate * 3 + rate / 7 + 1)
        for (const std::uint64_t step : {std::uint64_t{0}, rate / 2}) {
            const QString label = TrayLabel({rate + step, rate + step, TrayLink::Live});
            EXPECT_LE(metrics.horizontalAdvance(label), guide) << label.toStdString();
        }
}

} // namespace
} // namespace tarvimo::ui
