// The tray's menu as the QMenu of Qt's icon in a plain X system tray: it must show what the items the bus
// exports say (labels, separators, check marks, radio buttons, disabled items, submenus), nothing left of
// the menu before, and a click must reach the handler with the item's id, after the click, so that the
// handler can make the menu again.
#include "ui/tray/TrayMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarvimo::ui {

void PrintTo(const TrayMenuItem& item, std::ostream* out) {
    *out << '{' << item.id << " \"" << item.label.toStdString() << "\" toggle "
         << static_cast<int>(item.toggleType) << (item.checked ? " checked" : "")
         << (item.enabled ? "" : " disabled") << (item.separator ? " separator" : "");
    for (const TrayMenuItem& child : item.children) {
        *out << ' ';
        PrintTo(child, out);
    }
    *out << '}';
}

namespace {

using Toggle = TrayMenuItem::Toggle;

// The items `menu` shows, read back from its actions as the user reads them (the text without the marks of
// shortcuts); ids cannot be read, and stay 0.
std::vector<TrayMenuItem> Shown(const QMenu& menu) {
    std::vector<TrayMenuItem> shown;
    for (const QAction* action : menu.actions()) {
        TrayMenuItem item;
        item.separator = action->isSeparator();
        item.enabled = action->isEnabled();
        if (!item.separator)
            item.label = action->iconText();
        if (action->isCheckable()) {
            const bool radio = action->actionGroup() != nullptr && action->actionGroup()->isExclusive();
            item.toggleType = radio ? Toggle::Radio : Toggle::Checkmark;
            item.checked = action->isChecked();
        }
        if (action->menu() != nullptr)
            item.children = Shown(*action->menu());
        // A submenu's action reads its text from the menu's title.
        if (action->menu() != nullptr)
            item.label = action->iconText();
        shown.push_back(std::move(item));
    }
    return shown;
}

std::vector<TrayMenuItem> WithoutIds(std::vector<TrayMenuItem> items) {
    for (TrayMenuItem& item : items) {
        item.id = 0;
        if (item.separator)
            item.label.clear();
        item.children = WithoutIds(std::move(item.children));
    }
    return items;
}

TrayMenuItem Disabled(TrayMenuItem item) {
    item.enabled = false;
    return item;
}

TrayMenuItem Separator(int id) {
    TrayMenuItem item = MenuItem(id, {});
    item.separator = true;
    return item;
}

TrayMenuItem Submenu(int id, QString label, std::vector<TrayMenuItem> children) {
    TrayMenuItem item = MenuItem(id, std::move(label));
    item.children = std::move(children);
    return item;
}

struct MenuCase {
    std::string name;
    std::vector<TrayMenuItem> items;
};

std::vector<MenuCase> MenuCases() {
    return {
        {"empty", {}},
        {"plain items and a separator",
         {MenuItem(1, QStringLiteral("Show window")), Separator(2), MenuItem(3, QStringLiteral("Quit"))}},
        {"a disabled item and a check mark on and off",
         {Disabled(MenuItem(1, QStringLiteral("Freeze"))),
          MenuItem(2, QStringLiteral("Start at login"), Toggle::Checkmark, true),
          Disabled(MenuItem(3, QStringLiteral("Start at login"), Toggle::Checkmark, false))}},
        {"a submenu of radio buttons, one chosen",
         {Submenu(3, QStringLiteral("Interface"),
                  {MenuItem(100, QStringLiteral("All interfaces but loopback"), Toggle::Radio, false),
                   MenuItem(1000, QStringLiteral("lo"), Toggle::Radio, false),
                   MenuItem(1001, QStringLiteral("eth0"), Toggle::Radio, true)}),
          MenuItem(6, QStringLiteral("Quit"))}},
        {"a disabled submenu within a submenu",
         {Submenu(1, QStringLiteral("Outer"),
                  {Disabled(Submenu(2, QStringLiteral("Inner"), {MenuItem(3, QStringLiteral("Leaf"))}))})}},
        // An interface may be named so; Qt would take the ampersand for a shortcut's mark.
        {"labels with ampersands",
         {MenuItem(1, QStringLiteral("a&b")), MenuItem(2, QStringLiteral("R&&D & co"))}},
    };
}

// Every action and submenu in `menu`, deep, with the id its click sends, in order.
void Leaves(QMenu& menu, std::vector<QAction*>& leaves) {
    for (QAction* action : menu.actions()) {
        if (action->menu() != nullptr)
            Leaves(*action->menu(), leaves);
        else if (!action->isSeparator())
            leaves.push_back(action);
    }
}

std::vector<int> LeafIds(const std::vector<TrayMenuItem>& items) {
    std::vector<int> ids;
    for (const TrayMenuItem& item : items) {
        if (!item.children.empty()) {
            const std::vector<int> inner = LeafIds(item.children);
            ids.insert(ids.end(), inner.begin(), inner.end());
        } else if (!item.separator) {
            ids.push_back(item.id);
        }
    }
    return ids;
}

TEST(TrayMenuTest, TheMenuShowsTheItemsAndNothingOfTheMenuBefore) {
    QMenu menu;
    // Each menu over the one before, as the controller fills the same menu again.
    const std::vector<MenuCase> cases = MenuCases();
    for (const MenuCase& before : cases) {
        for (const MenuCase& now : cases) {
            SCOPED_TRACE(before.name + " then " + now.name);
            FillTrayMenu(menu, before.items, [](int) {});
            FillTrayMenu(menu, now.items, [](int) {});
            EXPECT_EQ(Shown(menu), WithoutIds(now.items));
        }
    }
}

TEST(TrayMenuTest, AClickSendsTheItemsIdAfterTheClick) {
    for (const MenuCase& each : MenuCases()) {
        SCOPED_TRACE(each.name);
        QMenu menu;
        std::vector<int> clicked;
        FillTrayMenu(menu, each.items, [&clicked](int id) { clicked.push_back(id); });
        std::vector<QAction*> leaves;
        Leaves(menu, leaves);
        for (QAction* leaf : leaves)
            leaf->trigger();
        EXPECT_TRUE(clicked.empty()) << "the handler ran within the click";
        QCoreApplication::processEvents();
        // A disabled action cannot be triggered, as the user cannot click it.
        std::vector<int> expected;
        const std::vector<int> ids = LeafIds(each.items);
        for (std::size_t at = 0; at < leaves.size() && at < ids.size(); ++at) {
            if (leaves[at]->isEnabled())
                expected.push_back(ids[at]);
        }
        EXPECT_EQ(clicked, expected);
    }
}

TEST(TrayMenuTest, TheHandlerCanMakeTheMenuAgain) {
    QMenu menu;
    const std::vector<TrayMenuItem> first{MenuItem(1, QStringLiteral("Freeze"))};
    const std::vector<TrayMenuItem> second{MenuItem(1, QStringLiteral("Unfreeze")),
                                           MenuItem(2, QStringLiteral("Quit"))};
    int clicks = 0;
    std::function<void(int)> handler = [&](int) {
        ++clicks;
        FillTrayMenu(menu, clicks % 2 == 1 ? second : first, handler);
    };
    FillTrayMenu(menu, first, handler);
    for (int round = 0; round < 4; ++round) {
        const QPointer<QAction> clickedAction = menu.actions().front();
        clickedAction->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(clicks, round + 1);
        EXPECT_TRUE(clickedAction.isNull()) << "the action clicked was left in the menu";
        EXPECT_EQ(Shown(menu), WithoutIds(round % 2 == 0 ? second : first));
    }
}

} // namespace
} // namespace tarvimo::ui
