#include "SettingsPresenter.h"

#include "PlanDialog.h"
#include "SettingsPage.h"
#include "settings/Autostart.h"
#include "settings/Settings.h"
#include "ui/shared/Guarded.h"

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
                                     SettingsSnapshot& settings, const TrafficSession& session,
                                     AutostartPlaces places)
    : controls_(controls), ledger_(ledger), settings_(settings), session_(session),
      places_(std::move(places)) {
    settings_.Refresh();
    if (!ledger_.Where().settingsFile.isEmpty())
        showInTray_ = settings_.Values().showInTray;
}

template <typename Handler> void SettingsPresenter::Guarded(Handler&& handler) noexcept {
    ui::Guarded(std::forward<Handler>(handler), [this](const QString& message) { emit failed(message); });
}

void SettingsPresenter::Connect() {
    SettingsPage* page = controls_.tsSettings;
    connect(page, &SettingsPage::showInTrayToggled, this,
            [this](bool on) { Guarded([&] { cbShowInTrayClick(on); }); });
    connect(page, &SettingsPage::startAtLoginToggled, this,
            [this](bool on) { Guarded([&] { cbStartAtLoginClick(on); }); });
    connect(page, &SettingsPage::monthStartsOnChanged, this,
            [this](int day) { Guarded([&] { seMonthStartsOnChange(day); }); });
    connect(page, &SettingsPage::addPlanClicked, this, [this] { Guarded([&] { btnAddPlanClick(); }); });
    connect(page, &SettingsPage::editPlanClicked, this,
            [this](int row) { Guarded([&] { btnEditPlanClick(row); }); });
    connect(page, &SettingsPage::removePlanClicked, this,
            [this](int row) { Guarded([&] { btnRemovePlanClick(row); }); });
}

bool SettingsPresenter::PageShown() const {
    return controls_.pc->currentWidget() == controls_.tsSettings;
}

void SettingsPresenter::ShowAll() {
    ShowShowInTray();
    ShowStartAtLogin();
    ShowKeepUsage();
    ShowMonthStartsOn();
    ShowPlans(true);
}

void SettingsPresenter::ShowPlans(bool again) {
    settings_.Refresh();
    if (!again && plansShown_ == settings_.Reads())
        return;
    plansShown_ = settings_.Reads();
    QStringList problems;
    for (const std::string& problem : settings_.PlanProblems())
        problems << QStringLiteral("Left as it is in the file: ") + QString::fromStdString(problem);
    SettingsPage* page = controls_.tsSettings;
    page->ShowPlans(settings_.Plans(), problems.join(QLatin1Char('\n')));
    page->AddPlanButton()->setEnabled(!ledger_.Where().settingsFile.isEmpty());
}

bool SettingsPresenter::SavePlans(const std::vector<plans::Plan>& plans, QString& error) {
    const bool saved = ledger_.SetPlans(plans, error);
    ShowPlans(!saved);
    return saved;
}

bool SettingsPresenter::SavePlan(const plans::Plan& plan, const std::string& replaced, QString& error) {
    std::vector<plans::Plan> plans = settings_.Plans();
    const auto named = [&](const plans::Plan& one) {
        return !replaced.empty() && one.name == replaced;
    };
    if (const auto at = std::find_if(plans.begin(), plans.end(), named); at != plans.end())
        *at = plan;
    else
        plans.push_back(plan);
    return SavePlans(plans, error);
}

bool SettingsPresenter::RemovePlan(const std::string& removed, QString& error) {
    std::vector<plans::Plan> plans = settings_.Plans();
    std::erase_if(plans, [&](const plans::Plan& one) { return one.name == removed; });
    return SavePlans(plans, error);
}

void SettingsPresenter::ShowShowInTray() {
    SettingsPage* page = controls_.tsSettings;
    SetChecked(page->ShowInTrayBox(), showInTray_);
    page->ShowInTrayBox()->setEnabled(!ledger_.Where().settingsFile.isEmpty());
    QString note;
    if (trayAvailable_ == false)
        note = QStringLiteral("No tray was found on this desktop: closing the window quits.");
    else if (trayAvailable_ == true && showInTray_)
        note = QStringLiteral("Closing the window hides it in the tray; Exit quits.");
    page->ShowTrayNote(note);
}

void SettingsPresenter::ShowStartAtLogin() {
    QCheckBox* box = controls_.tsSettings->StartAtLoginBox();
    if (places_.configHome.empty()) {
        SetChecked(box, false);
        box->setEnabled(false);
        box->setToolTip(QStringLiteral("There is no place for the desktop's autostart entries: neither "
                                       "XDG_CONFIG_HOME nor HOME is set."));
        return;
    }
    const settings::AutostartState state = settings::ReadAutostart(places_.configHome, places_.configDirs);
    SetChecked(box, state == settings::AutostartState::On);
    box->setEnabled(true);
    box->setToolTip(state == settings::AutostartState::DisabledByUser
                        ? QStringLiteral("Turned off in the desktop's own startup settings; ticking the box "
                                         "turns it on again.")
                        : QString());
}

void SettingsPresenter::ShowKeepUsage() {
    SetChecked(controls_.tsSettings->KeepUsageBox(), ledger_.IsOn());
}

void SettingsPresenter::ShowMonthStartsOn() {
    QSpinBox* box = controls_.tsSettings->MonthStartsOnBox();
    const QSignalBlocker quiet(box);
    box->setValue(ledger_.MonthStartDay());
    box->setEnabled(!ledger_.Where().settingsFile.isEmpty());
}

void SettingsPresenter::ShowTrayAvailability(bool available) {
    trayAvailable_ = available;
    ShowShowInTray();
}

void SettingsPresenter::ShowStatus(const QString& text) {
    controls_.tsSettings->ShowStatus(text);
}

void SettingsPresenter::ShowFailure(const QString& message) noexcept {
    try {
        ShowStatus(message);
    } catch (...) {
    }
    emit settingFailed(message);
}

bool SettingsPresenter::ShowOutcome(bool saved, const QString& error) {
    if (saved)
        ShowStatus(QString());
    else
        ShowFailure(error);
    return saved;
}

void SettingsPresenter::cbShowInTrayClick(bool on) {
    const bool was = showInTray_;
    QString error;
    if (!ShowOutcome(SetShowInTray(on, error), error))
        return;
    if (showInTray_ != was)
        emit showInTrayChanged(showInTray_);
}

void SettingsPresenter::cbStartAtLoginClick(bool on) {
    QString error;
    ShowOutcome(SetStartAtLogin(on, error), error);
}

void SettingsPresenter::seMonthStartsOnChange(int day) {
    QString error;
    if (ShowOutcome(SetMonthStartsOn(day, error), error))
        emit usageChanged();
}

void SettingsPresenter::btnAddPlanClick() {
    plans::Plan plan;
    plan.name.clear();
    OpenPlanEditor(plan);
}

void SettingsPresenter::btnEditPlanClick(int row) {
    const std::vector<plans::Plan>& plans = settings_.Plans();
    if (row >= 0 && row < static_cast<int>(plans.size()))
        OpenPlanEditor(plans[static_cast<std::size_t>(row)]);
}

void SettingsPresenter::btnRemovePlanClick(int row) {
    const std::vector<plans::Plan>& plans = settings_.Plans();
    if (row < 0 || row >= static_cast<int>(plans.size()))
        return;
    QString error;
    if (!ShowOutcome(RemovePlan(plans[static_cast<std::size_t>(row)].name, error), error))
        return;
    emit usageChanged();
}

void SettingsPresenter::OpenPlanEditor(const plans::Plan& plan) {
    // The interfaces offered: each the window knows once, loopback left out, as no plan bills it.
    std::vector<std::string> interfaces;
    for (const auto& entry : session_) {
        if (!entry->loopback &&
            std::find(interfaces.begin(), interfaces.end(), entry->name) == interfaces.end())
            interfaces.push_back(entry->name);
    }
    std::vector<std::string> others;
    for (const plans::Plan& one : settings_.Plans())
        if (plan.name.empty() || one.name != plan.name)
            others.push_back(one.name);
    auto* dialog = new PlanDialog(plan, interfaces, std::move(others), controls_.tsSettings->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const std::string replaced = plan.name;
    connect(dialog, &QDialog::accepted, this, [this, dialog, replaced] {
        Guarded([&] {
            QString error;
            if (ShowOutcome(SavePlan(dialog->Result(), replaced, error), error))
                emit usageChanged();
        });
    });
    // open() rather than exec(): no event loop of its own inside a handler.
    dialog->open();
}

bool SettingsPresenter::SetShowInTray(bool on, QString& error) {
    std::string reason;
    const std::string path = ledger_.Where().settingsFile.toStdString();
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
    const bool saved = settings::WriteAutostart(places_.configHome, places_.configDirs, on, reason);
    if (!saved)
        error = QStringLiteral("Starting at login could not be changed: ") + QString::fromStdString(reason) +
                QStringLiteral(".");
    ShowStartAtLogin();
    return saved;
}

bool SettingsPresenter::SetMonthStartsOn(int day, QString& error) {
    const bool saved = ledger_.SetMonthStartDay(day, error);
    ShowMonthStartsOn();
    return saved;
}

} // namespace tarvimo::ui
