// The window's colours, by the names the desktop's colour table gives them, and how controls take them.
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace tarvimo::ui {

inline const QColor clGreen(0, 128, 0);
inline const QColor clMedGray(160, 160, 164);
inline const QColor clOlive(128, 128, 0);
inline const QColor clCream(255, 251, 240);
inline const QColor clRed(255, 0, 0);
inline const QColor clBlue(0, 0, 255);
inline const QColor clMaroon(128, 0, 0);
inline const QColor clGray(128, 128, 128);

// The desktop's button face and window text, as the application's palette has them.
QColor ButtonFace();
QColor SystemWindowText();

// Sets `role` of the widget's own palette.
void SetColor(QWidget* widget, QPalette::ColorRole role, const QColor& color);
// Fills the widget's background with `color`.
void FillWith(QWidget* widget, const QColor& color);
// FillWith for a widget with bevels: the platform's bevel shadow is about as light as clMedGray and would
// vanish on it, so bevels there take the classic button shadow.
void FillWithBevelled(QWidget* widget, const QColor& color);

} // namespace tarvimo::ui
