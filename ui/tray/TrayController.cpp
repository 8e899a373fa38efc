#include "TrayController.h"

#include "TrayMenu.h"

#include "base/Places.h"
#include "settings/Autostart.h"
#include "settings/Settings.h"
#include "ui/programs/ProgramsPage.h"
#include "ui/shared/PlanTexts.h"
#include "ui/window/CompositorDecorations.h"
#include "ui/window/MainFormUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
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

// Whether the display has a plain X system tray. Asked only while no panel takes the item: Qt's own
// icon would be a second StatusNotifierItem where it finds a panel that takes them, and it decides that
// once, at its first question.
bool XembedTrayThere() {
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

NumberSeparators LocaleSeparators() {
    const QLocale locale;
    return {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()};
}

// Every record the tray shows: the chosen interface's newest, or each connected one but loopback.
template <typename Visit>
void ForEachShown(const TrafficSession& session, const std::string& chosen, Visit visit) {
    if (!chosen.empty()) {
        for (int position = session.Count() - 1; position >= 0; --position) {
            if (TrafficEntry* entry = session.EntryAt(position); entry->name == chosen) {
                visit(*entry);
                return;
            }
        }
        return;
    }
    for (int position = 0; position < session.Count(); ++position) {
        TrafficEntry* entry = session.EntryAt(position);
        if (!entry->loopback && entry->record.IsConnected())
            visit(*entry);
    }
}

} // namespace

TrayRates ShownRates(const TrafficSession& session, const std::string& chosen) {
    TrayRates rates;
    bool any = false;
    bool anyRunning = false;
    bool connected = chosen.empty();
    ForEachShown(session, chosen, [&](const TrafficEntry& entry) {
        any = true;
        anyRunning = anyRunning || entry.record.IsRunning();
        connected = connected || entry.record.IsConnected();
        rates.receivedBitsPerSecond += entry.record.RxLast() * 8;
        rates.sentBitsPerSecond += entry.record.TxLast() * 8;
    });
    if (!connected)
        rates.link = TrayLink::Disconnected;
    else if (any && !anyRunning)
        rates.link = TrayLink::Frozen;
    return rates;
}

TrayController::TrayController(TMainForm& form, QObject* parent)
    : QObject(parent), form_(form), item_(QLatin1String(TARVIMO_APP_ID), QStringLiteral("Tarvimo")) {
    // After the window's own handler, so that the item shows the cycle just run.
    connect(form_.Timer(), &QTimer::timeout, this, &TrayController::Refresh);
    connect(&item_, &StatusNotifierItem::activated, this, &TrayController::ToggleWindow);
    connect(&item_, &StatusNotifierItem::menuClicked, this, &TrayController::MenuClicked);
    connect(&item_, &StatusNotifierItem::menuAboutToShow, this, [this] {
        startsAtLogin_.reset();
        RefreshMenu();
    });
    connect(&item_, &StatusNotifierItem::hostedChanged, this, [this](bool hosted) {
        UpdateXembed();
        emit availabilityChanged(ShownInPanel());
        if (!hosted)
            ShowUnlessShownIn(kHostGoneGraceMs);
    });
    connect(&item_, &StatusNotifierItem::hostAnswered, this, [this](bool hosted) {
        untaken_ = !hosted && wanted_;
        UpdateXembed();
    });
    connect(&item_, &StatusNotifierItem::hostProbed, this, [this](bool available) {
        emit availabilityChanged(available || xembedShown_ || XembedTrayThere());
    });
    connect(&form_, &TMainForm::showInTrayChanged, this, &TrayController::SetWanted);
    connect(&form_, &TMainForm::settingsPageShown, this, &TrayController::ProbeAvailability);
    connect(this, &TrayController::availabilityChanged, this,
            [this](bool available) { form_.SettingsView().ShowTrayAvailability(available); });
    form_.installEventFilter(this);
}

TrayController::~TrayController() {
    form_.removeEventFilter(this);
}

void TrayController::SetWanted(bool wanted) {
    if (wanted == wanted_)
        return;
    wanted_ = wanted;
    if (wanted) {
        Refresh();
        QString error;
        if (!item_.Publish(error)) {
            qWarning("tarvimo: the tray item is not shown: %s", qUtf8Printable(error));
            untaken_ = true; // an X system tray needs no bus
            UpdateXembed();
        }
        ProbeAvailability();
    } else {
        item_.Withdraw();
        untaken_ = false;
        UpdateXembed();
        if (!form_.isVisible())
            ShowWindow();
    }
}

void TrayController::StartInTray(int graceMs) {
    SetWanted(true);
    ShowUnlessShownIn(graceMs);
}

void TrayController::ShowUnlessShownIn(int graceMs) {
    QTimer::singleShot(graceMs, this, [this] {
        if (!ShownInPanel() && !form_.isVisible() && !form_.Quitting())
            ShowWindow();
    });
}

bool TrayController::ClosesToTray() const {
    return wanted_ && ShownInPanel();
}

bool TrayController::ShownInPanel() const {
    return item_.Hosted() || xembedShown_;
}

QSystemTrayIcon* TrayController::XembedIcon() const {
    return xembedShown_ ? xembed_.get() : nullptr;
}

void TrayController::UpdateXembed() {
    const bool was = ShownInPanel();
    const bool show = wanted_ && untaken_ && !item_.Hosted() && XembedTrayThere();
    if (show && !xembed_) {
        xembedMenu_ = std::make_unique<QMenu>();
        connect(xembedMenu_.get(), &QMenu::aboutToShow, this, [this] {
            startsAtLogin_.reset();
            RefreshMenu();
        });
        xembed_ = std::make_unique<QSystemTrayIcon>();
        xembed_->setContextMenu(xembedMenu_.get());
        // A click toggles the window, as the item's Activate; the right button opens the menu.
        connect(xembed_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason why) {
                    if (why == QSystemTrayIcon::Trigger)
                        ToggleWindow();
                });
    }
    if (xembed_ && show != xembedShown_) {
        xembedShown_ = show;
        if (show) {
            RefreshXembed(true);
            FillTrayMenu(*xembedMenu_, item_.Menu(), [this](int id) { MenuClicked(id); });
            xembed_->show();
        } else {
            xembed_->hide();
        }
    }
    if (ShownInPanel() != was) {
        emit availabilityChanged(!was);
        if (was)
            ShowUnlessShownIn(kHostGoneGraceMs);
    }
}

void TrayController::RefreshXembed(bool icons) {
    if (!xembed_)
        return;
    const TrayContent& content = item_.Content();
    if (icons) {
        QIcon icon;
        for (const QImage& image : content.icons)
            icon.addPixmap(QPixmap::fromImage(image));
        xembed_->setIcon(icon);
    }
    xembed_->setToolTip(content.toolTipText);
}

void TrayController::Choose(const std::string& name) {
    chosen_ = name;
    cyclesSinceUsageRead_ = kUsageReadCycles;
    Refresh();
}

void TrayController::ToggleWindow() {
    if (form_.isVisible() && !form_.isMinimized() && ClosesToTray())
        form_.hide();
    else
        ShowWindow();
}

void TrayController::ShowWindow() {
    // The first showing asks the compositor about title bars, as the program's start does.
    if (form_.windowHandle() == nullptr)
        ShowFirstWindow(form_);
    form_.showNormal();
    form_.raise();
    form_.activateWindow();
}

void TrayController::FreezeShown(bool freeze) {
    ForEachShown(form_.Session(), chosen_, [freeze](TrafficEntry& entry) {
        if (freeze)
            entry.record.Freeze();
        else
            entry.record.Unfreeze();
    });
}

void TrayController::MenuClicked(int id) {
    switch (id) {
    case ShowWindowItem:
        ShowWindow();
        break;
    case FreezeItem:
        FreezeShown(ShownRates(form_.Session(), chosen_).link != TrayLink::Frozen);
        break;
    case StartAtLoginItem: {
        std::string error;
        const bool on = !StartsAtLogin().value_or(false);
        const ConfigFolders places = XdgConfigFolders();
        if (!settings::WriteAutostart(places.configHome, places.configDirs, on, error))
            qWarning("tarvimo: %s", error.c_str());
        startsAtLogin_.reset();
        break;
    }
    case QuitItem:
        form_.Quit();
        return;
    case AllInterfacesItem:
        Choose({});
        break;
    default:
        if (id >= FirstInterfaceItem && id - FirstInterfaceItem < static_cast<int>(names_.size()))
            Choose(names_[static_cast<std::size_t>(id - FirstInterfaceItem)]);
        break;
    }
    Refresh();
}

std::optional<bool> TrayController::StartsAtLogin() {
    if (!startsAtLogin_) {
        const ConfigFolders places = XdgConfigFolders();
        if (places.configHome.empty())
            return std::nullopt;
        startsAtLogin_ =
            settings::ReadAutostart(places.configHome, places.configDirs) == settings::AutostartState::On;
    }
    return startsAtLogin_;
}

QString TrayController::ToolTipText(const TrayRates& rates) {
    const NumberSeparators separators = LocaleSeparators();
    if (++cyclesSinceUsageRead_ >= kUsageReadCycles) {
        cyclesSinceUsageRead_ = 0;
        const UsageLedgerKeeper& ledger = form_.Ledger();
        todayText_ = QStringLiteral("Today: no usage history is kept");
        if (ledger.IsOn()) {
            if (std::optional<usage::UsageReport> report = ledger.Report(chosen_)) {
                usage::Amount today = report->today;
                // The ledger's sum of every interface has loopback in it; the tray's has not.
                if (chosen_.empty()) {
                    std::unordered_set<std::string> subtracted;
                    for (const auto& entry : form_.Session()) {
                        if (!entry->loopback || !subtracted.insert(entry->name).second)
                            continue;
                        if (std::optional<usage::UsageReport> loopback = ledger.Report(entry->name)) {
                            today.rx -= std::min(today.rx, loopback->today.rx);
                            today.tx -= std::min(today.tx, loopback->today.tx);
                        }
                    }
                }
                todayText_ = QStringLiteral("Today: %1 received, %2 sent")
                                 .arg(QString::fromStdString(FormatBytes(today.rx, separators)),
                                      QString::fromStdString(FormatBytes(today.tx, separators)));
            }
        }
        planLines_.clear();
        if (std::optional<std::vector<plans::PlanStatus>> plans = ledger.PlanFigures()) {
            for (const plans::PlanStatus& plan : *plans)
                planLines_ += QLatin1Char('\n') + PlanLine(plan, separators);
        }
    }
    const QString what =
        chosen_.empty() ? QStringLiteral("All interfaces but loopback") : QString::fromStdString(chosen_);
    QString state;
    if (rates.link == TrayLink::Frozen)
        state = QStringLiteral(" (frozen)");
    else if (rates.link == TrayLink::Disconnected)
        state = QStringLiteral(" (disconnected)");
    // Only while the Programs page runs its machinery anyway: the tray never starts it.
    QString busiest = BusiestProgramLine(form_.Programs().Reading(), separators);
    if (!busiest.isEmpty())
        busiest.prepend(QLatin1Char('\n'));
    return QStringLiteral("%1%2\nReceived: %3\nSent: %4%5\n%6%7")
        .arg(what, state, QString::fromStdString(FormatBitRate(rates.receivedBitsPerSecond, separators)),
             QString::fromStdString(FormatBitRate(rates.sentBitsPerSecond, separators)), busiest, todayText_,
             planLines_);
}

void TrayController::Refresh() {
    if (!wanted_)
        return;
    // A plain X system tray that came or went since the last cycle; never asked while a panel takes the item.
    if (untaken_)
        UpdateXembed();
    const TrayRates rates = ShownRates(form_.Session(), chosen_);
    TrayContent content = item_.Content();
    bool icons = false;
    content.label = TrayLabel(rates, LocaleSeparators());
    content.labelGuide = TrayLabelGuide();
    // The picture follows the label's figures: drawn again only when they or the link's state change.
    if (!shownLabel_ || *shownLabel_ != content.label || shownLink_ != rates.link) {
        content.icons.clear();
        for (const int size : kIconSizes)
            content.icons.push_back(DrawTrayIcon(rates, size, 1.0));
        shownLabel_ = content.label;
        shownLink_ = rates.link;
        icons = true;
    }
    content.toolTipTitle = QStringLiteral("Tarvimo");
    content.toolTipText = ToolTipText(rates);
    item_.SetContent(std::move(content));
    if (xembedShown_)
        RefreshXembed(icons);
    RefreshMenu();
}

void TrayController::RefreshMenu() {
    const TrafficSession& session = form_.Session();
    const TrayRates rates = ShownRates(session, chosen_);
    const std::optional<bool> startsAtLogin = StartsAtLogin();
    // The menu is made again only when what it shows moved, not at every cycle: with a thousand
    // interfaces it is a thousand items.
    MenuKey key{session.Count(), chosen_, rates.link, startsAtLogin};
    if (shownMenu_ == key)
        return;
    shownMenu_ = std::move(key);
    std::vector<TrayMenuItem> menu;
    menu.push_back(MenuItem(ShowWindowItem, QStringLiteral("Show window")));
    TrayMenuItem freeze = MenuItem(FreezeItem, rates.link == TrayLink::Frozen ? QStringLiteral("Unfreeze")
                                                                              : QStringLiteral("Freeze"));
    freeze.enabled = rates.link != TrayLink::Disconnected && session.Count() > 0;
    menu.push_back(std::move(freeze));

    TrayMenuItem interfaces = MenuItem(InterfaceMenu, QStringLiteral("Interface"));
    interfaces.children.push_back(MenuItem(AllInterfacesItem, QStringLiteral("All interfaces but loopback"),
                                           TrayMenuItem::Toggle::Radio, chosen_.empty()));
    // Records are only added at the end or all let go, so the names change with the count alone.
    if (namesCount_ != session.Count()) {
        namesCount_ = session.Count();
        names_.clear();
        std::unordered_set<std::string> listed;
        for (const auto& entry : session) {
            if (listed.insert(entry->name).second)
                names_.push_back(entry->name);
        }
    }
    int id = FirstInterfaceItem;
    for (const std::string& name : names_)
        interfaces.children.push_back(
            MenuItem(id++, QString::fromStdString(name), TrayMenuItem::Toggle::Radio, name == chosen_));
    menu.push_back(std::move(interfaces));

    TrayMenuItem login =
        MenuItem(StartAtLoginItem, QStringLiteral("Start at login"), TrayMenuItem::Toggle::Checkmark);
    login.checked = startsAtLogin.value_or(false);
    login.enabled = startsAtLogin.has_value();
    menu.push_back(std::move(login));
    TrayMenuItem separator = MenuItem(SeparatorItem, {});
    separator.separator = true;
    menu.push_back(std::move(separator));
    menu.push_back(MenuItem(QuitItem, QStringLiteral("Quit")));
    item_.SetMenu(std::move(menu));
    // The same items, in the X system tray's menu.
    if (xembedShown_)
        FillTrayMenu(*xembedMenu_, item_.Menu(), [this](int id) { MenuClicked(id); });
}

bool TrayController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_ && event->type() == QEvent::Close) {
        // Any close but the program's own hides the window while a panel can bring it back: the close
        // box, Alt+F4 and a task bar's Close come as an input event on X11 but as a plain close() from
        // Qt's Wayland plugin, so how it came tells nothing. The Exit button, the menu's Quit and a
        // signal end the program (TMainForm::Quit).
        if (!form_.Quitting() && ClosesToTray()) {
            event->ignore();
            form_.hide();
            return true;
        }
        // With the tray, closing the last window does not end the program by itself.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarvimo::ui
