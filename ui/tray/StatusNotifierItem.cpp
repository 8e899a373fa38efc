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
#include <QSignalBlocker>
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

// The wire types of the item. Qt D-Bus needs them as named types with their own stream operators.
struct SniIconPixmap {
    int width = 0;
    int height = 0;
    QByteArray data; // ARGB32, each pixel in network byte order
};
using SniIconPixmapList = QList<SniIconPixmap>;

struct SniToolTip {
    QString iconName;
    SniIconPixmapList icon;
    QString title;
    QString text;
};

} // namespace tarvimo::ui

Q_DECLARE_METATYPE(tarvimo::ui::SniIconPixmap)
Q_DECLARE_METATYPE(tarvimo::ui::SniToolTip)

namespace tarvimo::ui {

QDBusArgument& operator<<(QDBusArgument& argument, const SniIconPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniIconPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.data;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.icon << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.icon >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

namespace {

void RegisterWireTypes() {
    qDBusRegisterMetaType<SniIconPixmap>();
    qDBusRegisterMetaType<SniIconPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
}

SniIconPixmap ToIconPixmap(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniIconPixmap pixmap{argb.width(), argb.height(), {}};
    pixmap.data.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.data.data());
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
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(*item) {}

    QString Category() const { return QStringLiteral("Hardware"); }
    QString Id() const { return item_.id_; }
    QString Title() const { return item_.title_; }
    QString Status() const { return QStringLiteral("Active"); }
    int WindowId() const { return 0; }
    QString Empty() const { return {}; }
    SniIconPixmapList IconPixmap() const { return pixmaps; }
    SniIconPixmapList NoPixmaps() const { return {}; }
    SniToolTip ToolTip() const {
        // LXQt's panel shows the title alone: the label's rates follow it, the text has them in full.
        const TrayContent& content = item_.content_;
        QString title = content.toolTipTitle;
        if (!content.label.isEmpty())
            title += (title.isEmpty() ? QString() : QStringLiteral(" ")) + content.label;
        return {{}, {}, title, content.toolTipText};
    }
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(QLatin1String(kMenuPath)); }
    QString XAyatanaLabel() const { return item_.content_.label; }
    QString XAyatanaLabelGuide() const { return item_.content_.labelGuide; }

    // The icons in their wire form, made once per change rather than at every read.
    SniIconPixmapList pixmaps;

public slots:
    void Activate(int, int) {
        QMetaObject::invokeMethod(&item_, &StatusNotifierItem::activated, Qt::QueuedConnection);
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
    StatusNotifierItem& item_;
};

struct StatusNotifierItem::Bus {
    explicit Bus(QDBusConnection bus) : connection(std::move(bus)) {}

    QDBusConnection connection;
    QString serviceName;
    StatusNotifierItemAdaptor* item = nullptr;
    QDBusServiceWatcher* watcher = nullptr;
};

StatusNotifierItem::StatusNotifierItem(QString id, QString title, QObject* parent)
    : QObject(parent), id_(std::move(id)), title_(std::move(title)) {
    RegisterWireTypes();
    connect(&menu_, &DbusMenu::clicked, this, &StatusNotifierItem::menuClicked);
    connect(&menu_, &DbusMenu::aboutToShow, this, &StatusNotifierItem::menuAboutToShow);
}

StatusNotifierItem::~StatusNotifierItem() {
    // Going, the item tells nobody that it is no longer hosted: its listeners (the tray that owns it) may be
    // half gone themselves.
    const QSignalBlocker quiet(this);
    Withdraw();
}

bool StatusNotifierItem::Published() const {
    return bus_ != nullptr;
}

QString StatusNotifierItem::ServiceName() const {
    return bus_ ? bus_->serviceName : QString();
}

bool StatusNotifierItem::Publish(QString& error) {
    if (bus_)
        return true;
    QDBusConnection connection = QDBusConnection::sessionBus();
    if (!connection.isConnected()) {
        error = QStringLiteral("There is no session bus: %1").arg(connection.lastError().message());
        return false;
    }
    auto bus = std::make_unique<Bus>(connection);
    // Watchers expect the item's name to carry the process and a number of its own.
    static int published = 0;
    bus->serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++published);
    bus->item = new StatusNotifierItemAdaptor(this);
    bus->item->pixmaps = ToIconPixmaps(content_.icons);
    const auto undo = [&] {
        connection.unregisterObject(QLatin1String(kItemPath));
        menu_.Unexport();
        delete bus->item;
    };
    if (!connection.registerObject(QLatin1String(kItemPath), this, QDBusConnection::ExportAdaptors) ||
        !menu_.Export(connection, QLatin1String(kMenuPath))) {
        error = QStringLiteral("The tray item's objects could not be put on the session bus.");
        undo();
        return false;
    }
    if (!connection.registerService(bus->serviceName)) {
        error = QStringLiteral("The session bus refused the name %1: %2")
                    .arg(bus->serviceName, connection.lastError().message());
        undo();
        return false;
    }

    bus->watcher = new QDBusServiceWatcher(QLatin1String(kWatcherService), connection,
                                           QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(bus->watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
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
    bus_ = std::move(bus);
    if (bus_->connection.interface()->isServiceRegistered(QLatin1String(kWatcherService)))
        WatcherAppeared();
    else
        SetHosted(false); // known at once: nobody takes the item until a watcher comes
    return true;
}

void StatusNotifierItem::Withdraw() {
    if (!bus_)
        return;
    QDBusConnection& connection = bus_->connection;
    connection.disconnect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                          QLatin1String(kWatcherInterface), QStringLiteral("StatusNotifierHostRegistered"),
                          this, SLOT(HostRegistrationChanged()));
    connection.disconnect(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                          QLatin1String(kWatcherInterface), QStringLiteral("StatusNotifierHostUnregistered"),
                          this, SLOT(HostRegistrationChanged()));
    // The watcher forgets an item whose name goes.
    connection.unregisterService(bus_->serviceName);
    connection.unregisterObject(QLatin1String(kItemPath));
    menu_.Unexport();
    delete bus_->watcher;
    delete bus_->item;
    bus_.reset();
    SetHosted(false);
}

void StatusNotifierItem::HostRegistrationChanged() {
    AskWhetherHosted();
}

void StatusNotifierItem::WatcherAppeared() {
    if (!bus_)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kWatcherService), QLatin1String(kWatcherPath), QLatin1String(kWatcherInterface),
        QStringLiteral("RegisterStatusNotifierItem"));
    call << bus_->serviceName;
    auto* pending = new QDBusPendingCallWatcher(bus_->connection.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (done->isError())
            SetHosted(false);
        else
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
    if (bus_)
        AskWatcherForHost(bus_->connection, this, [this](bool hosted) { SetHosted(hosted); });
}

void StatusNotifierItem::ProbeHost() {
    const QDBusConnection connection = bus_ ? bus_->connection : QDBusConnection::sessionBus();
    if (!connection.isConnected()) {
        emit hostProbed(false);
        return;
    }
    AskWatcherForHost(connection, this, [this](bool available) { emit hostProbed(available); });
}

void StatusNotifierItem::SetHosted(bool hosted) {
    const bool changed = hosted != hosted_;
    hosted_ = hosted;
    // The answer first: a stand-in for the item (TrayController's X system tray icon) is up before
    // hostedChanged's handlers ask whether anything shows it.
    emit hostAnswered(hosted);
    if (changed)
        emit hostedChanged(hosted);
}

void StatusNotifierItem::SetContent(TrayContent content) {
    const bool icon = content.icons != content_.icons;
    const bool label = content.label != content_.label || content.labelGuide != content_.labelGuide;
    // The tooltip's title carries the label.
    const bool toolTip = content.toolTipTitle != content_.toolTipTitle ||
                         content.toolTipText != content_.toolTipText || content.label != content_.label;
    content_ = std::move(content);
    if (!bus_)
        return;
    if (icon) {
        bus_->item->pixmaps = ToIconPixmaps(content_.icons);
        emit bus_->item->NewIcon();
    }
    if (toolTip)
        emit bus_->item->NewToolTip();
    if (label)
        emit bus_->item->XAyatanaNewLabel(content_.label, content_.labelGuide);
}

} // namespace tarvimo::ui

#include "StatusNotifierItem.moc"
