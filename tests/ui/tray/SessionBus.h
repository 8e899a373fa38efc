// A session bus of a test's own (dbus-daemon), and a client that talks to the program's objects over it
// from a connection of its own, as a panel does.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tarvimo::testing {

// Started at construction, with DBUS_SESSION_BUS_ADDRESS pointing at it; ended at destruction.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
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
    ~PrivateSessionBus() {
        if (Pid > 0)
            ::kill(Pid, SIGTERM);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    QString Address;
    int Pid = 0;
};

// A method call to `service`, answered within `timeout` milliseconds or a NoReply error. The program's
// objects answer from this thread: the call lets its events run.
inline QDBusMessage CallOver(QDBusConnection& connection, const QString& service, const QString& path,
                             const QString& interface, const QString& method, const QVariantList& arguments,
                             int timeout = 1000) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    return connection.call(call, QDBus::BlockWithGui, timeout);
}

} // namespace tarvimo::testing
