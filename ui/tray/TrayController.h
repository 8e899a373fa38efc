// The tray as the window runs it: the item's picture, label, tooltip and menu follow the session after
// each cycle, its menu runs the window's commands, and closing the window hides it to the tray only while
// a panel shows the item, so that a hidden window can always be brought back.
//
// Where no panel takes the StatusNotifierItem but an X display has a plain system tray (XEmbed, as
// trayer's or i3bar's), Qt's QSystemTrayIcon shows the same picture, tooltip and menu there, and its
// clicks do what the item's do. It is hidden whenever a panel takes the item, so that no panel shows two.
#pragma once

#include "StatusNotifierItem.h"
#include "TrayIcon.h"
#include "traffic/TrafficSession.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace tarvimo::ui {

class TMainForm;

// The rates the tray shows: the sum of every interface except loopback when `chosen` is empty, else the
// interface of that name (its newest record), disconnected when it has gone.
TrayRates ShownRates(const TrafficSession& session, const std::string& chosen);

class TrayController : public QObject {
    Q_OBJECT
public:
    enum MenuId : int {
        ShowWindowItem = 1,
        FreezeItem,
        InterfaceMenu,
        StartAtLoginItem,
        SeparatorItem,
        QuitItem,
        AllInterfacesItem = 100,
        FirstInterfaceItem = 1000,
    };

    // Follows `form`'s cycles. The item is published once the tray is wanted (SetWanted).
    explicit TrayController(TMainForm& form, QObject* parent = nullptr);
    ~TrayController() override;

    TrayController(const TrayController&) = delete;
    TrayController& operator=(const TrayController&) = delete;

    // Shows or withdraws the item. A window hidden in the tray comes back when the item goes.
    void SetWanted(bool wanted);
    bool Wanted() const { return wanted_; }
    // Starts with the window hidden; it is shown when no panel has taken the item after `grace` ms.
    void StartInTray(int graceMs);
    // Whether closing the window now hides it: the item is wanted and a panel shows it.
    bool ClosesToTray() const;

    // The interface the tray follows; "" for all but loopback.
    void Choose(const std::string& name);
    const std::string& Chosen() const { return chosen_; }

    // Finds out whether a panel could show the item, for availabilityChanged.
    void ProbeAvailability() { item_.ProbeHost(); }
    // Shows the window when it is hidden, hides it when it is shown (and can come back).
    void ToggleWindow();
    // Runs the command of the menu item `id`.
    void MenuClicked(int id);
    // Brings the item up to date with the session: after every cycle, and after a command.
    void Refresh();

    StatusNotifierItem& Item() { return item_; }
    // The icon in a plain X system tray, while it is shown there; null otherwise.
    QSystemTrayIcon* XembedIcon() const;

signals:
    // Whether the tray can hold the window: a panel shows the item.
    void availabilityChanged(bool available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowWindow();
    // Whether a panel shows the item: it took the StatusNotifierItem, or the X system tray the icon.
    bool ShownInPanel() const;
    // Shows the window after a grace, unless a panel shows the item by then.
    void ShowUnlessShownIn(int graceMs);
    // Shows Qt's icon in an X system tray while no panel takes the item and such a tray is there,
    // hides it otherwise; tells availabilityChanged when that changes what ShownInPanel says.
    void UpdateXembed();
    void RefreshXembed(bool icons);
    void FreezeShown(bool freeze);
    void RefreshMenu();
    QString ToolTipText(const TrayRates& rates);
    std::optional<bool> StartsAtLogin();

    TMainForm& form_;
    StatusNotifierItem item_;
    std::unique_ptr<QMenu> xembedMenu_;
    std::unique_ptr<QSystemTrayIcon> xembed_; // after its menu: it goes first
    bool xembedShown_ = false;
    // The item is out and no panel has taken it, as last found out: only then is an X system tray asked.
    bool untaken_ = false;
    bool wanted_ = false;
    std::string chosen_;
    std::optional<QString> shownLabel_; // the label the icons were last drawn for
    TrayLink shownLink_ = TrayLink::Live;
    // Today's usage is read from the ledger every so many cycles, not at each.
    int cyclesSinceUsageRead_ = 1 << 20;
    QString todayText_;
    // A line for each plan, each after a line break, read with today's usage.
    QString planLines_;
    std::optional<bool> startsAtLogin_;
    // What the menu was last made from.
    struct MenuKey {
        int records = 0;
        std::string chosen;
        TrayLink link = TrayLink::Live;
        std::optional<bool> startsAtLogin;
        bool operator==(const MenuKey&) const = default;
    };
    std::optional<MenuKey> shownMenu_;
    // The interfaces of the menu, each name once in list order, as of a session of namesCount_ records.
    std::vector<std::string> names_;
    int namesCount_ = -1;
};

} // namespace tarvimo::ui
