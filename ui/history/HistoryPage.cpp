#include "HistoryPage.h"

#include "HistoryGraph.h"
#include "ui/shared/Fonts.h"
#include "ui/shared/PlanTexts.h"
#include "ui/shared/WidgetHelpers.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace tarvimo::ui {

namespace {

// A read-only table of figures: no editing, no grid of its own beyond the rows, one row high each.
QTableWidget* FigureTable(int rows, const QStringList& columns, QWidget* parent) {
    auto* table = new QTableWidget(rows, static_cast<int>(columns.size()), parent);
    table->setHorizontalHeaderLabels(columns);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::TabFocus);
    table->setWordWrap(false);
    table->setFont(NarrowFigureFont());
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setHighlightSections(false);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(18);
    table->verticalHeader()->setHighlightSections(false);
    return table;
}

void SetCell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setTextAlignment(column == 0 && table->objectName() == QLatin1String("PeriodTable")
                                   ? Qt::AlignLeft | Qt::AlignVCenter
                                   : Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    if (item->text() != text)
        item->setText(text);
}

QString Bytes(std::uint64_t octets, const NumberSeparators& separators) {
    return QString::fromStdString(FormatBytes(octets, separators));
}

constexpr QStringView kClosedMark = u" *";
// Spans listed in the note at most; the rest are in the tooltips of the figures they belong to.
constexpr std::size_t kNotedSpans = 2;

const std::array<QString, 4> kSummaryRows = {QStringLiteral("Today"), QStringLiteral("Yesterday"),
                                             QStringLiteral("This month"), QStringLiteral("Last month")};

// The spans credited to the day or month `label`, one a line, for the tooltip of its figures.
QString SpansTip(const usage::UsageReport& report, const std::vector<std::size_t>& spans,
                 const NumberSeparators& separators) {
    QStringList lines;
    for (const std::size_t i : spans)
        lines << QStringLiteral("Includes ") +
                     QString::fromStdString(usage::ClosedSpanText(report.spans[i].span, separators)) +
                     QLatin1Char('.');
    return lines.isEmpty() ? QString() : Qt::convertFromPlainText(lines.join(QLatin1Char('\n')));
}

void SetRowTip(QTableWidget* table, int row, const QString& tip) {
    for (int column = 0; column < table->columnCount(); ++column)
        if (QTableWidgetItem* item = table->item(row, column); item && item->toolTip() != tip)
            item->setToolTip(tip);
}

// "2026-12-16" as the locale writes a short date; the text as it is when it is no date.
QString DayText(const std::string& isoDate) {
    const QDate date = QDate::fromString(QString::fromStdString(isoDate), Qt::ISODate);
    return date.isValid() ? QLocale().toString(date, QLocale::NarrowFormat) : QString::fromStdString(isoDate);
}

// "2026-12" as the locale names the month and year.
QString MonthText(const std::string& isoMonth) {
    const QDate date =
        QDate::fromString(QString::fromStdString(isoMonth) + QStringLiteral("-01"), Qt::ISODate);
    return date.isValid() ? QLocale().toString(date, QStringLiteral("MMMM yyyy"))
                          : QString::fromStdString(isoMonth);
}

} // namespace

HistoryPage::HistoryPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addLayout(AddInterfacePicker());

    views_ = Named(new QTabWidget(this), "HistoryViews");
    layout->addWidget(views_, 1);
    panel_ = Named(new HistoryPanel(views_), "HistoryGraphPanel");
    views_->addTab(panel_, QStringLiteral("Graph"));
    AddUsageView();
    AddPlansView();

    connect(interfaces_, &QComboBox::activated, this, &HistoryPage::interfacePicked);
    connect(keepUsage_, &QCheckBox::toggled, this, &HistoryPage::keepUsageToggled);
    connect(periodKind_, &QComboBox::currentIndexChanged, this, [this] { ShowPeriods(); });
    connect(views_, &QTabWidget::currentChanged, this, [this] {
        if (UsageShown())
            emit usageViewShown();
        else if (PlansShown())
            emit plansViewShown();
    });
    ShowUsage(std::nullopt, {});
    ShowPlans(std::nullopt, 0, {});
}

QHBoxLayout* HistoryPage::AddInterfacePicker() {
    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = PlainLabel(QStringLiteral("&Interface:"), this);
    interfaces_ = Named(new QComboBox(this), "cbHistoryInterface");
    interfaces_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    interfaces_->setMinimumContentsLength(30);
    interfaces_->setAccessibleName(QStringLiteral("Interface"));
    pickerLabel->setBuddy(interfaces_);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(interfaces_, 1);
    return pickerRow;
}

// The ledger's switch, place and state over its figures: the summary beside the periods.
void HistoryPage::AddUsageView() {
    auto* usage = Named(new QWidget(views_), "HistoryUsage");
    views_->addTab(usage, QStringLiteral("Usage"));
    auto* usageLayout = new QVBoxLayout(usage);
    usageLayout->setContentsMargins(6, 6, 6, 6);
    usageLayout->setSpacing(3);

    keepUsage_ =
        Named(new QCheckBox(QStringLiteral("Keep a usage history on this computer"), usage), "cbKeepUsage");
    usageLayout->addWidget(keepUsage_);
    location_ = Named(PlainLabel(QString(), usage), "UsageLocation");
    location_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    usageLayout->addWidget(location_);
    ledgerState_ = Named(PlainLabel(QString(), usage), "UsageState");
    ledgerState_->setWordWrap(true);
    usageLayout->addWidget(ledgerState_);

    auto* figures = new QHBoxLayout;
    figures->setSpacing(6);
    const QStringList amounts = {QStringLiteral("Received"), QStringLiteral("Sent"), QStringLiteral("Total")};
    figures->addLayout(AddSummaryColumn(usage, amounts), 1);
    figures->addLayout(AddPeriodsColumn(usage, amounts), 1);
    usageLayout->addLayout(figures, 1);

    // A summary table exactly as tall as its rows.
    summary_->setFixedHeight(summary_->horizontalHeader()->sizeHint().height() + 4 * 18 +
                             2 * summary_->frameWidth());
}

// The summary of today, yesterday and the two months, with the note of what passed while closed.
QVBoxLayout* HistoryPage::AddSummaryColumn(QWidget* usage, const QStringList& amounts) {
    summary_ = Named(FigureTable(4, amounts, usage), "SummaryTable");
    summary_->setVerticalHeaderLabels({kSummaryRows.begin(), kSummaryRows.end()});
    summary_->setAccessibleName(QStringLiteral("Usage summary"));
    summary_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    summary_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* summaryColumn = new QVBoxLayout;
    summaryColumn->setSpacing(6);
    summaryColumn->addWidget(summary_);
    closedNote_ = Named(PlainLabel(QString(), usage), "UsageClosedNote");
    closedNote_->setWordWrap(true);
    closedNote_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    summaryColumn->addWidget(closedNote_);
    summaryColumn->addStretch(1);
    return summaryColumn;
}

// The choice of days or months over the table of them.
QVBoxLayout* HistoryPage::AddPeriodsColumn(QWidget* usage, const QStringList& amounts) {
    auto* periods = new QVBoxLayout;
    periods->setSpacing(3);
    periodKind_ = Named(new QComboBox(usage), "cbUsagePeriods");
    periodKind_->addItems({QStringLiteral("Last 31 days"), QStringLiteral("Last 12 months")});
    periodKind_->setAccessibleName(QStringLiteral("Periods"));
    periods->addWidget(periodKind_);
    periods_ = Named(FigureTable(0, QStringList{QStringLiteral("Day")} + amounts, usage), "PeriodTable");
    periods_->verticalHeader()->hide();
    periods_->setAccessibleName(QStringLiteral("Usage by period"));
    periods->addWidget(periods_, 1);
    return periods;
}

// A scrolled column of plan panels, with the note above the stretch; the panels come with ShowPlans.
void HistoryPage::AddPlansView() {
    plansArea_ = Named(new QScrollArea(views_), "HistoryPlans");
    plansArea_->setWidgetResizable(true);
    plansArea_->setFrameShape(QFrame::NoFrame);
    plansArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* plans = new QWidget(plansArea_);
    plansLayout_ = new QVBoxLayout(plans);
    plansLayout_->setContentsMargins(6, 6, 6, 6);
    plansLayout_->setSpacing(8);
    plansNote_ = Named(PlainLabel(QString(), plans), "PlansNote");
    plansNote_->setWordWrap(true);
    plansLayout_->addWidget(plansNote_);
    plansLayout_->addStretch(1);
    plansArea_->setWidget(plans);
    views_->addTab(plansArea_, QStringLiteral("Plans"));
}

HistoryGraph* HistoryPage::Graph() const {
    return panel_->Graph();
}

bool HistoryPage::UsageShown() const {
    return views_->currentIndex() == 1;
}

bool HistoryPage::GraphShown() const {
    return views_->currentIndex() == 0;
}

bool HistoryPage::PlansShown() const {
    return views_->currentIndex() == 2;
}

void HistoryPage::ShowPlans(const std::optional<std::vector<plans::PlanStatus>>& plans, std::size_t planCount,
                            const NumberSeparators& separators) {
    const std::size_t shown = plans ? plans->size() : 0;
    while (planPanels_.size() > shown) {
        delete planPanels_.back();
        planPanels_.pop_back();
    }
    while (planPanels_.size() < shown) {
        auto* panel = Named(new PlanPanel(plansLayout_->parentWidget()), "PlanPanel");
        // After the panels before it, above the note and the stretch.
        plansLayout_->insertWidget(static_cast<int>(planPanels_.size()), panel);
        planPanels_.push_back(panel);
    }
    for (std::size_t i = 0; i < shown; ++i)
        planPanels_[i]->Show((*plans)[i], separators);

    QString note;
    if (planCount == 0)
        note = QStringLiteral("No data plans: add one on the Settings page.");
    else if (!plans)
        note =
            QStringLiteral("The plans are figured from the usage history, which is off or cannot be read.");
    if (plansNote_->text() != note)
        plansNote_->setText(note);
    plansNote_->setVisible(!note.isEmpty());
}

PlanPanel::PlanPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    name_ = Named(PlainLabel(QString(), this), "PlanName");
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    layout->addWidget(name_);
    bar_ = Named(new QProgressBar(this), "PlanBar");
    bar_->setRange(0, 1000);
    bar_->setTextVisible(true);
    layout->addWidget(bar_);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(1);
    const auto figure = [&](const QString& caption, const char* name, int row, int column) {
        QLabel* label = PlainLabel(caption, this);
        QLabel* value = Named(PlainLabel(QString(), this), name);
        value->setFont(NarrowFigureFont());
        value->setAccessibleName(QString(caption).remove(QLatin1Char(':')));
        grid->addWidget(label, row, column);
        grid->addWidget(value, row, column + 1);
        return std::pair{label, value};
    };
    remaining_ = figure(QStringLiteral("Remaining:"), "PlanRemaining", 0, 0).second;
    daysLeft_ = figure(QStringLiteral("Days left:"), "PlanDaysLeft", 0, 2).second;
    allowance_ = figure(QStringLiteral("Daily allowance:"), "PlanAllowance", 1, 0).second;
    resetDate_ = figure(QStringLiteral("Resets on:"), "PlanResetDate", 1, 2).second;
    std::tie(atCycleRateCaption_, atCycleRate_) =
        figure(QStringLiteral("At the reset, at the cycle's rate:"), "PlanAtCycleRate", 2, 0);
    std::tie(atWeekRateCaption_, atWeekRate_) =
        figure(QStringLiteral("at the last 7 days' rate:"), "PlanAtWeekRate", 2, 2);
    gapsNote_ =
        Named(PlainLabel(QStringLiteral("The history was off for part of this cycle: no projection."), this),
              "PlanGapsNote");
    grid->addWidget(gapsNote_, 3, 0, 1, 4);
    // The same columns in every panel, whichever of its captions show.
    grid->setColumnMinimumWidth(0, atCycleRateCaption_->sizeHint().width());
    grid->setColumnMinimumWidth(2, atWeekRateCaption_->sizeHint().width());
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
}

void PlanPanel::Show(const plans::PlanStatus& status, const NumberSeparators& separators) {
    const plans::CapUnit unit = status.plan.unit;
    const plans::PlanFigures& figures = status.figures;
    const QString name = QString::fromStdString(status.plan.name);
    const auto set = [](QLabel* label, const QString& text) {
        if (label->text() != text)
            label->setText(text);
    };
    set(name_, name_->fontMetrics().elidedText(name, Qt::ElideRight, 520));
    name_->setToolTip(Qt::convertFromPlainText(name));

    const int permille = UsedPermille(figures.used, status.plan.cap);
    bar_->setValue(permille);
    // Qt reads %p, %v and %m in a bar's format: the percent sign here is followed by none of them.
    const QString used = UsedOfCap(status, separators) + QStringLiteral(" (%1%)").arg(permille / 10);
    bar_->setFormat(used);
    bar_->setAccessibleName(name + QStringLiteral(": used of the cap"));
    bar_->setAccessibleDescription(used);

    set(remaining_,
        figures.used > status.plan.cap
            ? QStringLiteral("none, over by ") + PlanAmount(figures.used - status.plan.cap, unit, separators)
            : PlanAmount(figures.remaining, unit, separators));
    set(daysLeft_, QString::number(figures.daysLeft));
    set(allowance_, PlanAmount(figures.dailyAllowance, unit, separators));
    const QDate reset = QDateTime::fromSecsSinceEpoch(status.cycle.end).date();
    set(resetDate_, reset.isValid() ? QLocale().toString(reset, QLocale::ShortFormat) : QString());

    const auto projection = [&](const std::optional<std::uint64_t>& octets) {
        return octets ? PlanAmount(*octets, unit, separators) : QStringLiteral("not yet known");
    };
    set(atCycleRate_, projection(figures.atCycleRate));
    set(atWeekRate_, projection(figures.atWeekRate));
    for (QLabel* label : {atCycleRateCaption_, atCycleRate_, atWeekRateCaption_, atWeekRate_})
        label->setVisible(!status.usage.gaps);
    gapsNote_->setVisible(status.usage.gaps);
}

void HistoryPage::ShowLedgerPlace(const QString& path) {
    const QString text = QStringLiteral("Kept in ") + path;
    location_->setToolTip(Qt::convertFromPlainText(text));
    const QString elided = location_->fontMetrics().elidedText(text, Qt::ElideMiddle, 520);
    if (location_->text() != elided)
        location_->setText(elided);
}

void HistoryPage::ShowLedgerState(const QString& text) {
    if (ledgerState_->text() != text)
        ledgerState_->setText(text);
}

void HistoryPage::ShowUsage(const std::optional<usage::UsageReport>& report,
                            const NumberSeparators& separators) {
    report_ = report;
    separators_ = separators;
    const std::array<const usage::Amount*, 4> rows = {
        report ? &report->today : nullptr, report ? &report->yesterday : nullptr,
        report ? &report->thisMonth : nullptr, report ? &report->lastMonth : nullptr};
    const std::array<std::string, 4> labels = {
        report ? report->todayDate : std::string(), report ? report->yesterdayDate : std::string(),
        report ? report->thisMonthLabel : std::string(), report ? report->lastMonthLabel : std::string()};
    for (int row = 0; row < 4; ++row) {
        const auto at = static_cast<std::size_t>(row);
        const usage::Amount* amount = rows[at];
        SetCell(summary_, row, 0, amount ? Bytes(amount->rx, separators) : QString());
        SetCell(summary_, row, 1, amount ? Bytes(amount->tx, separators) : QString());
        SetCell(summary_, row, 2, amount ? Bytes(amount->Total(), separators) : QString());
        const std::vector<std::size_t> spans =
            report ? usage::SpansCreditedTo(*report, labels[at]) : std::vector<std::size_t>();
        const QString header = spans.empty() ? kSummaryRows[at] : kSummaryRows[at] + kClosedMark;
        if (QTableWidgetItem* item = summary_->verticalHeaderItem(row); item && item->text() != header)
            item->setText(header);
        SetRowTip(summary_, row, report ? SpansTip(*report, spans, separators) : QString());
    }
    ShowPeriods();
}

void HistoryPage::ShowPeriods() {
    const bool months = periodKind_->currentIndex() == 1;
    const QString firstColumn = months ? QStringLiteral("Month") : QStringLiteral("Day");
    if (periods_->horizontalHeaderItem(0) && periods_->horizontalHeaderItem(0)->text() != firstColumn)
        periods_->horizontalHeaderItem(0)->setText(firstColumn);

    int count = 0;
    if (report_)
        count = static_cast<int>(months ? report_->months.size() : report_->days.size());
    if (periods_->rowCount() != count)
        periods_->setRowCount(count);
    // Newest first: the period that matters most is at the top.
    for (int row = 0; row < count; ++row) {
        const auto at = static_cast<std::size_t>(count - 1 - row);
        const usage::Amount& amount = months ? report_->months[at].usage : report_->days[at].usage;
        const std::string& label = months ? report_->months[at].month : report_->days[at].date;
        const std::vector<std::size_t> spans = usage::SpansCreditedTo(*report_, label);
        const QString name = months ? MonthText(label) : DayText(label);
        SetCell(periods_, row, 0, spans.empty() ? name : name + kClosedMark);
        SetCell(periods_, row, 1, Bytes(amount.rx, separators_));
        SetCell(periods_, row, 2, Bytes(amount.tx, separators_));
        SetCell(periods_, row, 3, Bytes(amount.Total(), separators_));
        SetRowTip(periods_, row, SpansTip(*report_, spans, separators_));
    }
    ShowClosedNote();
}

void HistoryPage::ShowClosedNote() {
    // The spans that any figure in view includes, newest first.
    std::vector<std::size_t> shown;
    if (report_) {
        const bool months = periodKind_->currentIndex() == 1;
        for (std::size_t i = 0; i < report_->spans.size(); ++i) {
            const usage::CreditedSpan& span = report_->spans[i];
            const bool inPeriods =
                months ? !report_->months.empty() && span.month >= report_->months.front().month
                       : !report_->days.empty() && span.date >= report_->days.front().date;
            if (inPeriods || span.date == report_->todayDate || span.date == report_->yesterdayDate ||
                span.month == report_->thisMonthLabel || span.month == report_->lastMonthLabel)
                shown.push_back(i);
        }
        std::reverse(shown.begin(), shown.end());
    }
    QStringList lines;
    for (std::size_t n = 0; n < shown.size() && n < kNotedSpans; ++n)
        lines << QStringLiteral("* Includes ") +
                     QString::fromStdString(
                         usage::ClosedSpanText(report_->spans[shown[n]].span, separators_)) +
                     QLatin1Char('.');
    if (shown.size() > kNotedSpans)
        lines << QStringLiteral("And %1 more: see the tooltips of the figures marked *.")
                     .arg(shown.size() - kNotedSpans);
    const QString text = lines.join(QLatin1Char('\n'));
    if (closedNote_->text() != text)
        closedNote_->setText(text);
    closedNote_->setVisible(!text.isEmpty());
}

} // namespace tarvimo::ui
