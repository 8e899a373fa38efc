// The two styles the window lays over the platform's: the page control's even inset, and the detail
// view's flat fields and etched group frames.
#pragma once

#include <QProxyStyle>

namespace tarvimo::ui {

// Pages of the page control sit inside its pane with an even inset on the left, right and bottom,
// just below the pane's top line, whatever inset the base style uses.
class PageAreaStyle : public QProxyStyle {
public:
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
};

// The detail view's classic look: flat fields with a one-pixel border and etched group frames, both
// in the palette's colours, so nothing tints the olive area or the cream fields.
class DetailViewStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    // The etched frame runs through the middle of the caption's line, which the caption interrupts.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

} // namespace tarvimo::ui
