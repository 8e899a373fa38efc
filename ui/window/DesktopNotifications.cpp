#include "DesktopNotifications.h"

#include "AppIdentity.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace tarvimo::ui {

QString NotificationBody(const QString& text) {
    QString body;
    body.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            body += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            body += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            body += QStringLiteral("&gt;");
        else
            body += c;
    }
    return body;
}

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

bool DesktopNotifications::Send(const plans::DueNotice& notice) {
    const QString summary = QString::fromStdString(notice.Summary);
    if (!bus_)
        bus_ = QDBusConnection::sessionBus();
    if (!bus_->isConnected()) {
        qWarning("tarvimo: no session bus for the notice \"%s\": %s", qUtf8Printable(summary),
                 notice.Body.c_str());
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("Tarvimo") << 0U << QLatin1String(kApplicationId) << summary
         << NotificationBody(QString::fromStdString(notice.Body)) << QStringList() << QVariantMap() << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    const std::string body = notice.Body;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [summary, body](QDBusPendingCallWatcher* done) {
                if (done->isError())
                    qWarning("tarvimo: the notice \"%s\" was not shown (%s): %s", qUtf8Printable(summary),
                             qUtf8Printable(done->error().message()), body.c_str());
                done->deleteLater();
            });
    return true;
}

} // namespace tarvimo::ui
