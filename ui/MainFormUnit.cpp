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
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <exception>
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

// How the History page's picker names a record: its description, which starts with the interface's
// name, and its address when it has one. The tab's caption pads each part of the address so that
// captions line up; in a line of text the address is written as usual.
QString PickerText(const TTraffic& record) {
    QString text = Utf8(record.AdapterDescr());
    if (!record.AddrCaption().empty())
        text += QStringLiteral(" (") + Utf8(record.AddrCaption()).remove(QLatin1Char(' ')) + QLatin1Char(')');
    return text;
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
      Source_(source), Clock_(std::move(clock)),
      Ledger_(ledgerPlaces ? std::move(*ledgerPlaces) : UsageLedgerKeeper::FromEnvironment(), Clock_) {
    Controls_ = BuildMainFormControls(this);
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
        ReportFailure(QString::fromUtf8(failure.what()));
    } catch (...) {
        ReportFailure(QStringLiteral("An unknown error occurred."));
    }
    return false;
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
        if (!Sampling_) {
            Guarded([&] { TrafficTabsChange(newTab, allowChange); });
            return;
        }
        try {
            TrafficTabsChange(newTab, allowChange);
        } catch (...) {
            ChangeFailure_ = std::current_exception();
            *allowChange = false;
        }
    });
    connect(c.pc, &QTabWidget::currentChanged, this, command(&TMainForm::pcChange));
    // Only the view's own writes change this read-only field, so a failure here belongs to them. A cycle
    // shows every record it creates, so the text may change many times in it: only the last counts.
    connect(c.ledAdapterDescription, &QLineEdit::textChanged, this, [this]() noexcept {
        if (Sampling_)
            DescriptionChangedInCycle_ = true;
        else
            Guarded([this] { ledAdapterDescriptionChange(); });
    });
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
    // A failed cycle leaves the timer stopped for good: the same failure would come back every second.
    if (Guarded([this] { PollInterfaces(); }))
        Timer_->start();
}

void TMainForm::PollInterfaces() {
    const auto settleDescription = [this] {
        if (DescriptionChangedInCycle_) {
            DescriptionChangedInCycle_ = false;
            ledAdapterDescriptionChange();
        }
    };
    try {
        RunCycle();
    } catch (...) {
        settleDescription();
        throw;
    }
    settleDescription();
}

void TMainForm::RunCycle() {
    const QScopedValueRollback<bool> sampling(Sampling_, true);
    // Every record made in this cycle takes its address text from the same address snapshot.
    const AddressSnapshotSource::Cycle addressCycle(Source_);
    // Each new record is appended, selected and shown in turn; the window paints once, after the
    // cycle. Not taken without new records: turning painting back on repaints the whole window.
    std::optional<UpdatesSuspended> painting;

    // A table that could not be read says nothing about which interfaces are gone.
    const bool read = ReadIfRows(Source_, IfRows_);
    if (read) {
        for (const auto& entry : Records_) {
            if (entry->Record.IsConnected())
                entry->Record.SeenThisCycle = false;
        }
        Ledger_.Cycle(IfRows_, Source_.CountersWidth());
    }

    for (const MIB_IFROW& row : IfRows_) {
        if (TTraffic* record = FindByIfIndex(row.dwIndex)) {
            record->Sample(row.dwInOctets, row.dwOutOctets, row.dwSpeed);
            continue;
        }
        if (!painting)
            painting.emplace(this);
        MakeRecord(row).SeenThisCycle = true;
    }

    if (read) {
        for (const auto& entry : Records_) {
            if (!entry->Record.SeenThisCycle)
                entry->Record.SetDisconnected();
        }
    }

    // Every record's history takes this second, sampled or not: a frozen or absent one as a gap.
    const TimePoint now = Clock_ ? Clock_() : std::chrono::system_clock::now();
    for (const auto& entry : Records_)
        entry->History.Follow(entry->Record, now);

    ShowCurrent();
    ++CyclesSinceUsageShown_;
    if (Controls_.pc->currentWidget() == Controls_.tsHistory)
        ShowHistory();
}

TTraffic& TMainForm::MakeRecord(const MIB_IFROW& row) {
    TTraffic& record = Records_.Create(
        row, [this](TTraffic& added) { TrafficAdded(added); }, Source_, Clock_);
    record.OnFrozen = [this](TTraffic& frozen) {
        TrafficFrozen(frozen);
    };
    record.OnUnfrozen = [this](TTraffic& unfrozen) {
        TrafficUnfrozen(unfrozen);
    };
    return record;
}

TTraffic* TMainForm::FindByIfIndex(std::uint32_t ifIndex) {
    TTraffic* found = Records_.FindByIfIndex(ifIndex);
    if (found)
        found->SeenThisCycle = true;
    return found;
}

void TMainForm::TrafficAdded(TTraffic& record) {
    TrafficTabs* tabs = Controls_.TrafficTabs;
    tabs->addTab(Utf8(record.AddrCaption()), &record, Utf8(record.AdapterDescr()));
    try {
        Controls_.tsHistory->InterfacePicker()->addItem(PickerText(record));
        ChangeFailure_ = nullptr;
        tabs->setTabIndex(tabs->count() - 1);
        if (ChangeFailure_)
            std::rethrow_exception(std::exchange(ChangeFailure_, nullptr));
    } catch (...) {
        // The record's construction fails with this, so neither the strip nor the view may
        // keep it. The change was refused, so the tab selected before is still selected: its record is
        // current again and shown, and the commands act on it.
        const int last = tabs->count() - 1;
        QComboBox* picker = Controls_.tsHistory->InterfacePicker();
        if (picker->count() > last)
            picker->removeItem(last);
        if (tabs->record(last) == &record)
            tabs->removeTab(last);
        CurrentTraffic_ = tabs->record(tabs->TabIndex());
        try {
            ShowCurrent();
        } catch (...) {
            // The first failure is the one reported; the view is rewritten by the next refresh.
            Shown_ = {};
        }
        throw;
    }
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
    // The strip and the views let go first, so none ever holds a freed record.
    Controls_.TrafficTabs->clear();
    if (HistoryPage* page = Controls_.tsHistory) {
        page->Graph()->setHistory(nullptr);
        page->InterfacePicker()->clear();
    }
    CurrentTraffic_ = nullptr;
    Records_.Clear();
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

void TMainForm::TrafficFrozen(TTraffic& record) {
    SetButtonsEnabled(record);
}

void TMainForm::TrafficUnfrozen(TTraffic& record) {
    SetButtonsEnabled(record);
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
        CurrentTraffic_ = nullptr;
        const int position = tabs->TabIndex();
        tabs->removeTab(position);
        Controls_.tsHistory->Graph()->setHistory(nullptr);
        Controls_.tsHistory->InterfacePicker()->removeItem(position);
        Records_.Remove(position);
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
    const int position = Controls_.TrafficTabs->TabIndex();
    TrafficEntry* entry = Records_.EntryAt(position);
    if (entry && &entry->Record != CurrentTraffic_)
        entry = nullptr;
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
