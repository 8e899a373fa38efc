#include "AppIdentity.h"

#include <QIcon>
#include <QString>

// Outside any namespace: Q_INIT_RESOURCE declares the generated function where it is used. The pictures
// live in a static library, whose unreferenced objects the linker leaves out, so they are registered
// from code that is linked.
static bool RegisterTarvimoResources() {
    Q_INIT_RESOURCE(tarvimo);
    return true;
}

namespace tarvimo::ui {

void RegisterResources() {
    static const bool registered = RegisterTarvimoResources();
    static_cast<void>(registered);
}

QIcon ApplicationIcon() {
    RegisterResources();
    QIcon embedded;
    for (int size : {16, 32, 48, 64, 128, 256})
        embedded.addFile(QStringLiteral(":/tarvimo-%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QLatin1String(kApplicationId), embedded);
}

} // namespace tarvimo::ui
