#include "HistoryPresenter.h"

#include "HistoryGraph.h"
#include "HistoryPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QTabWidget>

#include <optional>

namespace tarvimo::ui {

namespace {

// The usage figures are read from the ledger every this many cycles while they are shown.
constexpr int kUsageRefreshCycles = 10;

} // namespace

bool HistoryPresenter::PageShown() const {
    return controls_.pc->currentWidget() == controls_.tsHistory;
}

void HistoryPresenter::Show(const TrafficEntry* entry, int position, const NumberSeparators& separators) {
    HistoryPage* page = controls_.tsHistory;
    QComboBox* picker = page->InterfacePicker();
    if (picker->currentIndex() != (entry ? position : -1)) {
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(entry ? position : -1);
    }
    HistoryGraph* graph = page->Graph();
    const TrafficHistory* history = entry ? &entry->history : nullptr;
    if (graph->History() != history)
        graph->SetHistory(history);
    if (page->GraphShown())
        graph->Refresh();
    page->ShowLedgerState(ledger_.StateText());
    // Reading the ledger is a query: a few times a minute is enough for figures that move by the minute.
    if (page->UsageShown() && cyclesSinceUsageShown_ >= kUsageRefreshCycles) {
        cyclesSinceUsageShown_ = 0;
        page->ShowUsage(entry ? ledger_.Report(entry->name) : std::nullopt, separators);
    }
    if (page->PlansShown() && cyclesSinceUsageShown_ >= kUsageRefreshCycles) {
        cyclesSinceUsageShown_ = 0;
        settings_.Refresh();
        page->ShowPlans(ledger_.PlanFigures(), settings_.Plans().size(), separators);
    }
}

void HistoryPresenter::RequestUsageRefresh() {
    cyclesSinceUsageShown_ = kUsageRefreshCycles;
}

void HistoryPresenter::LetGo() {
    if (HistoryPage* page = controls_.tsHistory)
        page->Graph()->SetHistory(nullptr);
}

void HistoryPresenter::ShowLedgerSwitch() {
    HistoryPage* page = controls_.tsHistory;
    const QSignalBlocker quiet(page->KeepUsageBox());
    page->KeepUsageBox()->setChecked(ledger_.IsOn());
    page->ShowLedgerPlace(ledger_.Where().ledgerPath.empty()
                              ? QStringLiteral("(no place: HOME is not set)")
                              : QString::fromStdString(ledger_.Where().ledgerPath));
    page->ShowLedgerState(ledger_.StateText());
}

bool HistoryPresenter::SwitchLedger(bool on, QString& error) {
    const bool switched = ledger_.SetOn(on, error);
    ShowLedgerSwitch();
    if (switched)
        RequestUsageRefresh();
    return switched;
}

} // namespace tarvimo::ui
