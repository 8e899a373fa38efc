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
const QColor Grid(222, 219, 210);
const QColor Ink(0, 0, 0);
const QColor& kReceived = clRed;
const QColor& kSent = clBlue;
const QColor ReceivedBusiest(255, 0, 0, 80);
const QColor SentBusiest(0, 0, 255, 80);

constexpr int Margin = 4;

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

HistoryGraph::HistoryGraph(QWidget* parent) : QWidget(parent), Zone_(QTimeZone::systemTimeZone()) {
    const QLocale locale;
    Separators_ = {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()};
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("Traffic history"));
    refresh();
}

void HistoryGraph::setHistory(const TrafficHistory* history) {
    History_ = history;
    refresh();
}

void HistoryGraph::setRange(HistoryRange range) {
    if (range == Range_)
        return;
    Range_ = range;
    refresh();
    emit rangeChanged(range);
}

void HistoryGraph::setSeparators(const NumberSeparators& separators) {
    Separators_ = separators;
    refresh();
}

void HistoryGraph::setTimeZone(const QTimeZone& zone) {
    Zone_ = zone;
    refresh();
}

void HistoryGraph::refresh() {
    try {
        Reload();
    } catch (...) {
        // Nothing is shown rather than half a reload; the failure is the caller's to report.
        Points_.clear();
        Ticks_.clear();
        Peaks_ = {};
        RxPeakText_.clear();
        TxPeakText_.clear();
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
    Points_.clear();
    Ticks_.clear();
    AxisLabels_.clear();
    HeaderWidth_ = -1;
    Peaks_ = {};
    RxPeakText_.clear();
    TxPeakText_.clear();
    if (History_ != nullptr)
        History_->Points(Range_, Points_);

    std::uint64_t highest = 0;
    for (const HistoryPoint& point : Points_) {
        if (!point.Gap)
            highest = std::max({highest, point.RxBusiestBps, point.TxBusiestBps, point.RxBps, point.TxBps});
    }
    std::tie(AxisTopBps_, AxisStepBps_) = NiceScale(highest);
    for (std::uint64_t value = 0; value <= AxisTopBps_; value += AxisStepBps_)
        AxisLabels_.push_back({value, Prepared(AxisText(value))});
    if (Points_.empty())
        return;

    Peaks_ = History_->Peaks(Range_);
    RxPeakText_ = PeakText("received", Peaks_.Rx);
    TxPeakText_ = PeakText("sent", Peaks_.Tx);

    // Grid lines on round local times: every two minutes, or every three hours.
    const std::int64_t every = Range_ == HistoryRange::TenMinutes ? 120 : 3 * 3600;
    const std::int64_t newest = Points_.back().Time;
    const std::int64_t offset = Zone_.offsetFromUtc(QDateTime::fromSecsSinceEpoch(newest, Zone_));
    for (std::size_t i = 0; i < Points_.size(); ++i) {
        const std::int64_t local = Points_[i].Time + offset;
        if (local % every == 0)
            Ticks_.push_back({static_cast<double>(i), Prepared(TimeText(Points_[i].Time, false))});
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
    return QDateTime::fromSecsSinceEpoch(time, Zone_)
        .toString(withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QString HistoryGraph::RateText(std::uint64_t bps) const {
    return QString::fromStdString(FormatBitRate(bps, Separators_));
}

QString HistoryGraph::PeakText(const char* direction, const HistoryPeak& peak) const {
    if (!peak.Valid)
        return {};
    return tr("Peak %1 %2 at %3")
        .arg(QString::fromLatin1(direction), RateText(peak.Bps),
             TimeText(peak.Time, Range_ == HistoryRange::TenMinutes));
}

// The axis keeps FormatBitRate's units but drops decimals that are zero: "200 Kbps", not "200.00 Kbps".
QString HistoryGraph::AxisText(std::uint64_t bps) const {
    QString text = RateText(bps);
    const QString zeros = QString::fromStdString(Separators_.Decimal) + QStringLiteral("00 ");
    const auto at = text.indexOf(zeros);
    if (at >= 0)
        text.remove(at, zeros.size() - 1);
    return text;
}

void HistoryGraph::UpdateAccessibleDescription() {
    const QString range = Range_ == HistoryRange::TenMinutes ? tr("Last 10 minutes") : tr("Last 24 hours");
    QString description;
    if (Points_.empty() || (RxPeakText_.isEmpty() && TxPeakText_.isEmpty()))
        description = tr("%1: no data yet.").arg(range);
    else
        description =
            tr("%1, received in red and sent in blue. %2. %3.").arg(range, RxPeakText_, TxPeakText_);
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

int HistoryGraph::HeaderHeight() const {
    return fontMetrics().height() + 2 * Margin;
}

int HistoryGraph::AxisWidth() const {
    double widest = 0;
    for (const AxisLabel& label : AxisLabels_)
        widest = std::max(widest, label.Text.size().width());
    return static_cast<int>(std::ceil(widest)) + 2 * Margin;
}

QRect HistoryGraph::plotRect() const {
    const int top = HeaderHeight();
    const int left = AxisWidth();
    const int bottom = fontMetrics().height() + Margin;
    const int right = Margin + fontMetrics().horizontalAdvance(QStringLiteral("00:00")) / 2;
    return QRect(left, top, std::max(1, width() - left - right), std::max(1, height() - top - bottom));
}

std::optional<double> HistoryGraph::xOfTime(std::int64_t time) const {
    if (Points_.empty())
        return std::nullopt;
    const std::int64_t index = (time - Points_.front().Time) / Spacing(Range_);
    if (time < Points_.front().Time || index >= static_cast<std::int64_t>(Points_.size()))
        return std::nullopt;
    const QRectF plot = plotRect();
    return plot.left() +
           (static_cast<double>(index) + 0.5) * plot.width() / static_cast<double>(Points_.size());
}

int HistoryGraph::PointIndexAt(double x) const {
    const QRectF plot = plotRect();
    if (Points_.empty() || x < plot.left() || x >= plot.right())
        return -1;
    const auto index =
        static_cast<int>((x - plot.left()) * static_cast<double>(Points_.size()) / plot.width());
    return std::clamp(index, 0, static_cast<int>(Points_.size()) - 1);
}

QString HistoryGraph::textAt(const QPoint& position) const {
    if (!plotRect().contains(position))
        return {};
    const int index = PointIndexAt(position.x() + 0.5);
    if (index < 0)
        return {};
    const HistoryPoint& point = Points_[static_cast<std::size_t>(index)];
    const bool seconds = Range_ == HistoryRange::TenMinutes;
    QString text = TimeText(point.Time, seconds);
    if (point.Gap)
        return text + QLatin1Char('\n') + tr("No data");
    if (seconds)
        return text + QLatin1Char('\n') + tr("Received %1").arg(RateText(point.RxBps)) + QLatin1Char('\n') +
               tr("Sent %1").arg(RateText(point.TxBps));
    return text + QLatin1Char('\n') +
           tr("Received %1 (busiest %2)").arg(RateText(point.RxBps), RateText(point.RxBusiestBps)) +
           QLatin1Char('\n') +
           tr("Sent %1 (busiest %2)").arg(RateText(point.TxBps), RateText(point.TxBusiestBps));
}

QString HistoryGraph::pointerText() const {
    return Pointer_ ? textAt(*Pointer_) : QString();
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
    painter.fillRect(rect(), Cream);
    painter.setPen(Frame);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    PaintHeader(painter);

    const QRect plot = plotRect();
    PaintGrid(painter, plot);
    if (Points_.empty()) {
        painter.setPen(Frame);
        painter.drawText(plot, Qt::AlignCenter, tr("No data yet"));
        return;
    }
    PaintRates(painter, plot);
    PaintPointer(painter, plot);
}

// The two peaks, received on the left and sent on the right, each within half the width.
void HistoryGraph::PaintHeader(QPainter& painter) {
    const int headerWidth = (width() - 4 * Margin) / 2;
    if (HeaderWidth_ != headerWidth) {
        const QFontMetrics metrics = fontMetrics();
        RxHeader_ = Prepared(metrics.elidedText(RxPeakText_, Qt::ElideRight, headerWidth));
        TxHeader_ = Prepared(metrics.elidedText(TxPeakText_, Qt::ElideRight, headerWidth));
        HeaderWidth_ = headerWidth;
    }
    painter.setPen(Received);
    painter.drawStaticText(QPointF(2 * Margin, Margin), RxHeader_);
    painter.setPen(Sent);
    painter.drawStaticText(QPointF(width() - 2 * Margin - TxHeader_.size().width(), Margin), TxHeader_);
}

double HistoryGraph::XOfIndex(const QRectF& plot, double index) const {
    return plot.left() + (index + 0.5) * plot.width() / static_cast<double>(Points_.size());
}

double HistoryGraph::YOfRate(const QRectF& inner, std::uint64_t bps) const {
    const double share = AxisTopBps_ == 0 ? 0.0 : static_cast<double>(bps) / static_cast<double>(AxisTopBps_);
    return inner.bottom() - share * inner.height();
}

// The rate grid with its labels on the left, the time grid with its labels below, and the plot's frame.
void HistoryGraph::PaintGrid(QPainter& painter, const QRect& plot) {
    const QRectF plotF = plot;
    const QRectF inner = Inner(plotF);
    for (const AxisLabel& label : AxisLabels_) {
        const double y = YOfRate(inner, label.Value);
        painter.setPen(Grid);
        painter.drawLine(QPointF(plotF.left(), y), QPointF(plotF.right(), y));
        painter.setPen(Ink);
        const QSizeF size = label.Text.size();
        painter.drawStaticText(QPointF(plot.left() - Margin - size.width(), y - size.height() / 2),
                               label.Text);
    }
    for (const Tick& tick : Ticks_) {
        const double x = XOfIndex(plotF, tick.Index);
        painter.setPen(Grid);
        painter.drawLine(QPointF(x, plotF.top()), QPointF(x, plotF.bottom()));
        painter.setPen(Ink);
        painter.drawStaticText(QPointF(x - tick.Text.size().width() / 2, plotF.bottom() + 2), tick.Text);
    }
    painter.setPen(Frame);
    painter.drawRect(plotF.adjusted(0, 0, -1, -1));
}

// The lines of both directions, clipped to the plot, with a ring at each direction's peak.
void HistoryGraph::PaintRates(QPainter& painter, const QRect& plot) {
    const QRectF inner = Inner(plot);
    painter.save();
    painter.setClipRect(plot);
    // Lines of one device pixel stay crisp without antialiasing, and cost less.
    if (Range_ == HistoryRange::Day) {
        PaintSeries(painter, inner, ReceivedBusiest, &HistoryPoint::RxBusiestBps);
        PaintSeries(painter, inner, SentBusiest, &HistoryPoint::TxBusiestBps);
    }
    PaintSeries(painter, inner, Received, &HistoryPoint::RxBps);
    PaintSeries(painter, inner, Sent, &HistoryPoint::TxBps);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintPeak(painter, plot, Peaks_.Rx, Received);
    PaintPeak(painter, plot, Peaks_.Tx, Sent);
    painter.restore();
}

// A ring at the point of the peak, if the range shows it.
void HistoryGraph::PaintPeak(QPainter& painter, const QRect& plot, const HistoryPeak& peak,
                             const QColor& colour) {
    if (!peak.Valid)
        return;
    const std::int64_t index = (peak.Time - Points_.front().Time) / Spacing(Range_);
    if (index < 0 || index >= static_cast<std::int64_t>(Points_.size()))
        return;
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(Cream);
    painter.drawEllipse(QPointF(XOfIndex(plot, static_cast<double>(index)), YOfRate(Inner(plot), peak.Bps)),
                        3.5, 3.5);
}

// The pointer: a line through the point beneath it and a box with its figures.
void HistoryGraph::PaintPointer(QPainter& painter, const QRect& plot) {
    if (!Pointer_ || !plot.contains(*Pointer_))
        return;
    const QString text = textAt(*Pointer_);
    const int index = PointIndexAt(Pointer_->x() + 0.5);
    if (text.isEmpty() || index < 0)
        return;
    const QRectF plotF = plot;
    const double x = XOfIndex(plotF, index);
    painter.setPen(QPen(Frame, 1, Qt::DashLine));
    painter.drawLine(QPointF(x, plotF.top()), QPointF(x, plotF.bottom()));
    const QRect textSize = fontMetrics().boundingRect(QRect(0, 0, width(), height()), Qt::AlignLeft, text);
    QRect box(0, 0, textSize.width() + 2 * Margin, textSize.height() + 2 * Margin);
    const int gap = 8;
    box.moveTop(plot.top() + Margin);
    if (x + gap + box.width() <= plot.right())
        box.moveLeft(static_cast<int>(x) + gap);
    else
        box.moveRight(static_cast<int>(x) - gap);
    painter.setPen(Frame);
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRect(box);
    painter.setPen(Ink);
    painter.drawText(box.adjusted(Margin, Margin, -Margin, -Margin), Qt::AlignLeft, text);
}

// Where the rates go: within the plot's frame, so that a zero rate stays clear of the frame's line.
// The horizontal extent is the plot's, as for xOfTime().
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
    const double count = static_cast<double>(Points_.size());
    const double step = plot.width() / count;
    const double scale = AxisTopBps_ == 0 ? 0.0 : plot.height() / static_cast<double>(AxisTopBps_);
    const auto flush = [&] {
        const double half = std::max(step, 1.0) / 2;
        if (Line_.size() == 1)
            painter.drawLine(Line_[0] - QPointF(half, 0), Line_[0] + QPointF(half, 0));
        else if (Line_.size() > 1)
            painter.drawPolyline(Line_);
        Line_.clear();
    };
    Line_.clear();
    Line_.reserve(static_cast<qsizetype>(Points_.size()));
    const bool dense = step < 1.0;
    struct Column {
        double Index = 0;
        double First = 0;
        double Low = 0; // the largest y, that is the lowest value
        double High = 0;
        bool Open = false;
    } column;
    const auto close = [&] {
        if (!column.Open)
            return;
        const double x = column.Index + 0.5;
        if (column.Low == column.High) {
            Line_.append(QPointF(x, column.Low));
        } else if (column.First - column.High <= column.Low - column.First) {
            Line_.append(QPointF(x, column.High));
            Line_.append(QPointF(x, column.Low));
        } else {
            Line_.append(QPointF(x, column.Low));
            Line_.append(QPointF(x, column.High));
        }
        column.Open = false;
    };
    for (std::size_t i = 0; i < Points_.size(); ++i) {
        const HistoryPoint& point = Points_[i];
        if (point.Gap) {
            close();
            flush();
            continue;
        }
        const double x = plot.left() + (static_cast<double>(i) + 0.5) * step;
        const double y = plot.bottom() - static_cast<double>(point.*value) * scale;
        if (!dense) {
            Line_.append(QPointF(x, y));
            continue;
        }
        const double index = std::floor(x);
        if (!column.Open || column.Index != index) {
            close();
            column = {index, y, y, y, true};
        } else {
            column.Low = std::max(column.Low, y);
            column.High = std::min(column.High, y);
        }
    }
    close();
    flush();
}

void HistoryGraph::mouseMoveEvent(QMouseEvent* event) {
    Pointer_ = event->position().toPoint();
    update();
}

void HistoryGraph::leaveEvent(QEvent*) {
    Pointer_.reset();
    update();
}

void HistoryGraph::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        Guarded([this] { refresh(); }); // the labels were laid out in the old font
    QWidget::changeEvent(event);
}

HistoryPanel::HistoryPanel(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    Row_ = new QHBoxLayout;
    TenMinutes_ = new QRadioButton(tr("10 minutes"), this);
    Day_ = new QRadioButton(tr("24 hours"), this);
    TenMinutes_->setChecked(true);
    Row_->addWidget(TenMinutes_);
    Row_->addWidget(Day_);
    Row_->addStretch(1);
    column->addLayout(Row_);
    Graph_ = new HistoryGraph(this);
    column->addWidget(Graph_, 1);

    connect(TenMinutes_, &QRadioButton::toggled, Graph_, [this](bool on) {
        if (on)
            Graph_->Guarded([this] { Graph_->setRange(HistoryRange::TenMinutes); });
    });
    connect(Day_, &QRadioButton::toggled, Graph_, [this](bool on) {
        if (on)
            Graph_->Guarded([this] { Graph_->setRange(HistoryRange::Day); });
    });
    connect(Graph_, &HistoryGraph::rangeChanged, this, [this](HistoryRange range) {
        (range == HistoryRange::TenMinutes ? TenMinutes_ : Day_)->setChecked(true);
    });
}

} // namespace tarvimo::ui
