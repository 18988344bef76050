#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The Contacts and Trace windows' messages: each sentence in one place, and
// one way to show it.
namespace Messages {

// A modal box over `parent`, titled as its window is and wide enough for
// the title to show whole.
void show(QWidget *parent, QMessageBox::Icon icon, const QString &text);

// A file the user chose could not be read, or is not one of ours.
QString fileNotRead(const QString &shownName, const QString &reason);
QString notAContactsFile(const QString &shownName, const QString &error);

// The mail hand-off failed; `saveAction` names the button that saves the
// records as a file in the window the user is in.
QString tooManyForMail(const QString &saveAction);
QString noMailProgram(const QString &saveAction);

QString traceNotRun(const QString &error);
QString storeNotRead(const QString &error);

} // namespace Messages
