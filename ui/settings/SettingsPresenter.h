// The Settings page as the window runs it: each box follows what it stands for (the settings file, the
// desktop's autostart entries, the usage ledger), a change is saved before it shows, and a change that
// could not be saved puts the box back and says why on the page.
//
// It takes the page's boxes and the plan editor itself (Connect), and tells the window what it must do
// about them: a setting that could not be saved (settingFailed), a change the usage figures count from
// (usageChanged), a failure that escaped a handler (failed).
//
// For the tray: ShowTrayAvailability tells the page whether this desktop has a tray, and ShowInTray()
// whether the user wants one; showInTrayChanged says when that changes, which TMainForm passes on as its
// showInTrayChanged.
#pragma once

#include "base/Places.h"
#include "traffic/TrafficSession.h"
#include "ui/shared/SettingsSnapshot.h"
#include "ui/shared/UsageLedgerKeeper.h"
#include "ui/window/MainFormLayout.h"

#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tarvimo::ui {

class SettingsPresenter : public QObject {
    Q_OBJECT
public:
    // The folders the desktop reads its autostart entries from.
    // configHome "" when no place is known: starting at login cannot be changed.
    using AutostartPlaces = ConfigFolders;
    // The environment's (XDG base directories).
    static AutostartPlaces FromEnvironment();

    // Shows on `controls`' Settings page the settings of `settings`, the snapshot of the ledger's settings
    // file. The plan editor offers the interfaces of `session`'s records.
    SettingsPresenter(const TMainFormControls& controls, UsageLedgerKeeper& ledger,
                      SettingsSnapshot& settings, const TrafficSession& session,
                      AutostartPlaces places = FromEnvironment());

    SettingsPresenter(const SettingsPresenter&) = delete;
    SettingsPresenter& operator=(const SettingsPresenter&) = delete;

    // Connects the page's boxes and plan buttons to the handlers below, once the window has built the
    // page; the usage history's box is the window's, which the History page shares.
    void Connect();

    bool PageShown() const;
    bool ShowInTray() const { return showInTray_; }

    // Every box as what it stands for has it.
    void ShowAll();
    // The autostart entries read again: the user may have changed them in the desktop's own settings.
    void ShowStartAtLogin();
    void ShowKeepUsage();
    // The plans as the settings file has them, read again when the file changed; shown again when they
    // were read again, or always when `again`.
    void ShowPlans(bool again = false);
    // Whether this desktop has a tray, as the tray's owner found; until it says, nothing is noted.
    void ShowTrayAvailability(bool available);
    // The last change's failure, or "" to clear it.
    void ShowStatus(const QString& text);
    // A setting that could not be saved: said on the page, and raised as settingFailed.
    void ShowFailure(const QString& message) noexcept;
    // Whether a change was `saved`: the page's status is cleared, or says `error` (ShowFailure). Returns
    // `saved`.
    bool ShowOutcome(bool saved, const QString& error);

    // The page's boxes.
    void cbShowInTrayClick(bool on);
    void cbStartAtLoginClick(bool on);
    void seMonthStartsOnChange(int day);
    // The page's plans: the editor opens for a new plan or the one at `row` of the list.
    void btnAddPlanClick();
    void btnEditPlanClick(int row);
    void btnRemovePlanClick(int row);

    // Each saves the change; false, with the reason in `error`, when it could not be saved: the box is
    // then put back as it was.
    bool SetShowInTray(bool on, QString& error);
    bool SetStartAtLogin(bool on, QString& error);
    bool SetMonthStartsOn(int day, QString& error);
    // Adds `plan`, or puts it in place of the plan named `replaced`; removes the plan named `removed`.
    bool SavePlan(const plans::Plan& plan, const std::string& replaced, QString& error);
    bool RemovePlan(const std::string& removed, QString& error);

signals:
    // The user switched Tray/ShowInTray, and it was saved.
    void showInTrayChanged(bool on);
    // A setting could not be saved; the page says so too.
    void settingFailed(const QString& message);
    // What the usage figures count from changed (the day months start on, the plans).
    void usageChanged();
    // A failure escaped a handler.
    void failed(const QString& message);

private:
    // Opens the plan editor on `plan` (a new one when it has no name); what it is accepted with is saved
    // in its place.
    void OpenPlanEditor(const plans::Plan& plan);
    // Runs a handler; a failure goes to failed.
    template <typename Handler> void Guarded(Handler&& handler) noexcept;
    bool SavePlans(const std::vector<plans::Plan>& plans, QString& error);
    void ShowShowInTray();
    void ShowMonthStartsOn();

    const TMainFormControls& controls_;
    UsageLedgerKeeper& ledger_;
    SettingsSnapshot& settings_;
    const TrafficSession& session_;
    AutostartPlaces places_;
    bool showInTray_ = false;
    std::optional<bool> trayAvailable_;
    std::optional<int> plansShown_; // the snapshot's Reads() when the list was last shown
};

} // namespace tarvimo::ui
