// The tray's picture of the traffic and its short label, drawn from the current rates alone.
//
// Two bars side by side, received on the left and sent on the right, as the label reads them. A bar's
// height follows the rate on a log scale from 100 bit/s to 10 Gbit/s, so that a trickle and a saturated
// link both show. Each bar sits in a dark well with a light rim: the well stands out on a light panel, the
// rim on a dark one. While nothing moves at all, the bars give way to two arrows, down and up, light in a
// dark outline.
#pragma once

#include "traffic/DisplayTexts.h"

#include <QImage>
#include <QString>

#include <cstdint>

namespace tarvimo::ui {

enum class TrayLink {
    Live,
    Frozen,       // the figures are held: the bars keep their height in grey
    Disconnected, // the interface is gone: hollow bars
};

struct TrayRates {
    std::uint64_t receivedBitsPerSecond = 0;
    std::uint64_t sentBitsPerSecond = 0;
    TrayLink link = TrayLink::Live;
};

// How full a bar is for a rate, from 0 (none) to 1 (10 Gbit/s and more).
double TrayBarLevel(std::uint64_t bitsPerSecond);

// The icon, `size` logical pixels square at `devicePixelRatio`: an image of size * ratio device pixels
// (rounded) that carries the ratio. Transparent around the bars.
QImage DrawTrayIcon(const TrayRates& rates, int size, qreal devicePixelRatio);

// "↓1.2M ↑34k": the rates in bit/s with three figures at most and the unit's prefix, the way the
// window's texts step them (by 1000). "↓– ↑–" while disconnected.
QString TrayLabel(const TrayRates& rates, const NumberSeparators& separators = {});
// The widest label there is, for the panel to keep its place from one label to the next.
QString TrayLabelGuide();

} // namespace tarvimo::ui
