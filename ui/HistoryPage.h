// The History page: the graph of one interface's recent traffic, and the usage ledger's switch, state
// and figures for the same interface. A view only: the window decides what it shows.
#pragma once

#include "ledger/UsageReport.h"
#include "traffic/TrafficUnit.h"

#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;
class QTabWidget;

namespace tarvimo::ui {

class HistoryGraph;
class HistoryPanel;

class HistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPage(QWidget* parent = nullptr);

    HistoryGraph* Graph() const;
    QComboBox* InterfacePicker() const { return interfaces_; }
    QCheckBox* KeepUsageBox() const { return keepUsage_; }
    QTabWidget* Views() const { return views_; }
    QLabel* LocationText() const { return location_; }
    QLabel* LedgerStateText() const { return ledgerState_; }
    QTableWidget* SummaryTable() const { return summary_; }
    QTableWidget* PeriodTable() const { return periods_; }
    QComboBox* PeriodPicker() const { return periodKind_; }
    // What of the figures shown passed while Tarvimo was closed; empty when none did.
    QLabel* ClosedNote() const { return closedNote_; }

    // Which of the page's two views is up; the window reads the ledger only for the usage view.
    bool UsageShown() const;
    bool GraphShown() const;

    // Where the ledger is kept (shown in full in the tooltip) and what state it is in, in plain words.
    void ShowLedgerPlace(const QString& path);
    void ShowLedgerState(const QString& text);
    // The usage of the interface shown, or nothing to show (the ledger is off or cannot be read).
    void ShowUsage(const std::optional<ledger::UsageReport>& report, const NumberSeparators& separators);

signals:
    // The user picked the interface at `position` of the picker (the order of the interface tabs).
    void interfacePicked(int position);
    // The user switched the usage history on or off.
    void keepUsageToggled(bool on);
    // The usage part came into view.
    void usageViewShown();

private:
    void ShowPeriods();
    void ShowClosedNote();

    HistoryPanel* panel_ = nullptr;
    QComboBox* interfaces_ = nullptr;
    QTabWidget* views_ = nullptr;
    QCheckBox* keepUsage_ = nullptr;
    QLabel* location_ = nullptr;
    QLabel* ledgerState_ = nullptr;
    QTableWidget* summary_ = nullptr;
    QComboBox* periodKind_ = nullptr;
    QTableWidget* periods_ = nullptr;
    QLabel* closedNote_ = nullptr;
    std::optional<ledger::UsageReport> report_;
    NumberSeparators separators_;
};

} // namespace tarvimo::ui
