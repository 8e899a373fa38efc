#include "HistoryPage.h"

#include "HistoryGraph.h"
#include "MainFormLayout.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>

namespace tarvimo::ui {

namespace {

template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A read-only table of figures: no editing, no grid of its own beyond the rows, one row high each.
QTableWidget* FigureTable(int rows, const QStringList& columns, QWidget* parent) {
    // Rows are fixed at 18 pixels. The page's constructor counts on that same 18 when it works out
    // the height of the summary table, so the two must change together.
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

// Creates the cell the first time it is written and reuses it afterwards. The alignment is chosen
// only at creation and depends on the table's object name, so the name has to be set before the
// first cell is filled. Column 0 holds a period's name in PeriodTable, hence left, but an amount
// in the summary, hence right.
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

// "2026-12-16" as the locale writes a short date; the text as it is when it is no date.
QString DayText(const std::string& isoDate) {
    const QDate date = QDate::fromString(QString::fromStdString(isoDate), Qt::ISODate);
    return date.isValid() ? QLocale().toString(date, QLocale::NarrowFormat) : QString::fromStdString(isoDate);
}

// "2026-12" as the locale names the month and year.
QString MonthText(const std::string& isoMonth) {
    // A date needs a day to be parsed, so the first is added: "2026-12" becomes "2026-12-01",
    // which an English locale writes as "December 2026".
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

    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = PlainLabel(QStringLiteral("&Interface:"), this);
    interfaces_ = Named(new QComboBox(this), "cbHistoryInterface");
    interfaces_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    interfaces_->setMinimumContentsLength(30);
    interfaces_->setAccessibleName(QStringLiteral("Interface"));
    pickerLabel->setBuddy(interfaces_);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(interfaces_, 1);
    layout->addLayout(pickerRow);

    views_ = Named(new QTabWidget(this), "HistoryViews");
    layout->addWidget(views_, 1);

    panel_ = Named(new HistoryPanel(views_), "HistoryGraphPanel");
    views_->addTab(panel_, QStringLiteral("Graph"));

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
    summary_ = Named(FigureTable(4, amounts, usage), "SummaryTable");
    summary_->setVerticalHeaderLabels({QStringLiteral("Today"), QStringLiteral("Yesterday"),
                                       QStringLiteral("This month"), QStringLiteral("Last month")});
    summary_->setAccessibleName(QStringLiteral("Usage summary"));
    summary_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    summary_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    figures->addWidget(summary_, 1, Qt::AlignTop);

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
    figures->addLayout(periods, 1);
    usageLayout->addLayout(figures, 1);

    // A summary table exactly as tall as its rows.
    summary_->setFixedHeight(summary_->horizontalHeader()->sizeHint().height() + 4 * 18 +
                             2 * summary_->frameWidth());

    connect(interfaces_, &QComboBox::activated, this, &HistoryPage::interfacePicked);
    connect(keepUsage_, &QCheckBox::toggled, this, &HistoryPage::keepUsageToggled);
    connect(periodKind_, &QComboBox::currentIndexChanged, this, [this] { ShowPeriods(); });
    connect(views_, &QTabWidget::currentChanged, this, [this] {
        if (UsageShown())
            emit usageViewShown();
    });
    ShowUsage(std::nullopt, {});
}

HistoryGraph* HistoryPage::Graph() const {
    return panel_->graph();
}

// The index is the tab's place in the order the constructor adds them.
bool HistoryPage::UsageShown() const {
    return views_->currentIndex() == 1;
}

bool HistoryPage::GraphShown() const {
    return views_->currentIndex() == 0;
}

// The path is shortened in the middle, which keeps its beginning and the file name readable; the
// tooltip has all of it. The comparison is with the shortened text, since that is what the label
// holds.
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

void HistoryPage::ShowUsage(const std::optional<ledger::UsageReport>& report,
                            const NumberSeparators& separators) {
    report_ = report;
    separators_ = separators;
    const std::array<const ledger::Amount*, 4> rows = {
        report ? &report->Today : nullptr, report ? &report->Yesterday : nullptr,
        report ? &report->ThisMonth : nullptr, report ? &report->LastMonth : nullptr};
    for (int row = 0; row < 4; ++row) {
        const ledger::Amount* amount = rows[static_cast<std::size_t>(row)];
        SetCell(summary_, row, 0, amount ? Bytes(amount->Rx, separators) : QString());
        SetCell(summary_, row, 1, amount ? Bytes(amount->Tx, separators) : QString());
        SetCell(summary_, row, 2, amount ? Bytes(amount->Total(), separators) : QString());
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
        count = static_cast<int>(months ? report_->Months.size() : report_->Days.size());
    if (periods_->rowCount() != count)
        periods_->setRowCount(count);
    // Newest first: the period that matters most is at the top.
    for (int row = 0; row < count; ++row) {
        const auto at = static_cast<std::size_t>(count - 1 - row);
        const ledger::Amount& amount = months ? report_->Months[at].Usage : report_->Days[at].Usage;
        SetCell(periods_, row, 0,
                months ? MonthText(report_->Months[at].Month) : DayText(report_->Days[at].Date));
        SetCell(periods_, row, 1, Bytes(amount.Rx, separators_));
        SetCell(periods_, row, 2, Bytes(amount.Tx, separators_));
        SetCell(periods_, row, 3, Bytes(amount.Total(), separators_));
    }
}

} // namespace tarvimo::ui
