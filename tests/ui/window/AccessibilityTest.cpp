// What a screen reader finds when it walks the window: every control reachable from the window with a
// role and a name, the detail view's fields named after their captions, and the interface tab strip
// as a list of tabs that can be read and selected.
#include "tests/support/ShownControls.h"
#include "ui/window/ClickableLabel.h"
#include "ui/window/MainFormLayout.h"
#include "ui/window/TrafficTabs.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

std::string Str(const QString& text) {
    return text.toStdString();
}

struct Found {
    QAccessibleInterface* node;
    std::string path; // the names from the window down, for messages
};

// Every interface below `root`, each reached from its parent, which must know it back.
void Walk(QAccessibleInterface* root, const std::string& path, std::vector<Found>& found) {
    found.push_back({root, path});
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        ASSERT_NE(child, nullptr) << path << " child " << i;
        EXPECT_EQ(child->parent(), root) << path << " child " << i;
        EXPECT_EQ(root->indexOfChild(child), i) << path << " child " << i;
        Walk(child, path + "/" + Str(child->text(QAccessible::Name)), found);
    }
}

class AccessibilityTest : public tarvimo::testing::ShownControls {
protected:
    void SetUp() override {
        ShownControls::SetUp();
        if (HasFatalFailure())
            return;
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form_.get());
        ASSERT_NE(window, nullptr);
        Walk(window, "window", found_);
    }

    // The interface the walk reached for a widget, or nullptr.
    const Found* Reached(const QWidget* widget) const {
        for (const Found& f : found_) {
            if (f.node->object() == widget)
                return &f;
        }
        return nullptr;
    }

    std::vector<Found> found_;
};

TEST_F(AccessibilityTest, EveryControlIsReachableWithItsRoleAndName) {
    struct Row {
        QWidget* widget;
        QAccessible::Role role;
        const char* name;
    };
    const Row rows[] = {
        {c_.ledAdapterDescription, QAccessible::EditableText, "Adapter description"},
        {c_.ledMACAddress, QAccessible::EditableText, "MAC Address"},
        {c_.ledSpeed, QAccessible::EditableText, "Speed"},
        {c_.ledStartedAt, QAccessible::EditableText, "Started at"},
        {c_.ledActiveFor, QAccessible::EditableText, "Duration"},
        {c_.ledOctInSec, QAccessible::EditableText, "IN (download) Traffic / second"},
        {c_.ledPeakINSec, QAccessible::EditableText, "IN (download) Peak / second"},
        {c_.ledAvgINSec, QAccessible::EditableText, "IN (download) Average / second"},
        {c_.ledTotalIN, QAccessible::EditableText, "IN (download) TOTAL"},
        {c_.ledOctOUTSec, QAccessible::EditableText, "OUT (upload) Traffic / second"},
        {c_.ledPeakOUTSec, QAccessible::EditableText, "OUT (upload) Peak / second"},
        {c_.ledAvgOUTSec, QAccessible::EditableText, "OUT (upload) Average / second"},
        {c_.ledTotalOUT, QAccessible::EditableText, "OUT (upload) TOTAL"},
        {c_.GroupBox, QAccessible::Grouping, "Traffic details"},
        {c_.gbTime, QAccessible::Grouping, "From last reset:"},
        {c_.gbIN, QAccessible::Grouping, "IN (download)"},
        {c_.gbOUT, QAccessible::Grouping, "OUT (upload)"},
        {c_.FreezeButton, QAccessible::Button, "Freeze"},
        {c_.UnFreezeButton, QAccessible::Button, "Unfreeze"},
        {c_.ClearCountersButton, QAccessible::Button, "Clear counters"},
        {c_.RemoveInactiveButton, QAccessible::Button, "Remove"},
        {c_.ExitButton, QAccessible::Button, "Exit"},
        {c_.cbOnTop, QAccessible::CheckBox, "Stay On Top"},
        {c_.TrafficTabs, QAccessible::PageTabList, "Interfaces"},
        {c_.ProductName, QAccessible::StaticText, "About: wie schnell ist die WIFI oder LAN Verbindung"},
        {c_.ProgramIcon, QAccessible::Graphic, "Tarvimo"},
        {c_.StaticText1, QAccessible::Link, "geändert noch 2015 test "},
        {c_.pnlMain, QAccessible::Pane, ""},
        {c_.pnlBottom, QAccessible::Pane, ""},
        {c_.Panel3, QAccessible::Pane, ""},
    };
    // The window is what screen readers take for a top-level window; Qt's default is a client area.
    EXPECT_EQ(found_.front().node->role(), QAccessible::Window);
    for (const Row& row : rows) {
        SCOPED_TRACE(Str(row.widget->objectName()));
        const Found* found = Reached(row.widget);
        ASSERT_NE(found, nullptr) << "not reachable from the window";
        EXPECT_EQ(found->node->role(), row.role);
        EXPECT_EQ(Str(found->node->text(QAccessible::Name)), row.name);
        c_.pc->setCurrentWidget(c_.tsTraffic->isAncestorOf(row.widget) ? c_.tsTraffic : c_.tsAbout);
        EXPECT_FALSE(found->node->state().invisible) << "on its page";
    }

    // The texts name themselves; the status line also says what it is.
    c_.StatusText->setText(QStringLiteral("Connected, counting"));
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(c_.StatusText);
    ASSERT_NE(Reached(c_.StatusText), nullptr);
    EXPECT_EQ(status->role(), QAccessible::StaticText);
    EXPECT_EQ(Str(status->text(QAccessible::Name)), "Connected, counting");
    EXPECT_FALSE(status->text(QAccessible::Description).isEmpty());
    for (QLabel* text : {c_.Label3, static_cast<QLabel*>(c_.StaticText1)}) {
        QAccessibleInterface* about = QAccessible::queryAccessibleInterface(text);
        ASSERT_NE(Reached(text), nullptr) << Str(text->objectName());
        EXPECT_EQ(about->text(QAccessible::Name), text->text()) << Str(text->objectName());
    }
}

// A screen reader announces a control by its name; one without is a blank to its user.
TEST_F(AccessibilityTest, NoControlIsNameless) {
    const QAccessible::Role named[] = {
        QAccessible::Button,   QAccessible::CheckBox, QAccessible::EditableText, QAccessible::Graphic,
        QAccessible::Grouping, QAccessible::PageTab,  QAccessible::PageTabList};
    int checked = 0;
    for (const Found& f : found_) {
        if (std::find(std::begin(named), std::end(named), f.node->role()) == std::end(named))
            continue;
        ++checked;
        EXPECT_FALSE(f.node->text(QAccessible::Name).trimmed().isEmpty())
            << f.path << " (role " << f.node->role() << ")";
    }
    EXPECT_GT(checked, 30);
}

// The figures are there to read, not to edit, and no field takes the focus.
TEST_F(AccessibilityTest, FieldsAreReadOnlyTextToRead) {
    const QList<QLineEdit*> fields = c_.GroupBox->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 13);
    for (QLineEdit* field : fields) {
        SCOPED_TRACE(Str(field->objectName()));
        field->setText(QStringLiteral("12.5 KB"));
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(field);
        const QAccessible::State state = node->state();
        EXPECT_TRUE(state.readOnly);
        EXPECT_FALSE(state.editable);
        EXPECT_FALSE(state.focusable);
        EXPECT_EQ(node->editableTextInterface(), nullptr);
        EXPECT_EQ(Str(node->text(QAccessible::Value)), "12.5 KB");
        QAccessibleTextInterface* text = node->textInterface();
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(text->characterCount(), 7);
        EXPECT_EQ(Str(text->text(0, text->characterCount())), "12.5 KB");
        EXPECT_EQ(Str(text->text(5, 7)), "KB");
        // Each character lies within the field, left to right, and is found again at its place.
        const QRect onScreen(field->mapToGlobal(QPoint(0, 0)), field->size());
        int left = onScreen.left();
        for (int offset = 0; offset < text->characterCount(); ++offset) {
            const QRect character = text->characterRect(offset);
            EXPECT_TRUE(onScreen.contains(character)) << offset;
            EXPECT_GE(character.left(), left) << offset;
            left = character.left();
            if (character.width() > 0) {
                EXPECT_EQ(text->offsetAtPoint(character.center()), offset);
            }
        }
        EXPECT_TRUE(text->characterRect(7).isNull());
    }
}

// The mail link is a link that keyboard and screen reader users can reach and press.
TEST_F(AccessibilityTest, TheMailLinkIsALinkToPress) {
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(c_.StaticText1);
    ASSERT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(Str(link->text(QAccessible::Description)), "Send an email to ");
    c_.pc->setCurrentWidget(c_.tsAbout);
    EXPECT_TRUE(link->state().focusable);
    EXPECT_TRUE(link->state().linked);
    QAccessibleActionInterface* actions = link->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QSignalSpy clicked(c_.StaticText1, &ClickableLabel::clicked);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.count(), 1);

    // The picture beside it stays a picture that takes no focus.
    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(c_.ProgramIcon);
    EXPECT_EQ(picture->role(), QAccessible::Graphic);
    EXPECT_FALSE(picture->state().focusable);
}

// The page control's scroll buttons show only when its tabs need more room than it has; while hidden
// nothing may reach them.
TEST_F(AccessibilityTest, HiddenScrollButtonsOfThePagesAreOutOfReach) {
    const auto* tabRow = c_.pc->findChild<QTabBar*>();
    ASSERT_NE(tabRow, nullptr);
    const QList<QToolButton*> buttons = tabRow->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(buttons.size(), 2);
    for (QToolButton* button : buttons) {
        SCOPED_TRACE(Str(button->accessibleName()));
        ASSERT_TRUE(button->isHidden());
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(Reached(button), nullptr);
        EXPECT_EQ(node->role(), QAccessible::Button);
        const QAccessible::State state = node->state();
        EXPECT_TRUE(state.invisible);
        EXPECT_FALSE(state.focusable);
        EXPECT_TRUE(state.disabled);
        EXPECT_TRUE(node->actionInterface() == nullptr || node->actionInterface()->actionNames().isEmpty());
    }

    // With more pages than room the buttons show, and they scroll like a click does.
    for (int i = 0; i < 12; ++i)
        c_.pc->addTab(new QWidget, QStringLiteral("A page with a long caption %1").arg(i));
    QCoreApplication::processEvents();
    QToolButton* right = nullptr; // at the first page only the right one can scroll
    for (QToolButton* button : buttons) {
        ASSERT_FALSE(button->isHidden());
        if (button->isEnabled())
            right = button;
    }
    ASSERT_NE(right, nullptr);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(right);
    EXPECT_FALSE(node->state().invisible);
    EXPECT_FALSE(node->state().disabled);
    ASSERT_NE(node->actionInterface(), nullptr);
    QSignalSpy clicked(right, &QToolButton::clicked);
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.count(), 1);
}

// The strip as a screen reader sees it, apart from the window.
class AccessibleTabsTest : public ::testing::Test {
protected:
    AccessibleTabsTest() {
        strip_.resize(552, 21);
        strip_.addTab(QStringLiteral("198.18.0.1"), nullptr, QStringLiteral("eth0 - Intel Ethernet"));
        strip_.addTab(QString(), nullptr, QStringLiteral("wlan0 - Intel Wireless")); // no address
        strip_.addTab(QStringLiteral("198.19.1.5"), nullptr);
        strip_.show();
        (void)QTest::qWaitForWindowExposed(&strip_);
    }

    QAccessibleInterface* Strip() { return QAccessible::queryAccessibleInterface(&strip_); }

    std::vector<int> Selected() {
        std::vector<int> selected;
        QAccessibleInterface* list = Strip();
        for (int i = 0; i < list->childCount(); ++i) {
            if (list->child(i)->state().selected)
                selected.push_back(i);
        }
        return selected;
    }

    TrafficTabs strip_;
};

TEST_F(AccessibleTabsTest, OneNamedPageTabPerTab) {
    QAccessibleInterface* list = Strip();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    EXPECT_EQ(Str(list->text(QAccessible::Name)), "Interfaces");
    ASSERT_EQ(list->childCount(), 3);

    struct Row {
        const char* name;
        const char* description;
    };
    const Row rows[] = {
        {"198.18.0.1", "eth0 - Intel Ethernet"},
        {"wlan0 - Intel Wireless", ""}, // the empty caption gives way to the tooltip
        {"198.19.1.5", ""},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* tab = list->child(i);
        ASSERT_NE(tab, nullptr);
        EXPECT_TRUE(tab->isValid());
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(Str(tab->text(QAccessible::Name)), rows[i].name);
        EXPECT_EQ(Str(tab->text(QAccessible::Description)), rows[i].description);
        EXPECT_EQ(tab->parent(), list);
        EXPECT_EQ(list->child(i), tab) << "the same tab every time it is asked for";
        const QAccessible::State state = tab->state();
        EXPECT_TRUE(state.focusable);
        EXPECT_TRUE(state.selectable);
        EXPECT_FALSE(state.offscreen);
        const QRect onScreen(strip_.mapToGlobal(strip_.tabRect(i).topLeft()), strip_.tabRect(i).size());
        EXPECT_EQ(tab->rect(), onScreen);
        // The selected tab lies in front where neighbours overlap; the middle of a tab is its own.
        EXPECT_EQ(list->childAt(onScreen.center().x(), onScreen.center().y()), tab);
    }
    EXPECT_EQ(list->child(3), nullptr);
    EXPECT_EQ(list->child(-1), nullptr);
}

TEST_F(AccessibleTabsTest, TheSelectedTabIsTheStripsSelection) {
    EXPECT_EQ(Selected(), std::vector<int>{});
    for (int index : {2, 0, 1, -1}) {
        strip_.setTabIndex(index);
        EXPECT_EQ(Selected(), index < 0 ? std::vector<int>{} : std::vector<int>{index}) << index;
    }

    // Pressing a tab selects it, as a click does, and the strip's change handler may still refuse.
    QAccessibleInterface* list = Strip();
    QAccessibleActionInterface* press = list->child(2)->actionInterface();
    ASSERT_NE(press, nullptr);
    EXPECT_TRUE(press->actionNames().contains(QAccessibleActionInterface::pressAction()));
    press->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(strip_.TabIndex(), 2);
    EXPECT_EQ(Selected(), std::vector<int>{2});

    QObject::connect(&strip_, &TrafficTabs::changing, &strip_, [](int, bool* allow) { *allow = false; });
    list->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(strip_.TabIndex(), 2);
    EXPECT_EQ(Selected(), std::vector<int>{2});
}

TEST_F(AccessibleTabsTest, RemovedTabsLeaveNoStaleChildren) {
    QAccessibleInterface* list = Strip();
    const QAccessible::Id last = QAccessible::uniqueId(list->child(2));
    strip_.setTabIndex(2);
    strip_.removeTab(2);
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(Str(list->child(1)->text(QAccessible::Name)), "wlan0 - Intel Wireless");
    EXPECT_EQ(QAccessible::accessibleInterface(last), nullptr) << "the removed tab's interface is released";
    EXPECT_EQ(Selected(), std::vector<int>{1});

    strip_.clear();
    EXPECT_EQ(list->childCount(), 0);
    strip_.addTab(QStringLiteral("198.18.9.9"), nullptr);
    ASSERT_EQ(list->childCount(), 1);
    EXPECT_EQ(Str(list->child(0)->text(QAccessible::Name)), "198.18.9.9");
}

TEST_F(AccessibleTabsTest, ScrolledOutTabsAreOffscreenAndTheScrollButtonsFollowTheTabs) {
    for (int i = 0; i < 60; ++i)
        strip_.addTab(QStringLiteral("198.18.0.%1").arg(i), nullptr);
    QAccessibleInterface* list = Strip();
    ASSERT_EQ(list->childCount(), strip_.count() + 2);
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* button = list->child(strip_.count() + i);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(Str(button->text(QAccessible::Name)), i == 0 ? "Scroll left" : "Scroll right");
        EXPECT_EQ(list->indexOfChild(button), strip_.count() + i);
    }
    EXPECT_FALSE(list->child(0)->state().offscreen);
    EXPECT_TRUE(list->child(strip_.count() - 1)->state().offscreen);
    EXPECT_TRUE(list->child(strip_.count() - 1)->rect().isNull());

    strip_.setTabIndex(strip_.count() - 1);
    EXPECT_FALSE(list->child(strip_.count() - 1)->state().offscreen);
    EXPECT_TRUE(list->child(0)->state().offscreen);

    while (strip_.count() > 3)
        strip_.removeTab(strip_.count() - 1);
    EXPECT_EQ(list->childCount(), 3) << "the scroll buttons hide with the need to scroll";
}

} // namespace
} // namespace tarvimo::ui
