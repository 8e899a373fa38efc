#include "ui/history/HistoryGraph.h"
#include "traffic/TrafficHistory.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tarvimo::ui {
namespace {

using Clock = std::chrono::system_clock;

// 2023-11-14 22:13:00 UTC.
constexpr std::int64_t kStart = 1'699'999'980;
constexpr std::int64_t kHour = 3600;
// Within the last ten minutes: a one-second burst at 23:08:00 and a frozen minute from 23:09:40.
constexpr std::int64_t kBurst = kStart + 3300;
constexpr std::int64_t kFrozenFrom = kStart + 3400;
constexpr std::int64_t kFrozenTo = kStart + 3460;
// Forty minutes earlier, a busy minute at 22:23 that only the 24-hour range still shows.
constexpr std::int64_t kBusyMinute = kStart + 600;

// An hour of quiet traffic (16,384 octets received and 100 sent a second) with the events above.
// Powers of two and values below 1,024 have exact rate codes, so the texts below do not depend on
// rounding.
class HistoryGraphTest : public ::testing::Test {
protected:
    TrafficHistory history_;
    HistoryGraph graph_;

    HistoryGraphTest() {
        for (std::int64_t t = kStart; t < kStart + kHour; ++t) {
            const auto when = Clock::time_point{} + std::chrono::seconds(t);
            if (t >= kFrozenFrom && t < kFrozenTo)
                history_.RecordGap(when);
            else if (t == kBurst)
                history_.Record(when, 131'072, 100);
            else if (t >= kBusyMinute && t < kBusyMinute + 60)
                history_.Record(when, 4'194'304, 100);
            else
                history_.Record(when, 16'384, 100);
        }
        graph_.SetTimeZone(QTimeZone::utc());
        graph_.SetSeparators({",", "."});
        graph_.resize(536, 220);
        graph_.SetHistory(&history_);
    }

    QPoint At(std::int64_t time) const {
        const auto x = graph_.XOfTime(time);
        EXPECT_TRUE(x.has_value()) << time;
        return QPoint(static_cast<int>(x.value_or(0)), graph_.PlotRect().center().y());
    }
};

TEST_F(HistoryGraphTest, RangesScaleToWhatTheyShowAndNameTheirPeaks) {
    QSignalSpy changes(&graph_, &HistoryGraph::rangeChanged);
    const struct {
        HistoryRange range;
        std::uint64_t top;
        const char* rxPeak;
        const char* txPeak;
        const char* description;
    } cases[] = {
        {HistoryRange::TenMinutes, 2'000'000, "Peak received 1.05 Mbps at 23:08:00",
         "Peak sent 800.00 bps at 23:12:59", "Last 10 minutes"},
        {HistoryRange::Day, 50'000'000, "Peak received 33.55 Mbps at 22:23", "Peak sent 800.00 bps at 23:12",
         "Last 24 hours"},
        {HistoryRange::TenMinutes, 2'000'000, "Peak received 1.05 Mbps at 23:08:00",
         "Peak sent 800.00 bps at 23:12:59", "Last 10 minutes"},
    };
    for (const auto& c : cases) {
        graph_.SetRange(c.range);
        EXPECT_EQ(graph_.Range(), c.range);
        EXPECT_EQ(graph_.AxisTopBps(), c.top);
        EXPECT_EQ(graph_.RxPeakText().toStdString(), c.rxPeak);
        EXPECT_EQ(graph_.TxPeakText().toStdString(), c.txPeak);
        const QString description = graph_.accessibleDescription();
        EXPECT_TRUE(description.startsWith(QLatin1String(c.description))) << description.toStdString();
        EXPECT_TRUE(description.contains(QLatin1String(c.rxPeak))) << description.toStdString();
    }
    EXPECT_EQ(changes.count(), 2) << "the first case was already the range shown";
    graph_.SetRange(HistoryRange::TenMinutes);
    EXPECT_EQ(changes.count(), 2);

    // The panel's buttons and the graph follow each other.
    HistoryPanel panel;
    QSignalSpy panelChanges(panel.Graph(), &HistoryGraph::rangeChanged);
    panel.DayButton()->click();
    EXPECT_EQ(panel.Graph()->Range(), HistoryRange::Day);
    panel.Graph()->SetRange(HistoryRange::TenMinutes);
    EXPECT_TRUE(panel.TenMinutesButton()->isChecked());
    EXPECT_EQ(panelChanges.count(), 2);
}

TEST_F(HistoryGraphTest, PointerNamesTheTimeAndBothRatesBeneathIt) {
    const struct {
        HistoryRange range;
        std::int64_t time;
        const char* text;
    } cases[] = {
        {HistoryRange::TenMinutes, kStart + 3120, "23:05:00\nReceived 131.07 Kbps\nSent 800.00 bps"},
        {HistoryRange::TenMinutes, kBurst, "23:08:00\nReceived 1.05 Mbps\nSent 800.00 bps"},
        {HistoryRange::TenMinutes, kFrozenFrom + 30, "23:10:10\nNo data"},
        {HistoryRange::Day, kBusyMinute + 30,
         "22:23\nReceived 33.55 Mbps (busiest 33.55 Mbps)\nSent 800.00 bps (busiest 800.00 bps)"},
        {HistoryRange::Day, kStart + 3120,
         "23:05\nReceived 131.07 Kbps (busiest 131.07 Kbps)\nSent 800.00 bps (busiest 800.00 bps)"},
    };
    // Wide enough for a pixel to each point, so that every point can be pointed at.
    graph_.resize(1800, 220);
    for (const auto& c : cases) {
        graph_.SetRange(c.range);
        EXPECT_EQ(graph_.TextAt(At(c.time)).toStdString(), c.text) << c.time;
    }

    // Through real pointer events, and nothing once it leaves the plot.
    graph_.SetRange(HistoryRange::TenMinutes);
    graph_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph_));
    QTest::mouseMove(&graph_, At(kBurst));
    EXPECT_EQ(graph_.PointerText().toStdString(), "23:08:00\nReceived 1.05 Mbps\nSent 800.00 bps");
    QTest::mouseMove(&graph_, QPoint(2, 2));
    EXPECT_TRUE(graph_.PointerText().isEmpty());
}

// Counts the pixels of one colour family in the plot's columns [from, to).
int CountLinePixels(const QImage& image, const QRect& plot, int from, int to, bool red) {
    int found = 0;
    for (int x = from; x < to; ++x) {
        for (int y = plot.top() + 1; y < plot.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            const bool isRed = c.red() > 180 && c.green() < 110 && c.blue() < 110;
            const bool isBlue = c.blue() > 180 && c.red() < 110 && c.green() < 110;
            found += (red ? isRed : isBlue) ? 1 : 0;
        }
    }
    return found;
}

TEST_F(HistoryGraphTest, FrozenSecondsAreDrawnAsAGapNotAsZero) {
    QImage image(graph_.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    graph_.render(&image);
    const QRect plot = graph_.PlotRect();

    const int gapFrom = At(kFrozenFrom + 2).x();
    const int gapTo = At(kFrozenTo - 2).x();
    ASSERT_GT(gapTo - gapFrom, 20);
    EXPECT_EQ(CountLinePixels(image, plot, gapFrom, gapTo, true), 0);
    EXPECT_EQ(CountLinePixels(image, plot, gapFrom, gapTo, false), 0);

    // The same width of quiet seconds just before does carry both lines.
    const int quietFrom = At(kFrozenFrom - 58).x();
    const int quietTo = At(kFrozenFrom - 2).x();
    EXPECT_GT(CountLinePixels(image, plot, quietFrom, quietTo, true), quietTo - quietFrom - 2);
    EXPECT_GT(CountLinePixels(image, plot, quietFrom, quietTo, false), quietTo - quietFrom - 2);
}

TEST(HistoryGraph, ShowsNothingWithoutAHistory) {
    HistoryGraph graph;
    graph.resize(graph.sizeHint());
    EXPECT_EQ(graph.sizeHint(), QSize(536, 220));
    EXPECT_TRUE(graph.TextAt(graph.PlotRect().center()).isEmpty());
    EXPECT_TRUE(graph.RxPeakText().isEmpty());
    EXPECT_EQ(graph.accessibleDescription().toStdString(), "Last 10 minutes: no data yet.");

    TrafficHistory history;
    graph.SetHistory(&history);
    EXPECT_TRUE(graph.TextAt(graph.PlotRect().center()).isEmpty());
    history.RecordGap(Clock::now());
    graph.Refresh();
    EXPECT_EQ(graph.accessibleDescription().toStdString(), "Last 10 minutes: no data yet.");
    EXPECT_FALSE(graph.TextAt(graph.PlotRect().center()).isEmpty()) << "a gap still has its time";
    graph.SetHistory(nullptr);
    QImage image(graph.size(), QImage::Format_ARGB32);
    graph.render(&image); // paints its empty state without a history
}

// A day of a home connection: an evening of streaming, a quiet night, twenty minutes suspended, an
// afternoon update, and in the last ten minutes a download, a quiet spell and a frozen half-minute.
TEST(HistoryGraphPictures, ScreenshotsOfBothRangesWithPeaksThatFit) {
    TrafficHistory history;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(0.5, 1.5);
    const std::int64_t end = kStart + 24 * kHour;
    for (std::int64_t t = end - 24 * kHour; t < end; ++t) {
        const auto when = Clock::time_point{} + std::chrono::seconds(t);
        const std::int64_t ago = end - t;
        if (ago > 9 * kHour && ago <= 9 * kHour + 1200)
            continue; // suspended
        if (ago > 200 && ago <= 230) {
            history.RecordGap(when); // frozen
            continue;
        }
        const double hourOfDay = std::fmod(static_cast<double>(t) / kHour, 24.0);
        double rx = 20'000 + 600'000 * std::max(0.0, std::sin((hourOfDay - 12) / 12 * 3.14159));
        if (ago > 7 * kHour && ago <= 7 * kHour + 900)
            rx = 2'500'000; // an afternoon update
        else if (ago <= 560 && ago > 380)
            rx = 4'500'000; // a download
        else if (ago <= 380 && ago > 230)
            rx = 3'000; // quiet
        if (t % 397 == 0)
            rx *= 8; // a burst now and then
        history.Record(when, static_cast<std::uint64_t>(rx * noise(random)),
                       static_cast<std::uint64_t>(rx / 12 * noise(random)));
    }

    HistoryPanel panel;
    panel.resize(536, 246);
    HistoryGraph& graph = *panel.Graph();
    graph.SetTimeZone(QTimeZone::utc());
    graph.SetSeparators({",", "."});
    graph.SetHistory(&history);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QString scale = QString::number(panel.devicePixelRatio());
    for (const HistoryRange range : {HistoryRange::TenMinutes, HistoryRange::Day}) {
        graph.SetRange(range);
        // The peaks are named in full at the page's size.
        const QFontMetrics metrics = graph.fontMetrics();
        EXPECT_LE(metrics.horizontalAdvance(graph.RxPeakText()) +
                      metrics.horizontalAdvance(graph.TxPeakText()),
                  graph.width() - 24);
        const QString name =
            range == HistoryRange::TenMinutes ? QStringLiteral("10min") : QStringLiteral("24h");
        // Sent straight to the graph: a real X server moves its pointer on its own time.
        const QPointF pointer(graph.width() * 2 / 5, graph.height() / 2);
        QMouseEvent move(QEvent::MouseMove, pointer, graph.mapToGlobal(pointer), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&graph, &move);
        ASSERT_FALSE(graph.PointerText().isEmpty());
        const QString withPointer =
            QDir::current().filePath(QStringLiteral("history-%1-pointer-x%2.png").arg(name, scale));
        EXPECT_TRUE(panel.grab().save(withPointer)) << withPointer.toStdString();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&graph, &leave);
        const QString plain = QDir::current().filePath(QStringLiteral("history-%1-x%2.png").arg(name, scale));
        EXPECT_TRUE(panel.grab().save(plain)) << plain.toStdString();
    }
}

} // namespace
} // namespace tarvimo::ui
