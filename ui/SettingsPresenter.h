// The Settings page as the window runs it: each box follows what it stands for (the settings file, the
// desktop's autostart entries, the usage ledger), a change is saved before it shows, and a change that
// could not be saved puts the box back and says why on the page.
//
// For the tray: ShowTrayAvailability tells the page whether this desktop has a tray, and ShowInTray()
// whether the user wants one; TMainForm raises ShowInTrayChanged when that changes.
#pragma once

#include "MainFormLayout.h"
#include "UsageLedgerKeeper.h"
#include "base/Places.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tarvimo::ui {

class SettingsPresenter {
public:
    // The folders the desktop reads its autostart entries from.
    // ConfigHome "" when no place is known: starting at login cannot be changed.
    using AutostartPlaces = ConfigFolders;
    // The environment's (XDG base directories).
    static AutostartPlaces FromEnvironment();

    // Shows on `controls`' Settings page; reads the settings in the ledger's settings file.
    SettingsPresenter(const TMainFormControls& controls, UsageLedgerKeeper& ledger,
                      AutostartPlaces places = FromEnvironment());

    SettingsPresenter(const SettingsPresenter&) = delete;
    SettingsPresenter& operator=(const SettingsPresenter&) = delete;

    bool PageShown() const;
    bool ShowInTray() const { return showInTray_; }

    // Every box as what it stands for has it.
    void ShowAll();
    // The autostart entries read again: the user may have changed them in the desktop's own settings.
    void ShowStartAtLogin();
    void ShowKeepUsage();
    // The plans as the settings file has them: read again when `readAgain`, else only when the file
    // changed.
    void ShowPlans(bool readAgain = false);
    // Whether this desktop has a tray, as the tray's owner found; until it says, nothing is noted.
    void ShowTrayAvailability(bool available);
    // The last change's failure, or "" to clear it.
    void ShowStatus(const QString& text);

    // Each saves the change; false, with the reason in `error`, when it could not be saved: the box is
    // then put back as it was.
    bool SetShowInTray(bool on, QString& error);
    bool SetStartAtLogin(bool on, QString& error);
    bool SetMonthStartsOn(int day, QString& error);
    // Adds `plan`, or puts it in place of the plan named `replaced`; removes the plan named `removed`.
    bool SavePlan(const settings::Plan& plan, const std::string& replaced, QString& error);
    bool RemovePlan(const std::string& removed, QString& error);

private:
    bool SavePlans(const std::vector<settings::Plan>& plans, QString& error);
    void ShowShowInTray();
    void ShowMonthStartsOn();

    const TMainFormControls& Controls_;
    UsageLedgerKeeper& Ledger_;
    AutostartPlaces places_;
    bool showInTray_ = false;
    std::optional<bool> trayAvailable_;
    std::optional<int> plansShown_; // the keeper's PlansRead() when the list was last shown
};

} // namespace tarvimo::ui
