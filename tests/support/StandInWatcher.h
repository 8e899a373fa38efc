// The part of a panel that a tray item talks to, for the tests: a session bus of the test's own and a
// watcher on it that takes registrations and says a host is there.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tarvimo::testing {

class StandInWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

public:
    bool IsStatusNotifierHostRegistered() const { return true; }
    QStringList RegisteredStatusNotifierItems() const { return Items; }
    int ProtocolVersion() const { return 0; }

    // Puts the watcher on `connection` under the watcher's well-known name.
    bool Serve(QDBusConnection& connection) {
        return connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                         QDBusConnection::ExportAllContents) &&
               connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    QStringList Items;

public slots:
    void RegisterStatusNotifierItem(const QString& service) { Items << service; }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
};

// A session bus of the test's own, stopped when the object goes; DBUS_SESSION_BUS_ADDRESS names it for
// this process and the ones it starts.
class PrivateBus {
public:
    PrivateBus() {
        FILE* daemon = popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
        if (daemon == nullptr)
            return;
        char line[512] = {};
        if (std::fgets(line, sizeof line, daemon) != nullptr)
            Address = QString::fromUtf8(line).trimmed();
        if (std::fgets(line, sizeof line, daemon) != nullptr)
            Pid = std::atoi(line);
        pclose(daemon);
        qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toUtf8());
    }
    ~PrivateBus() {
        if (Pid > 0)
            ::kill(Pid, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    QString Address;
    int Pid = 0;
};

} // namespace tarvimo::testing
