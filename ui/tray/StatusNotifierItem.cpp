#include "StatusNotifierItem.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QtEndian>

#include <unistd.h>

namespace tarvimo::ui {

namespace {

constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";

} // namespace

// The wire types of both interfaces. Qt D-Bus needs them as named types with their own stream operators.
struct SniIconPixmap {
    int Width = 0;
    int Height = 0;
    QByteArray Data; // ARGB32, each pixel in network byte order
};
using SniIconPixmapList = QList<SniIconPixmap>;

struct SniToolTip {
    QString IconName;
    SniIconPixmapList Icon;
    QString Title;
    QString Text;
};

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

struct DBusMenuEvent {
    int Id = 0;
    QString EventId;
    QDBusVariant Data;
    uint Timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

} // namespace tarvimo::ui

Q_DECLARE_METATYPE(tarvimo::ui::SniIconPixmap)
Q_DECLARE_METATYPE(tarvimo::ui::SniToolTip)
Q_DECLARE_METATYPE(tarvimo::ui::DBusMenuLayout)
Q_DECLARE_METATYPE(tarvimo::ui::DBusMenuItemProperties)
Q_DECLARE_METATYPE(tarvimo::ui::DBusMenuEvent)

namespace tarvimo::ui {

QDBusArgument& operator<<(QDBusArgument& argument, const SniIconPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.Width << pixmap.Height << pixmap.Data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniIconPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.Width >> pixmap.Height >> pixmap.Data;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.IconName << toolTip.Icon << toolTip.Title << toolTip.Text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.IconName >> toolTip.Icon >> toolTip.Title >> toolTip.Text;
    argument.endStructure();
    return argument;
}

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
    qDBusRegisterMetaType<SniIconPixmap>();
    qDBusRegisterMetaType<SniIconPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
}

SniIconPixmap ToIconPixmap(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniIconPixmap pixmap{argb.width(), argb.height(), {}};
    pixmap.Data.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.Data.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian(line[x], out);
    }
    return pixmap;
}

SniIconPixmapList ToIconPixmaps(const std::vector<QImage>& images) {
    SniIconPixmapList pixmaps;
    for (const QImage& image : images)
        pixmaps.append(ToIconPixmap(image));
    return pixmaps;
}

QVariantMap MenuItemProperties(const TrayMenuItem& item) {
    QVariantMap properties;
    if (item.Separator) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), item.Label);
    if (!item.Enabled)
        properties.insert(QStringLiteral("enabled"), false);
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

// The layout of `items` under `id` with `properties`, `depth` levels down (-1: all of them).
DBusMenuLayout MenuLayout(int id, QVariantMap properties, const std::vector<TrayMenuItem>& items, int depth) {
    DBusMenuLayout layout{id, std::move(properties), {}};
    if (depth == 0)
        return layout;
    for (const TrayMenuItem& item : items)
        layout.Children.append(MenuLayout(item.Id, MenuItemProperties(item), item.Children, depth - 1));
    return layout;
}

const TrayMenuItem* FindMenuItem(const std::vector<TrayMenuItem>& items, int id) {
    for (const TrayMenuItem& item : items) {
        if (item.Id == id)
            return &item;
        if (const TrayMenuItem* found = FindMenuItem(item.Children, id))
            return found;
    }
    return nullptr;
}

QVariantMap RootProperties() {
    return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
}

} // namespace

// org.kde.StatusNotifierItem, read from the item it belongs to.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconName READ Empty)
    Q_PROPERTY(QString IconThemePath READ Empty)
    Q_PROPERTY(tarvimo::ui::SniIconPixmapList IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ Empty)
    Q_PROPERTY(tarvimo::ui::SniIconPixmapList OverlayIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionIconName READ Empty)
    Q_PROPERTY(tarvimo::ui::SniIconPixmapList AttentionIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ Empty)
    Q_PROPERTY(tarvimo::ui::SniToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)
    Q_PROPERTY(QString XAyatanaLabel READ XAyatanaLabel)
    Q_PROPERTY(QString XAyatanaLabelGuide READ XAyatanaLabelGuide)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), Item_(*item) {}

    QString Category() const { return QStringLiteral("Hardware"); }
    QString Id() const { return Item_.Id_; }
    QString Title() const { return Item_.Title_; }
    QString Status() const { return QStringLiteral("Active"); }
    int WindowId() const { return 0; }
    QString Empty() const { return {}; }
    SniIconPixmapList IconPixmap() const { return Pixmaps_; }
    SniIconPixmapList NoPixmaps() const { return {}; }
    SniToolTip ToolTip() const { return {{}, {}, Item_.Content_.ToolTipTitle, Item_.Content_.ToolTipText}; }
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(QLatin1String(kMenuPath)); }
    QString XAyatanaLabel() const { return Item_.Content_.Label; }
    QString XAyatanaLabelGuide() const { return Item_.Content_.LabelGuide; }

    // The icons in their wire form, made once per change rather than at every read.
    SniIconPixmapList Pixmaps_;

public slots:
    void Activate(int, int) {
        QMetaObject::invokeMethod(&Item_, &StatusNotifierItem::Activated, Qt::QueuedConnection);
    }
    void SecondaryActivate(int, int) {}
    // The menu is published: a host that asks for it anyway gets the window, which has every command.
    void ContextMenu(int x, int y) { Activate(x, y); }
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void NewMenu();
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    StatusNotifierItem& Item_;
};

// com.canonical.dbusmenu over the item's menu.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

public:
    DBusMenuAdaptor(QObject* menuObject, StatusNotifierItem& item)
        : QDBusAbstractAdaptor(menuObject), Item_(item) {}

    uint Version() const { return 3; }
    QString TextDirection() const { return QStringLiteral("ltr"); }
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList&,
                   tarvimo::ui::DBusMenuLayout& layout) {
        if (parentId == 0) {
            layout = MenuLayout(0, RootProperties(), Item_.Menu_, recursionDepth);
        } else if (const TrayMenuItem* parent = FindMenuItem(Item_.Menu_, parentId)) {
            layout = MenuLayout(parentId, MenuItemProperties(*parent), parent->Children, recursionDepth);
        } else {
            layout = {parentId, {}, {}};
        }
        return Item_.MenuRevision_;
    }

    tarvimo::ui::DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList&) {
        DBusMenuItemPropertiesList items;
        for (const int id : ids) {
            if (id == 0)
                items.append({0, RootProperties()});
            else if (const TrayMenuItem* item = FindMenuItem(Item_.Menu_, id))
                items.append({id, MenuItemProperties(*item)});
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        const TrayMenuItem* item = FindMenuItem(Item_.Menu_, id);
        return QDBusVariant(item ? MenuItemProperties(*item).value(name) : QVariant());
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        // Queued: the host gets its answer before the command runs, which may end the program.
        if (eventId == QLatin1String("clicked") && FindMenuItem(Item_.Menu_, id) != nullptr)
            QMetaObject::invokeMethod(
                &Item_, [item = &Item_, id] { emit item->MenuClicked(id); }, Qt::QueuedConnection);
    }

    QList<int> EventGroup(const tarvimo::ui::DBusMenuEventList& events) {
        QList<int> unknown;
        for (const DBusMenuEvent& event : events) {
            if (FindMenuItem(Item_.Menu_, event.Id) == nullptr)
                unknown.append(event.Id);
            else
                Event(event.Id, event.EventId, event.Data, event.Timestamp);
        }
        return unknown;
    }

    // Whether the menu changed before it is shown.
    bool AboutToShow(int) {
        const unsigned revision = Item_.MenuRevision_;
        emit Item_.MenuAboutToShow();
        return revision != Item_.MenuRevision_;
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        const bool changed = AboutToShow(0);
        for (const int id : ids) {
            if (id != 0 && FindMenuItem(Item_.Menu_, id) == nullptr)
                idErrors.append(id);
        }
        return changed ? QList<int>{0} : QList<int>{};
    }

signals:
    void ItemsPropertiesUpdated(const tarvimo::ui::DBusMenuItemPropertiesList& updated,
                                const tarvimo::ui::DBusMenuItemPropertiesList& removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    StatusNotifierItem& Item_;
};

struct StatusNotifierItem::Bus {
    explicit Bus(QDBusConnection bus) : Connection(std::move(bus)) {}

    QDBusConnection Connection;
    QString ServiceName;
    StatusNotifierItemAdaptor* Item = nullptr;
    QObject* MenuObject = nullptr;
    DBusMenuAdaptor* Menu = nullptr;
    QDBusServiceWatcher* Watcher = nullptr;
};

StatusNotifierItem::StatusNotifierItem(QString id, QString title, QObject* parent)
    : QObject(parent), Id_(std::move(id)), Title_(std::move(title)) {
    RegisterWireTypes();
}

StatusNotifierItem::~StatusNotifierItem() {
    Withdraw();
}

bool StatusNotifierItem::Published() const {
    return Bus_ != nullptr;
}

QString StatusNotifierItem::ServiceName() const {
    return Bus_ ? Bus_->ServiceName : QString();
}

bool StatusNotifierItem::Publish(QString& error) {
    if (Bus_)
        return true;
    QDBusConnection connection = QDBusConnection::sessionBus();
    if (!connection.isConnected()) {
        error = QStringLiteral("There is no session bus: %1").arg(connection.lastError().message());
        return false;
    }
    auto bus = std::make_unique<Bus>(connection);
    // Watchers expect the item's name to carry the process and a number of its own.
    static int published = 0;
    bus->ServiceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++published);
    bus->Item = new StatusNotifierItemAdaptor(this);
    bus->Item->Pixmaps_ = ToIconPixmaps(Content_.Icons);
    bus->MenuObject = new QObject(this);
    bus->Menu = new DBusMenuAdaptor(bus->MenuObject, *this);
    const auto undo = [&] {
        connection.unregisterObject(QLatin1String(kItemPath));
        connection.unregisterObject(QLatin1String(kMenuPath));
        delete bus->Item;
        delete bus->MenuObject;
    };
    if (!connection.registerObject(QLatin1String(kItemPath), this, QDBusConnection::ExportAdaptors) ||
        !connection.registerObject(QLatin1String(kMenuPath), bus->MenuObject,
                                   QDBusConnection::ExportAdaptors)) {
        error = QStringLiteral("The tray item's objects could not be put on the session bus.");
        undo();
        return false;
    }
    if (!connection.registerService(bus->ServiceName)) {
        error = QStringLiteral("The session bus refused the name %1: %2")
                    .arg(bus->ServiceName, connection.lastError().message());
        undo();
        return false;
    }

    bus->Watcher = new QDBusServiceWatcher(QLatin1String(kWatcherService), connection,
                                           QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(bus->Watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (newOwner.isEmpty())
                    SetHosted(false);
                else
                    WatcherAppeared();
            });
    connection.connect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                       QLatin1String(kWatcherInterface), QStringLiteral("StatusNotifierHostRegistered"), this,
                       SLOT(HostRegistrationChanged()));
    connection.connect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                       QLatin1String(kWatcherInterface), QStringLiteral("StatusNotifierHostUnregistered"),
                       this, SLOT(HostRegistrationChanged()));
    Bus_ = std::move(bus);
    if (Bus_->Connection.interface()->isServiceRegistered(QLatin1String(kWatcherService)))
        WatcherAppeared();
    return true;
}

void StatusNotifierItem::Withdraw() {
    if (!Bus_)
        return;
    QDBusConnection& connection = Bus_->Connection;
    connection.disconnect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                          QLatin1String(kWatcherInterface), QStringLiteral("StatusNotifierHostRegistered"),
                          this, SLOT(HostRegistrationChanged()));
    connection.disconnect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                          QLatin1String(kWatcherInterface), QStringLiteral("StatusNotifierHostUnregistered"),
                          this, SLOT(HostRegistrationChanged()));
    // The watcher forgets an item whose name goes.
    connection.unregisterService(Bus_->ServiceName);
    connection.unregisterObject(QLatin1String(kItemPath));
    connection.unregisterObject(QLatin1String(kMenuPath));
    delete Bus_->Watcher;
    delete Bus_->Item;
    delete Bus_->MenuObject;
    Bus_.reset();
    SetHosted(false);
}

void StatusNotifierItem::HostRegistrationChanged() {
    AskWhetherHosted();
}

void StatusNotifierItem::WatcherAppeared() {
    if (!Bus_)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kWatcherService), QLatin1String(kWatcherPath), QLatin1String(kWatcherInterface),
        QStringLiteral("RegisterStatusNotifierItem"));
    call << Bus_->ServiceName;
    auto* pending = new QDBusPendingCallWatcher(Bus_->Connection.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (!done->isError())
            AskWhetherHosted();
    });
}

namespace {

// Asks the watcher whether it has a host; `answer` gets false where there is no watcher or no answer.
template <typename Answer>
void AskWatcherForHost(const QDBusConnection& connection, QObject* context, Answer answer) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QLatin1String(kWatcherInterface) << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(connection.asyncCall(call), context);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, context,
                     [answer](QDBusPendingCallWatcher* done) {
                         done->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *done;
                         answer(!reply.isError() && reply.value().variant().toBool());
                     });
}

} // namespace

void StatusNotifierItem::AskWhetherHosted() {
    if (Bus_)
        AskWatcherForHost(Bus_->Connection, this, [this](bool hosted) { SetHosted(hosted); });
}

void StatusNotifierItem::ProbeHost() {
    const QDBusConnection connection = Bus_ ? Bus_->Connection : QDBusConnection::sessionBus();
    if (!connection.isConnected()) {
        emit HostProbed(false);
        return;
    }
    AskWatcherForHost(connection, this, [this](bool available) { emit HostProbed(available); });
}

void StatusNotifierItem::SetHosted(bool hosted) {
    if (hosted == Hosted_)
        return;
    Hosted_ = hosted;
    emit HostedChanged(hosted);
}

void StatusNotifierItem::SetContent(TrayContent content) {
    const bool icon = content.Icons != Content_.Icons;
    const bool toolTip =
        content.ToolTipTitle != Content_.ToolTipTitle || content.ToolTipText != Content_.ToolTipText;
    const bool label = content.Label != Content_.Label || content.LabelGuide != Content_.LabelGuide;
    Content_ = std::move(content);
    if (!Bus_)
        return;
    if (icon) {
        Bus_->Item->Pixmaps_ = ToIconPixmaps(Content_.Icons);
        emit Bus_->Item->NewIcon();
    }
    if (toolTip)
        emit Bus_->Item->NewToolTip();
    if (label)
        emit Bus_->Item->XAyatanaNewLabel(Content_.Label, Content_.LabelGuide);
}

void StatusNotifierItem::SetMenu(std::vector<TrayMenuItem> items) {
    if (items == Menu_)
        return;
    Menu_ = std::move(items);
    ++MenuRevision_;
    if (Bus_)
        emit Bus_->Menu->LayoutUpdated(MenuRevision_, 0);
}

} // namespace tarvimo::ui

#include "StatusNotifierItem.moc"
