#include "TrayIcon.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRect>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tarvimo::ui {

namespace {

constexpr double kLeastRate = 100.0;     // bit/s at the foot of the scale
constexpr double kGreatestRate = 10.0e9; // bit/s at its top

const QColor kWell(28, 28, 28);
const QColor kRim(236, 236, 236);
const QColor kReceived(80, 220, 96);
const QColor kSent(255, 160, 64);
const QColor kHeld(150, 150, 150);

// "0" to "999" bits, then "1.0K" to "9.9K", "10K" to "999K", and so on up to T.
std::string CompactRate(std::uint64_t bits, const NumberSeparators& separators) {
    static constexpr std::array<const char*, 5> kUnits{"", "K", "M", "G", "T"};
    if (bits < 1000)
        return std::to_string(bits);
    std::uint64_t divisor = 1000;
    std::size_t unit = 1;
    while (unit + 1 < kUnits.size() && bits / divisor >= 1000) {
        divisor *= 1000;
        ++unit;
    }
    // Integer arithmetic, rounded half up, as the window's texts are; a rounding that reaches the next
    // unit is written in it.
    const std::uint64_t tenths = bits / (divisor / 10) + (bits % (divisor / 10) >= divisor / 20 ? 1 : 0);
    if (tenths < 100)
        return std::to_string(tenths / 10) + separators.decimal + std::to_string(tenths % 10) + kUnits[unit];
    const std::uint64_t whole = bits / divisor + (bits % divisor >= divisor / 2 ? 1 : 0);
    if (whole >= 1000 && unit + 1 < kUnits.size())
        return "1" + separators.decimal + "0" + kUnits[unit + 1];
    return std::to_string(whole) + kUnits[unit];
}

// One bar: the light rim, the dark well inside it, and the rate's fill from the bottom, kept inside a dark
// ring so that a full bar still has an edge on a light panel.
void DrawBar(QPainter& painter, const QRect& bar, int rim, double level, const QColor& fill) {
    painter.fillRect(bar, kRim);
    const QRect well = bar.adjusted(rim, rim, -rim, -rim);
    painter.fillRect(well, kWell);
    if (level <= 0.0)
        return;
    const QRect inside = well.adjusted(rim, rim, -rim, -rim);
    // Any traffic shows as at least one row.
    const int height = std::clamp(static_cast<int>(std::lround(level * inside.height())), 1, inside.height());
    painter.fillRect(QRect(inside.left(), inside.bottom() - height + 1, inside.width(), height), fill);
}

// An arrow filling `box`, pointing down (received) or up (sent): a light body in a dark outline, so that it
// reads on a dark panel by its body and on a light one by its outline. The idle picture: two empty wells
// side by side read as missing-glyph boxes on a dark panel and as a pause sign on a light one.
void DrawArrow(QPainter& painter, const QRect& box, int rim, bool down) {
    // The outline, `rim` wide, is drawn centred on the edge: the edge lies half of it inside the box.
    const qreal half = rim / 2.0;
    const QRectF edge = QRectF(box).adjusted(half, half, -half, -half);
    const qreal shaft = std::max<qreal>(3.0 * rim, edge.width() * 0.5);
    const qreal head = std::min(edge.height() * 0.5, edge.width() * 0.8);
    const qreal centre = edge.center().x();
    // Drawn pointing down, from the top edge; flipped for up.
    const auto y = [&](qreal fromTop) {
        return down ? edge.top() + fromTop : edge.bottom() - fromTop;
    };
    const qreal neck = edge.height() - head;
    const QPolygonF arrow{{centre - shaft / 2, y(0)},    {centre + shaft / 2, y(0)},
                          {centre + shaft / 2, y(neck)}, {edge.right(), y(neck)},
                          {centre, y(edge.height())},    {edge.left(), y(neck)},
                          {centre - shaft / 2, y(neck)}};
    QPainterPath path;
    path.addPolygon(arrow);
    path.closeSubpath();
    // On whole pixels, as the bars are: a blended outline is lost on a mid-grey panel.
    painter.setPen(QPen(kWell, rim, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(kRim);
    painter.drawPath(path);
}

} // namespace

double TrayBarLevel(std::uint64_t bitsPerSecond) {
    if (bitsPerSecond == 0)
        return 0.0;
    const double level =
        std::log10(static_cast<double>(bitsPerSecond) / kLeastRate) / std::log10(kGreatestRate / kLeastRate);
    // A trickle below the scale's foot is still traffic.
    return std::clamp(level, 0.01, 1.0);
}

QImage DrawTrayIcon(const TrayRates& rates, int size, qreal devicePixelRatio) {
    const int side = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    // Laid out in device pixels, on whole pixels, so that the rims stay sharp at every size.
    const int rim = std::max(1, side / 20);
    const int margin = std::max(1, side / 16);
    const int across = side - 2 * (side / 24);
    const int barWidth = (across - std::max(1, side / 10)) / 2;
    const int gap = across - 2 * barWidth;
    const QRect received(side / 24, margin, barWidth, side - 2 * margin);
    const QRect sent = received.translated(barWidth + gap, 0);

    QPainter painter(&image);
    switch (rates.link) {
    case TrayLink::Live:
        if (rates.receivedBitsPerSecond == 0 && rates.sentBitsPerSecond == 0) {
            // Nothing moves: the picture still says what the item is about, a way down and a way up.
            DrawArrow(painter, received, rim, true);
            DrawArrow(painter, sent, rim, false);
            break;
        }
        DrawBar(painter, received, rim, TrayBarLevel(rates.receivedBitsPerSecond), kReceived);
        DrawBar(painter, sent, rim, TrayBarLevel(rates.sentBitsPerSecond), kSent);
        break;
    case TrayLink::Frozen:
        DrawBar(painter, received, rim, TrayBarLevel(rates.receivedBitsPerSecond), kHeld);
        DrawBar(painter, sent, rim, TrayBarLevel(rates.sentBitsPerSecond), kHeld);
        break;
    case TrayLink::Disconnected:
        for (const QRect& bar : {received, sent}) {
            DrawBar(painter, bar, rim, 0.0, kHeld);
            // Hollow: the outlines of bars that have nothing to show, unlike a well that shows no traffic.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(bar.adjusted(2 * rim, 2 * rim, -2 * rim, -2 * rim), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        break;
    }
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QString TrayLabel(const TrayRates& rates, const NumberSeparators& separators) {
    if (rates.link == TrayLink::Disconnected)
        return QStringLiteral("↓– ↑–");
    return QStringLiteral("↓") +
           QString::fromStdString(CompactRate(rates.receivedBitsPerSecond, separators)) +
           QStringLiteral(" ↑") + QString::fromStdString(CompactRate(rates.sentBitsPerSecond, separators));
}

QString TrayLabelGuide() {
    // Three figures and the widest prefix are the longest a rate gets below 1000 T.
    return QStringLiteral("↓888M ↑888M");
}

} // namespace tarvimo::ui
