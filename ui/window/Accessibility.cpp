#include "Accessibility.h"

#include "ClickableLabel.h"
#include "TrafficTabs.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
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
            return Link()->text();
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
            if (Link()->isEnabled())
                Link()->Activate();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    LinkLabel* Link() const { return static_cast<LinkLabel*>(widget()); }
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
            return Field()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = Field()->isReadOnly();
        state.editable = !state.readOnly;
        state.selectableText = true;
        return state;
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = 0;
        if (selectionIndex == 0 && Field()->hasSelectedText()) {
            *startOffset = Field()->selectionStart();
            *endOffset = *startOffset + static_cast<int>(Field()->selectedText().size());
        }
    }
    int selectionCount() const override { return Field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            Field()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0)
            Field()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return Field()->cursorPosition(); }
    void setCursorPosition(int position) override { Field()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        if (startOffset < 0 || endOffset < startOffset)
            return {};
        return Field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Field()->text().size()); }

    // The fields show their whole text from the left edge of their text area.
    QRect characterRect(int offset) const override {
        const QString shown = Field()->text();
        if (offset < 0 || offset >= shown.size())
            return {};
        const QFontMetrics metrics = Field()->fontMetrics();
        const QRect area = TextArea();
        const int left = area.left() + metrics.horizontalAdvance(shown.left(offset));
        const QRect local(left, area.top(), metrics.horizontalAdvance(shown.at(offset)), area.height());
        return QRect(Field()->mapToGlobal(local.topLeft()), local.size());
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
    QLineEdit* Field() const { return static_cast<QLineEdit*>(widget()); }

    // Inside the frame and the margins; Qt keeps two pixels on each side besides.
    QRect TextArea() const {
        const int frame = Field()->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, Field());
        const QRect inner = Field()->rect().adjusted(frame, frame, -frame, -frame) - Field()->textMargins();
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
        if (Button()->isHidden()) {
            state.invisible = true;
            state.focusable = false;
            state.disabled = true;
        }
        return state;
    }

    QStringList actionNames() const override {
        if (Button()->isHidden())
            return {};
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override {
        if (Button()->isHidden() || !Button()->isEnabled())
            return;
        if (actionName == pressAction())
            Button()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    QToolButton* Button() const { return static_cast<QToolButton*>(widget()); }
};

// One tab for screen readers. It stands for a position in the strip, as the strip's API does; once the
// strip holds fewer tabs it is no longer valid.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabAccessible(TrafficTabs* strip, int index) : strip_(strip), index_(index) {}

    int Index() const { return index_; }
    const TrafficTabs* Strip() const { return strip_; }

    bool isValid() const override { return strip_ != nullptr && index_ < strip_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return strip_ ? strip_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(strip_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    // A tab without an address is known by its interface's description, which is its tooltip.
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        const QString caption = strip_->caption(index_);
        switch (t) {
        case QAccessible::Name:
            return caption.isEmpty() ? strip_->toolTip(index_) : caption;
        case QAccessible::Description:
            return caption.isEmpty() ? QString() : strip_->toolTip(index_);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect tab = strip_->tabRect(index_);
        if (tab.isNull())
            return {};
        return QRect(strip_->mapToGlobal(tab.topLeft()), tab.size());
    }

    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = strip_->TabIndex() == index_;
        state.disabled = !strip_->isEnabled();
        state.invisible = !strip_->isVisible();
        state.offscreen = strip_->tabRect(index_).isNull();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& actionName) override {
        if (actionName == pressAction() && isValid())
            strip_->setTabIndex(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TrafficTabs> strip_;
    int index_;
};

// The strip for screen readers: a page tab list with one child per tab, followed by the scroll buttons
// while they show.
class TabsAccessible : public QAccessibleWidget {
public:
    explicit TabsAccessible(TrafficTabs* strip) : QAccessibleWidget(strip, QAccessible::PageTabList) {}

    ~TabsAccessible() override {
        for (QAccessible::Id id : std::as_const(tabs_))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return Strip()->count() + static_cast<int>(Buttons().size()); }

    QAccessibleInterface* child(int index) const override {
        const int tabs = Strip()->count();
        if (index < 0)
            return nullptr;
        if (index >= tabs) {
            const QList<QToolButton*> shown = Buttons();
            return index - tabs < shown.size() ? QAccessible::queryAccessibleInterface(shown[index - tabs])
                                               : nullptr;
        }
        ForgetTabsFrom(tabs);
        if (const auto known = tabs_.constFind(index); known != tabs_.cend())
            return QAccessible::accessibleInterface(*known);
        auto* tab = new TabAccessible(Strip(), index);
        tabs_.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr)
            return -1;
        if (const auto* tab = dynamic_cast<const TabAccessible*>(child))
            return tab->Strip() == Strip() && tab->isValid() ? tab->Index() : -1;
        const auto shown = Buttons();
        const int button = static_cast<int>(shown.indexOf(qobject_cast<QToolButton*>(child->object())));
        return button < 0 ? -1 : Strip()->count() + button;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = Strip()->mapFromGlobal(QPoint(x, y));
        const QList<QToolButton*> shown = Buttons();
        for (QToolButton* button : shown) {
            if (button->geometry().contains(local))
                return QAccessible::queryAccessibleInterface(button);
        }
        const int tab = Strip()->tabAt(local);
        return tab < 0 ? nullptr : child(tab);
    }

    // Tabs past the end of a strip that has shrunk are gone for good.
    void ForgetTabsFrom(int count) const {
        for (auto it = tabs_.begin(); it != tabs_.end();) {
            if (it.key() >= count) {
                QAccessible::deleteAccessibleInterface(it.value());
                it = tabs_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    TrafficTabs* Strip() const { return static_cast<TrafficTabs*>(widget()); }

    QList<QToolButton*> Buttons() const {
        QList<QToolButton*> shown = Strip()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
        shown.removeIf([](const QToolButton* button) { return button->isHidden(); });
        return shown;
    }

    mutable QHash<int, QAccessible::Id> tabs_;
};

// Asked for every class of a widget from the most derived one up, before Qt's own factory.
QAccessibleInterface* Factory(const QString& className, QObject* object) {
    // The strip's own class is the first asked.
    if (auto* strip = qobject_cast<TrafficTabs*>(object))
        return new TabsAccessible(strip);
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

void ForgetGoneTabs(TrafficTabs& strip) {
    if (auto* tabs = dynamic_cast<TabsAccessible*>(QAccessible::queryAccessibleInterface(&strip)))
        tabs->ForgetTabsFrom(strip.count());
}

} // namespace tarvimo::ui
