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

// The wire types of the item. Qt D-Bus needs them as named types with their own stream operators.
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

} // namespace tarvimo::ui

Q_DECLARE_METATYPE(tarvimo::ui::SniIconPixmap)
Q_DECLARE_METATYPE(tarvimo::ui::SniToolTip)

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

namespace {

void RegisterWireTypes() {
    qDBusRegisterMetaType<SniIconPixmap>();
    qDBusRegisterMetaType<SniIconPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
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
    SniToolTip ToolTip() const {
        // LXQt's panel shows the title alone: the label's rates follow it, the text has them in full.
        const TrayContent& content = Item_.Content_;
        QString title = content.ToolTipTitle;
        if (!content.Label.isEmpty())
            title += (title.isEmpty() ? QString() : QStringLiteral(" ")) + content.Label;
        return {{}, {}, title, content.ToolTipText};
    }
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(QLatin1String(kMenuPath)); }
    QString XAyatanaLabel() const { return Item_.Content_.Label; }
    QString XAyatanaLabelGuide() const { return Item_.Content_.LabelGuide; }

    // The icons in their wire form, made once per change rather than at every read.
    SniIconPixmapList Pixmaps_;

public slots:
    void Activate(int, int) {
        QMetaObject::invokeMethod(&Item_, &StatusNotifierItem::activated, Qt::QueuedConnection);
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

struct StatusNotifierItem::Bus {
    explicit Bus(QDBusConnection bus) : Connection(std::move(bus)) {}

    QDBusConnection Connection;
    QString ServiceName;
    StatusNotifierItemAdaptor* Item = nullptr;
    QDBusServiceWatcher* Watcher = nullptr;
};

StatusNotifierItem::StatusNotifierItem(QString id, QString title, QObject* parent)
    : QObject(parent), Id_(std::move(id)), Title_(std::move(title)) {
    RegisterWireTypes();
    connect(&Menu_, &DbusMenu::clicked, this, &StatusNotifierItem::menuClicked);
    connect(&Menu_, &DbusMenu::aboutToShow, this, &StatusNotifierItem::menuAboutToShow);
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
    const auto undo = [&] {
        connection.unregisterObject(QLatin1String(kItemPath));
        Menu_.Unexport();
        delete bus->Item;
    };
    if (!connection.registerObject(QLatin1String(kItemPath), this, QDBusConnection::ExportAdaptors) ||
        !Menu_.Export(connection, QLatin1String(kMenuPath))) {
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
    Menu_.Unexport();
    delete Bus_->Watcher;
    delete Bus_->Item;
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
        emit hostProbed(false);
        return;
    }
    AskWatcherForHost(connection, this, [this](bool available) { emit hostProbed(available); });
}

void StatusNotifierItem::SetHosted(bool hosted) {
    if (hosted == Hosted_)
        return;
    Hosted_ = hosted;
    emit hostedChanged(hosted);
}

void StatusNotifierItem::SetContent(TrayContent content) {
    const bool icon = content.Icons != Content_.Icons;
    const bool label = content.Label != Content_.Label || content.LabelGuide != Content_.LabelGuide;
    // The tooltip's title carries the label.
    const bool toolTip = content.ToolTipTitle != Content_.ToolTipTitle ||
                         content.ToolTipText != Content_.ToolTipText || content.Label != Content_.Label;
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

} // namespace tarvimo::ui

#include "StatusNotifierItem.moc"
