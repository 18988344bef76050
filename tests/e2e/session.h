#pragma once

#include "desktop.h"
#include "testenv.h"
#include "virtualbadge.h"

#include "base/accessmode.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// Window titles of the program.
extern const QString mainTitle; // an empty title shows the application name
extern const QString passwordTitle;
extern const QString dashboardTitle;

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions perms = {});

// One run of the real program against one virtual badge, in its own
// directory, driven through its windows.
class Session
{
public:
    Desktop &desk;
    TestEnvironment env;
    VirtualBadge badge;
    QProcess program;
    QString mainWindow;
    // Where the keyboard focus is in the main window.
    bool operationFocused = true;

    explicit Session(Desktop &desk);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    QString path(const QString &name) const { return env.filePath(name); }
    qint64 pid() const { return program.processId(); }
    QString log() const { return env.readLog(); }
    QString mailFile() const { return path(QStringLiteral("mailto.txt")); }

    // Starts the badge with these options (and a record dump), then the
    // program with devicePort set to it; waits for the main window.
    bool start(const QStringList &badgeOptions = QStringList(), const QString &devicePort = QString());
    bool startBadge(const QStringList &options);
    // The program with the settings file as it is now.
    bool startProgram();

    // Picks the operation's row (0 Configuration, 1 Download, 2 Send to HR,
    // 3 About, 4 View contacts, 5 Trace exposure) and presses the button,
    // with Space or with Enter.
    void perform(int row, bool withEnter = false);
    // Waits until the badge accepted the unlock (the program clears the
    // password field then), so typing does not race it.
    bool waitForUnlock();
    // Fills in the password dialog and presses Enter; the dialog's id. Each
    // showing starts at the mode; `again` is another try in a dialog still
    // open after a wrong password, whose focus stayed in the password field.
    QString enterPassword(AccessMode mode, const QString &password, bool again = false);
    // Waits for a message box (a window of that title besides `known`) and
    // closes it with Enter. Its text can't be read from outside on X11 (a
    // message box copies its text only on Windows), so the tests check what
    // the box reports through the files and logs instead.
    bool messageBox(const QString &title, const QStringList &known, int timeoutMs = 15000);
    // Closes the main window; the program locks the badge and ends.
    bool quit();
};

// Moves the focus on from a field that showed `shown`. Tab walks the
// sections of a date or date-time field; from its last one it leaves the
// field.
void nextField(Desktop &desk, const QString &shown);
// Tabs through the focused window until the focused field shows `text`.
bool focusShowing(Desktop &desk, const QString &text);
