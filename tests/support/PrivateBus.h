// A session bus of the test's own (dbus-daemon), and a method call over it from a connection of the test's,
// as a panel or a notification server makes them.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <QVariantList>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tarvimo::testing {

// Started at construction and stopped when the object goes; DBUS_SESSION_BUS_ADDRESS names it for this
// process and the ones it starts. It starts no service: with the session's service folders, a notification
// server or a panel installed on the machine would be started for its name.
class PrivateBus {
public:
    PrivateBus() {
        if (!config_.open())
            return;
        config_.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                      "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        config_.flush();
        const QByteArray command = "dbus-daemon --config-file=" + QFile::encodeName(config_.fileName()) +
                                   " --fork --nopidfile --print-address=1 --print-pid=1";
        FILE* daemon = popen(command.constData(), "r");
        if (daemon == nullptr)
            return;
        char line[512] = {};
        if (std::fgets(line, sizeof line, daemon) != nullptr)
            address = QString::fromUtf8(line).trimmed();
        if (std::fgets(line, sizeof line, daemon) != nullptr)
            pid = std::atoi(line);
        pclose(daemon);
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    ~PrivateBus() {
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    QString address; // empty when the daemon could not be started
    int pid = 0;

private:
    QTemporaryFile config_;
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
