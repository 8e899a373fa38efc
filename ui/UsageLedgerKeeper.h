// The usage ledger as the window runs it: the setting that switches it on, and the recorder while it is
// on. Settings live in $XDG_CONFIG_HOME/tarvimo/tarvimo.conf (INI; History/KeepUsage and
// History/MonthStartsOn), which is written only when the user changes one of them.
#pragma once

#include "iphelper/IPHLPAPI.h"
#include "ledger/UsageRecorder.h"
#include "ledger/UsageReport.h"
#include "traffic/TrafficSession.h"
#include "traffic/TrafficUnit.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace tarvimo::ui {

class UsageLedgerKeeper : public UsageSink {
public:
    struct Places {
        QString SettingsFile;   // "" when no place is known: the setting is then off and stays so
        std::string LedgerPath; // "" likewise
        std::string BootId;
    };
    // The places the environment gives (XDG base directories) and this boot's id.
    static Places FromEnvironment();

    // Reads the settings; starts recording when the ledger is switched on there.
    explicit UsageLedgerKeeper(Places places, TrafficClock clock = {}, ledger::RecorderOptions options = {});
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
    std::optional<ledger::UsageReport> Report(const std::string& name) const;

private:
    Places places_;
    TrafficClock clock_;
    ledger::RecorderOptions options_;
    int monthStartDay_ = ledger::kDefaultMonthStartDay;
    std::unique_ptr<ledger::UsageRecorder> recorder_;
};

} // namespace tarvimo::ui
