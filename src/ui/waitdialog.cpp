#include "ui/waitdialog.h"

#include "ui_waitdialog.h"

#include <QFontMetricsF>
#include <QLabel>

namespace {

// The form places its text for a narrow dialog font; where the platform's
// font is wider, the text would be cut off inside its fixed box. Narrow
// the letters (same family and size) until the text fits.
void fitTextToLabel(QLabel *label)
{
    QFont font = label->font();
    auto fits = [&] {
        return QFontMetricsF(font).horizontalAdvance(label->text()) <= label->contentsRect().width();
    };
    if (fits())
        return;
    font.setStretch(QFont::SemiCondensed);
    for (qreal spacing = -0.5; !fits() && spacing >= -1.5; spacing -= 0.5)
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    label->setFont(font);
}

} // namespace

WaitDialog::WaitDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::WaitDialog>())
{
    // Frameless only: no title bar, border or close button.
    setWindowFlags(Qt::FramelessWindowHint);
    ui->setupUi(this);
    setStyleSheet(QStringLiteral("background-color: yellow;"));
    fitTextToLabel(ui->label);
}

WaitDialog::~WaitDialog() = default;
