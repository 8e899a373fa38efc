// The History page as the window runs it: the graph and the picker follow the current record, the
// ledger's switch and state follow the ledger, and the usage figures are read from the ledger a few
// times a minute, or at once when something asks for them.
#pragma once

#include "traffic/DisplayTexts.h"
#include "traffic/TrafficSession.h"
#include "ui/shared/SettingsSnapshot.h"
#include "ui/shared/UsageLedgerKeeper.h"
#include "ui/window/MainFormLayout.h"

#include <QString>

namespace tarvimo::ui {

class HistoryPresenter {
public:
    // Shows on `controls`' History page, which the window fills in after making the presenter; the plans
    // are those of `settings`.
    HistoryPresenter(const TMainFormControls& controls, UsageLedgerKeeper& ledger, SettingsSnapshot& settings)
        : controls_(controls), ledger_(ledger), settings_(settings) {}

    HistoryPresenter(const HistoryPresenter&) = delete;
    HistoryPresenter& operator=(const HistoryPresenter&) = delete;

    // Whether the History page is the one in view.
    bool PageShown() const;
    // Shows `entry`, at `position` of the list of interfaces, or nothing when it is nullptr.
    void Show(const TrafficEntry* entry, int position, const NumberSeparators& separators);
    // One more cycle went by since the figures were read.
    void CycleDone() { ++cyclesSinceUsageShown_; }
    // The figures are read from the ledger at the next Show.
    void RequestUsageRefresh();
    // The graph lets go of the history it shows.
    void LetGo();

    // The switch, the ledger's place and its state as the ledger has them.
    void ShowLedgerSwitch();
    // Switches the ledger; false, with the reason in `error`, when it could not be.
    bool SwitchLedger(bool on, QString& error);

private:
    const TMainFormControls& controls_;
    UsageLedgerKeeper& ledger_;
    SettingsSnapshot& settings_;
    // Cycles since the usage figures were last read from the ledger.
    int cyclesSinceUsageShown_ = 0;
};

} // namespace tarvimo::ui
