// The part of a panel that a tray item talks to, for the tests: a watcher that takes registrations and says a
// host is there, on a session bus of the test's own (PrivateBus.h).
#pragma once

#include "tests/support/PrivateBus.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tarvimo::testing {

class StandInWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

public:
    bool IsStatusNotifierHostRegistered() const { return true; }
    QStringList RegisteredStatusNotifierItems() const { return items; }
    int ProtocolVersion() const { return 0; }

    // Puts the watcher on `connection` under the watcher's well-known name.
    bool Serve(QDBusConnection& connection) {
        return connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                         QDBusConnection::ExportAllContents) &&
               connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    QStringList items;

public slots:
    void RegisterStatusNotifierItem(const QString& service) { items << service; }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
};

} // namespace tarvimo::testing
