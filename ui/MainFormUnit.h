// The main window: the one-second sampling cycle, the detail view of the current interface and the
// user's commands.
#pragma once

#include "MainFormLayout.h"
#include "iphelper/AddressSnapshotSource.h"
#include "iphelper/InterfaceSource.h"
#include "traffic/TrafficUnit.h"

#include <QLocale>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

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
// The same with the long time format already stripped by WithoutTimeZone.
QString StartedAtText(TimePoint stamp, const QLocale& locale, const QString& timeFormat);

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
    // PollInterfaces without settling the description's hint.
    void RunCycle();
    void SetButtonsEnabled(const TTraffic& record);
    void ReleaseAllRecords();
    const LocaleTexts& CurrentLocaleTexts();
    // Drops `record` from the index when it is the entry there, putting in its place the first record
    // with the same index at or after tab `from`.
    void Unindex(const TTraffic& record, int from);
    void ReportFailure(const QString& message) noexcept;
    // Runs a handler; a failure is reported in a message box. Returns whether the handler completed.
    template <typename Handler> bool Guarded(Handler&& handler) noexcept;

    AddressSnapshotSource Source_;
    TrafficClock Clock_;
    TMIBIfArray IfRows_; // the cycle's interface table, kept for its capacity
    // Interface index to the first record in list order that has it.
    std::unordered_map<std::uint32_t, TTraffic*> ByIfIndex_;
    std::optional<LocaleTexts> LocaleTexts_;
    ShownValues Shown_;
    TMainFormControls Controls_;
    QTimer* Timer_ = nullptr;
    TTraffic* CurrentTraffic_ = nullptr;
    QString AdapterDescriptionHint_;
    bool AdapterDescriptionHintShown_ = false;
    // Inside a cycle a failure must leave the cycle and stop the timer, so the strip's change
    // handler lets it pass instead of reporting it.
    bool Sampling_ = false;
    // The description changed inside the running cycle; its hint is worked out once, at the end.
    bool DescriptionChangedInCycle_ = false;
};

} // namespace tarvimo::ui
