// The event filters the window's layout leaves behind: one keeps controls at their edges when their
// parent grows, one keeps the mouse off the detail view.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace tarvimo::ui {

// Keeps children at their distances from the right and bottom edges of their parent when the parent
// is resized: right-anchored controls move, left-and-right ones stretch, bottom-docked ones stay along
// the bottom of the parent's inner area.
class EdgeKeeper : public QObject {
public:
    enum class Hold { Right, LeftAndRight, Bottom };

    explicit EdgeKeeper(QWidget* parent);

    // Distances are taken from the child's present place in the parent's present size.
    void Keep(QWidget* child, Hold how);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> child;
        Hold how;
        int right;
        int bottom;
    };

    void Follow();

    QWidget* parent_;
    std::vector<Entry> entries_;
};

// The detail view only displays: its controls take no mouse input, so no field can be focused,
// selected, scrolled or given a context menu. Tooltips still pass. Disabling the area would do the
// same but grey the coloured figures.
class InputBlocker : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace tarvimo::ui
