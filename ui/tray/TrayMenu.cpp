#include "TrayMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMetaObject>

namespace tarvimo::ui {

namespace {

// The label as written: a QMenu takes a lone ampersand for a shortcut's mark, and an interface may have
// one in its name.
QString Literal(QString label) {
    return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void AddItems(QMenu& menu, const std::vector<TrayMenuItem>& items, const std::function<void(int)>& clicked) {
    QActionGroup* radios = nullptr;
    for (const TrayMenuItem& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        if (!item.children.empty()) {
            QMenu* submenu = menu.addMenu(Literal(item.label));
            submenu->setEnabled(item.enabled);
            AddItems(*submenu, item.children, clicked);
            continue;
        }
        QAction* action = menu.addAction(Literal(item.label));
        action->setEnabled(item.enabled);
        if (item.toggleType != TrayMenuItem::Toggle::None) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        if (item.toggleType == TrayMenuItem::Toggle::Radio) {
            // An exclusive group, for the style to draw radio buttons; the menu is made again from the
            // handler's answer anyway.
            if (radios == nullptr)
                radios = new QActionGroup(&menu);
            radios->addAction(action);
        }
        const int id = item.id;
        QObject::connect(action, &QAction::triggered, &menu, [clicked, id, &menu] {
            QMetaObject::invokeMethod(
                &menu, [clicked, id] { clicked(id); }, Qt::QueuedConnection);
        });
    }
}

} // namespace

void FillTrayMenu(QMenu& menu, const std::vector<TrayMenuItem>& items, std::function<void(int)> clicked) {
    menu.clear();
    // clear() leaves the submenus and groups made here; they go with their actions' owner.
    for (QObject* child : menu.children()) {
        if (qobject_cast<QMenu*>(child) != nullptr || qobject_cast<QActionGroup*>(child) != nullptr)
            child->deleteLater();
    }
    AddItems(menu, items, clicked);
}

} // namespace tarvimo::ui
