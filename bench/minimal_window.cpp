// The least a Qt Widgets program does to put a window on the screen: an empty window of Tarvimo's size.
// It quits as soon as the window has been painted once, so timing it from exec to exit gives the
// start-up cost that any such program pays.
#include "ui/window/AppIdentity.h"

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

namespace {

class EmptyWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!painted_) {
            painted_ = true;
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    }

private:
    bool painted_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    EmptyWindow window;
    window.setWindowTitle(QStringLiteral("Empty"));
    window.setFixedSize(tarvimo::ui::kFormSize);
    window.show();
    return QApplication::exec();
}
