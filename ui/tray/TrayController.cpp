#include "TrayController.h"

#include "base/Places.h"
#include "settings/Autostart.h"
#include "settings/Settings.h"
#include "ui/programs/ProgramsPage.h"
#include "ui/shared/PlanTexts.h"
#include "ui/window/CompositorDecorations.h"
#include "ui/window/MainFormUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <unordered_set>

namespace tarvimo::ui {

namespace {

// Device pixel sizes of the icon: 16 to 48 at scale 1, and their doubles where the panel scales by 2.
constexpr int kIconSizes[] = {16, 22, 24, 32, 44, 48, 64, 96};
// Today's usage is read again after this many cycles.
constexpr int kUsageReadCycles = 15;
// How long a panel may be gone (restarting) before a window hidden in it is shown.
constexpr int kHostGoneGraceMs = 3000;

NumberSeparators LocaleSeparators() {
    const QLocale locale;
    return {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()};
}

// Every record the tray shows: the chosen interface's newest, or each connected one but loopback.
template <typename Visit>
void ForEachShown(const TrafficSession& session, const std::string& chosen, Visit visit) {
    if (!chosen.empty()) {
        for (int position = session.Count() - 1; position >= 0; --position) {
            if (TrafficEntry* entry = session.EntryAt(position); entry->Name == chosen) {
                visit(*entry);
                return;
            }
        }
        return;
    }
    for (int position = 0; position < session.Count(); ++position) {
        TrafficEntry* entry = session.EntryAt(position);
        if (!entry->Loopback && entry->Record.IsConnected())
            visit(*entry);
    }
}

TrayMenuItem MenuItem(int id, QString label, TrayMenuItem::Toggle toggle = TrayMenuItem::Toggle::None,
                      bool checked = false) {
    TrayMenuItem item;
    item.Id = id;
    item.Label = std::move(label);
    item.ToggleType = toggle;
    item.Checked = checked;
    return item;
}

} // namespace

TrayRates ShownRates(const TrafficSession& session, const std::string& chosen) {
    TrayRates rates;
    bool any = false;
    bool anyRunning = false;
    bool connected = chosen.empty();
    ForEachShown(session, chosen, [&](const TrafficEntry& entry) {
        any = true;
        anyRunning = anyRunning || entry.Record.IsRunning();
        connected = connected || entry.Record.IsConnected();
        rates.receivedBitsPerSecond += entry.Record.RxLast() * 8;
        rates.sentBitsPerSecond += entry.Record.TxLast() * 8;
    });
    if (!connected)
        rates.link = TrayLink::Disconnected;
    else if (any && !anyRunning)
        rates.link = TrayLink::Frozen;
    return rates;
}

TrayController::TrayController(TMainForm& form, QObject* parent)
    : QObject(parent), Form_(form), Item_(QLatin1String(TARVIMO_APP_ID), QStringLiteral("Tarvimo")) {
    // After the window's own handler, so that the item shows the cycle just run.
    connect(Form_.Timer(), &QTimer::timeout, this, &TrayController::Refresh);
    connect(&Item_, &StatusNotifierItem::activated, this, &TrayController::ToggleWindow);
    connect(&Item_, &StatusNotifierItem::menuClicked, this, &TrayController::MenuClicked);
    connect(&Item_, &StatusNotifierItem::menuAboutToShow, this, [this] {
        StartsAtLogin_.reset();
        RefreshMenu();
    });
    connect(&Item_, &StatusNotifierItem::hostedChanged, this, [this](bool hosted) {
        emit availabilityChanged(hosted);
        if (!hosted) {
            QTimer::singleShot(kHostGoneGraceMs, this, [this] {
                if (!Item_.Hosted() && !Form_.isVisible() && !Form_.Quitting())
                    ShowWindow();
            });
        }
    });
    connect(&Item_, &StatusNotifierItem::hostProbed, this, &TrayController::availabilityChanged);
    connect(&Form_, &TMainForm::showInTrayChanged, this, &TrayController::SetWanted);
    connect(&Form_, &TMainForm::settingsPageShown, this, &TrayController::ProbeAvailability);
    connect(this, &TrayController::availabilityChanged, this,
            [this](bool available) { Form_.SettingsView().ShowTrayAvailability(available); });
    Form_.installEventFilter(this);
}

TrayController::~TrayController() {
    Form_.removeEventFilter(this);
}

void TrayController::SetWanted(bool wanted) {
    if (wanted == Wanted_)
        return;
    Wanted_ = wanted;
    if (wanted) {
        Refresh();
        QString error;
        if (!Item_.Publish(error))
            qWarning("tarvimo: the tray item is not shown: %s", qUtf8Printable(error));
        ProbeAvailability();
    } else {
        Item_.Withdraw();
        if (!Form_.isVisible())
            ShowWindow();
    }
}

void TrayController::StartInTray(int graceMs) {
    SetWanted(true);
    QTimer::singleShot(graceMs, this, [this] {
        if (!Item_.Hosted() && !Form_.isVisible() && !Form_.Quitting())
            ShowWindow();
    });
}

bool TrayController::ClosesToTray() const {
    return Wanted_ && Item_.Hosted();
}

void TrayController::Choose(const std::string& name) {
    Chosen_ = name;
    CyclesSinceUsageRead_ = kUsageReadCycles;
    Refresh();
}

void TrayController::ToggleWindow() {
    if (Form_.isVisible() && !Form_.isMinimized() && ClosesToTray())
        Form_.hide();
    else
        ShowWindow();
}

void TrayController::ShowWindow() {
    // The first showing asks the compositor about title bars, as the program's start does.
    if (Form_.windowHandle() == nullptr)
        ShowFirstWindow(Form_);
    Form_.showNormal();
    Form_.raise();
    Form_.activateWindow();
}

void TrayController::FreezeShown(bool freeze) {
    ForEachShown(Form_.Session(), Chosen_, [freeze](TrafficEntry& entry) {
        if (freeze)
            entry.Record.Freeze();
        else
            entry.Record.Unfreeze();
    });
}

void TrayController::MenuClicked(int id) {
    switch (id) {
    case ShowWindowItem:
        ShowWindow();
        break;
    case FreezeItem:
        FreezeShown(ShownRates(Form_.Session(), Chosen_).link != TrayLink::Frozen);
        break;
    case StartAtLoginItem: {
        std::string error;
        const bool on = !StartsAtLogin().value_or(false);
        const ConfigFolders places = XdgConfigFolders();
        if (!settings::WriteAutostart(places.ConfigHome, places.ConfigDirs, on, error))
            qWarning("tarvimo: %s", error.c_str());
        StartsAtLogin_.reset();
        break;
    }
    case QuitItem:
        Form_.Quit();
        return;
    case AllInterfacesItem:
        Choose({});
        break;
    default:
        if (id >= FirstInterfaceItem && id - FirstInterfaceItem < static_cast<int>(Names_.size()))
            Choose(Names_[static_cast<std::size_t>(id - FirstInterfaceItem)]);
        break;
    }
    Refresh();
}

std::optional<bool> TrayController::StartsAtLogin() {
    if (!StartsAtLogin_) {
        const ConfigFolders places = XdgConfigFolders();
        if (places.ConfigHome.empty())
            return std::nullopt;
        StartsAtLogin_ =
            settings::ReadAutostart(places.ConfigHome, places.ConfigDirs) == settings::AutostartState::On;
    }
    return StartsAtLogin_;
}

QString TrayController::ToolTipText(const TrayRates& rates) {
    const NumberSeparators separators = LocaleSeparators();
    if (++CyclesSinceUsageRead_ >= kUsageReadCycles) {
        CyclesSinceUsageRead_ = 0;
        const UsageLedgerKeeper& ledger = Form_.Ledger();
        TodayText_ = QStringLiteral("Today: no usage history is kept");
        if (ledger.IsOn()) {
            if (std::optional<usage::UsageReport> report = ledger.Report(Chosen_)) {
                usage::Amount today = report->Today;
                // The ledger's sum of every interface has loopback in it; the tray's has not.
                if (Chosen_.empty()) {
                    std::unordered_set<std::string> subtracted;
                    for (const auto& entry : Form_.Session()) {
                        if (!entry->Loopback || !subtracted.insert(entry->Name).second)
                            continue;
                        if (std::optional<usage::UsageReport> loopback = ledger.Report(entry->Name)) {
                            today.Rx -= std::min(today.Rx, loopback->Today.Rx);
                            today.Tx -= std::min(today.Tx, loopback->Today.Tx);
                        }
                    }
                }
                TodayText_ = QStringLiteral("Today: %1 received, %2 sent")
                                 .arg(QString::fromStdString(FormatBytes(today.Rx, separators)),
                                      QString::fromStdString(FormatBytes(today.Tx, separators)));
            }
        }
        PlanLines_.clear();
        if (std::optional<std::vector<plans::PlanStatus>> plans = ledger.PlanFigures()) {
            for (const plans::PlanStatus& plan : *plans)
                PlanLines_ += QLatin1Char('\n') + PlanLine(plan, separators);
        }
    }
    const QString what =
        Chosen_.empty() ? QStringLiteral("All interfaces but loopback") : QString::fromStdString(Chosen_);
    QString state;
    if (rates.link == TrayLink::Frozen)
        state = QStringLiteral(" (frozen)");
    else if (rates.link == TrayLink::Disconnected)
        state = QStringLiteral(" (disconnected)");
    // Only while the Programs page runs its machinery anyway: the tray never starts it.
    QString busiest = BusiestProgramLine(Form_.Programs().Reading(), separators);
    if (!busiest.isEmpty())
        busiest.prepend(QLatin1Char('\n'));
    return QStringLiteral("%1%2\nReceived: %3\nSent: %4%5\n%6%7")
        .arg(what, state, QString::fromStdString(FormatBitRate(rates.receivedBitsPerSecond, separators)),
             QString::fromStdString(FormatBitRate(rates.sentBitsPerSecond, separators)), busiest, TodayText_,
             PlanLines_);
}

void TrayController::Refresh() {
    if (!Wanted_)
        return;
    const TrayRates rates = ShownRates(Form_.Session(), Chosen_);
    TrayContent content = Item_.Content();
    content.Label = TrayLabel(rates, LocaleSeparators());
    content.LabelGuide = TrayLabelGuide();
    // The picture follows the label's figures: drawn again only when they or the link's state change.
    if (!ShownLabel_ || *ShownLabel_ != content.Label || ShownLink_ != rates.link) {
        content.Icons.clear();
        for (const int size : kIconSizes)
            content.Icons.push_back(DrawTrayIcon(rates, size, 1.0));
        ShownLabel_ = content.Label;
        ShownLink_ = rates.link;
    }
    content.ToolTipTitle = QStringLiteral("Tarvimo");
    content.ToolTipText = ToolTipText(rates);
    Item_.SetContent(std::move(content));
    RefreshMenu();
}

void TrayController::RefreshMenu() {
    const TrafficSession& session = Form_.Session();
    const TrayRates rates = ShownRates(session, Chosen_);
    const std::optional<bool> startsAtLogin = StartsAtLogin();
    // The menu is made again only when what it shows moved, not at every cycle: with a thousand
    // interfaces it is a thousand items.
    MenuKey key{session.Count(), Chosen_, rates.link, startsAtLogin};
    if (ShownMenu_ == key)
        return;
    ShownMenu_ = std::move(key);
    std::vector<TrayMenuItem> menu;
    menu.push_back(MenuItem(ShowWindowItem, QStringLiteral("Show window")));
    TrayMenuItem freeze = MenuItem(FreezeItem, rates.link == TrayLink::Frozen ? QStringLiteral("Unfreeze")
                                                                              : QStringLiteral("Freeze"));
    freeze.Enabled = rates.link != TrayLink::Disconnected && session.Count() > 0;
    menu.push_back(std::move(freeze));

    TrayMenuItem interfaces = MenuItem(InterfaceMenu, QStringLiteral("Interface"));
    interfaces.Children.push_back(MenuItem(AllInterfacesItem, QStringLiteral("All interfaces but loopback"),
                                           TrayMenuItem::Toggle::Radio, Chosen_.empty()));
    // Records are only added at the end or all let go, so the names change with the count alone.
    if (NamesCount_ != session.Count()) {
        NamesCount_ = session.Count();
        Names_.clear();
        std::unordered_set<std::string> listed;
        for (const auto& entry : session) {
            if (listed.insert(entry->Name).second)
                Names_.push_back(entry->Name);
        }
    }
    int id = FirstInterfaceItem;
    for (const std::string& name : Names_)
        interfaces.Children.push_back(
            MenuItem(id++, QString::fromStdString(name), TrayMenuItem::Toggle::Radio, name == Chosen_));
    menu.push_back(std::move(interfaces));

    TrayMenuItem login =
        MenuItem(StartAtLoginItem, QStringLiteral("Start at login"), TrayMenuItem::Toggle::Checkmark);
    login.Checked = startsAtLogin.value_or(false);
    login.Enabled = startsAtLogin.has_value();
    menu.push_back(std::move(login));
    TrayMenuItem separator = MenuItem(SeparatorItem, {});
    separator.Separator = true;
    menu.push_back(std::move(separator));
    menu.push_back(MenuItem(QuitItem, QStringLiteral("Quit")));
    Item_.SetMenu(std::move(menu));
}

bool TrayController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &Form_ && event->type() == QEvent::Close) {
        // Any close but the program's own hides the window while a panel can bring it back: the close
        // box, Alt+F4 and a task bar's Close come as an input event on X11 but as a plain close() from
        // Qt's Wayland plugin, so how it came tells nothing. The Exit button, the menu's Quit and a
        // signal end the program (TMainForm::Quit).
        if (!Form_.Quitting() && ClosesToTray()) {
            event->ignore();
            Form_.hide();
            return true;
        }
        // With the tray, closing the last window does not end the program by itself.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarvimo::ui
