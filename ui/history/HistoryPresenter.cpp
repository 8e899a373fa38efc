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
    return Controls_.pc->currentWidget() == Controls_.tsHistory;
}

void HistoryPresenter::Show(const TrafficEntry* entry, int position, const NumberSeparators& separators) {
    HistoryPage* page = Controls_.tsHistory;
    QComboBox* picker = page->InterfacePicker();
    if (picker->currentIndex() != (entry ? position : -1)) {
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(entry ? position : -1);
    }
    HistoryGraph* graph = page->Graph();
    const TrafficHistory* history = entry ? &entry->History : nullptr;
    if (graph->history() != history)
        graph->setHistory(history);
    if (page->GraphShown())
        graph->refresh();
    page->ShowLedgerState(Ledger_.StateText());
    // Reading the ledger is a query: a few times a minute is enough for figures that move by the minute.
    if (page->UsageShown() && CyclesSinceUsageShown_ >= kUsageRefreshCycles) {
        CyclesSinceUsageShown_ = 0;
        page->ShowUsage(entry ? Ledger_.Report(entry->Name) : std::nullopt, separators);
    }
    if (page->PlansShown() && CyclesSinceUsageShown_ >= kUsageRefreshCycles) {
        CyclesSinceUsageShown_ = 0;
        Settings_.Refresh();
        page->ShowPlans(Ledger_.PlanFigures(), Settings_.Plans().size(), separators);
    }
}

void HistoryPresenter::RequestUsageRefresh() {
    CyclesSinceUsageShown_ = kUsageRefreshCycles;
}

void HistoryPresenter::LetGo() {
    if (HistoryPage* page = Controls_.tsHistory)
        page->Graph()->setHistory(nullptr);
}

void HistoryPresenter::ShowLedgerSwitch() {
    HistoryPage* page = Controls_.tsHistory;
    const QSignalBlocker quiet(page->KeepUsageBox());
    page->KeepUsageBox()->setChecked(Ledger_.IsOn());
    page->ShowLedgerPlace(Ledger_.Where().LedgerPath.empty()
                              ? QStringLiteral("(no place: HOME is not set)")
                              : QString::fromStdString(Ledger_.Where().LedgerPath));
    page->ShowLedgerState(Ledger_.StateText());
}

bool HistoryPresenter::SwitchLedger(bool on, QString& error) {
    const bool switched = Ledger_.SetOn(on, error);
    ShowLedgerSwitch();
    if (switched)
        RequestUsageRefresh();
    return switched;
}

} // namespace tarvimo::ui
