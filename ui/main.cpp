// Tarvimo: shows the traffic of this machine's network interfaces, sampled once a second.
#include "MainFormUnit.h"
#include "iphelper/LinuxInterfaceSource.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QStyle>

int main(int argc, char** argv) {
    // The pictures are compiled into a static library, whose unreferenced objects the linker leaves out.
    Q_INIT_RESOURCE(tarvimo);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvimo"));
    QApplication::setApplicationVersion(QStringLiteral(TARVIMO_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarvimo-32.png")));

    tarvimo::LinuxInterfaceSource source;
    tarvimo::ui::TMainForm form(source);
    if (const QScreen* screen = form.screen())
        form.setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form.size(), screen->availableGeometry()));
    form.show();
    return QApplication::exec();
}
