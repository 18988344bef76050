/*
 * Shows message boxes wide enough for their title and builds the texts for file, mail and store
 * problems. The text functions only return strings; displaying them is left to the caller.
 */
#include "ui/messages.h"

#include <QApplication>
#include <QGridLayout>
#include <QSpacerItem>
#include <QStyle>
#include <QWidget>

namespace Messages {

void show(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    const QString title = parent ? parent->window()->windowTitle() : QString();
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // A short text makes a narrow box, whose title bar cuts the title off:
    // the frame's buttons and icon take about as much again as the text.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    // With a title 180 pixels wide and a title bar 24 high, this gives 180 + 4 * 24 + 40 = 316
    // pixels.
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title) +
                           4 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box) + 40;
    // A spacer of no height in a new row across all columns forces the minimum width. If the
    // layout is not a grid, the box appears at its usual width.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

QString fileNotRead(const QString &shownName, const QString &reason)
{
    // Both values go in with one arg() call, so a file name containing "%2" is not itself filled
    // in with the reason.
    return QObject::tr("\"%1\" could not be read: %2").arg(shownName, reason);
}

QString notAContactsFile(const QString &shownName, const QString &error)
{
    return QObject::tr("\"%1\" is not a contacts file written by this tool.\n\n%2").arg(shownName, error);
}

QString tooManyForMail(const QString &saveAction)
{
    return QStringLiteral("The records are too many for a mail message. Use %1 to save them as a file "
                          "and attach it.")
        .arg(saveAction);
}

// The caller names the action as the user sees it: "Download" gives "Use Download to save them as
// a file."
QString noMailProgram(const QString &saveAction)
{
    return QStringLiteral("No mail program took the records. Use %1 to save them as a file.").arg(saveAction);
}

QString traceNotRun(const QString &error)
{
    return QObject::tr("The trace did not run: %1").arg(error);
}

QString storeNotRead(const QString &error)
{
    return QObject::tr("The store could not be read: %1").arg(error);
}

} // namespace Messages
