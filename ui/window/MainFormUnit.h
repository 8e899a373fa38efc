// The main window: its timer, which runs the session's cycle once a second, the window's own commands
// (Freeze, Unfreeze, Clear counters, Remove, Stay On Top, Exit), and the one rule for failures. What it
// shows is the detail view's (DetailView) and the pages' presenters' (HistoryPresenter, ProgramsPresenter,
// and SettingsPresenter, which runs the Settings page's boxes and the plan editor itself).
#pragma once

#include "DesktopNotifications.h"
#include "DetailView.h"
#include "InterfaceListModel.h"
#include "MainFormLayout.h"
#include "iphelper/InterfaceSource.h"
#include "traffic/TrafficSession.h"
#include "traffic/TrafficUnit.h"
#include "ui/history/HistoryPresenter.h"
#include "ui/programs/ProgramsPresenter.h"
#include "ui/settings/SettingsPresenter.h"
#include "ui/shared/SettingsSnapshot.h"
#include "ui/shared/UsageLedgerKeeper.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

namespace tarvimo::ui {

// The address the About page's mail link writes to.
inline constexpr char kContactMailAddress[] = "tarvimo@example.org";

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Records get `clock` (empty: the system clock) for their start time and `source` for their address.
    // The usage ledger's settings and file are where `ledgerPlaces` says (the environment's, by default).
    // The Programs page reads its connections through what `programs` makes, while the page is shown.
    explicit TMainForm(InterfaceSource& source, TrafficClock clock = {}, QWidget* parent = nullptr,
                       std::optional<UsageLedgerKeeper::Places> ledgerPlaces = std::nullopt,
                       ProgramsFactory programs = KernelPrograms);
    ~TMainForm() override;

    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    const TMainFormControls& Controls() const { return controls_; }
    QTimer* Timer() const { return Timer_; }
    // The record the detail view shows, or nullptr. Owned by Session().
    TTraffic* CurrentTraffic() const { return CurrentTraffic_; }
    // Every record, in the order of the interface tabs, and the cycle that keeps them.
    const TrafficSession& Session() const { return session_; }
    const UsageLedgerKeeper& Ledger() const { return ledger_; }
    // The settings file as the window last read it.
    const SettingsSnapshot& SettingsFile() const { return settingsFile_; }
    // The Programs page as the window runs it.
    const ProgramsPresenter& Programs() const { return *programs_; }
    // The Settings page as the window runs it; the tray's owner tells it whether there is a tray.
    SettingsPresenter& SettingsView() { return settings_; }
    // Whether the user wants the window in the tray (Tray/ShowInTray), as saved.
    bool ShowInTray() const { return settings_.ShowInTray(); }

    // The description field's hint text and whether it is switched on (it then is the field's tooltip).
    const QString& AdapterDescriptionHint() const { return details_.DescriptionHint(); }
    bool AdapterDescriptionHintShown() const { return details_.DescriptionHintShown(); }

    void FormCreate();
    void FormDestroy();
    void TimerTimer();
    void PollInterfaces();
    // Makes a record of `row`, last in the list, shown on a new tab and selected.
    TTraffic& MakeRecord(const MIB_IFROW& row);
    TTraffic* FindByIfIndex(std::uint32_t ifIndex);
    void TrafficTabsChange(int newTab, bool* allowChange);

    // Shows CurrentTraffic in the detail view; without one, every record is forgotten. Virtual so that
    // tests can make showing a record fail.
    virtual void ShowCurrent();
    // Frees every record, the views letting go first, and empties the detail view.
    void ForgetAllRecords();

    void FreezeButtonClick();
    void UnFreezeButtonClick();
    void ClearCountersButtonClick();
    void RemoveInactiveButtonClick();
    void cbOnTopClick();
    void ExitButtonClick();
    // Ends the program: the Exit button, the tray's Quit and the session's signals close the window this
    // way. Every other close (the title bar's close box, Alt+F4, a task bar's Close, whether the desktop
    // sends it as an input event or Qt's Wayland plugin turns it into a plain close()) is the user's, and
    // hides the window in the tray while a panel shows it.
    void Quit();
    // Whether the window is closing because the program ends (Quit).
    bool Quitting() const { return quitting_; }
    void pcChange();
    // Virtual so that tests can make it fail.
    virtual void ledAdapterDescriptionChange();
    void HistoryInterfacePicked(int position);
    void cbKeepUsageClick(bool on);
    // Shows the History page for the current record: the picker, the graph, the ledger's figures.
    void ShowHistory();
    void StaticText1Click();

signals:
    // The user switched Tray/ShowInTray, and it was saved.
    void showInTrayChanged(bool on);
    // The Settings page came into view: whoever knows whether there is a tray tells it.
    void settingsPageShown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TMainForm(UsageLedgerKeeper::Places places, InterfaceSource& source, TrafficClock clock, QWidget* parent,
              ProgramsFactory programs);
    void ConnectHandlers();
    // What the usage figures count from changed on the Settings page: the History page reads them again,
    // at once when it is in view.
    void UsageChanged();
    // Frees every record, the views letting go first.
    void ReleaseAllRecords();
    // Whether the Programs page is in view.
    bool ProgramsShown() const;
    // Lists every record the session made since the last call, which gives each a tab and a place in the
    // History page's picker, and selects and shows each in turn. A record that cannot be shown goes,
    // with any made after it: its failure has been reported.
    void ShowNewRecords();
    // ShowNewRecords without settling the description's hint.
    void ShowEachNewRecord(int first);
    // The position of CurrentTraffic in the list, -1 for none.
    int CurrentPosition() const;
    void ReportFailure(const QString& message) noexcept;
    // A failure that escaped a cycle or a handler is reported, and the timer stops for good: the same
    // failure would come back every second.
    void Fail(const QString& message) noexcept;
    // Runs a handler; a failure goes to Fail. Returns whether the handler completed.
    template <typename Handler> bool Guarded(Handler&& handler) noexcept;

    SettingsSnapshot settingsFile_; // shared by the ledger's keeper and the pages
    UsageLedgerKeeper ledger_;
    TrafficSession session_;
    InterfaceListModel model_; // the list the tab strip and the History page's picker show
    TMainFormControls controls_;
    DetailView details_{controls_};
    HistoryPresenter history_{controls_, ledger_, settingsFile_};
    SettingsPresenter settings_{controls_, ledger_, settingsFile_, session_};
    DesktopNotifications notifications_;
    std::unique_ptr<ProgramsPresenter> programs_;
    QTimer* Timer_ = nullptr;
    TTraffic* CurrentTraffic_ = nullptr;
    bool failed_ = false;
    bool quitting_ = false;
    // While new records are shown, a change of the description only marks its hint for working out.
    bool showingNewRecords_ = false;
    bool descriptionChanged_ = false;
};

} // namespace tarvimo::ui
