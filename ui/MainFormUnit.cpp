#include "MainFormUnit.h"

#include "ClickableLabel.h"
#include "TrafficTabs.h"
#include "iphelper/IPHelper.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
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

QString WithoutTimeZone(const QString& timeFormat) {
    enum class Kind { Zone, Blank, Other };
    struct Piece {
        Kind kind;
        QString text;
    };

    std::vector<Piece> pieces;
    const qsizetype size = timeFormat.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = timeFormat.at(i);
        qsizetype end = i + 1;
        Kind kind = Kind::Other;
        if (c == u'\'') {
            // A quoted literal runs to the next single quote; a doubled quote inside stands for one.
            while (end < size) {
                if (timeFormat.at(end) == u'\'') {
                    if (end + 1 < size && timeFormat.at(end + 1) == u'\'') {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
        } else if (c == u't') {
            kind = Kind::Zone;
            while (end < size && timeFormat.at(end) == u't')
                ++end;
        } else if (c.isSpace()) {
            kind = Kind::Blank;
            while (end < size && timeFormat.at(end).isSpace())
                ++end;
        }
        pieces.push_back({kind, timeFormat.mid(i, end - i)});
        i = end;
    }

    // Some locales write the zone in brackets ("HH:mm:ss (t)") or after a comma ("h:mm:ss AP, t"):
    // those go with it, as do the blanks before it, or after it when it leads.
    const auto is = [&](std::ptrdiff_t k, char16_t c) {
        return k >= 0 && k < static_cast<std::ptrdiff_t>(pieces.size()) && pieces[k].kind == Kind::Other &&
               pieces[k].text == QChar(c);
    };
    const auto isSeparator = [&](std::ptrdiff_t k) {
        return k >= 0 && k < static_cast<std::ptrdiff_t>(pieces.size()) &&
               (pieces[k].kind == Kind::Blank || is(k, u','));
    };
    std::vector<bool> dropped(pieces.size(), false);
    for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(pieces.size()); ++k) {
        if (pieces[k].kind != Kind::Zone)
            continue;
        std::ptrdiff_t before = k - 1;
        std::ptrdiff_t after = k + 1;
        if ((is(before, u'(') && is(after, u')')) || (is(before, u'[') && is(after, u']'))) {
            dropped[before--] = true;
            dropped[after++] = true;
        }
        dropped[k] = true;
        const std::ptrdiff_t first = before;
        while (isSeparator(before))
            dropped[before--] = true;
        if (first < 0) {
            while (isSeparator(after))
                dropped[after++] = true;
        }
    }

    QString result;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (!dropped[k])
            result += pieces[k].text;
    }
    return result;
}

QString StartedAtText(TimePoint stamp, const QLocale& locale) {
    return StartedAtText(stamp, locale, WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

QString StartedAtText(TimePoint stamp, const QLocale& locale, const QString& timeFormat) {
    const auto msecs = std::chrono::floor<std::chrono::milliseconds>(stamp.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs);
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    const QTime time = local.time();
    const QTime wholeSeconds(time.hour(), time.minute(), time.second());
    if (wholeSeconds != QTime(0, 0)) {
        text += QLatin1Char(' ');
        text += locale.toString(wholeSeconds, timeFormat);
    }
    return text;
}

TMainForm::TMainForm(InterfaceSource& source, TrafficClock clock, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Source_(source), Clock_(std::move(clock)) {
    Controls_ = BuildMainFormControls(this);
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tarvimo"));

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
    connect(c.TrafficTabs, &TrafficTabs::changing, this, [this](int newTab, bool* allowChange) {
        if (Sampling_)
            TrafficTabsChange(newTab, allowChange);
        else
            Guarded([&] { TrafficTabsChange(newTab, allowChange); });
    });
    connect(c.pc, &QTabWidget::currentChanged, this, command(&TMainForm::pcChange));
    // Only the view's own writes change this read-only field, so a failure here belongs to them. A cycle
    // shows every record it creates, so the text may change many times in it: only the last counts.
    connect(c.ledAdapterDescription, &QLineEdit::textChanged, this, [this] {
        if (Sampling_)
            DescriptionChangedInCycle_ = true;
        else
            ledAdapterDescriptionChange();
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
    connect(c.ProgramIcon, &ClickableLabel::clicked, this, command(&TMainForm::ProgramIconClick));
}

void TMainForm::FormCreate() {
    Timer_->setInterval(1000);
    ClearDetails();
    CurrentTraffic_ = nullptr;
    pcChange();
    Timer_->start();
}

void TMainForm::FormDestroy() {
    Timer_->stop();
    disconnect(Timer_, nullptr, this, nullptr);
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
    TrafficTabs* tabs = Controls_.TrafficTabs;

    // A table that could not be read says nothing about which interfaces are gone.
    const bool read = ReadIfRows(Source_, IfRows_);
    if (read) {
        for (int i = 0, n = tabs->count(); i < n; ++i) {
            TTraffic* record = tabs->record(i);
            if (record && record->IsConnected())
                record->SeenThisCycle = false;
        }
    }

    for (const MIB_IFROW& row : IfRows_) {
        if (TTraffic* record = FindByIfIndex(row.dwIndex)) {
            record->Sample(row.dwInOctets, row.dwOutOctets, row.dwSpeed);
            continue;
        }
        if (!painting)
            painting.emplace(this);
        // Owned by the window from here on: TrafficAdded hands it to the strip before the constructor
        // returns.
        auto* record = new TTraffic(
            row, [this](TTraffic& added) { TrafficAdded(added); }, Source_, Clock_);
        record->SeenThisCycle = true;
        record->OnFrozen = [this](TTraffic& frozen) {
            TrafficFrozen(frozen);
        };
        record->OnUnfrozen = [this](TTraffic& unfrozen) {
            TrafficUnfrozen(unfrozen);
        };
    }

    if (read) {
        for (int i = 0, n = tabs->count(); i < n; ++i) {
            TTraffic* record = tabs->record(i);
            if (record && !record->SeenThisCycle)
                record->SetDisconnected();
        }
    }

    ShowCurrent();
}

TTraffic* TMainForm::FindByIfIndex(std::uint32_t ifIndex) {
    const auto found = ByIfIndex_.find(ifIndex);
    if (found == ByIfIndex_.end())
        return nullptr;
    found->second->SeenThisCycle = true;
    return found->second;
}

void TMainForm::Unindex(const TTraffic& record, int from) {
    const auto entry = ByIfIndex_.find(record.IfIndex());
    if (entry == ByIfIndex_.end() || entry->second != &record)
        return;
    const TrafficTabs* tabs = Controls_.TrafficTabs;
    for (int i = from; i < tabs->count(); ++i) {
        TTraffic* next = tabs->record(i);
        if (next && next != &record && next->IfIndex() == record.IfIndex()) {
            entry->second = next;
            return;
        }
    }
    ByIfIndex_.erase(entry);
}

void TMainForm::TrafficAdded(TTraffic& record) {
    TrafficTabs* tabs = Controls_.TrafficTabs;
    tabs->addTab(Utf8(record.AddrCaption()), &record, Utf8(record.AdapterDescr()));
    try {
        // An earlier record with the same index stays the one found.
        ByIfIndex_.try_emplace(record.IfIndex(), &record);
        tabs->setTabIndex(tabs->count() - 1);
    } catch (...) {
        // The record's construction fails with this, so neither the strip, the index nor the view may
        // keep it.
        if (CurrentTraffic_ == &record)
            CurrentTraffic_ = nullptr;
        Unindex(record, tabs->count());
        const int last = tabs->count() - 1;
        if (tabs->record(last) == &record)
            tabs->removeTab(last);
        throw;
    }
}

void TMainForm::TrafficTabsChange(int newTab, bool* /*allowChange*/) {
    CurrentTraffic_ = newTab == -1 ? nullptr : Controls_.TrafficTabs->record(newTab);
    ShowCurrent();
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
    TrafficTabs* tabs = Controls_.TrafficTabs;
    std::vector<TTraffic*> records;
    records.reserve(static_cast<std::size_t>(tabs->count()));
    for (int i = 0; i < tabs->count(); ++i)
        records.push_back(tabs->record(i));
    // Emptied first, so neither the strip nor the index ever holds a freed record.
    tabs->clear();
    ByIfIndex_.clear();
    CurrentTraffic_ = nullptr;
    for (TTraffic* record : records)
        delete record;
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
        TTraffic* removed = CurrentTraffic_;
        CurrentTraffic_ = nullptr;
        const int position = tabs->TabIndex();
        tabs->removeTab(position);
        Unindex(*removed, position);
        delete removed;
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
