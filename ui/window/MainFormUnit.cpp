#include "MainFormUnit.h"

#include "ClickableLabel.h"
#include "TrafficTabs.h"
#include "Windowing.h"
#include "ui/history/HistoryGraph.h"
#include "ui/history/HistoryPage.h"
#include "ui/programs/ProgramsPage.h"
#include "ui/settings/SettingsPage.h"
#include "ui/shared/Guarded.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace tarvimo::ui {

namespace {

void SetVisible(QWidget* widget, bool visible) {
    if (widget->isHidden() == visible)
        widget->setVisible(visible);
}

// Turns off painting of a window while it lives, when it was on, and turns it back on at the end;
// the window then paints once.
class UpdatesSuspended {
public:
    explicit UpdatesSuspended(QWidget* window) : window_(window->updatesEnabled() ? window : nullptr) {
        if (window_)
            window_->setUpdatesEnabled(false);
    }
    ~UpdatesSuspended() {
        if (window_)
            window_->setUpdatesEnabled(true);
    }

    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

private:
    QWidget* window_;
};

} // namespace

TMainForm::TMainForm(InterfaceSource& source, TrafficClock clock, QWidget* parent,
                     std::optional<UsageLedgerKeeper::Places> ledgerPlaces, ProgramsFactory programs)
    : TMainForm(ledgerPlaces ? std::move(*ledgerPlaces) : UsageLedgerKeeper::FromEnvironment(), source,
                std::move(clock), parent, std::move(programs)) {}

TMainForm::TMainForm(UsageLedgerKeeper::Places places, InterfaceSource& source, TrafficClock clock,
                     QWidget* parent, ProgramsFactory programs)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      settingsFile_(places.settingsFile, places.readSettings),
      ledger_(std::move(places), settingsFile_, clock), session_(source, std::move(clock), &ledger_),
      model_(session_) {
    controls_ = BuildMainFormControls(this);
    controls_.TrafficTabs->setModel(&model_);
    controls_.tsHistory->InterfacePicker()->setModel(&model_);
    programs_ = std::make_unique<ProgramsPresenter>(*controls_.tsPrograms, std::move(programs));
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tarvimo"));
    FitToWindowing(this, controls_.cbOnTop, WindowingTraitsOf(QGuiApplication::platformName()));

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
    return ui::Guarded(std::forward<Handler>(handler), [this](const QString& message) { Fail(message); });
}

void TMainForm::Fail(const QString& message) noexcept {
    failed_ = true;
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
    const TMainFormControls& c = controls_;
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
        CurrentTraffic_ = controls_.TrafficTabs->record(controls_.TrafficTabs->TabIndex());
        try {
            ShowCurrent();
        } catch (...) {
            // The first failure is the one reported; the view is rewritten by the next refresh.
            details_.ForgetShown();
        }
    });
    connect(c.pc, &QTabWidget::currentChanged, this, command(&TMainForm::pcChange));
    // Only the view's own writes change this read-only field, so a failure here belongs to them. New
    // records are shown one after another, so the text may change many times then: only the last counts.
    connect(c.ledAdapterDescription, &QLineEdit::textChanged, this, [this]() noexcept {
        if (showingNewRecords_)
            descriptionChanged_ = true;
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
    connect(c.tsHistory, &HistoryPage::plansViewShown, this, [this] {
        Guarded([&] {
            history_.RequestUsageRefresh();
            ShowHistory();
        });
    });
    connect(c.tsHistory->Graph(), &HistoryGraph::failed, this, &TMainForm::Fail);

    // The Settings page runs its own boxes and plans; its usage history's box is the History page's too.
    settings_.Connect();
    connect(c.tsSettings, &SettingsPage::keepUsageToggled, this,
            [this](bool on) { Guarded([&] { cbKeepUsageClick(on); }); });
    connect(&settings_, &SettingsPresenter::showInTrayChanged, this, &TMainForm::showInTrayChanged);
    connect(&settings_, &SettingsPresenter::settingFailed, this, &TMainForm::ReportFailure);
    connect(&settings_, &SettingsPresenter::usageChanged, this, command(&TMainForm::UsageChanged));
    connect(&settings_, &SettingsPresenter::failed, this, &TMainForm::Fail);
}

void TMainForm::FormCreate() {
    // A coarse timer may fire up to 5 % early; the next cycle must not start sooner than a second after
    // the end of the last one.
    Timer_->setTimerType(Qt::PreciseTimer);
    Timer_->setInterval(1000);
    ForgetAllRecords();
    pcChange();
    history_.ShowLedgerSwitch();
    settings_.ShowAll();
    ledger_.SetNotifier(&notifications_, details_.Separators());
    Timer_->start();
}

void TMainForm::FormDestroy() {
    Timer_->stop();
    disconnect(Timer_, nullptr, this, nullptr);
    // What passed since the last cycle, and the last minute's amounts, reach the ledger before the records
    // go.
    if (ledger_.IsOn() && !failed_) {
        try {
            session_.LastReadingForUsage();
        } catch (...) {
            // The amounts of the cycles before are written all the same.
        }
    }
    ledger_.Flush();
    ledger_.SetNotifier(nullptr, {});
    programs_->Follow(false);
    ReleaseAllRecords();
}

void TMainForm::TimerTimer() {
    Timer_->stop();
    if (Guarded([this] { PollInterfaces(); }) && !failed_)
        Timer_->start();
}

void TMainForm::PollInterfaces() {
    CycleChanges changes;
    try {
        // The records it made are the last in the list, where ShowNewRecords looks for them.
        changes = session_.Cycle();
    } catch (...) {
        // What the cycle made before it failed is kept, so the strip shows it too.
        ShowNewRecords();
        throw;
    }
    ShowNewRecords();
    ShowCurrent();
    history_.CycleDone();
    if (history_.PageShown())
        ShowHistory();
    if (settings_.PageShown())
        settings_.ShowPlans();
    programs_->Follow(ProgramsShown());
    programs_->Cycle(changes.failed ? nullptr : &session_.Table(), details_.Separators());
}

bool TMainForm::ProgramsShown() const {
    return isVisible() && controls_.pc->currentWidget() == controls_.tsPrograms;
}

void TMainForm::ShowNewRecords() {
    const int first = model_.rowCount();
    if (first >= session_.Count())
        return;
    // Each new record is selected and shown in turn; the window paints once, afterwards. Not taken
    // without new records: turning painting back on repaints the whole window.
    const UpdatesSuspended painting(this);
    const QScopedValueRollback<bool> showing(showingNewRecords_, true);
    descriptionChanged_ = false;
    // The hint is worked out once, for the last description shown, whether or not they all were.
    const auto settleHint = [this] {
        showingNewRecords_ = false;
        if (std::exchange(descriptionChanged_, false))
            ledAdapterDescriptionChange();
    };
    try {
        ShowEachNewRecord(first);
    } catch (...) {
        try {
            settleHint();
        } catch (...) {
            // The first failure is the one that passes on.
        }
        throw;
    }
    settleHint();
}

void TMainForm::ShowEachNewRecord(int first) {
    model_.ShowAppended();
    TrafficTabs* tabs = controls_.TrafficTabs;
    for (int position = first; position < session_.Count(); ++position) {
        TTraffic& record = *session_.At(position);
        record.OnFrozen = [this](TTraffic& frozen) {
            details_.SetButtonsEnabled(frozen);
        };
        record.OnUnfrozen = record.OnFrozen;
        tabs->setTabIndex(position);
        if (tabs->TabIndex() == position)
            continue;
        // Its failure was reported where it happened.
        for (int last = session_.Count() - 1; last >= position; --last)
            model_.Remove(last);
        return;
    }
}

TTraffic& TMainForm::MakeRecord(const MIB_IFROW& row) {
    TTraffic& record = session_.Create(row);
    ShowNewRecords();
    return record;
}

TTraffic* TMainForm::FindByIfIndex(std::uint32_t ifIndex) {
    return session_.FindByIfIndex(ifIndex);
}

void TMainForm::TrafficTabsChange(int newTab, bool* /*allowChange*/) {
    CurrentTraffic_ = newTab == -1 ? nullptr : controls_.TrafficTabs->record(newTab);
    ShowCurrent();
    history_.RequestUsageRefresh();
    if (history_.PageShown())
        ShowHistory();
}

void TMainForm::ShowCurrent() {
    if (CurrentTraffic_)
        details_.Show(*CurrentTraffic_);
    else
        ForgetAllRecords();
}

void TMainForm::ForgetAllRecords() {
    ReleaseAllRecords();
    details_.Clear();
}

void TMainForm::ReleaseAllRecords() {
    // The views let go first, so none ever holds a freed record.
    history_.LetGo();
    CurrentTraffic_ = nullptr;
    if (model_.rowCount() > 0 || session_.Count() > 0)
        model_.Clear();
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
        TrafficTabs* tabs = controls_.TrafficTabs;
        // The graph lets go first: it may fail after it has.
        controls_.tsHistory->Graph()->SetHistory(nullptr);
        CurrentTraffic_ = nullptr;
        model_.Remove(tabs->TabIndex());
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
    const bool onTop = controls_.cbOnTop->isChecked();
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
    Quit();
}

void TMainForm::Quit() {
    quitting_ = true;
    close();
}

void TMainForm::pcChange() {
    SetVisible(controls_.pnlBottom, controls_.pc->currentWidget() == controls_.tsTraffic);
    if (history_.PageShown()) {
        history_.RequestUsageRefresh();
        ShowHistory();
    }
    if (settings_.PageShown()) {
        settings_.ShowStartAtLogin();
        settings_.ShowPlans(true);
        emit settingsPageShown();
    }
    programs_->Follow(ProgramsShown());
}

void TMainForm::HistoryInterfacePicked(int position) {
    // The page follows the current record, so picking there picks the tab.
    controls_.TrafficTabs->setTabIndex(position);
    ShowHistory();
}

void TMainForm::cbKeepUsageClick(bool on) {
    QString error;
    const bool switched = history_.SwitchLedger(on, error);
    settings_.ShowKeepUsage();
    if (settings_.ShowOutcome(switched, error))
        ShowHistory();
}

void TMainForm::UsageChanged() {
    history_.RequestUsageRefresh();
    if (history_.PageShown())
        ShowHistory();
}

void TMainForm::ShowHistory() {
    const int position = CurrentPosition();
    history_.Show(session_.EntryAt(position), position, details_.Separators());
}

int TMainForm::CurrentPosition() const {
    if (!CurrentTraffic_)
        return -1;
    // While the strip asks whether it may change, CurrentTraffic is already the tab it moves to.
    const int selected = controls_.TrafficTabs->TabIndex();
    if (session_.At(selected) == CurrentTraffic_)
        return selected;
    for (int position = 0; position < session_.Count(); ++position) {
        if (session_.At(position) == CurrentTraffic_)
            return position;
    }
    return -1;
}

void TMainForm::ledAdapterDescriptionChange() {
    details_.ShowDescriptionHint(font());
}

void TMainForm::StaticText1Click() {
    const QString link = QStringLiteral("mailto:") + QLatin1String(kContactMailAddress);
    QDesktopServices::openUrl(QUrl(link));
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Guarded([this] { programs_->Follow(controls_.pc->currentWidget() == controls_.tsPrograms); });
}

// Hidden, say to the tray, the window shows no programs, and their machinery goes until it is shown again.
void TMainForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Guarded([this] { programs_->Follow(false); });
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Qt honours a default button only in dialogs: Enter clicks the focused push button, else Exit,
    // and does nothing while the bottom panel is hidden.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused ? focused : controls_.ExitButton;
    if (target->isVisibleTo(this) && target->isEnabled())
        target->click();
    event->accept();
}

} // namespace tarvimo::ui
