/*
 * Draws the keyboard focus as a one-pixel outline in the palette's highlight colour. Focus
 * rectangles are replaced outright, while a combo box is first drawn by the proxied style and then
 * gets the outline on top. Both paths share one drawing helper, and other elements pass through
 * unchanged.
 */
#include "ui/focusmarkstyle.h"

#include <QPainter>
#include <QStyleOption>

namespace {

// The mark shows where the focus went by the keyboard, as the platform's
// own styles do; a click needs none.
bool marked(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

void drawMark(QPainter *painter, const QRect &rect, const QPalette &palette)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(palette.color(QPalette::Highlight), 1, Qt::SolidLine));
    // An outline from a one-pixel pen covers one pixel more than the rectangle's size, so 100x20
    // would paint 101x21. Pulling in the right and bottom edges keeps it inside.
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

} // namespace

FocusMarkStyle::FocusMarkStyle()
    : QProxyStyle()
{}

void FocusMarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    if (element == PE_FrameFocusRect) {
        // Asked for only where the focus is.
        if (option->state & State_KeyboardFocusChange)
            drawMark(painter, option->rect, option->palette);
        // Returns even when nothing was painted, so the proxied style's own focus frame does not
        // appear after a click.
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusMarkStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                        QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ComboBox && marked(option))
        drawMark(painter, option->rect.adjusted(2, 2, -2, -2), option->palette);
}
