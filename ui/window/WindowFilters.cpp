#include "WindowFilters.h"

#include <QEvent>

namespace tarvimo::ui {

EdgeKeeper::EdgeKeeper(QWidget* parent) : QObject(parent), parent_(parent) {
    parent->installEventFilter(this);
}

void EdgeKeeper::Keep(QWidget* child, Hold how) {
    const QRect place = child->geometry();
    entries_.push_back(
        {child, how, parent_->width() - (place.right() + 1), parent_->height() - (place.bottom() + 1)});
}

bool EdgeKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent_ && event->type() == QEvent::Resize)
        Follow();
    return false;
}

void EdgeKeeper::Follow() {
    const int width = parent_->width();
    const int height = parent_->height();
    for (const Entry& entry : entries_) {
        if (!entry.child)
            continue;
        QRect place = entry.child->geometry();
        switch (entry.how) {
        case Hold::Right:
            place.moveLeft(width - entry.right - place.width());
            break;
        case Hold::LeftAndRight:
            place.setRight(width - entry.right - 1);
            break;
        case Hold::Bottom:
            place.setRight(width - entry.right - 1);
            place.moveTop(height - entry.bottom - place.height());
            break;
        }
        entry.child->setGeometry(place);
    }
}

bool InputBlocker::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace tarvimo::ui
