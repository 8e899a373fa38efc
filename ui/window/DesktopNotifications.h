// The desktop's notification server (org.freedesktop.Notifications on the session bus) as the place the
// window sends a plan's notices to, over Qt D-Bus and without waiting, so that a slow server never holds
// the window. The text is plans::TextOf's, as `tarvimo --record`'s sender sends it.
#pragma once

#include "plans/Notices.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace tarvimo::ui {

class DesktopNotifications : public QObject, public plans::Notifier {
    Q_OBJECT
public:
    // On the session bus, which is connected to at the first notice.
    explicit DesktopNotifications(QObject* parent = nullptr);
    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

    // Hands the notice to the server without waiting for it: a server that is slow or hangs must not
    // hold the window. False when there is no session bus; a server that then refuses it is logged.
    bool Send(const plans::DueNotice& notice) override;

private:
    std::optional<QDBusConnection> bus_;
};

} // namespace tarvimo::ui
