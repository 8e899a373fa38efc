// The main window: the one-second sampling cycle, the detail view of the current interface and the
// user's commands.
#pragma once

#include "MainFormLayout.h"
#include "iphelper/InterfaceSource.h"
#include "traffic/TrafficUnit.h"

#include <QLocale>
#include <QString>
#include <QWidget>

#include <cstdint>

class QTimer;

namespace tarvimo::ui {

// The address the About page's mail link writes to.
inline constexpr char ContactMailAddress[] = "tarvimo@example.org";

// A time format without its time-zone pieces ("t", "tttt"), the blanks around them and the brackets or
// comma that set them off; quoted literals are kept as they stand.
QString WithoutTimeZone(const QString& timeFormat);

// The "Started at" text: the locale's short date, then, unless the time in whole seconds is midnight,
// a blank and the locale's long time without its time zone. `stamp` is shown in local time.
QString StartedAtText(TimePoint stamp, const QLocale& locale = QLocale());

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Records get `clock` (empty: the system clock) for their start time and `source` for their address.
    explicit TMainForm(InterfaceSource& source, TrafficClock clock = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    const TMainFormControls& Controls() const { return Controls_; }
    QTimer* Timer() const { return Timer_; }
    // The record the detail view shows, or nullptr. Owned by the window through the tab strip.
    TTraffic* CurrentTraffic() const { return CurrentTraffic_; }

    // The description field's hint text and whether it is switched on (it then is the field's tooltip).
    const QString& AdapterDescriptionHint() const { return AdapterDescriptionHint_; }
    bool AdapterDescriptionHintShown() const { return AdapterDescriptionHintShown_; }

    void FormCreate();
    void FormDestroy();
    void TimerTimer();
    void PollInterfaces();
    TTraffic* FindByIfIndex(std::uint32_t ifIndex);
    void TrafficAdded(TTraffic& record);
    void TrafficTabsChange(int newTab, bool* allowChange);

    void ShowCurrent();
    void ClearDetails();

    void FreezeButtonClick();
    void UnFreezeButtonClick();
    void TrafficFrozen(TTraffic& record);
    void TrafficUnfrozen(TTraffic& record);
    void ClearCountersButtonClick();
    void RemoveInactiveButtonClick();
    void cbOnTopClick();
    void ExitButtonClick();
    void pcChange();
    void ledAdapterDescriptionChange();
    void StaticText1Click();
    void ProgramIconClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ConnectHandlers();
    void SetButtonsEnabled(const TTraffic& record);
    void ReleaseAllRecords();
    void ReportFailure(const QString& message) noexcept;
    // Runs a handler; a failure is reported in a message box. Returns whether the handler completed.
    template <typename Handler> bool Guarded(Handler&& handler) noexcept;

    InterfaceSource& Source_;
    TrafficClock Clock_;
    TMainFormControls Controls_;
    QTimer* Timer_ = nullptr;
    TTraffic* CurrentTraffic_ = nullptr;
    QString AdapterDescriptionHint_;
    bool AdapterDescriptionHintShown_ = false;
    // Inside a cycle a failure must leave the cycle and stop the timer, so the strip's change
    // handler lets it pass instead of reporting it.
    bool Sampling_ = false;
};

} // namespace tarvimo::ui
