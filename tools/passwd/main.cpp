// kinetrace-passwd: reads one password from standard input and prints the
// value that goes into the settings file, e.g.
//   administratorPassword=pbkdf2-sha256$600000$<salt>$<hash>
// On a terminal the password is read without echo and asked twice; from a
// pipe one line is read.

#include "base/passwordhash.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

const char usage[] = "Usage: kinetrace-passwd [--iterations N] < password\n"
                     "Reads one password from standard input (without echo on a terminal) and prints\n"
                     "its pbkdf2-sha256 value for the Kinetrace settings file.\n"
                     "  --iterations N   work factor, at least 100000 (default 600000)\n";

// Overwrites a buffer that held the password before it is released.
void wipe(QByteArray &bytes)
{
    volatile char *p = bytes.data();
    for (int i = 0; i < bytes.size(); ++i)
        p[i] = 0;
    bytes.clear();
}

bool stdinIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdin));
#else
    return isatty(STDIN_FILENO);
#endif
}

// Turns terminal echo off for its lifetime.
class EchoOff
{
public:
    EchoOff()
    {
#ifdef Q_OS_UNIX
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            quiet.c_lflag |= ECHONL;
            active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
#elif defined(Q_OS_WIN)
        handle = GetStdHandle(STD_INPUT_HANDLE);
        if (GetConsoleMode(handle, &saved))
            active = SetConsoleMode(handle, saved & ~DWORD(ENABLE_ECHO_INPUT));
#endif
    }
    ~EchoOff()
    {
        if (!active)
            return;
#ifdef Q_OS_UNIX
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
#elif defined(Q_OS_WIN)
        SetConsoleMode(handle, saved);
        std::fputc('\n', stderr);
#endif
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    bool active = false;
#ifdef Q_OS_UNIX
    termios saved{};
#elif defined(Q_OS_WIN)
    HANDLE handle = nullptr;
    DWORD saved = 0;
#endif
};

// One line without its line end; false at end of input before any byte.
bool readLine(QByteArray *line)
{
    line->clear();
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

bool prompt(const char *text, QByteArray *line)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
    EchoOff quiet;
    return readLine(line);
}

int fail(const char *message)
{
    std::fprintf(stderr, "kinetrace-passwd: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    int iterations = PasswordHash::defaultIterations;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
            bool ok = false;
            iterations = QByteArray(argv[++i]).toInt(&ok);
            if (!ok || iterations < PasswordHash::minimumIterations) {
                std::fprintf(stderr, "kinetrace-passwd: --iterations needs a number of at least %d.\n",
                             PasswordHash::minimumIterations);
                return 2;
            }
            continue;
        }
        std::fputs(usage, stderr);
        return 2;
    }

    QByteArray bytes;
    if (stdinIsTerminal()) {
        QByteArray again;
        if (!prompt("Password: ", &bytes) || !prompt("Password again: ", &again)) {
            wipe(bytes);
            wipe(again);
            return fail("no password was given.");
        }
        const bool same = bytes == again;
        wipe(again);
        if (!same) {
            wipe(bytes);
            return fail("the two passwords differ; nothing was made.");
        }
    } else if (!readLine(&bytes)) {
        return fail("no password on standard input.");
    }

    if (bytes.isEmpty())
        return fail("the password is empty; the program never accepts an empty password.");

    // The program hashes the typed text as UTF-8; input in any other
    // encoding would give a value that never matches.
    QString password = QString::fromUtf8(bytes);
    const bool validUtf8 = password.toUtf8() == bytes;
    wipe(bytes);
    if (!validUtf8) {
        password.fill(QChar(0));
        return fail("the password is not valid UTF-8 text.");
    }

    const QByteArray value = PasswordHash::make(password, iterations).toLatin1();
    password.fill(QChar(0));
    std::printf("%s\n", value.constData());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
