#include "MainFormUnit.h"

#include "ClickableLabel.h"
#include "HistoryGraph.h"
#include "HistoryPage.h"
#include "StartedAtText.h"
#include "TrafficTabs.h"
#include "Windowing.h"
#include "iphelper/IPHelper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace tarvimo::ui {

namespace {

// Controls are written only when the value differs, so a refresh that changes nothing raises no
// change event and repaints nothing.
void SetText(QLineEdit* field, const QString& text) {
    if (field->text() == text)
        return;
    field->setText(text);
    // setText leaves the cursor at the end, which would scroll a long description to its tail.
    field->setCursorPosition(0);
}

void SetText(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

void SetVisible(QWidget* widget, bool visible) {
    if (widget->isHidden() == visible)
        widget->setVisible(visible);
}

void SetEnabled(QWidget* widget, bool enabled) {
    if (widget->testAttribute(Qt::WA_Disabled) == enabled)
        widget->setEnabled(enabled);
}

QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The usage figures are read from the ledger every this many cycles while they are shown.
constexpr int kUsageRefreshCycles = 10;

// Writes `field` only when `key`, the value its text is made from, differs from the one it was last
// written from; the text is then made by `makeText`.
template <typename Field, typename Key, typename MakeText>
void ShowField(Field* field, std::optional<Key>& shown, const Key& key, MakeText&& makeText) {
    if (shown && *shown == key)
        return;
    shown.reset(); // stays unknown if the write fails
    SetText(field, makeText());
    shown = key;
}

// Turns off painting of a window while it lives, when it was on, and turns it back on at the end;
// the window then paints once.
class UpdatesSuspended {
public:
    explicit UpdatesSuspended(QWidget* window) : Window_(window->updatesEnabled() ? window : nullptr) {
        if (Window_)
            Window_->setUpdatesEnabled(false);
    }
    ~UpdatesSuspended() {
        if (Window_)
            Window_->setUpdatesEnabled(true);
    }

    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

private:
    QWidget* Window_;
};

} // namespace

TMainForm::TMainForm(InterfaceSource& source, TrafficClock clock, QWidget* parent,
                     std::optional<UsageLedgerKeeper::Places> ledgerPlaces)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Ledger_(ledgerPlaces ? std::move(*ledgerPlaces) : UsageLedgerKeeper::FromEnvironment(), clock),
      Session_(source, std::move(clock), &Ledger_), Model_(Session_) {
    Controls_ = BuildMainFormControls(this);
    Controls_.TrafficTabs->setModel(&Model_);
    Controls_.tsHistory->InterfacePicker()->setModel(&Model_);
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tarvimo"));
    FitToWindowing(this, Controls_.cbOnTop, WindowingTraitsOf(QGuiApplication::platformName()));

    Timer_ = new QTimer(this);
    Timer_->setObjectName(QStringLiteral("Timer"));

    ConnectHandlers();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
    // The controls outlive this destructor by a moment (QWidget deletes them), and some raise signals
    // while they go, such as the page control's change of page: none may reach this half-destroyed window.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

template <typename Handler> bool TMainForm::Guarded(Handler&& handler) noexcept {
    try {
        handler();
        return true;
    } catch (const std::exception& failure) {
        Fail(QString::fromUtf8(failure.what()));
    } catch (...) {
        Fail(QStringLiteral("An unknown error occurred."));
    }
    return false;
}

void TMainForm::Fail(const QString& message) noexcept {
    Failed_ = true;
    Timer_->stop();
    ReportFailure(message);
}

void TMainForm::ReportFailure(const QString& message) noexcept {
    try {
        // open() rather than exec(): the report must not run an event loop of its own inside a handler.
        auto* box =
            new QMessageBox(QMessageBox::Critical, QStringLiteral("Tarvimo"), message, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    } catch (...) {
    }
}

void TMainForm::ConnectHandlers() {
    const TMainFormControls& c = Controls_;
    // Handlers that the event loop calls report their failures here instead of unwinding into Qt.
    const auto command = [this](void (TMainForm::*handler)()) {
        return [this, handler] {
            Guarded([this, handler] { (this->*handler)(); });
        };
    };

    connect(Timer_, &QTimer::timeout, this, &TMainForm::TimerTimer);
    connect(c.TrafficTabs, &TrafficTabs::changing, this, [this](int newTab, bool* allowChange) noexcept {
        if (Guarded([&] { TrafficTabsChange(newTab, allowChange); }))
            return;
        // A record that cannot be shown is not selected: the one selected before is current and shown
        // again, and the commands act on it.
        *allowChange = false;
        CurrentTraffic_ = Controls_.TrafficTabs->record(Controls_.TrafficTabs->TabIndex());
        try {
            ShowCurrent();
        } catch (...) {
            // The first failure is the one reported; the view is rewritten by the next refresh.
            Shown_ = {};
        }
    });
    connect(c.pc, &QTabWidget::currentChanged, this, command(&TMainForm::pcChange));
    // Only the view's own writes change this read-only field, so a failure here belongs to them.
    connect(c.ledAdapterDescription, &QLineEdit::textChanged, this,
            command(&TMainForm::ledAdapterDescriptionChange));
    connect(c.FreezeButton, &QPushButton::clicked, this, command(&TMainForm::FreezeButtonClick));
    connect(c.UnFreezeButton, &QPushButton::clicked, this, command(&TMainForm::UnFreezeButtonClick));
    connect(c.ClearCountersButton, &QPushButton::clicked, this,
            command(&TMainForm::ClearCountersButtonClick));
    connect(c.RemoveInactiveButton, &QPushButton::clicked, this,
            command(&TMainForm::RemoveInactiveButtonClick));
    connect(c.cbOnTop, &QCheckBox::toggled, this, command(&TMainForm::cbOnTopClick));
    connect(c.ExitButton, &QPushButton::clicked, this, command(&TMainForm::ExitButtonClick));
    connect(c.StaticText1, &ClickableLabel::clicked, this, command(&TMainForm::StaticText1Click));
    connect(c.tsHistory, &HistoryPage::interfacePicked, this,
            [this](int position) { Guarded([&] { HistoryInterfacePicked(position); }); });
    connect(c.tsHistory, &HistoryPage::keepUsageToggled, this,
            [this](bool on) { Guarded([&] { cbKeepUsageClick(on); }); });
    connect(c.tsHistory, &HistoryPage::usageViewShown, this, command(&TMainForm::ShowHistory));
    connect(c.tsHistory->Graph(), &HistoryGraph::failed, this, &TMainForm::Fail);
    connect(c.ProgramIcon, &ClickableLabel::clicked, this, command(&TMainForm::ProgramIconClick));
}

void TMainForm::FormCreate() {
    // A coarse timer may fire up to 5 % early; the next cycle must not start sooner than a second after
    // the end of the last one.
    Timer_->setTimerType(Qt::PreciseTimer);
    Timer_->setInterval(1000);
    ClearDetails();
    CurrentTraffic_ = nullptr;
    pcChange();
    ShowLedgerSwitch();
    Timer_->start();
}

void TMainForm::FormDestroy() {
    Timer_->stop();
    disconnect(Timer_, nullptr, this, nullptr);
    // The last minute's amounts reach the ledger before the records go.
    Ledger_.Flush();
    CurrentTraffic_ = nullptr;
    ReleaseAllRecords();
}

void TMainForm::TimerTimer() {
    Timer_->stop();
    if (Guarded([this] { PollInterfaces(); }) && !Failed_)
        Timer_->start();
}

void TMainForm::PollInterfaces() {
    CycleChanges changes;
    try {
        changes = Session_.Cycle();
    } catch (...) {
        // What the cycle made before it failed is kept, so the strip shows it too.
        ShowNewRecords();
        throw;
    }
    ShowNewRecords();
    ShowCurrent();
    ++CyclesSinceUsageShown_;
    if (Controls_.pc->currentWidget() == Controls_.tsHistory)
        ShowHistory();
}

void TMainForm::ShowNewRecords() {
    const int first = Model_.rowCount();
    if (first >= Session_.Count())
        return;
    // Each new record is selected and shown in turn; the window paints once, afterwards. Not taken
    // without new records: turning painting back on repaints the whole window.
    const UpdatesSuspended painting(this);
    Model_.ShowAppended();
    TrafficTabs* tabs = Controls_.TrafficTabs;
    for (int position = first; position < Session_.Count(); ++position) {
        TTraffic& record = *Session_.At(position);
        record.OnFrozen = [this](TTraffic& frozen) {
            SetButtonsEnabled(frozen);
        };
        record.OnUnfrozen = record.OnFrozen;
        tabs->setTabIndex(position);
        if (tabs->TabIndex() == position)
            continue;
        // Its failure was reported where it happened.
        for (int last = Session_.Count() - 1; last >= position; --last)
            Model_.Remove(last);
        return;
    }
}

TTraffic& TMainForm::MakeRecord(const MIB_IFROW& row) {
    TTraffic& record = Session_.Create(row);
    ShowNewRecords();
    return record;
}

TTraffic* TMainForm::FindByIfIndex(std::uint32_t ifIndex) {
    return Session_.FindByIfIndex(ifIndex);
}

void TMainForm::TrafficTabsChange(int newTab, bool* /*allowChange*/) {
    CurrentTraffic_ = newTab == -1 ? nullptr : Controls_.TrafficTabs->record(newTab);
    ShowCurrent();
    CyclesSinceUsageShown_ = kUsageRefreshCycles;
    if (Controls_.pc->currentWidget() == Controls_.tsHistory)
        ShowHistory();
}

void TMainForm::ShowCurrent() {
    if (!CurrentTraffic_) {
        ClearDetails();
        return;
    }
    const TTraffic& record = *CurrentTraffic_;
    const TMainFormControls& c = Controls_;

    SetVisible(c.FreezeButton, record.IsConnected());
    SetVisible(c.UnFreezeButton, record.IsConnected());
    SetVisible(c.ClearCountersButton, record.IsConnected());
    SetVisible(c.RemoveInactiveButton, !record.IsConnected());
    SetButtonsEnabled(record);

    const LocaleTexts& locale = CurrentLocaleTexts();
    ShowField(c.ledAdapterDescription, Shown_.Descr, record.AdapterDescr(),
              [&] { return Utf8(record.AdapterDescr()); });
    ShowField(c.ledMACAddress, Shown_.HwAddr, record.HwAddrText(), [&] { return Utf8(record.HwAddrText()); });
    ShowField(c.ledSpeed, Shown_.Speed, record.LinkSpeed(), [&] {
        // A speed of 0 is one the kernel does not know, not a dead link.
        return record.LinkSpeed() == 0 ? QStringLiteral("unknown")
                                       : Utf8(FormatBitRate(record.LinkSpeed(), locale.Separators));
    });
    const std::pair<QLineEdit*, std::uint64_t> bytes[] = {
        {c.ledOctInSec, record.RxLast()},  {c.ledPeakINSec, record.RxMax()},
        {c.ledAvgINSec, record.RxMean()},  {c.ledTotalIN, record.RxSum()},
        {c.ledOctOUTSec, record.TxLast()}, {c.ledPeakOUTSec, record.TxMax()},
        {c.ledAvgOUTSec, record.TxMean()}, {c.ledTotalOUT, record.TxSum()},
    };
    static_assert(std::size(bytes) == std::tuple_size_v<decltype(Shown_.Bytes)>);
    for (std::size_t i = 0; i < std::size(bytes); ++i) {
        const auto [field, octets] = bytes[i];
        ShowField(field, Shown_.Bytes[i], octets,
                  [&] { return Utf8(FormatBytes(octets, locale.Separators)); });
    }
    // The text shows whole seconds, so every stamp within one second gives the same text.
    const std::int64_t startedSecond =
        std::chrono::floor<std::chrono::seconds>(record.ResetStamp().time_since_epoch()).count();
    ShowField(c.ledStartedAt, Shown_.StartedSecond, startedSecond,
              [&] { return StartedAtText(record.ResetStamp(), locale.Locale, locale.TimeFormat); });
    ShowField(c.ledActiveFor, Shown_.Ticks, record.SampleTicks(), [&] { return Utf8(record.ElapsedText()); });
    ShowField(c.StatusText, Shown_.State, std::pair(record.IsConnected(), record.IsRunning()),
              [&] { return Utf8(record.DescribeState()); });
}

const TMainForm::LocaleTexts& TMainForm::CurrentLocaleTexts() {
    const QLocale locale;
    if (!LocaleTexts_ || LocaleTexts_->Locale != locale) {
        // Texts written in another locale no longer count as shown.
        Shown_ = {};
        LocaleTexts_ =
            LocaleTexts{locale,
                        {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()},
                        WithoutTimeZone(locale.timeFormat(QLocale::LongFormat))};
    }
    return *LocaleTexts_;
}

void TMainForm::ClearDetails() {
    ReleaseAllRecords();
    Shown_ = {};
    SetText(Controls_.StatusText, QString());
    for (QLineEdit* field : Controls_.GroupBox->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        SetText(field, QString());
}

void TMainForm::ReleaseAllRecords() {
    // The views let go first, so none ever holds a freed record.
    if (HistoryPage* page = Controls_.tsHistory)
        page->Graph()->setHistory(nullptr);
    CurrentTraffic_ = nullptr;
    Model_.Clear();
}

void TMainForm::SetButtonsEnabled(const TTraffic& record) {
    SetEnabled(Controls_.FreezeButton, record.IsRunning());
    SetEnabled(Controls_.UnFreezeButton, !record.IsRunning());
}

void TMainForm::FreezeButtonClick() {
    if (CurrentTraffic_)
        CurrentTraffic_->Freeze();
}

void TMainForm::UnFreezeButtonClick() {
    if (CurrentTraffic_)
        CurrentTraffic_->Unfreeze();
}

void TMainForm::ClearCountersButtonClick() {
    if (!CurrentTraffic_)
        return;
    CurrentTraffic_->ResetCounters();
    ShowCurrent();
}

void TMainForm::RemoveInactiveButtonClick() {
    if (!CurrentTraffic_)
        return;
    if (!CurrentTraffic_->IsConnected()) {
        TrafficTabs* tabs = Controls_.TrafficTabs;
        // The graph lets go first: it may fail after it has.
        Controls_.tsHistory->Graph()->setHistory(nullptr);
        CurrentTraffic_ = nullptr;
        Model_.Remove(tabs->TabIndex());
        if (tabs->count() >= 2) {
            // Raises the strip's change, which makes the newly selected record current.
            tabs->selectNext(false);
        } else if (tabs->count() == 1) {
            // The strip already rests on the one tab left, so no change is raised: take it up here
            // rather than dropping a live interface with its figures.
            CurrentTraffic_ = tabs->record(tabs->TabIndex());
        }
    }
    ShowCurrent();
}

void TMainForm::cbOnTopClick() {
    const bool onTop = Controls_.cbOnTop->isChecked();
    QWindow* handle = windowHandle();
    if (!handle) {
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        return;
    }
    // setWindowFlag on a shown window hides and re-shows it; the native window takes the hint in place.
    handle->setFlag(Qt::WindowStaysOnTopHint, onTop);
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    overrideWindowFlags(flags);
}

void TMainForm::ExitButtonClick() {
    close();
}

void TMainForm::pcChange() {
    SetVisible(Controls_.pnlBottom, Controls_.pc->currentWidget() == Controls_.tsTraffic);
    if (Controls_.pc->currentWidget() == Controls_.tsHistory) {
        CyclesSinceUsageShown_ = kUsageRefreshCycles;
        ShowHistory();
    }
}

void TMainForm::HistoryInterfacePicked(int position) {
    // The page follows the current record, so picking there picks the tab.
    Controls_.TrafficTabs->setTabIndex(position);
    ShowHistory();
}

void TMainForm::cbKeepUsageClick(bool on) {
    QString error;
    if (!Ledger_.SetOn(on, error)) {
        ShowLedgerSwitch();
        ReportFailure(error);
        return;
    }
    ShowLedgerSwitch();
    CyclesSinceUsageShown_ = kUsageRefreshCycles;
    ShowHistory();
}

void TMainForm::ShowLedgerSwitch() {
    HistoryPage* page = Controls_.tsHistory;
    const QSignalBlocker quiet(page->KeepUsageBox());
    page->KeepUsageBox()->setChecked(Ledger_.IsOn());
    page->ShowLedgerPlace(Ledger_.Where().LedgerPath.empty()
                              ? QStringLiteral("(no place: HOME is not set)")
                              : QString::fromStdString(Ledger_.Where().LedgerPath));
    page->ShowLedgerState(Ledger_.StateText());
}

void TMainForm::ShowHistory() {
    HistoryPage* page = Controls_.tsHistory;
    const int position = CurrentPosition();
    TrafficEntry* entry = Session_.EntryAt(position);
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
        page->ShowUsage(entry ? Ledger_.Report(entry->Name) : std::nullopt, CurrentLocaleTexts().Separators);
    }
}

int TMainForm::CurrentPosition() const {
    if (!CurrentTraffic_)
        return -1;
    // While the strip asks whether it may change, CurrentTraffic is already the tab it moves to.
    const int selected = Controls_.TrafficTabs->TabIndex();
    if (Session_.At(selected) == CurrentTraffic_)
        return selected;
    for (int position = 0; position < Session_.Count(); ++position) {
        if (Session_.At(position) == CurrentTraffic_)
            return position;
    }
    return -1;
}

void TMainForm::ledAdapterDescriptionChange() {
    QLineEdit* field = Controls_.ledAdapterDescription;
    AdapterDescriptionHint_ = field->text();
    const int textWidth = QFontMetrics(font()).horizontalAdvance(AdapterDescriptionHint_);
    const int clientWidth = field->width() - 2; // inside the one-pixel border
    AdapterDescriptionHintShown_ = textWidth > clientWidth;
    field->setToolTip(AdapterDescriptionHintShown_ ? Qt::convertFromPlainText(AdapterDescriptionHint_)
                                                   : QString());
}

void TMainForm::StaticText1Click() {
    const QString link = QStringLiteral("mailto:") + QLatin1String(ContactMailAddress);
    QDesktopServices::openUrl(QUrl(link));
}

void TMainForm::ProgramIconClick() {}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Qt honours a default button only in dialogs: Enter clicks the focused push button, else Exit,
    // and does nothing while the bottom panel is hidden.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused ? focused : Controls_.ExitButton;
    if (target->isVisibleTo(this) && target->isEnabled())
        target->click();
    event->accept();
}

} // namespace tarvimo::ui
