#include "SettingsPresenter.h"

#include "SettingsPage.h"
#include "settings/Autostart.h"
#include "settings/Settings.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

#include <utility>

namespace tarvimo::ui {

namespace {

void SetChecked(QCheckBox* box, bool on) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

} // namespace

SettingsPresenter::AutostartPlaces SettingsPresenter::FromEnvironment() {
    return {settings::XdgBaseDirectory("XDG_CONFIG_HOME", ".config"), settings::XdgConfigDirs()};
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
