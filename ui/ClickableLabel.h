// A label that reports a left click, for the About page's picture and mail link.
#pragma once

#include <QLabel>

namespace tarvimo::ui {

class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace tarvimo::ui
