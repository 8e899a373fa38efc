// The main window: the one-second sampling cycle, the detail view of the current interface and the
// user's commands.
#pragma once

#include "InterfaceListModel.h"
#include "MainFormLayout.h"
#include "UsageLedgerKeeper.h"
#include "iphelper/InterfaceSource.h"
#include "traffic/TrafficSession.h"
#include "traffic/TrafficUnit.h"

#include <QLocale>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class QTimer;

namespace tarvimo::ui {

// The address the About page's mail link writes to.
inline constexpr char ContactMailAddress[] = "tarvimo@example.org";

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Records get `clock` (empty: the system clock) for their start time and `source` for their address.
    // The usage ledger's settings and file are where `ledgerPlaces` says (the environment's, by default).
    explicit TMainForm(InterfaceSource& source, TrafficClock clock = {}, QWidget* parent = nullptr,
                       std::optional<UsageLedgerKeeper::Places> ledgerPlaces = std::nullopt);
    ~TMainForm() override;

    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    const TMainFormControls& Controls() const { return Controls_; }
    QTimer* Timer() const { return Timer_; }
    // The record the detail view shows, or nullptr. Owned by Session().
    TTraffic* CurrentTraffic() const { return CurrentTraffic_; }
    // Every record, in the order of the interface tabs, and the cycle that keeps them.
    const TrafficSession& Session() const { return Session_; }
    const UsageLedgerKeeper& Ledger() const { return Ledger_; }

    // The description field's hint text and whether it is switched on (it then is the field's tooltip).
    const QString& AdapterDescriptionHint() const { return AdapterDescriptionHint_; }
    bool AdapterDescriptionHintShown() const { return AdapterDescriptionHintShown_; }

    void FormCreate();
    void FormDestroy();
    void TimerTimer();
    void PollInterfaces();
    // Makes a record of `row`, last in the list, shown on a new tab and selected.
    TTraffic& MakeRecord(const MIB_IFROW& row);
    TTraffic* FindByIfIndex(std::uint32_t ifIndex);
    void TrafficTabsChange(int newTab, bool* allowChange);

    // Virtual so that tests can make showing a record fail.
    virtual void ShowCurrent();
    void ClearDetails();

    void FreezeButtonClick();
    void UnFreezeButtonClick();
    void ClearCountersButtonClick();
    void RemoveInactiveButtonClick();
    void cbOnTopClick();
    void ExitButtonClick();
    void pcChange();
    // Virtual so that tests can make it fail.
    virtual void ledAdapterDescriptionChange();
    void HistoryInterfacePicked(int position);
    void cbKeepUsageClick(bool on);
    // Shows the History page for the current record: the picker, the graph, the ledger's figures.
    void ShowHistory();
    void StaticText1Click();
    void ProgramIconClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the locale gives the view's texts, worked out once per locale.
    struct LocaleTexts {
        QLocale Locale;
        NumberSeparators Separators;
        QString TimeFormat;
    };

    // What each field of the detail view was last written from. A field whose source value is the
    // same needs no new text; empty means the field's text is not known to match any value.
    struct ShownValues {
        std::optional<std::string> Descr;
        std::optional<std::string> HwAddr;
        std::optional<std::uint64_t> Speed;
        std::array<std::optional<std::uint64_t>, 8> Bytes;
        std::optional<std::int64_t> StartedSecond;
        std::optional<std::uint32_t> Ticks;
        std::optional<std::pair<bool, bool>> State;
    };

    void ConnectHandlers();
    // Gives every record the session made since the last call a tab and a place in the History page's
    // picker, and selects and shows each in turn. A record that cannot be shown goes, with any made
    // after it: its failure has been reported.
    void ShowNewRecords();
    // The position of CurrentTraffic in the list, -1 for none.
    int CurrentPosition() const;
    // The History page's ledger switch, place and state as the ledger has them.
    void ShowLedgerSwitch();
    void SetButtonsEnabled(const TTraffic& record);
    void ReleaseAllRecords();
    const LocaleTexts& CurrentLocaleTexts();
    void ReportFailure(const QString& message) noexcept;
    // A failure that escaped a cycle or a handler is reported, and the timer stops for good: the same
    // failure would come back every second.
    void Fail(const QString& message) noexcept;
    // Runs a handler; a failure goes to Fail. Returns whether the handler completed.
    template <typename Handler> bool Guarded(Handler&& handler) noexcept;

    UsageLedgerKeeper Ledger_;
    TrafficSession Session_;
    InterfaceListModel Model_; // the list the tab strip and the History page's picker show
    // Cycles since the usage figures were last read from the ledger.
    int CyclesSinceUsageShown_ = 0;
    std::optional<LocaleTexts> LocaleTexts_;
    ShownValues Shown_;
    TMainFormControls Controls_;
    QTimer* Timer_ = nullptr;
    TTraffic* CurrentTraffic_ = nullptr;
    QString AdapterDescriptionHint_;
    bool AdapterDescriptionHintShown_ = false;
    bool Failed_ = false;
};

} // namespace tarvimo::ui
