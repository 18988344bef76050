#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// The desktop's email portal (org.freedesktop.portal.Email on the session
// bus): a new message with the records as an attached file. Unlike a
// mailto: link, nothing of the records is put on a command line, where
// every local user could read it (/proc/PID/cmdline).
namespace MailPortal {

enum class Outcome {
    Absent, // no session bus, or no email portal on it: use a mailto: link
    Handed, // the portal took the message
    Failed, // the portal is there but refused it; *why says what it said
};

// The attachment is written 0600 as `fileName` into a folder of its own
// (0700, in the user's runtime folder), kept until the program ends: the
// mail program reads it after the call returns. The body stays short.
// A refusal the portal reports later, once the mail program could not be
// started, is shown to the user then, over `parent`.
Outcome compose(QWidget *parent, const QString &subject, const QString &body, const QString &fileName,
                const QByteArray &attachment, QString *why);

} // namespace MailPortal
