#include "ui/waitdialog.h"

#include "ui_waitdialog.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QTimer>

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
    , progressTimer(new QTimer(this))
{
    // Frameless only: no title bar, border or close button.
    setWindowFlags(Qt::FramelessWindowHint);
    ui->setupUi(this);
    setStyleSheet(QStringLiteral("background-color: yellow;"));
    fitTextToLabel(ui->label);

    progressTimer->setSingleShot(true);
    // A coarse timer may fire a little early, and the line must not change
    // sooner than the interval.
    progressTimer->setTimerType(Qt::PreciseTimer);
    connect(progressTimer, &QTimer::timeout, this, &WaitDialog::updateReceived);
}

WaitDialog::~WaitDialog() = default;

QString WaitDialog::receivedText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes received").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB received").arg(bytes / 1024);
    return QStringLiteral("%1 MB received").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

void WaitDialog::showReceived(qint64 bytes)
{
    receivedBytes = bytes;
    if (progressTimer->isActive())
        return;
    const qint64 since = sinceProgressShown.isValid() ? sinceProgressShown.elapsed() : progressInterval;
    if (since >= progressInterval)
        updateReceived();
    else
        progressTimer->start(int(progressInterval - since));
}

void WaitDialog::reject() {}

void WaitDialog::clearReceived()
{
    progressTimer->stop();
    sinceProgressShown.invalidate();
    receivedBytes = 0;
    ui->labelProgress->clear();
}

void WaitDialog::updateReceived()
{
    sinceProgressShown.start();
    ui->labelProgress->setText(receivedText(receivedBytes));
}
