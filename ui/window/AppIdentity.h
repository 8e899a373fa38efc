// Who the program is to the desktop: its id, its icon, its pictures and the fixed size of its window.
#pragma once

#include <QSize>

class QIcon;

namespace tarvimo::ui {

// The desktop id that the installed entry, metadata and icon carry. CMake sets TARVIMO_APP_ID once for
// the code and for the installation.
inline constexpr char kApplicationId[] = TARVIMO_APP_ID;

// The window's size, which it never leaves: every place in the layout assumes it.
inline constexpr QSize kFormSize(570, 405);

// Makes the pictures compiled into the window's library available under ":/". Any later call does
// nothing.
void RegisterResources();

// The application's icon from the desktop's icon theme, or else the embedded one, drawn for every size
// from 16 to 256 pixels so that it stays sharp at any scale.
QIcon ApplicationIcon();

} // namespace tarvimo::ui
