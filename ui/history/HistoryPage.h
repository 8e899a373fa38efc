// The History page: the graph of one interface's recent traffic, the usage ledger's switch, state and
// figures for the same interface, and each data plan's figures. A view only: the window decides what it
// shows.
#pragma once

#include "plans/PlanStatus.h"
#include "traffic/TrafficUnit.h"
#include "usage/UsageReport.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;
class QTableWidget;
class QTabWidget;

namespace tarvimo::ui {

class HistoryGraph;
class HistoryPanel;
class PlanPanel;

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
    // The plans' view: a panel for each plan, and a note when there is none to show.
    QScrollArea* PlansArea() const { return plansArea_; }
    QLabel* PlansNote() const { return plansNote_; }
    std::vector<PlanPanel*> PlanPanels() const { return planPanels_; }

    // Which of the page's two views is up; the window reads the ledger only for the usage view.
    bool UsageShown() const;
    bool GraphShown() const;
    bool PlansShown() const;

    // Where the ledger is kept (shown in full in the tooltip) and what state it is in, in plain words.
    void ShowLedgerPlace(const QString& path);
    void ShowLedgerState(const QString& text);
    // The usage of the interface shown, or nothing to show (the ledger is off or cannot be read).
    void ShowUsage(const std::optional<usage::UsageReport>& report, const NumberSeparators& separators);
    // Each plan's figures; nothing while the ledger is off or cannot be read, when `planCount` says how
    // many plans there would be.
    void ShowPlans(const std::optional<std::vector<plans::PlanStatus>>& plans, std::size_t planCount,
                   const NumberSeparators& separators);

signals:
    // The user picked the interface at `position` of the picker (the order of the interface tabs).
    void interfacePicked(int position);
    // The user switched the usage history on or off.
    void keepUsageToggled(bool on);
    // The usage part came into view.
    void usageViewShown();
    // The plans' view came into view.
    void plansViewShown();

private:
    // The parts of the page, made by the constructor in their tab order; the views add their own tabs.
    QHBoxLayout* AddInterfacePicker();
    void AddUsageView();
    QVBoxLayout* AddSummaryColumn(QWidget* usage, const QStringList& amounts);
    QVBoxLayout* AddPeriodsColumn(QWidget* usage, const QStringList& amounts);
    void AddPlansView();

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
    QScrollArea* plansArea_ = nullptr;
    QVBoxLayout* plansLayout_ = nullptr;
    QLabel* plansNote_ = nullptr;
    std::vector<PlanPanel*> planPanels_;
    std::optional<usage::UsageReport> report_;
    NumberSeparators separators_;
};

// One plan's figures: its name, a bar of the cap used, what remains, the days left, the daily allowance
// and where the cycle ends at the cycle's rate and the last week's.
class PlanPanel : public QWidget {
    Q_OBJECT
public:
    explicit PlanPanel(QWidget* parent = nullptr);
    void Show(const plans::PlanStatus& status, const NumberSeparators& separators);

    QLabel* NameText() const { return name_; }
    QProgressBar* Bar() const { return bar_; }
    QLabel* Remaining() const { return remaining_; }
    QLabel* DaysLeft() const { return daysLeft_; }
    QLabel* DailyAllowance() const { return allowance_; }
    QLabel* ResetDate() const { return resetDate_; }
    QLabel* AtCycleRate() const { return atCycleRate_; }
    QLabel* AtWeekRate() const { return atWeekRate_; }
    // Says that there is no projection, where the history has gaps in the cycle; hidden otherwise.
    QLabel* GapsNote() const { return gapsNote_; }

private:
    QLabel* name_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* remaining_ = nullptr;
    QLabel* daysLeft_ = nullptr;
    QLabel* allowance_ = nullptr;
    QLabel* resetDate_ = nullptr;
    QLabel* atCycleRateCaption_ = nullptr;
    QLabel* atCycleRate_ = nullptr;
    QLabel* atWeekRateCaption_ = nullptr;
    QLabel* atWeekRate_ = nullptr;
    QLabel* gapsNote_ = nullptr;
};

} // namespace tarvimo::ui
