#include "SettingsPresenter.h"

#include "SettingsPage.h"
#include "settings/Autostart.h"
#include "settings/Settings.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <utility>

namespace tarvimo::ui {

namespace {

void SetChecked(QCheckBox* box, bool on) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

} // namespace

SettingsPresenter::AutostartPlaces SettingsPresenter::FromEnvironment() {
    return XdgConfigFolders();
}

SettingsPresenter::SettingsPresenter(const TMainFormControls& controls, UsageLedgerKeeper& ledger,
                                     AutostartPlaces places)
    : Controls_(controls), Ledger_(ledger), places_(std::move(places)) {
    if (!Ledger_.Where().SettingsFile.isEmpty())
        showInTray_ = settings::Settings::Read(Ledger_.Where().SettingsFile.toStdString()).ShowInTray;
}

bool SettingsPresenter::PageShown() const {
    return Controls_.pc->currentWidget() == Controls_.tsSettings;
}

void SettingsPresenter::ShowAll() {
    ShowShowInTray();
    ShowStartAtLogin();
    ShowKeepUsage();
    ShowMonthStartsOn();
    ShowPlans(true);
}

void SettingsPresenter::ShowPlans(bool readAgain) {
    Ledger_.ReadPlansAgain(readAgain);
    if (plansShown_ == Ledger_.PlansRead())
        return;
    plansShown_ = Ledger_.PlansRead();
    QStringList problems;
    for (const std::string& problem : Ledger_.PlanProblems())
        problems << QStringLiteral("Left as it is in the file: ") + QString::fromStdString(problem);
    SettingsPage* page = Controls_.tsSettings;
    page->ShowPlans(Ledger_.Plans(), problems.join(QLatin1Char('\n')));
    page->AddPlanButton()->setEnabled(!Ledger_.Where().SettingsFile.isEmpty());
}

bool SettingsPresenter::SavePlans(const std::vector<settings::Plan>& plans, QString& error) {
    const bool saved = Ledger_.SetPlans(plans, error);
    ShowPlans(!saved);
    return saved;
}

bool SettingsPresenter::SavePlan(const settings::Plan& plan, const std::string& replaced, QString& error) {
    std::vector<settings::Plan> plans = Ledger_.Plans();
    const auto named = [&](const settings::Plan& one) {
        return !replaced.empty() && one.Name == replaced;
    };
    if (const auto at = std::find_if(plans.begin(), plans.end(), named); at != plans.end())
        *at = plan;
    else
        plans.push_back(plan);
    return SavePlans(plans, error);
}

bool SettingsPresenter::RemovePlan(const std::string& removed, QString& error) {
    std::vector<settings::Plan> plans = Ledger_.Plans();
    std::erase_if(plans, [&](const settings::Plan& one) { return one.Name == removed; });
    return SavePlans(plans, error);
}

void SettingsPresenter::ShowShowInTray() {
    SettingsPage* page = Controls_.tsSettings;
    SetChecked(page->ShowInTrayBox(), showInTray_);
    page->ShowInTrayBox()->setEnabled(!Ledger_.Where().SettingsFile.isEmpty());
    QString note;
    if (trayAvailable_ == false)
        note = QStringLiteral("No tray was found on this desktop: closing the window quits.");
    else if (trayAvailable_ == true && showInTray_)
        note = QStringLiteral("Closing the window hides it in the tray; Exit quits.");
    page->ShowTrayNote(note);
}

void SettingsPresenter::ShowStartAtLogin() {
    QCheckBox* box = Controls_.tsSettings->StartAtLoginBox();
    if (places_.ConfigHome.empty()) {
        SetChecked(box, false);
        box->setEnabled(false);
        box->setToolTip(QStringLiteral("There is no place for the desktop's autostart entries: neither "
                                       "XDG_CONFIG_HOME nor HOME is set."));
        return;
    }
    const settings::AutostartState state = settings::ReadAutostart(places_.ConfigHome, places_.ConfigDirs);
    SetChecked(box, state == settings::AutostartState::On);
    box->setEnabled(true);
    box->setToolTip(state == settings::AutostartState::DisabledByUser
                        ? QStringLiteral("Turned off in the desktop's own startup settings; ticking the box "
                                         "turns it on again.")
                        : QString());
}

void SettingsPresenter::ShowKeepUsage() {
    SetChecked(Controls_.tsSettings->KeepUsageBox(), Ledger_.IsOn());
}

void SettingsPresenter::ShowMonthStartsOn() {
    QSpinBox* box = Controls_.tsSettings->MonthStartsOnBox();
    const QSignalBlocker quiet(box);
    box->setValue(Ledger_.MonthStartDay());
    box->setEnabled(!Ledger_.Where().SettingsFile.isEmpty());
}

void SettingsPresenter::ShowTrayAvailability(bool available) {
    trayAvailable_ = available;
    ShowShowInTray();
}

void SettingsPresenter::ShowStatus(const QString& text) {
    Controls_.tsSettings->ShowStatus(text);
}

bool SettingsPresenter::SetShowInTray(bool on, QString& error) {
    std::string reason;
    const std::string path = Ledger_.Where().SettingsFile.toStdString();
    const bool saved = on == showInTray_ || settings::WriteShowInTray(path, on, reason);
    if (saved)
        showInTray_ = on;
    else
        error = QStringLiteral("The setting could not be saved: ") + QString::fromStdString(reason) +
                QStringLiteral(".");
    ShowShowInTray();
    return saved;
}

bool SettingsPresenter::SetStartAtLogin(bool on, QString& error) {
    std::string reason;
    const bool saved = settings::WriteAutostart(places_.ConfigHome, places_.ConfigDirs, on, reason);
    if (!saved)
        error = QStringLiteral("Starting at login could not be changed: ") + QString::fromStdString(reason) +
                QStringLiteral(".");
    ShowStartAtLogin();
    return saved;
}

bool SettingsPresenter::SetMonthStartsOn(int day, QString& error) {
    const bool saved = Ledger_.SetMonthStartDay(day, error);
    ShowMonthStartsOn();
    return saved;
}

} // namespace tarvimo::ui
