#include "DbusMenu.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>

#include <map>

namespace tarvimo::ui {

// The wire types. Qt D-Bus needs them as named types with their own stream operators.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

using DBusMenuShortcuts = QList<QStringList>; // aas: each shortcut as its keys

} // namespace tarvimo::ui

Q_DECLARE_METATYPE(tarvimo::ui::DBusMenuLayout)
Q_DECLARE_METATYPE(tarvimo::ui::DBusMenuItemProperties)
Q_DECLARE_METATYPE(tarvimo::ui::DBusMenuItemKeys)
Q_DECLARE_METATYPE(tarvimo::ui::DBusMenuEvent)

namespace tarvimo::ui {

// (ia{sv}av): the children are variants, each holding a layout of its own.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout) {
    argument.beginStructure();
    argument << layout.id << layout.properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayout& child : layout.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout) {
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    argument.beginArray();
    layout.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        layout.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

void RegisterWireTypes() {
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    qDBusRegisterMetaType<DBusMenuShortcuts>();
    // Qt D-Bus looks a slot's or a signal's argument types up by the names moc wrote, which are the
    // aliases: one it cannot find drops the method from the interface without a word.
    qRegisterMetaType<DBusMenuItemPropertiesList>("tarvimo::ui::DBusMenuItemPropertiesList");
    qRegisterMetaType<DBusMenuItemKeysList>("tarvimo::ui::DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEventList>("tarvimo::ui::DBusMenuEventList");
}

struct Default {
    QString name;
    QVariant value;
};

// Every property of an item the interface defines, with its default.
const std::vector<Default>& Defaults() {
    static const std::vector<Default> defaults = {
        {QStringLiteral("type"), QStringLiteral("standard")},
        {QStringLiteral("label"), QString()},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("visible"), true},
        {QStringLiteral("icon-name"), QString()},
        {QStringLiteral("icon-data"), QByteArray()},
        {QStringLiteral("shortcut"), QVariant::fromValue(DBusMenuShortcuts())},
        {QStringLiteral("toggle-type"), QString()},
        {QStringLiteral("toggle-state"), -1},
        {QStringLiteral("children-display"), QString()},
        {QStringLiteral("disposition"), QStringLiteral("normal")},
    };
    return defaults;
}

QVariantMap DefaultProperties() {
    QVariantMap properties;
    for (const Default& entry : Defaults())
        properties.insert(entry.name, entry.value);
    return properties;
}

bool IsDefault(const QString& name, const QVariant& value) {
    for (const Default& entry : Defaults()) {
        if (entry.name == name)
            return entry.value == value;
    }
    return false;
}

// Those of `properties` named in `names`; all of them when `names` is empty.
QVariantMap Only(QVariantMap properties, const QStringList& names) {
    if (names.isEmpty())
        return properties;
    for (auto it = properties.begin(); it != properties.end();) {
        if (names.contains(it.key()))
            ++it;
        else
            it = properties.erase(it);
    }
    return properties;
}

const TrayMenuItem* FindItem(const std::vector<TrayMenuItem>& items, int id) {
    for (const TrayMenuItem& item : items) {
        if (item.id == id)
            return &item;
        if (const TrayMenuItem* found = FindItem(item.children, id))
            return found;
    }
    return nullptr;
}

// The menu as the wire sees it, item by item: what each sends and which children it has, in order.
struct FlatItem {
    QVariantMap sent;
    QList<int> children;
};
using FlatMenu = std::map<int, FlatItem>;

void Flatten(const std::vector<TrayMenuItem>& items, FlatItem& parent, FlatMenu& flat) {
    for (const TrayMenuItem& item : items) {
        parent.children.append(item.id);
        FlatItem& entry = flat[item.id];
        entry.sent = DbusMenuSentProperties(DbusMenuProperties(item));
        Flatten(item.children, entry, flat);
    }
}

FlatMenu Flatten(const std::vector<TrayMenuItem>& items) {
    FlatMenu flat;
    FlatItem& root = flat[0];
    root.sent = DbusMenuSentProperties(DbusMenuRootProperties());
    Flatten(items, root, flat);
    return flat;
}

} // namespace

TrayMenuItem MenuItem(int id, QString label, TrayMenuItem::Toggle toggle, bool checked) {
    TrayMenuItem item;
    item.id = id;
    item.label = std::move(label);
    item.toggleType = toggle;
    item.checked = checked;
    return item;
}

QVariantMap DbusMenuProperties(const TrayMenuItem& item) {
    QVariantMap properties = DefaultProperties();
    if (item.separator) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), item.label);
    properties.insert(QStringLiteral("enabled"), item.enabled);
    if (item.toggleType != TrayMenuItem::Toggle::None) {
        properties.insert(QStringLiteral("toggle-type"), item.toggleType == TrayMenuItem::Toggle::Radio
                                                             ? QStringLiteral("radio")
                                                             : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), item.checked ? 1 : 0);
    }
    if (!item.children.empty())
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return properties;
}

QVariantMap DbusMenuRootProperties() {
    QVariantMap properties = DefaultProperties();
    properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    return properties;
}

QVariantMap DbusMenuSentProperties(const QVariantMap& all) {
    QVariantMap sent;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!IsDefault(it.key(), it.value()))
            sent.insert(it.key(), it.value());
    }
    return sent;
}

// com.canonical.dbusmenu over a DbusMenu. It is the exported object itself rather than an adaptor, so
// that its methods can answer with an error (QDBusContext).
class DbusMenuObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
    explicit DbusMenuObject(DbusMenu& menu) : menu_(menu) {}

    uint Version() const { return 3; }
    QString TextDirection() const {
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                     : QStringLiteral("ltr");
    }
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   tarvimo::ui::DBusMenuLayout& layout) {
        if (parentId == 0) {
            layout = Layout(0, DbusMenuRootProperties(), menu_.items_, recursionDepth, propertyNames);
        } else if (const TrayMenuItem* parent = Known(parentId)) {
            layout = Layout(parentId, DbusMenuProperties(*parent), parent->children, recursionDepth,
                            propertyNames);
        }
        return menu_.revision_;
    }

    tarvimo::ui::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                               const QStringList& propertyNames) {
        DBusMenuItemPropertiesList items;
        const auto add = [&](int id, const QVariantMap& properties) {
            items.append({id, Only(DbusMenuSentProperties(properties), propertyNames)});
        };
        if (ids.isEmpty()) {
            // Every item.
            add(0, DbusMenuRootProperties());
            AddAll(menu_.items_, add);
            return items;
        }
        for (const int id : ids) {
            if (id == 0)
                add(0, DbusMenuRootProperties());
            else if (const TrayMenuItem* item = FindItem(menu_.items_, id))
                add(id, DbusMenuProperties(*item));
        }
        // An item that went away meanwhile is left out; a request that names none we have is wrong.
        if (items.isEmpty())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu has none of these items."));
        return items;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        QVariantMap properties;
        if (id == 0) {
            properties = DbusMenuRootProperties();
        } else if (const TrayMenuItem* item = Known(id)) {
            properties = DbusMenuProperties(*item);
        } else {
            return QDBusVariant(0);
        }
        const auto found = properties.constFind(name);
        if (found == properties.constEnd()) {
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("A menu item has no property %1.").arg(name));
            return QDBusVariant(0);
        }
        return QDBusVariant(*found);
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        if (id != 0 && Known(id) == nullptr)
            return;
        Happened(id, eventId);
    }

    // The ids it has no item for; an error when it has none of them.
    QList<int> EventGroup(const tarvimo::ui::DBusMenuEventList& events) {
        QList<int> unknown;
        for (const DBusMenuEvent& event : events) {
            if (event.id != 0 && FindItem(menu_.items_, event.id) == nullptr)
                unknown.append(event.id);
            else
                Happened(event.id, event.eventId);
        }
        if (!events.isEmpty() && unknown.size() == events.size())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu has none of these items."));
        return unknown;
    }

    // Whether the menu changed before it is shown.
    bool AboutToShow(int id) {
        if (id != 0 && Known(id) == nullptr)
            return false;
        return BringUpToDate();
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        const bool changed = BringUpToDate();
        QList<int> updatesNeeded;
        for (const int id : ids) {
            if (id != 0 && FindItem(menu_.items_, id) == nullptr)
                idErrors.append(id);
            else if (changed)
                updatesNeeded.append(id);
        }
        return updatesNeeded;
    }

signals:
    void ItemsPropertiesUpdated(const tarvimo::ui::DBusMenuItemPropertiesList& updatedProps,
                                const tarvimo::ui::DBusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    friend class DbusMenu;

    // The item `id`, or null after an error reply that says there is none.
    const TrayMenuItem* Known(int id) {
        const TrayMenuItem* item = FindItem(menu_.items_, id);
        if (item == nullptr)
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu has no item %1.").arg(id));
        return item;
    }

    static DBusMenuLayout Layout(int id, const QVariantMap& properties,
                                 const std::vector<TrayMenuItem>& items, int depth,
                                 const QStringList& names) {
        DBusMenuLayout layout{id, Only(DbusMenuSentProperties(properties), names), {}};
        if (depth == 0)
            return layout;
        for (const TrayMenuItem& item : items)
            layout.children.append(
                Layout(item.id, DbusMenuProperties(item), item.children, depth - 1, names));
        return layout;
    }

    template <typename Add> static void AddAll(const std::vector<TrayMenuItem>& items, const Add& add) {
        for (const TrayMenuItem& item : items) {
            add(item.id, DbusMenuProperties(item));
            AddAll(item.children, add);
        }
    }

    void Happened(int id, const QString& eventId) {
        if (eventId != QLatin1String("clicked"))
            return; // "hovered", "opened", "closed": nothing to do
        const TrayMenuItem* item = FindItem(menu_.items_, id);
        if (item == nullptr || !item->enabled || item->separator || !item->children.empty())
            return;
        // Queued: the host gets its answer before the command runs, which may end the program.
        QMetaObject::invokeMethod(
            &menu_, [menu = &menu_, id] { emit menu->clicked(id); }, Qt::QueuedConnection);
    }

    bool BringUpToDate() {
        const unsigned changes = menu_.changes_;
        emit menu_.aboutToShow();
        return changes != menu_.changes_;
    }

    DbusMenu& menu_;
};

DbusMenu::DbusMenu(QObject* parent) : QObject(parent), connection_(QString()) {
    RegisterWireTypes();
}

DbusMenu::~DbusMenu() {
    Unexport();
}

bool DbusMenu::Export(QDBusConnection connection, const QString& path) {
    Unexport();
    auto* object = new DbusMenuObject(*this);
    if (!connection.registerObject(path, object,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                       QDBusConnection::ExportAllProperties)) {
        delete object;
        return false;
    }
    object_ = object;
    connection_ = std::move(connection);
    path_ = path;
    return true;
}

void DbusMenu::Unexport() {
    if (object_ == nullptr)
        return;
    connection_.unregisterObject(path_);
    delete object_;
    object_ = nullptr;
    connection_ = QDBusConnection(QString());
    path_.clear();
}

void DbusMenu::SetItems(std::vector<TrayMenuItem> items) {
    if (items == items_)
        return;
    const FlatMenu before = Flatten(items_);
    items_ = std::move(items);
    const FlatMenu after = Flatten(items_);
    ++changes_;

    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    QList<int> reshaped; // the items whose children changed
    for (const auto& [id, now] : after) {
        // A new item, or one gone, changes its parent's children.
        const auto old = before.find(id);
        if (old == before.end())
            continue;
        QVariantMap changed;
        for (auto it = now.sent.begin(); it != now.sent.end(); ++it) {
            if (old->second.sent.value(it.key()) != it.value())
                changed.insert(it.key(), it.value());
        }
        QStringList gone;
        for (auto it = old->second.sent.begin(); it != old->second.sent.end(); ++it) {
            if (!now.sent.contains(it.key()))
                gone.append(it.key());
        }
        if (!changed.isEmpty())
            updated.append({id, changed});
        if (!gone.isEmpty())
            removed.append({id, gone});
        if (now.children != old->second.children)
            reshaped.append(id);
    }
    const bool layoutChanged = !reshaped.isEmpty();
    if (layoutChanged)
        ++revision_;
    if (object_ == nullptr)
        return;
    if (!updated.isEmpty() || !removed.isEmpty())
        emit object_->ItemsPropertiesUpdated(updated, removed);
    if (layoutChanged)
        emit object_->LayoutUpdated(revision_, reshaped.size() == 1 ? reshaped.front() : 0);
}

} // namespace tarvimo::ui

#include "DbusMenu.moc"
