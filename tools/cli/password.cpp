#include "password.h"

#include "base/programsettings.h"
#include "configchange.h"

#include <QByteArray>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

void wipeBytes(QByteArray &bytes)
{
    volatile char *p = bytes.data();
    for (int i = 0; i < bytes.size(); ++i)
        p[i] = 0;
    bytes.clear();
}

// One line without its line end; false at the end of input before any byte.
bool readLine(QByteArray *line)
{
    int c;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line->append(char(c));
    }
    if (line->endsWith('\r'))
        line->chop(1);
    return any;
}

bool fail(CliExit::Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

} // namespace

namespace Password {

bool read(bool fromStdin, AccessMode mode, QString *password, CliExit::Failure *failure)
{
    QByteArray bytes;
    if (fromStdin) {
        if (!readLine(&bytes))
            return fail(failure, CliExit::AccessRefused, QStringLiteral("no password on standard input"));
    } else {
        if (!isatty(STDIN_FILENO))
            return fail(failure, CliExit::Usage,
                        QStringLiteral("no terminal to ask the password on; give it with --password-stdin"));
        std::fprintf(stderr, "%s password: ", ConfigChange::modeName(mode).toLocal8Bit().constData());
        std::fflush(stderr);
        termios saved{};
        const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
        if (quiet) {
            termios noEcho = saved;
            noEcho.c_lflag &= ~tcflag_t(ECHO);
            noEcho.c_lflag |= ECHONL;
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
        }
        const bool got = readLine(&bytes);
        if (quiet)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        if (!got)
            return fail(failure, CliExit::AccessRefused, QStringLiteral("no password was given"));
    }
    *password = QString::fromUtf8(bytes);
    wipeBytes(bytes);
    return true;
}

bool check(AccessMode mode, const QString &password, CliExit::Failure *failure)
{
    static const char *const wrong[] = {"Invalid administrator password", "Invalid super user password",
                                        "Invalid end user password"};
    QString problem;
    if (ProgramSettings().checkPassword(mode, password, &problem))
        return true;
    if (!problem.isEmpty())
        return fail(failure, CliExit::FileError, problem);
    return fail(failure, CliExit::AccessRefused, QString::fromLatin1(wrong[mode]));
}

void wipe(QString *password)
{
    password->fill(QChar(0));
    password->clear();
}

} // namespace Password
