#include "WindowStyles.h"

#include <QLineEdit>
#include <QPainter>
#include <QStyleOption>
#include <qdrawutil.h>

namespace tarvimo::ui {
namespace {

constexpr int kPageInset = 4;        // page area of the page control inside its pane
constexpr int kGroupCaptionLeft = 8; // where a group's caption starts

} // namespace

QRect PageAreaStyle::subElementRect(SubElement element, const QStyleOption* option,
                                    const QWidget* widget) const {
    if (element != SE_TabWidgetTabContents)
        return QProxyStyle::subElementRect(element, option, widget);
    const QRect pane = QProxyStyle::subElementRect(SE_TabWidgetTabPane, option, widget);
    return pane.adjusted(kPageInset, 1, -kPageInset, -kPageInset);
}

int DetailViewStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                 const QWidget* widget) const {
    if (metric == PM_DefaultFrameWidth && qobject_cast<const QLineEdit*>(widget) != nullptr)
        return 1;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void DetailViewStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    switch (element) {
    case PE_PanelLineEdit: {
        painter->fillRect(option->rect, option->palette.brush(QPalette::Base));
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (frame == nullptr || frame->lineWidth <= 0)
            return;
        [[fallthrough]];
    }
    case PE_FrameLineEdit: {
        // Filled strips rather than a pen: at a fractional scale a one-pixel line along the top and
        // left edges falls between device pixels and vanishes.
        const QRect r = option->rect;
        const QBrush shadow = option->palette.brush(QPalette::Shadow);
        painter->fillRect(QRect(r.left(), r.top(), r.width(), 1), shadow);
        painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), shadow);
        painter->fillRect(QRect(r.left(), r.top(), 1, r.height()), shadow);
        painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), shadow);
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void DetailViewStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
    const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || group == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const int textHeight = group->fontMetrics.height();
    QRect frame = group->rect;
    frame.setTop(textHeight / 2 - 1);
    qDrawShadeRect(painter, frame, group->palette, true, 1, 0);
    if (group->text.isEmpty())
        return;
    const QRect caption(kGroupCaptionLeft, 0, group->fontMetrics.horizontalAdvance(group->text), textHeight);
    painter->fillRect(caption, group->palette.brush(QPalette::Window));
    drawItemText(painter, caption, Qt::AlignLeft | Qt::AlignVCenter, group->palette,
                 (group->state & State_Enabled) != 0, group->text, QPalette::WindowText);
}

} // namespace tarvimo::ui
