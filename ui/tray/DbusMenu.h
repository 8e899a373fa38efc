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

    int id = 0; // above 0, and the same item keeps it from one menu to the next
    QString label;
    Toggle toggleType = Toggle::None;
    bool checked = false;
    bool enabled = true;
    bool separator = false;
    std::vector<TrayMenuItem> children; // a submenu when there are any

    bool operator==(const TrayMenuItem&) const = default;
};

// An item with its id, label and toggle; enabled, no submenu.
TrayMenuItem MenuItem(int id, QString label, TrayMenuItem::Toggle toggle = TrayMenuItem::Toggle::None,
                      bool checked = false);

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
    const std::vector<TrayMenuItem>& Items() const { return items_; }
    // Counts the changes of the layout (items that came, went or moved), as GetLayout reports it.
    unsigned Revision() const { return revision_; }

signals:
    // A click on an enabled item, queued: the panel has its answer before whatever the click does.
    void clicked(int id);
    // The panel is about to open the menu: a handler may bring it up to date (SetItems) on the spot.
    void aboutToShow();

private:
    friend class DbusMenuObject;

    std::vector<TrayMenuItem> items_;
    unsigned revision_ = 1;
    unsigned changes_ = 0; // of the layout or of any property
    DbusMenuObject* object_ = nullptr;
    QDBusConnection connection_;
    QString path_;
};

} // namespace tarvimo::ui
