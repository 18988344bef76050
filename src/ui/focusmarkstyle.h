#pragma once

#include <QProxyStyle>

// The platform's style, with a focus mark that can be seen: Fusion draws a
// faint frame around a focused radio button or check box and marks a combo
// box hardly at all, so a keyboard user loses the focus there. Here the
// focus frame is a solid line in the highlight colour, and a combo box with
// the keyboard focus gets one inside its frame.
class FocusMarkStyle : public QProxyStyle
{
    Q_OBJECT

public:
    FocusMarkStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
};
