#include "Palette.h"

#include <QApplication>
#include <QWidget>

namespace tarvimo::ui {

QColor ButtonFace() {
    return QApplication::palette().color(QPalette::Button);
}
QColor SystemWindowText() {
    return QApplication::palette().color(QPalette::WindowText);
}

void SetColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

void FillWith(QWidget* widget, const QColor& color) {
    SetColor(widget, QPalette::Window, color);
    widget->setAutoFillBackground(true);
}

void FillWithBevelled(QWidget* widget, const QColor& color) {
    FillWith(widget, color);
    SetColor(widget, QPalette::Dark, clGray);
}

} // namespace tarvimo::ui
