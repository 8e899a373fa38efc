#include "ClickableLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

namespace tarvimo::ui {

void ClickableLabel::Activate() {
    emit clicked();
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Activate();
}

LinkLabel::LinkLabel(QWidget* parent) : ClickableLabel(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        event->accept();
        Activate();
        return;
    }
    ClickableLabel::keyPressEvent(event);
}

// A dotted line inside the frame, in the link's colour, shows where the keyboard is; some styles draw
// their focus frame only after certain keys, which would leave a keyboard user guessing.
void LinkLabel::paintEvent(QPaintEvent* event) {
    ClickableLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(foregroundRole()), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(contentsRect().adjusted(1, 1, -2, -2));
}

} // namespace tarvimo::ui
