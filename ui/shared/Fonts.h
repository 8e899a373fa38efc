// The faces the window and its pages write in: the classic desktop's, by name, with the nearest
// sans-serif family standing in where Linux lacks them.
#pragma once

class QFont;
class QString;

namespace tarvimo::ui {

// Fonts of the original desktop that Linux lacks. Requested by name so a system that has them uses
// them; otherwise the nearest sans-serif family stands in at the same pixel size.
void RegisterSubstitutes();

// `family` at `pixels` pixels.
QFont RequestedFont(const QString& family, int pixels, bool bold = false);
// The classic window font, MS Sans Serif at 11 pixels.
QFont MsSansSerif();

// The narrow face the window shows figures in, so that the widest ones fit their fields.
QFont NarrowFigureFont();

} // namespace tarvimo::ui
