// The usage ledger as the window runs it: the setting that switches it on, and the recorder while it is
// on. Settings live in $XDG_CONFIG_HOME/tarvimo/tarvimo.conf (INI; History/KeepUsage and
// History/MonthStartsOn), which is written only when the user changes one of them. The data plans are
// kept there too ([Plan1], [Plan2]...), as the file's snapshot (SettingsSnapshot) has them, and their
// notices are claimed once a minute and handed to the notifier it is given.
#pragma once

#include "base/Files.h"
#include "iphelper/IPHLPAPI.h"
#include "plans/Notices.h"
#include "plans/PlanStatus.h"
#include "plans/Plans.h"
#include "traffic/DisplayTexts.h"
#include "traffic/TrafficSession.h"
#include "traffic/TrafficUnit.h"
#include "ui/shared/SettingsSnapshot.h"
#include "usage/UsageRecorder.h"
#include "usage/UsageReport.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::ui {

class UsageLedgerKeeper : public UsageSink {
public:
    struct Places {
        QString settingsFile;   // "" when no place is known: the setting is then off and stays so
        std::string ledgerPath; // "" likewise
        std::string bootId;
        // How the window's SettingsSnapshot reads the settings file (the keeper reads none itself);
        // empty: ReadSettingsFile.
        SettingsReader readSettings;
    };
    // The places the environment gives (XDG base directories) and this boot's id.
    static Places FromEnvironment();

    // Takes the settings from `settings`, the snapshot of `places`' settings file; starts recording when the
    // ledger is switched on there.
    UsageLedgerKeeper(Places places, SettingsSnapshot& settings, TrafficClock clock = {},
                      usage::RecorderOptions options = {});
    virtual ~UsageLedgerKeeper();

    UsageLedgerKeeper(const UsageLedgerKeeper&) = delete;
    UsageLedgerKeeper& operator=(const UsageLedgerKeeper&) = delete;

    bool IsOn() const { return recorder_ != nullptr; }
    // Saves the setting and starts recording from now, or ends it (with a last write that ends counting).
    // Returns false, with the reason in `error`, when the setting could not be saved; recording then stays as
    // it was.
    bool SetOn(bool on, QString& error);

    // Accounts this cycle's rows (counters of `width`) while the ledger is on.
    void Cycle(const TMIBIfArray& rows, CounterWidth width) override;
    // Writes what is pending (on quit).
    void Flush();

    const Places& Where() const { return places_; }
    int MonthStartDay() const { return monthStartDay_; }
    // Saves the day months start on (1 to 31), which the next report counts from. Returns false, with the
    // reason in `error`, when it could not be saved; the day then stays as it was.
    bool SetMonthStartDay(int day, QString& error);
    // The ledger's state in plain words, for the page.
    QString StateText() const;
    // The usage of interface `name` as the ledger holds it, nothing while it is off or unreadable.
    std::optional<usage::UsageReport> Report(const std::string& name) const;

    // Saves `plans` in place of the ones in the file. False, with the reason in `error`, when they could
    // not be saved: the plans then stay as they were.
    bool SetPlans(const std::vector<plans::Plan>& plans, QString& error);
    // Each plan's figures, with the amounts not yet written; nothing while the ledger is off or unreadable.
    std::optional<std::vector<plans::PlanStatus>> PlanFigures() const;

    // Where the plans' notices go, in the numbers of `separators`; nullptr for nowhere. Borrowed.
    void SetNotifier(plans::Notifier* notifier, NumberSeparators separators);
    // Claims the notices due now and sends each (they go only to the ledger's writer). Cycle() does it at
    // the cadence every face keeps: its first cycle, then once a minute on the recorder's monotonic clock.
    void SendDueNotices();

private:
    Places places_;
    SettingsSnapshot& settings_;
    TrafficClock clock_;
    usage::RecorderOptions options_;
    int monthStartDay_ = usage::kDefaultMonthStartDay;
    std::unique_ptr<usage::UsageRecorder> recorder_;
    plans::Notifier* notifier_ = nullptr;
    NumberSeparators separators_;
    plans::NoticeCadence noticeCadence_;
};

} // namespace tarvimo::ui
