// The tray item's menu as panels read it: com.canonical.dbusmenu on the session bus. Every method answers,
// with a D-Bus error for an id or a property name it does not know, and every change of the menu reaches
// the panel: ItemsPropertiesUpdated for the properties of items that stay (a property back at its default
// is in its second list, as the panels keep only what they are sent), LayoutUpdated when items come, go
// or move.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <vector>

namespace tarvimo::ui {

struct TrayMenuItem {
    enum class Toggle { None, Checkmark, Radio };

    int Id = 0; // above 0, and the same item keeps it from one menu to the next
    QString Label;
    Toggle ToggleType = Toggle::None;
    bool Checked = false;
    bool Enabled = true;
    bool Separator = false;
    std::vector<TrayMenuItem> Children; // a submenu when there are any

    bool operator==(const TrayMenuItem&) const = default;
};

// Every property the interface knows, each at its item's value or at its default. Id 0 is the root.
QVariantMap DbusMenuProperties(const TrayMenuItem& item);
QVariantMap DbusMenuRootProperties();
// Those that differ from their default: what goes on the wire.
QVariantMap DbusMenuSentProperties(const QVariantMap& all);

class DbusMenuObject;

class DbusMenu : public QObject {
    Q_OBJECT
public:
    explicit DbusMenu(QObject* parent = nullptr);
    ~DbusMenu() override;

    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Puts the menu on `connection` at `path`; false when the path is taken.
    bool Export(QDBusConnection connection, const QString& path);
    void Unexport();

    // Changes the menu and tells the panel what changed, if anything did.
    void SetItems(std::vector<TrayMenuItem> items);
    const std::vector<TrayMenuItem>& Items() const { return Items_; }
    // Counts the changes of the layout (items that came, went or moved), as GetLayout reports it.
    unsigned Revision() const { return Revision_; }

signals:
    // A click on an enabled item, queued: the panel has its answer before whatever the click does.
    void clicked(int id);
    // The panel is about to open the menu: a handler may bring it up to date (SetItems) on the spot.
    void aboutToShow();

private:
    friend class DbusMenuObject;

    std::vector<TrayMenuItem> Items_;
    unsigned Revision_ = 1;
    unsigned Changes_ = 0; // of the layout or of any property
    DbusMenuObject* Object_ = nullptr;
    QDBusConnection Connection_;
    QString Path_;
};

} // namespace tarvimo::ui
