#include "ui/waitdialog.h"

#include "ui_waitdialog.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QLocale>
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
    connect(progressTimer, &QTimer::timeout, this, &WaitDialog::updateProgress);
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

QString WaitDialog::decodingText(qint64 done, qint64 total, const QLocale &locale)
{
    return QStringLiteral("Decoding %1 of %2 records").arg(locale.toString(done), locale.toString(total));
}

void WaitDialog::showReceived(qint64 bytes)
{
    // Called for every chunk: the text is made only when it is shown.
    showProgress({false, bytes, 0});
}

void WaitDialog::showDecoding(qint64 done, qint64 total)
{
    showProgress({true, done, total});
}

void WaitDialog::showProgress(Amount amount)
{
    latest = amount;
    if (progressTimer->isActive())
        return;
    const qint64 since = sinceProgressShown.isValid() ? sinceProgressShown.elapsed() : progressInterval;
    if (since >= progressInterval)
        updateProgress();
    else
        progressTimer->start(int(progressInterval - since));
}

void WaitDialog::reject() {}

void WaitDialog::clearReceived()
{
    progressTimer->stop();
    sinceProgressShown.invalidate();
    latest = Amount();
    ui->labelProgress->clear();
}

void WaitDialog::updateProgress()
{
    sinceProgressShown.start();
    ui->labelProgress->setText(latest.decoding ? decodingText(latest.done, latest.total, locale())
                                               : receivedText(latest.done));
}
