// The tray item as a desktop's panel sees it: a StatusNotifierItem and its menu (com.canonical.dbusmenu)
// published on the session bus with Qt D-Bus, and registered with the panel's watcher
// (org.kde.StatusNotifierWatcher) whenever one appears, so that a panel started or restarted after the
// program still shows it.
//
// Qt's QSystemTrayIcon is not used for this: it looks for a watcher once, at start, cannot set a label,
// and on some hosts writes a temporary file at every change of the icon. TrayController shows one only in
// a plain X system tray, while no watcher takes this item.
#pragma once

#include "DbusMenu.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace tarvimo::ui {

// What the item shows. Icons are the same picture at several sizes. The tooltip's title goes out with the
// label after it, as one panel (LXQt's) shows nothing of the tooltip but its title.
struct TrayContent {
    QString toolTipTitle;
    QString toolTipText;
    QString label;
    QString labelGuide;
    std::vector<QImage> icons;
};

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    // `id` is the item's Id property, `title` its Title.
    StatusNotifierItem(QString id, QString title, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Puts the item on the session bus and registers it with the watcher, now if there is one and
    // whenever one appears. False, with the reason in `error`, when there is no session bus or the
    // names are taken.
    bool Publish(QString& error);
    // Takes the item off the bus.
    void Withdraw();
    bool Published() const;
    // Whether a panel shows the item: a watcher took it and has a host registered.
    bool Hosted() const { return hosted_; }
    // Asks, published or not, whether a panel could show the item; the answer comes as hostProbed.
    void ProbeHost();
    // The item's bus name, "org.kde.StatusNotifierItem-PID-N".
    QString ServiceName() const;

    // Changes what is shown; the panel is told only of what changed.
    void SetContent(TrayContent content);
    const TrayContent& Content() const { return content_; }
    // Changes the menu; the panel is told what changed, if anything did.
    void SetMenu(std::vector<TrayMenuItem> items) { menu_.SetItems(std::move(items)); }
    const std::vector<TrayMenuItem>& Menu() const { return menu_.Items(); }

signals:
    // A click on the item.
    void activated();
    void menuClicked(int id);
    // The panel is about to open the menu: a handler may bring it up to date (SetMenu) on the spot.
    void menuAboutToShow();
    void hostedChanged(bool hosted);
    // Whether a panel shows the item, each time that is found out (at Publish, from the watcher, when the
    // watcher goes), changed or not.
    void hostAnswered(bool hosted);
    // Whether a watcher with a host is there, as ProbeHost found.
    void hostProbed(bool available);

private slots:
    // The watcher's host came or went: D-Bus signals reach only slots named by their signature.
    void HostRegistrationChanged();

private:
    friend class StatusNotifierItemAdaptor;
    struct Bus;

    void WatcherAppeared();
    void AskWhetherHosted();
    void SetHosted(bool hosted);

    QString id_;
    QString title_;
    TrayContent content_;
    DbusMenu menu_;
    bool hosted_ = false;
    std::unique_ptr<Bus> bus_;
};

} // namespace tarvimo::ui
