#include "HistoryGraph.h"

#include "ui/shared/Palette.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace tarvimo::ui {

namespace {

const QColor& kCream = clCream;
const QColor& kFrame = clMedGray;
const QColor kGrid(222, 219, 210);
const QColor kInk(0, 0, 0);
const QColor& kReceived = clRed;
const QColor& kSent = clBlue;
const QColor kReceivedBusiest(255, 0, 0, 80);
const QColor kSentBusiest(0, 0, 255, 80);

constexpr int kMargin = 4;

// A round top for the axis, at or above `highest`: 1, 2 or 5 times a power of ten, and the distance
// between its grid lines (five or four of them).
std::pair<std::uint64_t, std::uint64_t> NiceScale(std::uint64_t highest) {
    highest = std::max<std::uint64_t>(highest, 10);
    for (std::uint64_t power = 10; power <= std::numeric_limits<std::uint64_t>::max() / 10; power *= 10) {
        if (power >= highest)
            return {power, power / 5};
        if (2 * power >= highest)
            return {2 * power, power / 2};
        if (5 * power >= highest)
            return {5 * power, power};
    }
    return {highest, highest / 5};
}

// Seconds from one point to the next.
int Spacing(HistoryRange range) {
    return range == HistoryRange::TenMinutes ? 1 : 60;
}

} // namespace

HistoryGraph::HistoryGraph(QWidget* parent) : QWidget(parent), zone_(QTimeZone::systemTimeZone()) {
    const QLocale locale;
    separators_ = {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()};
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("Traffic history"));
    Refresh();
}

void HistoryGraph::SetHistory(const TrafficHistory* history) {
    history_ = history;
    Refresh();
}

void HistoryGraph::SetRange(HistoryRange range) {
    if (range == range_)
        return;
    range_ = range;
    Refresh();
    emit rangeChanged(range);
}

void HistoryGraph::SetSeparators(const NumberSeparators& separators) {
    separators_ = separators;
    Refresh();
}

void HistoryGraph::SetTimeZone(const QTimeZone& zone) {
    zone_ = zone;
    Refresh();
}

void HistoryGraph::Refresh() {
    try {
        Reload();
    } catch (...) {
        // Nothing is shown rather than half a reload; the failure is the caller's to report.
        points_.clear();
        ticks_.clear();
        peaks_ = {};
        rxPeakText_.clear();
        txPeakText_.clear();
        update();
        throw;
    }
    UpdateAccessibleDescription();
    update();
}

template <typename Change> void HistoryGraph::Guarded(Change&& change) noexcept {
    try {
        change();
    } catch (const std::exception& failure) {
        emit failed(QString::fromUtf8(failure.what()));
    } catch (...) {
        emit failed(QStringLiteral("An unknown error occurred."));
    }
}

void HistoryGraph::Reload() {
    points_.clear();
    ticks_.clear();
    axisLabels_.clear();
    headerWidth_ = -1;
    peaks_ = {};
    rxPeakText_.clear();
    txPeakText_.clear();
    if (history_ != nullptr)
        history_->Points(range_, points_);

    std::uint64_t highest = 0;
    for (const HistoryPoint& point : points_) {
        if (!point.gap)
            highest = std::max({highest, point.rxBusiestBps, point.txBusiestBps, point.rxBps, point.txBps});
    }
    std::tie(axisTopBps_, axisStepBps_) = NiceScale(highest);
    for (std::uint64_t value = 0; value <= axisTopBps_; value += axisStepBps_)
        axisLabels_.push_back({value, Prepared(AxisText(value))});
    if (points_.empty())
        return;

    peaks_ = history_->Peaks(range_);
    rxPeakText_ = PeakText("received", peaks_.rx);
    txPeakText_ = PeakText("sent", peaks_.tx);

    // Grid lines on round local times: every two minutes, or every three hours.
    const std::int64_t every = range_ == HistoryRange::TenMinutes ? 120 : 3 * 3600;
    const std::int64_t newest = points_.back().time;
    const std::int64_t offset = zone_.offsetFromUtc(QDateTime::fromSecsSinceEpoch(newest, zone_));
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const std::int64_t local = points_[i].time + offset;
        if (local % every == 0)
            ticks_.push_back({static_cast<double>(i), Prepared(TimeText(points_[i].time, false))});
    }
}

// Labels are laid out once per refresh, not at every paint.
QStaticText HistoryGraph::Prepared(const QString& text) const {
    QStaticText label(text);
    label.setTextFormat(Qt::PlainText);
    label.prepare(QTransform(), font());
    return label;
}

QString HistoryGraph::TimeText(std::int64_t time, bool withSeconds) const {
    return QDateTime::fromSecsSinceEpoch(time, zone_)
        .toString(withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QString HistoryGraph::RateText(std::uint64_t bps) const {
    return QString::fromStdString(FormatBitRate(bps, separators_));
}

QString HistoryGraph::PeakText(const char* direction, const HistoryPeak& peak) const {
    if (!peak.valid)
        return {};
    return tr("Peak %1 %2 at %3")
        .arg(QString::fromLatin1(direction), RateText(peak.bps),
             TimeText(peak.time, range_ == HistoryRange::TenMinutes));
}

// The axis keeps FormatBitRate's units but drops decimals that are zero: "200 Kbps", not "200.00 Kbps".
QString HistoryGraph::AxisText(std::uint64_t bps) const {
    QString text = RateText(bps);
    const QString zeros = QString::fromStdString(separators_.decimal) + QStringLiteral("00 ");
    const auto at = text.indexOf(zeros);
    if (at >= 0)
        text.remove(at, zeros.size() - 1);
    return text;
}

void HistoryGraph::UpdateAccessibleDescription() {
    const QString range = range_ == HistoryRange::TenMinutes ? tr("Last 10 minutes") : tr("Last 24 hours");
    QString description;
    if (points_.empty() || (rxPeakText_.isEmpty() && txPeakText_.isEmpty()))
        description = tr("%1: no data yet.").arg(range);
    else
        description =
            tr("%1, received in red and sent in blue. %2. %3.").arg(range, rxPeakText_, txPeakText_);
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

int HistoryGraph::HeaderHeight() const {
    return fontMetrics().height() + 2 * kMargin;
}

int HistoryGraph::AxisWidth() const {
    double widest = 0;
    for (const AxisLabel& label : axisLabels_)
        widest = std::max(widest, label.text.size().width());
    return static_cast<int>(std::ceil(widest)) + 2 * kMargin;
}

QRect HistoryGraph::PlotRect() const {
    const int top = HeaderHeight();
    const int left = AxisWidth();
    const int bottom = fontMetrics().height() + kMargin;
    const int right = kMargin + fontMetrics().horizontalAdvance(QStringLiteral("00:00")) / 2;
    return QRect(left, top, std::max(1, width() - left - right), std::max(1, height() - top - bottom));
}

std::optional<double> HistoryGraph::XOfTime(std::int64_t time) const {
    if (points_.empty())
        return std::nullopt;
    const std::int64_t index = (time - points_.front().time) / Spacing(range_);
    if (time < points_.front().time || index >= static_cast<std::int64_t>(points_.size()))
        return std::nullopt;
    const QRectF plot = PlotRect();
    return plot.left() +
           (static_cast<double>(index) + 0.5) * plot.width() / static_cast<double>(points_.size());
}

int HistoryGraph::PointIndexAt(double x) const {
    const QRectF plot = PlotRect();
    if (points_.empty() || x < plot.left() || x >= plot.right())
        return -1;
    const auto index =
        static_cast<int>((x - plot.left()) * static_cast<double>(points_.size()) / plot.width());
    return std::clamp(index, 0, static_cast<int>(points_.size()) - 1);
}

QString HistoryGraph::TextAt(const QPoint& position) const {
    if (!PlotRect().contains(position))
        return {};
    const int index = PointIndexAt(position.x() + 0.5);
    if (index < 0)
        return {};
    const HistoryPoint& point = points_[static_cast<std::size_t>(index)];
    const bool seconds = range_ == HistoryRange::TenMinutes;
    QString text = TimeText(point.time, seconds);
    if (point.gap)
        return text + QLatin1Char('\n') + tr("No data");
    if (seconds)
        return text + QLatin1Char('\n') + tr("Received %1").arg(RateText(point.rxBps)) + QLatin1Char('\n') +
               tr("Sent %1").arg(RateText(point.txBps));
    return text + QLatin1Char('\n') +
           tr("Received %1 (busiest %2)").arg(RateText(point.rxBps), RateText(point.rxBusiestBps)) +
           QLatin1Char('\n') +
           tr("Sent %1 (busiest %2)").arg(RateText(point.txBps), RateText(point.txBusiestBps));
}

QString HistoryGraph::PointerText() const {
    return pointer_ ? TextAt(*pointer_) : QString();
}

void HistoryGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    try {
        Paint(painter);
    } catch (...) {
        // A paint that failed halfway leaves the old picture; the next refresh tries again.
    }
}

void HistoryGraph::Paint(QPainter& painter) {
    painter.fillRect(rect(), kCream);
    painter.setPen(kFrame);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    PaintHeader(painter);

    const QRect plot = PlotRect();
    PaintGrid(painter, plot);
    if (points_.empty()) {
        painter.setPen(kFrame);
        painter.drawText(plot, Qt::AlignCenter, tr("No data yet"));
        return;
    }
    PaintRates(painter, plot);
    PaintPointer(painter, plot);
}

// The two peaks, received on the left and sent on the right, each within half the width.
void HistoryGraph::PaintHeader(QPainter& painter) {
    const int headerWidth = (width() - 4 * kMargin) / 2;
    if (headerWidth_ != headerWidth) {
        const QFontMetrics metrics = fontMetrics();
        rxHeader_ = Prepared(metrics.elidedText(rxPeakText_, Qt::ElideRight, headerWidth));
        txHeader_ = Prepared(metrics.elidedText(txPeakText_, Qt::ElideRight, headerWidth));
        headerWidth_ = headerWidth;
    }
    painter.setPen(kReceived);
    painter.drawStaticText(QPointF(2 * kMargin, kMargin), rxHeader_);
    painter.setPen(kSent);
    painter.drawStaticText(QPointF(width() - 2 * kMargin - txHeader_.size().width(), kMargin), txHeader_);
}

double HistoryGraph::XOfIndex(const QRectF& plot, double index) const {
    return plot.left() + (index + 0.5) * plot.width() / static_cast<double>(points_.size());
}

double HistoryGraph::YOfRate(const QRectF& inner, std::uint64_t bps) const {
    const double share = axisTopBps_ == 0 ? 0.0 : static_cast<double>(bps) / static_cast<double>(axisTopBps_);
    return inner.bottom() - share * inner.height();
}

// The rate grid with its labels on the left, the time grid with its labels below, and the plot's frame.
void HistoryGraph::PaintGrid(QPainter& painter, const QRect& plot) {
    const QRectF plotF = plot;
    const QRectF inner = Inner(plotF);
    for (const AxisLabel& label : axisLabels_) {
        const double y = YOfRate(inner, label.value);
        painter.setPen(kGrid);
        painter.drawLine(QPointF(plotF.left(), y), QPointF(plotF.right(), y));
        painter.setPen(kInk);
        const QSizeF size = label.text.size();
        painter.drawStaticText(QPointF(plot.left() - kMargin - size.width(), y - size.height() / 2),
                               label.text);
    }
    for (const Tick& tick : ticks_) {
        const double x = XOfIndex(plotF, tick.index);
        painter.setPen(kGrid);
        painter.drawLine(QPointF(x, plotF.top()), QPointF(x, plotF.bottom()));
        painter.setPen(kInk);
        painter.drawStaticText(QPointF(x - tick.text.size().width() / 2, plotF.bottom() + 2), tick.text);
    }
    painter.setPen(kFrame);
    painter.drawRect(plotF.adjusted(0, 0, -1, -1));
}

// The lines of both directions, clipped to the plot, with a ring at each direction's peak.
void HistoryGraph::PaintRates(QPainter& painter, const QRect& plot) {
    const QRectF inner = Inner(plot);
    painter.save();
    painter.setClipRect(plot);
    // Lines of one device pixel stay crisp without antialiasing, and cost less.
    if (range_ == HistoryRange::Day) {
        PaintSeries(painter, inner, kReceivedBusiest, &HistoryPoint::rxBusiestBps);
        PaintSeries(painter, inner, kSentBusiest, &HistoryPoint::txBusiestBps);
    }
    PaintSeries(painter, inner, kReceived, &HistoryPoint::rxBps);
    PaintSeries(painter, inner, kSent, &HistoryPoint::txBps);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintPeak(painter, plot, peaks_.rx, kReceived);
    PaintPeak(painter, plot, peaks_.tx, kSent);
    painter.restore();
}

// A ring at the point of the peak, if the range shows it.
void HistoryGraph::PaintPeak(QPainter& painter, const QRect& plot, const HistoryPeak& peak,
                             const QColor& colour) {
    if (!peak.valid)
        return;
    const std::int64_t index = (peak.time - points_.front().time) / Spacing(range_);
    if (index < 0 || index >= static_cast<std::int64_t>(points_.size()))
        return;
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(kCream);
    painter.drawEllipse(QPointF(XOfIndex(plot, static_cast<double>(index)), YOfRate(Inner(plot), peak.bps)),
                        3.5, 3.5);
}

// The pointer: a line through the point beneath it and a box with its figures.
void HistoryGraph::PaintPointer(QPainter& painter, const QRect& plot) {
    if (!pointer_ || !plot.contains(*pointer_))
        return;
    const QString text = TextAt(*pointer_);
    const int index = PointIndexAt(pointer_->x() + 0.5);
    if (text.isEmpty() || index < 0)
        return;
    const QRectF plotF = plot;
    const double x = XOfIndex(plotF, index);
    painter.setPen(QPen(kFrame, 1, Qt::DashLine));
    painter.drawLine(QPointF(x, plotF.top()), QPointF(x, plotF.bottom()));
    const QRect textSize = fontMetrics().boundingRect(QRect(0, 0, width(), height()), Qt::AlignLeft, text);
    QRect box(0, 0, textSize.width() + 2 * kMargin, textSize.height() + 2 * kMargin);
    const int gap = 8;
    box.moveTop(plot.top() + kMargin);
    if (x + gap + box.width() <= plot.right())
        box.moveLeft(static_cast<int>(x) + gap);
    else
        box.moveRight(static_cast<int>(x) - gap);
    painter.setPen(kFrame);
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRect(box);
    painter.setPen(kInk);
    painter.drawText(box.adjusted(kMargin, kMargin, -kMargin, -kMargin), Qt::AlignLeft, text);
}

// Where the rates go: within the plot's frame, so that a zero rate stays clear of the frame's line.
// The horizontal extent is the plot's, as for XOfTime().
QRectF HistoryGraph::Inner(const QRectF& plot) {
    return QRectF(plot.left(), plot.top() + 2, plot.width(), std::max(0.0, plot.height() - 4));
}

// One line of `value`, broken wherever a point is a gap; a point alone between gaps is a short dash.
// Where points are denser than pixels, each column of pixels gets one stroke from its lowest to its
// highest value: the same picture as every point joined up, without drawing each column many times.
void HistoryGraph::PaintSeries(QPainter& painter, const QRectF& plot, const QColor& colour,
                               std::uint64_t HistoryPoint::*value) {
    // Cosmetic: drawn by the rasteriser's fast path, one logical pixel wide at any scale.
    QPen pen(colour, painter.device()->devicePixelRatioF());
    pen.setCosmetic(true);
    painter.setPen(pen);
    const double count = static_cast<double>(points_.size());
    const double step = plot.width() / count;
    const double scale = axisTopBps_ == 0 ? 0.0 : plot.height() / static_cast<double>(axisTopBps_);
    const auto flush = [&] {
        const double half = std::max(step, 1.0) / 2;
        if (line_.size() == 1)
            painter.drawLine(line_[0] - QPointF(half, 0), line_[0] + QPointF(half, 0));
        else if (line_.size() > 1)
            painter.drawPolyline(line_);
        line_.clear();
    };
    line_.clear();
    line_.reserve(static_cast<qsizetype>(points_.size()));
    const bool dense = step < 1.0;
    struct Column {
        double index = 0;
        double first = 0;
        double low = 0; // the largest y, that is the lowest value
        double high = 0;
        bool open = false;
    } column;
    const auto close = [&] {
        if (!column.open)
            return;
        const double x = column.index + 0.5;
        if (column.low == column.high) {
            line_.append(QPointF(x, column.low));
        } else if (column.first - column.high <= column.low - column.first) {
            line_.append(QPointF(x, column.high));
            line_.append(QPointF(x, column.low));
        } else {
            line_.append(QPointF(x, column.low));
            line_.append(QPointF(x, column.high));
        }
        column.open = false;
    };
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const HistoryPoint& point = points_[i];
        if (point.gap) {
            close();
            flush();
            continue;
        }
        const double x = plot.left() + (static_cast<double>(i) + 0.5) * step;
        const double y = plot.bottom() - static_cast<double>(point.*value) * scale;
        if (!dense) {
            line_.append(QPointF(x, y));
            continue;
        }
        const double index = std::floor(x);
        if (!column.open || column.index != index) {
            close();
            column = {index, y, y, y, true};
        } else {
            column.low = std::max(column.low, y);
            column.high = std::min(column.high, y);
        }
    }
    close();
    flush();
}

void HistoryGraph::mouseMoveEvent(QMouseEvent* event) {
    pointer_ = event->position().toPoint();
    update();
}

void HistoryGraph::leaveEvent(QEvent*) {
    pointer_.reset();
    update();
}

void HistoryGraph::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        Guarded([this] { Refresh(); }); // the labels were laid out in the old font
    QWidget::changeEvent(event);
}

HistoryPanel::HistoryPanel(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    row_ = new QHBoxLayout;
    tenMinutes_ = new QRadioButton(tr("10 minutes"), this);
    day_ = new QRadioButton(tr("24 hours"), this);
    tenMinutes_->setChecked(true);
    row_->addWidget(tenMinutes_);
    row_->addWidget(day_);
    row_->addStretch(1);
    column->addLayout(row_);
    graph_ = new HistoryGraph(this);
    column->addWidget(graph_, 1);

    connect(tenMinutes_, &QRadioButton::toggled, graph_, [this](bool on) {
        if (on)
            graph_->Guarded([this] { graph_->SetRange(HistoryRange::TenMinutes); });
    });
    connect(day_, &QRadioButton::toggled, graph_, [this](bool on) {
        if (on)
            graph_->Guarded([this] { graph_->SetRange(HistoryRange::Day); });
    });
    connect(graph_, &HistoryGraph::rangeChanged, this, [this](HistoryRange range) {
        (range == HistoryRange::TenMinutes ? tenMinutes_ : day_)->setChecked(true);
    });
}

} // namespace tarvimo::ui
