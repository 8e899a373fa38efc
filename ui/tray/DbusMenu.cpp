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
    int Id = 0;
    QVariantMap Properties;
    QList<DBusMenuLayout> Children;
};

struct DBusMenuItemProperties {
    int Id = 0;
    QVariantMap Properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuItemKeys {
    int Id = 0;
    QStringList Names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

struct DBusMenuEvent {
    int Id = 0;
    QString EventId;
    QDBusVariant Data;
    uint Timestamp = 0;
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
    argument << layout.Id << layout.Properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayout& child : layout.Children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout) {
    argument.beginStructure();
    argument >> layout.Id >> layout.Properties;
    argument.beginArray();
    layout.Children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        layout.Children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.Id << item.Properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.Id >> item.Properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument << item.Id << item.Names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument >> item.Id >> item.Names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.Id << event.EventId << event.Data << event.Timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.Id >> event.EventId >> event.Data >> event.Timestamp;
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
    QString Name;
    QVariant Value;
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
        properties.insert(entry.Name, entry.Value);
    return properties;
}

bool IsDefault(const QString& name, const QVariant& value) {
    for (const Default& entry : Defaults()) {
        if (entry.Name == name)
            return entry.Value == value;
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
        if (item.Id == id)
            return &item;
        if (const TrayMenuItem* found = FindItem(item.Children, id))
            return found;
    }
    return nullptr;
}

// The menu as the wire sees it, item by item: what each sends and which children it has, in order.
struct FlatItem {
    QVariantMap Sent;
    QList<int> Children;
};
using FlatMenu = std::map<int, FlatItem>;

void Flatten(const std::vector<TrayMenuItem>& items, FlatItem& parent, FlatMenu& flat) {
    for (const TrayMenuItem& item : items) {
        parent.Children.append(item.Id);
        FlatItem& entry = flat[item.Id];
        entry.Sent = DbusMenuSentProperties(DbusMenuProperties(item));
        Flatten(item.Children, entry, flat);
    }
}

FlatMenu Flatten(const std::vector<TrayMenuItem>& items) {
    FlatMenu flat;
    FlatItem& root = flat[0];
    root.Sent = DbusMenuSentProperties(DbusMenuRootProperties());
    Flatten(items, root, flat);
    return flat;
}

} // namespace

QVariantMap DbusMenuProperties(const TrayMenuItem& item) {
    QVariantMap properties = DefaultProperties();
    if (item.Separator) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), item.Label);
    properties.insert(QStringLiteral("enabled"), item.Enabled);
    if (item.ToggleType != TrayMenuItem::Toggle::None) {
        properties.insert(QStringLiteral("toggle-type"), item.ToggleType == TrayMenuItem::Toggle::Radio
                                                             ? QStringLiteral("radio")
                                                             : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), item.Checked ? 1 : 0);
    }
    if (!item.Children.empty())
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
    explicit DbusMenuObject(DbusMenu& menu) : Menu_(menu) {}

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
            layout = Layout(0, DbusMenuRootProperties(), Menu_.Items_, recursionDepth, propertyNames);
        } else if (const TrayMenuItem* parent = Known(parentId)) {
            layout = Layout(parentId, DbusMenuProperties(*parent), parent->Children, recursionDepth,
                            propertyNames);
        }
        return Menu_.Revision_;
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
            AddAll(Menu_.Items_, add);
            return items;
        }
        for (const int id : ids) {
            if (id == 0)
                add(0, DbusMenuRootProperties());
            else if (const TrayMenuItem* item = FindItem(Menu_.Items_, id))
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
            if (event.Id != 0 && FindItem(Menu_.Items_, event.Id) == nullptr)
                unknown.append(event.Id);
            else
                Happened(event.Id, event.EventId);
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
            if (id != 0 && FindItem(Menu_.Items_, id) == nullptr)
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
        const TrayMenuItem* item = FindItem(Menu_.Items_, id);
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
            layout.Children.append(
                Layout(item.Id, DbusMenuProperties(item), item.Children, depth - 1, names));
        return layout;
    }

    template <typename Add> static void AddAll(const std::vector<TrayMenuItem>& items, const Add& add) {
        for (const TrayMenuItem& item : items) {
            add(item.Id, DbusMenuProperties(item));
            AddAll(item.Children, add);
        }
    }

    void Happened(int id, const QString& eventId) {
        if (eventId != QLatin1String("clicked"))
            return; // "hovered", "opened", "closed": nothing to do
        const TrayMenuItem* item = FindItem(Menu_.Items_, id);
        if (item == nullptr || !item->Enabled || item->Separator || !item->Children.empty())
            return;
        // Queued: the host gets its answer before the command runs, which may end the program.
        QMetaObject::invokeMethod(
            &Menu_, [menu = &Menu_, id] { emit menu->clicked(id); }, Qt::QueuedConnection);
    }

    bool BringUpToDate() {
        const unsigned changes = Menu_.Changes_;
        emit Menu_.aboutToShow();
        return changes != Menu_.Changes_;
    }

    DbusMenu& Menu_;
};

DbusMenu::DbusMenu(QObject* parent) : QObject(parent), Connection_(QString()) {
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
    Object_ = object;
    Connection_ = std::move(connection);
    Path_ = path;
    return true;
}

void DbusMenu::Unexport() {
    if (Object_ == nullptr)
        return;
    Connection_.unregisterObject(Path_);
    delete Object_;
    Object_ = nullptr;
    Connection_ = QDBusConnection(QString());
    Path_.clear();
}

void DbusMenu::SetItems(std::vector<TrayMenuItem> items) {
    if (items == Items_)
        return;
    const FlatMenu before = Flatten(Items_);
    Items_ = std::move(items);
    const FlatMenu after = Flatten(Items_);
    ++Changes_;

    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    QList<int> reshaped; // the items whose children changed
    for (const auto& [id, now] : after) {
        // A new item, or one gone, changes its parent's children.
        const auto old = before.find(id);
        if (old == before.end())
            continue;
        QVariantMap changed;
        for (auto it = now.Sent.begin(); it != now.Sent.end(); ++it) {
            if (old->second.Sent.value(it.key()) != it.value())
                changed.insert(it.key(), it.value());
        }
        QStringList gone;
        for (auto it = old->second.Sent.begin(); it != old->second.Sent.end(); ++it) {
            if (!now.Sent.contains(it.key()))
                gone.append(it.key());
        }
        if (!changed.isEmpty())
            updated.append({id, changed});
        if (!gone.isEmpty())
            removed.append({id, gone});
        if (now.Children != old->second.Children)
            reshaped.append(id);
    }
    const bool layoutChanged = !reshaped.isEmpty();
    if (layoutChanged)
        ++Revision_;
    if (Object_ == nullptr)
        return;
    if (!updated.isEmpty() || !removed.isEmpty())
        emit Object_->ItemsPropertiesUpdated(updated, removed);
    if (layoutChanged)
        emit Object_->LayoutUpdated(Revision_, reshaped.size() == 1 ? reshaped.front() : 0);
}

} // namespace tarvimo::ui

#include "DbusMenu.moc"
