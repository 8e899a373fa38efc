// The Settings page: the tray, starting at login, the usage history's switch, the day its months start
// on and the data plans. A view only: SettingsPresenter decides what it shows.
#pragma once

#include "plans/Plans.h"

#include <QString>
#include <QWidget>

#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QVBoxLayout;

namespace tarvimo::ui {

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    QCheckBox* ShowInTrayBox() const { return showInTray_; }
    QLabel* TrayStateText() const { return trayState_; }
    QCheckBox* StartAtLoginBox() const { return startAtLogin_; }
    QCheckBox* KeepUsageBox() const { return keepUsage_; }
    QSpinBox* MonthStartsOnBox() const { return monthStartsOn_; }
    // The plans, one row each: name, cap, reset day.
    QTreeWidget* PlanList() const { return plans_; }
    QPushButton* AddPlanButton() const { return addPlan_; }
    QPushButton* EditPlanButton() const { return editPlan_; }
    QPushButton* RemovePlanButton() const { return removePlan_; }
    QLabel* CapUnitsNote() const { return capUnits_; }
    // The last change that could not be saved, in plain words; empty when the last one was.
    QLabel* StatusLine() const { return status_; }

    // A plain-text note under the tray's box, hidden while empty.
    void ShowTrayNote(const QString& text);
    void ShowStatus(const QString& text);
    // The plans in the list, the selection kept on the same row where it can be; `problems` (sections of
    // the file that are no plan that can be used) in the list's tooltip.
    void ShowPlans(const std::vector<plans::Plan>& plans, const QString& problems);
    // The row of the plan selected, -1 for none.
    int SelectedPlan() const;

signals:
    // The user changed a setting; the page shows the change until the presenter says otherwise.
    void showInTrayToggled(bool on);
    void startAtLoginToggled(bool on);
    void keepUsageToggled(bool on);
    void monthStartsOnChanged(int day);
    void addPlanClicked();
    // Edit or Remove for the plan at `row` of the list.
    void editPlanClicked(int row);
    void removePlanClicked(int row);

private:
    // The parts of the page, made by the constructor in their tab order.
    void AddSwitches(QVBoxLayout* layout);
    QHBoxLayout* AddMonthRow();
    void AddPlans(QVBoxLayout* layout);
    void AddPlanList();
    QVBoxLayout* AddPlanButtons();
    void Connect();

    void EnablePlanButtons();

    QCheckBox* showInTray_ = nullptr;
    QLabel* trayState_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QCheckBox* keepUsage_ = nullptr;
    QSpinBox* monthStartsOn_ = nullptr;
    QTreeWidget* plans_ = nullptr;
    QPushButton* addPlan_ = nullptr;
    QPushButton* editPlan_ = nullptr;
    QPushButton* removePlan_ = nullptr;
    QLabel* capUnits_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace tarvimo::ui
