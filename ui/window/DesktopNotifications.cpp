#include "DesktopNotifications.h"

#include "AppIdentity.h"
#include "plans/NoticeText.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace tarvimo::ui {

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

bool DesktopNotifications::Send(const plans::DueNotice& notice) {
    // The text every face sends: controls and invalid UTF-8 replaced, the body's markup escaped.
    const plans::NoticeText text = plans::TextOf(notice);
    if (!bus_)
        bus_ = QDBusConnection::sessionBus();
    if (!bus_->isConnected()) {
        qWarning("tarvimo: no session bus for the notice: %s", text.line.c_str());
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("Tarvimo") << 0U << QLatin1String(kApplicationId)
         << QString::fromStdString(text.summary) << QString::fromStdString(text.body) << QStringList()
         << QVariantMap() << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [line = text.line](QDBusPendingCallWatcher* done) {
                if (done->isError())
                    qWarning("tarvimo: a notice was not shown (%s): %s",
                             qUtf8Printable(done->error().message()), line.c_str());
                done->deleteLater();
            });
    return true;
}

} // namespace tarvimo::ui
