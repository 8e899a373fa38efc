#include "Accessibility.h"

#include "ClickableLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>

namespace tarvimo::ui {
namespace {

// A top-level window of no more special kind. Qt calls it a client area, which AT-SPI turns into a
// filler; screen readers look for a frame.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
};

class PanelAccessible : public QAccessibleWidget {
public:
    explicit PanelAccessible(Panel* panel) : QAccessibleWidget(panel, QAccessible::Pane) {}
};

class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(LinkLabel* link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && own.isEmpty())
            return link()->text();
        return own;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }

    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override {
        if (actionName == pressAction()) {
            if (link()->isEnabled())
                link()->activate();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    LinkLabel* link() const { return static_cast<LinkLabel*>(widget()); }
};

// A field that only shows a text. Qt's own interface for line edits reports every one as editable,
// read-only or not; this one offers the text to read and says that it cannot be changed.
class ReadOnlyFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReadOnlyFieldAccessible(QLineEdit* field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return field()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = field()->isReadOnly();
        state.editable = !state.readOnly;
        state.selectableText = true;
        return state;
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = 0;
        if (selectionIndex == 0 && field()->hasSelectedText()) {
            *startOffset = field()->selectionStart();
            *endOffset = *startOffset + static_cast<int>(field()->selectedText().size());
        }
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            field()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0)
            field()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        if (startOffset < 0 || endOffset < startOffset)
            return {};
        return field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(field()->text().size()); }

    // The fields show their whole text from the left edge of their text area.
    QRect characterRect(int offset) const override {
        const QString shown = field()->text();
        if (offset < 0 || offset >= shown.size())
            return {};
        const QFontMetrics metrics = field()->fontMetrics();
        const QRect area = textArea();
        const int left = area.left() + metrics.horizontalAdvance(shown.left(offset));
        const QRect local(left, area.top(), metrics.horizontalAdvance(shown.at(offset)), area.height());
        return QRect(field()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        for (int offset = 0; offset < characterCount(); ++offset) {
            if (characterRect(offset).contains(point))
                return offset;
        }
        return -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = offset < 0 ? -1 : 0;
        *endOffset = offset < 0 ? -1 : characterCount();
        return {};
    }

private:
    QLineEdit* field() const { return static_cast<QLineEdit*>(widget()); }

    // Inside the frame and the margins; Qt keeps two pixels on each side besides.
    QRect textArea() const {
        const int frame = field()->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field());
        const QRect inner = field()->rect().adjusted(frame, frame, -frame, -frame) - field()->textMargins();
        return inner.adjusted(2, 0, -2, 0);
    }
};

// The scroll buttons of a page control's tab row. While the row needs no scrolling they are hidden,
// and then nothing may reach them.
class TabScrollButtonAccessible : public QAccessibleWidget {
public:
    explicit TabScrollButtonAccessible(QToolButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isHidden()) {
            state.invisible = true;
            state.focusable = false;
            state.disabled = true;
        }
        return state;
    }

    QStringList actionNames() const override {
        if (button()->isHidden())
            return {};
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override {
        if (button()->isHidden() || !button()->isEnabled())
            return;
        if (actionName == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

// Asked for every class of a widget from the most derived one up, before Qt's own factory.
QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* panel = qobject_cast<Panel*>(widget); panel != nullptr && className == QLatin1String("QFrame"))
        return new PanelAccessible(panel);
    if (auto* link = qobject_cast<LinkLabel*>(widget);
        link != nullptr && className == QLatin1String("QLabel"))
        return new LinkAccessible(link);
    if (auto* field = qobject_cast<QLineEdit*>(widget);
        field != nullptr && field->isReadOnly() && className == QLatin1String("QLineEdit"))
        return new ReadOnlyFieldAccessible(field);
    if (auto* button = qobject_cast<QToolButton*>(widget); button != nullptr &&
                                                           className == QLatin1String("QToolButton") &&
                                                           qobject_cast<QTabBar*>(button->parentWidget()))
        return new TabScrollButtonAccessible(button);
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new WindowAccessible(widget);
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces() {
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    (void)installed;
}

} // namespace tarvimo::ui
