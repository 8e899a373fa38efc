// Labels that report a left click: the About page's picture, and its mail link, which can also be
// reached with Tab and activated with Enter or Space, and which screen readers see as a link to press.
#pragma once

#include <QLabel>

namespace tarvimo::ui {

class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // What a click, a key on a focused link or a screen reader's press does.
    void Activate();

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A link of its own kind from the start, so that a screen reader's first look already finds a link.
class LinkLabel : public ClickableLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarvimo::ui
