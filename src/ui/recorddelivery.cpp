/*
 * Takes contact records out of the program, as a CSV file or as a mail message, and tells the user
 * how it went. The two saveAs overloads differ in the writer they pass to saveAsWith, which asks
 * for the name, runs the writer and shows the result. mail tries the desktop's mail portal first
 * and turns to a mailto: link only where there is none. The messages go through showMessage, which
 * puts the delivery's own text and the caller's note in one box.
 */
#include "ui/recorddelivery.h"

#include "export/csvexport.h"
#include "ui/mailportal.h"
#include "ui/messages.h"

#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include <functional>

namespace {

void showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                 const RecordDelivery::Note &note = RecordDelivery::Note())
{
    // A warning note lifts any icon to a warning: "Done" with such a note shows as one, and a
    // failure stays one beside a plain note.
    const bool warning = icon == QMessageBox::Warning || note.warning;
    Messages::show(parent, warning ? QMessageBox::Warning : icon,
                   note.text.isEmpty() ? text : text + QStringLiteral("\n\n") + note.text);
}

} // namespace

namespace RecordDelivery {

// Measured against the encoded link: 32767 - 1024 = 31743 on Windows, leaving 1024 for the rest of
// the command line, and 32 * 4096 - 1 = 131071 elsewhere, the last byte being the closing null.
int mailLinkLimit()
{
#ifdef Q_OS_WIN
    // 32,767 characters for the whole command line, the program's path and
    // the quotes included.
    return 32767 - 1024;
#else
    // MAX_ARG_STRLEN: one argument of at most 32 pages.
    return 32 * 4096 - 1;
#endif
}

namespace {

// Asks for the file, then writes it with `save` (which gives the reason on
// failure) and tells the user.
bool saveAsWith(QWidget *parent, const std::function<bool(const QString &, QString *)> &save,
                const QString &suggested, bool *cancelled, const Note &note = Note())
{
    // Cleared at once, so a false return with it still false means that the write failed.
    if (cancelled)
        *cancelled = false;
    const QString fileName = QFileDialog::getSaveFileName(parent, QObject::tr("Save records"), suggested,
                                                          QObject::tr("Comma separated values (*.csv)"));
    if (fileName.isEmpty()) {
        if (cancelled)
            *cancelled = true;
        return false;
    }
    QString reason;
    if (save(fileName, &reason)) {
        qDebug() << "Records saved";
        showMessage(parent, QMessageBox::NoIcon, QStringLiteral("Done"), note);
        return true;
    }
    qDebug() << "Records not saved: " << fileName << reason;
    // Both texts go in with one arg() call, so a percent sign and digit in the file name is not
    // taken for a placeholder.
    showMessage(parent, QMessageBox::Warning,
                QStringLiteral("The records were not saved to \"%1\": %2")
                    .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

} // namespace

QString suggestedName(const QString &what)
{
    return QStringLiteral("%1-%2.csv").arg(what, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

bool saveAs(QWidget *parent, const QByteArray &csv, const QString &suggested, bool *cancelled)
{
    // The writer may hold csv by reference because saveAsWith runs it before returning.
    return saveAsWith(
        parent,
        [&csv](const QString &fileName, QString *reason) {
            return CsvExport::saveFile(fileName, csv, reason);
        },
        suggested, cancelled);
}

bool saveAs(QWidget *parent, const RecordList &records, bool decimalIds, bool *cancelled, const Note &note)
{
    return saveAsWith(
        parent,
        [&](const QString &fileName, QString *reason) {
            return CsvExport::saveFile(fileName, records, decimalIds, reason);
        },
        suggestedName(QStringLiteral("contacts")), cancelled, note);
}

void tell(QWidget *parent, const Note &note)
{
    if (!note.text.isEmpty())
        showMessage(parent, note.warning ? QMessageBox::Warning : QMessageBox::NoIcon, note.text);
}

bool mail(QWidget *parent, const QByteArray &csv, const Note &note, const QString &saveAction)
{
    // Where the desktop has an email portal, the records go as an attached
    // file: a mailto: link puts them on xdg-open's command line, which every
    // local user can read.
    QString why;
    switch (MailPortal::compose(parent, QStringLiteral("Recent contacts"),
                                QStringLiteral("The contact records are attached (contacts.csv)."),
                                QStringLiteral("contacts.csv"), csv, &why)) {
    case MailPortal::Outcome::Handed:
        qDebug() << "Mail handed to the mail portal";
        return true;
    // A refusal ends here and does not fall back to the link, so with a portal present the records
    // stay off the command line.
    case MailPortal::Outcome::Failed:
        qDebug() << "Mail not started: the mail portal refused: " << why;
        showMessage(parent, QMessageBox::Warning, Messages::noMailProgram(saveAction), note);
        return false;
    case MailPortal::Outcome::Absent:
        break;
    }

    const QUrl url = CsvExport::mailUrl(csv);
    // The link is never logged: it holds every contact.
    const int length = url.toEncoded().size();
    // Measured as encoded, because escapes make the link longer than the CSV: a line feed becomes
    // the three characters %0A.
    if (length > mailLinkLimit()) {
        qDebug() << "Mail not started, the link is too long: " << length;
        showMessage(parent, QMessageBox::Warning, Messages::tooManyForMail(saveAction), note);
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        qDebug() << "Mail not started: no mail program took the link";
        showMessage(parent, QMessageBox::Warning, Messages::noMailProgram(saveAction), note);
        return false;
    }
    qDebug() << "Mail handed to the mail program";
    return true;
}

} // namespace RecordDelivery
