// The tray's menu as a QMenu, for the icon Qt shows in a plain X system tray: made from the same items the
// StatusNotifierItem exports (com.canonical.dbusmenu), so that both panels show one menu.
#pragma once

#include "DbusMenu.h"

#include <functional>
#include <vector>

class QMenu;

namespace tarvimo::ui {

// Empties `menu` and fills it with `items`: labels, separators, check marks and radio buttons, disabled
// items and submenus as the items say. A click on an item calls `clicked` with its id, queued, as the
// bus's clicks come: the handler may change the menu.
void FillTrayMenu(QMenu& menu, const std::vector<TrayMenuItem>& items, std::function<void(int)> clicked);

} // namespace tarvimo::ui
