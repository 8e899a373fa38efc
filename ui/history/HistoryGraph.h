// The graph of one record's recent traffic, for the History page, and a small panel that pairs it with
// the choice of range.
#pragma once

#include "traffic/TrafficHistory.h"
#include "traffic/TrafficUnit.h"

#include <QPolygonF>
#include <QStaticText>
#include <QTimeZone>
#include <QWidget>

#include <optional>
#include <vector>

class QRadioButton;
class QHBoxLayout;

namespace tarvimo::ui {

// Paints a TrafficHistory with QPainter: received in red and sent in blue, in bits per second on an
// axis in FormatBitRate's units whose top is a round value above everything shown. Seconds and minutes
// without data break the lines. The 24-hour range draws each minute's average and, lighter behind it,
// its busiest second. The peak of each direction is marked on the graph and named with its time in the
// header; the pointer over the graph shows the time and both rates of the point beneath it.
//
// The graph reads the history only in refresh(): call it after every sampling cycle (and after
// SetHistory). It does not own the history; call SetHistory(nullptr) before the history goes away.
// refresh() and the setters that call it pass a failure on, with nothing shown; one that happens where
// the event loop called the graph (its range buttons, a change of font) is told through `failed`.
// Sized for the History page: 536 x 220 by default, any size from 300 x 140 up.
class HistoryGraph : public QWidget {
    Q_OBJECT
public:
    explicit HistoryGraph(QWidget* parent = nullptr);

    void SetHistory(const TrafficHistory* history);
    const TrafficHistory* History() const { return history_; }

    HistoryRange Range() const { return range_; }
    // Switches the range and repaints; emits rangeChanged when the range changed.
    void SetRange(HistoryRange range);

    // The separators of the display texts; the current locale's by default.
    void SetSeparators(const NumberSeparators& separators);
    // The zone of the times shown; the system's local time by default.
    void SetTimeZone(const QTimeZone& zone);

    // What is shown, as of the last refresh.
    std::uint64_t AxisTopBps() const { return axisTopBps_; }
    // "Peak received 12.34 Mbps at 14:03:22" (the minute, "at 14:03", for the 24-hour range); empty
    // while the range has no data.
    QString RxPeakText() const { return rxPeakText_; }
    QString TxPeakText() const { return txPeakText_; }
    // The pointer's text at `position` (widget coordinates): the time, then "Received ..." and
    // "Sent ..." lines, or "No data" for a gap. Empty outside the plot or while nothing is shown.
    QString TextAt(const QPoint& position) const;
    // TextAt() of where the pointer is; empty while it is not over the plot.
    QString PointerText() const;
    // The area the rates are drawn in.
    QRect PlotRect() const;
    // The horizontal centre of the point at `time` (seconds since the epoch), if the range shows it.
    std::optional<double> XOfTime(std::int64_t time) const;

    QSize sizeHint() const override { return {536, 220}; }
    QSize minimumSizeHint() const override { return {300, 140}; }

public slots:
    // Reads the history again, rescales and repaints.
    void Refresh();

signals:
    void rangeChanged(tarvimo::HistoryRange range);
    void failed(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class HistoryPanel;
    // Runs a change the event loop asked for; a failure is emitted as `failed`.
    template <typename Change> void Guarded(Change&& change) noexcept;

    struct Tick {
        double index; // of the point it stands at
        QStaticText text;
    };
    struct AxisLabel {
        std::uint64_t value;
        QStaticText text;
    };

    void Reload();
    void Paint(QPainter& painter);
    void PaintHeader(QPainter& painter);
    void PaintGrid(QPainter& painter, const QRect& plot);
    void PaintRates(QPainter& painter, const QRect& plot);
    void PaintPeak(QPainter& painter, const QRect& plot, const HistoryPeak& peak, const QColor& colour);
    void PaintPointer(QPainter& painter, const QRect& plot);
    // Where the point at `index` and the rate `bps` are drawn, in the plot and in Inner(plot).
    double XOfIndex(const QRectF& plot, double index) const;
    double YOfRate(const QRectF& inner, std::uint64_t bps) const;
    void PaintSeries(QPainter& painter, const QRectF& plot, const QColor& colour,
                     std::uint64_t HistoryPoint::*value);
    QStaticText Prepared(const QString& text) const;
    static QRectF Inner(const QRectF& plot);
    QString TimeText(std::int64_t time, bool withSeconds) const;
    QString RateText(std::uint64_t bps) const;
    QString PeakText(const char* direction, const HistoryPeak& peak) const;
    QString AxisText(std::uint64_t bps) const;
    int HeaderHeight() const;
    int AxisWidth() const;
    int PointIndexAt(double x) const;
    void UpdateAccessibleDescription();

    const TrafficHistory* history_ = nullptr;
    HistoryRange range_ = HistoryRange::TenMinutes;
    NumberSeparators separators_;
    QTimeZone zone_;
    std::vector<HistoryPoint> points_;
    HistoryPeaks peaks_;
    std::uint64_t axisTopBps_ = 0;
    std::uint64_t axisStepBps_ = 0;
    std::vector<Tick> ticks_;
    std::vector<AxisLabel> axisLabels_;
    QStaticText rxHeader_; // the peak texts, elided to headerWidth_
    QStaticText txHeader_;
    int headerWidth_ = -1;
    QString rxPeakText_;
    QString txPeakText_;
    std::optional<QPoint> pointer_;
    QPolygonF line_; // reused by every paint
};

// The graph under a row with the choice of range ("10 minutes", "24 hours"). The page may add its own
// controls to ControlRow(), after the two buttons.
class HistoryPanel : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPanel(QWidget* parent = nullptr);

    HistoryGraph* Graph() const { return graph_; }
    QHBoxLayout* ControlRow() const { return row_; }
    QRadioButton* TenMinutesButton() const { return tenMinutes_; }
    QRadioButton* DayButton() const { return day_; }

private:
    HistoryGraph* graph_;
    QHBoxLayout* row_;
    QRadioButton* tenMinutes_;
    QRadioButton* day_;
};

} // namespace tarvimo::ui
