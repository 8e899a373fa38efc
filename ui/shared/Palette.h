// The window's colours, by the names the desktop's colour table gives them.
#pragma once

#include <QColor>

namespace tarvimo::ui {

inline const QColor clGreen(0, 128, 0);
inline const QColor clMedGray(160, 160, 164);
inline const QColor clOlive(128, 128, 0);
inline const QColor clCream(255, 251, 240);
inline const QColor clRed(255, 0, 0);
inline const QColor clBlue(0, 0, 255);
inline const QColor clMaroon(128, 0, 0);
inline const QColor clGray(128, 128, 128);

} // namespace tarvimo::ui
