#pragma once

#include "link/record.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QUrl;
class QWidget;

// Where downloaded records go from a window: a file the user names, or a new
// mail message. Each ends in a message the user sees.
namespace RecordDelivery {

// A paragraph below the delivery's own message: what became of the contacts
// in the encounters store. A warning note makes the message a warning, but
// the delivery's own outcome still comes first.
struct Note
{
    QString text;
    bool warning = false;
};

// "<what>-<today>.csv", the name the save dialog offers.
QString suggestedName(const QString &what);

// Asks for a file name (offering `suggested`) and writes the CSV whole (or
// not at all); then "Done", or a message naming the file and the system's
// reason, either with the note. False when nothing was written; *cancelled
// tells when the user chose no file (then nothing is shown, the note
// neither).
bool saveAs(QWidget *parent, const QByteArray &csv, const QString &suggested, bool *cancelled = nullptr);
// The same for the CSV of the records, written to the file as it is made.
bool saveAs(QWidget *parent, const RecordList &records, bool decimalIds, bool *cancelled = nullptr,
            const Note &note = Note());

// Hands the CSV to the mail program: through the desktop's email portal as
// an attached file (contacts.csv) with a short body, or, where no portal
// runs, as the body of a mailto: link. A body too long for the platform to
// pass on, or a message no mail program took, gets a message that suggests
// saving it with `saveAction` (the window's button that does: Download in
// the main window), with the note. A message handed on shows nothing (the
// note neither).
bool mail(QWidget *parent, const QByteArray &csv, const Note &note = Note(),
          const QString &saveAction = QStringLiteral("Download"));

// Shows the note alone, for a delivery that showed nothing.
void tell(QWidget *parent, const Note &note);

// The longest mail link the platform passes to a mail program: Windows' whole
// command line, one argument elsewhere.
int mailLinkLimit();

} // namespace RecordDelivery
