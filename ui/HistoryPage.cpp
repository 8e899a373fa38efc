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

    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = PlainLabel(QStringLiteral("&Interface:"), this);
    Interfaces_ = Named(new QComboBox(this), "cbHistoryInterface");
    Interfaces_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Interfaces_->setMinimumContentsLength(30);
    Interfaces_->setAccessibleName(QStringLiteral("Interface"));
    pickerLabel->setBuddy(Interfaces_);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(Interfaces_, 1);
    layout->addLayout(pickerRow);

    Views_ = Named(new QTabWidget(this), "HistoryViews");
    layout->addWidget(Views_, 1);

    Panel_ = Named(new HistoryPanel(Views_), "HistoryGraphPanel");
    Views_->addTab(Panel_, QStringLiteral("Graph"));

    auto* usage = Named(new QWidget(Views_), "HistoryUsage");
    Views_->addTab(usage, QStringLiteral("Usage"));
    auto* usageLayout = new QVBoxLayout(usage);
    usageLayout->setContentsMargins(6, 6, 6, 6);
    usageLayout->setSpacing(3);

    KeepUsage_ =
        Named(new QCheckBox(QStringLiteral("Keep a usage history on this computer"), usage), "cbKeepUsage");
    usageLayout->addWidget(KeepUsage_);
    Location_ = Named(PlainLabel(QString(), usage), "UsageLocation");
    Location_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    usageLayout->addWidget(Location_);
    LedgerState_ = Named(PlainLabel(QString(), usage), "UsageState");
    LedgerState_->setWordWrap(true);
    usageLayout->addWidget(LedgerState_);

    auto* figures = new QHBoxLayout;
    figures->setSpacing(6);
    const QStringList amounts = {QStringLiteral("Received"), QStringLiteral("Sent"), QStringLiteral("Total")};
    Summary_ = Named(FigureTable(4, amounts, usage), "SummaryTable");
    Summary_->setVerticalHeaderLabels({QStringLiteral("Today"), QStringLiteral("Yesterday"),
                                       QStringLiteral("This month"), QStringLiteral("Last month")});
    Summary_->setAccessibleName(QStringLiteral("Usage summary"));
    Summary_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Summary_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    figures->addWidget(Summary_, 1, Qt::AlignTop);

    auto* periods = new QVBoxLayout;
    periods->setSpacing(3);
    PeriodKind_ = Named(new QComboBox(usage), "cbUsagePeriods");
    PeriodKind_->addItems({QStringLiteral("Last 31 days"), QStringLiteral("Last 12 months")});
    PeriodKind_->setAccessibleName(QStringLiteral("Periods"));
    periods->addWidget(PeriodKind_);
    Periods_ = Named(FigureTable(0, QStringList{QStringLiteral("Day")} + amounts, usage), "PeriodTable");
    Periods_->verticalHeader()->hide();
    Periods_->setAccessibleName(QStringLiteral("Usage by period"));
    periods->addWidget(Periods_, 1);
    figures->addLayout(periods, 1);
    usageLayout->addLayout(figures, 1);

    // A summary table exactly as tall as its rows.
    Summary_->setFixedHeight(Summary_->horizontalHeader()->sizeHint().height() + 4 * 18 +
                             2 * Summary_->frameWidth());

    connect(Interfaces_, &QComboBox::activated, this, &HistoryPage::interfacePicked);
    connect(KeepUsage_, &QCheckBox::toggled, this, &HistoryPage::keepUsageToggled);
    connect(PeriodKind_, &QComboBox::currentIndexChanged, this, [this] { ShowPeriods(); });
    connect(Views_, &QTabWidget::currentChanged, this, [this] {
        if (UsageShown())
            emit usageViewShown();
    });
    ShowUsage(std::nullopt, {});
}

HistoryGraph* HistoryPage::Graph() const {
    return Panel_->graph();
}

bool HistoryPage::UsageShown() const {
    return Views_->currentIndex() == 1;
}

bool HistoryPage::GraphShown() const {
    return Views_->currentIndex() == 0;
}

void HistoryPage::ShowLedgerPlace(const QString& path) {
    const QString text = QStringLiteral("Kept in ") + path;
    Location_->setToolTip(Qt::convertFromPlainText(text));
    const QString elided = Location_->fontMetrics().elidedText(text, Qt::ElideMiddle, 520);
    if (Location_->text() != elided)
        Location_->setText(elided);
}

void HistoryPage::ShowLedgerState(const QString& text) {
    if (LedgerState_->text() != text)
        LedgerState_->setText(text);
}

void HistoryPage::ShowUsage(const std::optional<ledger::UsageReport>& report,
                            const NumberSeparators& separators) {
    Report_ = report;
    Separators_ = separators;
    const std::array<const ledger::Amount*, 4> rows = {
        report ? &report->Today : nullptr, report ? &report->Yesterday : nullptr,
        report ? &report->ThisMonth : nullptr, report ? &report->LastMonth : nullptr};
    for (int row = 0; row < 4; ++row) {
        const ledger::Amount* amount = rows[static_cast<std::size_t>(row)];
        SetCell(Summary_, row, 0, amount ? Bytes(amount->Rx, separators) : QString());
        SetCell(Summary_, row, 1, amount ? Bytes(amount->Tx, separators) : QString());
        SetCell(Summary_, row, 2, amount ? Bytes(amount->Total(), separators) : QString());
    }
    ShowPeriods();
}

void HistoryPage::ShowPeriods() {
    const bool months = PeriodKind_->currentIndex() == 1;
    const QString firstColumn = months ? QStringLiteral("Month") : QStringLiteral("Day");
    if (Periods_->horizontalHeaderItem(0) && Periods_->horizontalHeaderItem(0)->text() != firstColumn)
        Periods_->horizontalHeaderItem(0)->setText(firstColumn);

    int count = 0;
    if (Report_)
        count = static_cast<int>(months ? Report_->Months.size() : Report_->Days.size());
    if (Periods_->rowCount() != count)
        Periods_->setRowCount(count);
    // Newest first: the period that matters most is at the top.
    for (int row = 0; row < count; ++row) {
        const auto at = static_cast<std::size_t>(count - 1 - row);
        const ledger::Amount& amount = months ? Report_->Months[at].Usage : Report_->Days[at].Usage;
        SetCell(Periods_, row, 0,
                months ? MonthText(Report_->Months[at].Month) : DayText(Report_->Days[at].Date));
        SetCell(Periods_, row, 1, Bytes(amount.Rx, Separators_));
        SetCell(Periods_, row, 2, Bytes(amount.Tx, Separators_));
        SetCell(Periods_, row, 3, Bytes(amount.Total(), Separators_));
    }
}

} // namespace tarvimo::ui
