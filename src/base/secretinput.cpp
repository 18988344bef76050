#include "base/secretinput.h"

#include <cstdio>

#ifdef Q_OS_UNIX
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// A signal while echo is off would leave the terminal without it: the
// handler puts the terminal back, then lets the signal do what it did.
termios echoing{};
struct sigaction previousInt
{};
struct sigaction previousTerm
{};

void restoreAndResignal(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &echoing);
    const char newline = '\n';
    if (::write(STDERR_FILENO, &newline, 1) < 0) {
        // Nothing to do in a signal handler.
    }
    sigaction(signal, signal == SIGINT ? &previousInt : &previousTerm, nullptr);
    raise(signal);
}
#endif

// Turns terminal echo off for its lifetime.
class EchoOff
{
public:
    EchoOff()
    {
#ifdef Q_OS_UNIX
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            echoing = saved;
            struct sigaction action
            {};
            action.sa_handler = &restoreAndResignal;
            sigemptyset(&action.sa_mask);
            sigaction(SIGINT, &action, &previousInt);
            sigaction(SIGTERM, &action, &previousTerm);
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            quiet.c_lflag |= ECHONL;
            active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
            if (!active)
                restoreHandlers();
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
        restoreHandlers();
#elif defined(Q_OS_WIN)
        SetConsoleMode(handle, saved);
        std::fputc('\n', stderr);
#endif
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
#ifdef Q_OS_UNIX
    static void restoreHandlers()
    {
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
    }
#endif

    bool active = false;
#ifdef Q_OS_UNIX
    termios saved{};
#elif defined(Q_OS_WIN)
    HANDLE handle = nullptr;
    DWORD saved = 0;
#endif
};

} // namespace

namespace SecretInput {

bool stdinIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdin));
#else
    return isatty(STDIN_FILENO);
#endif
}

bool readLine(QByteArray *line)
{
    line->clear();
    // Room enough that growing never leaves a copy of the secret behind.
    line->reserve(1024);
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

void wipe(QByteArray &bytes)
{
    volatile char *p = bytes.data();
    for (int i = 0; i < bytes.size(); ++i)
        p[i] = 0;
    bytes.clear();
}

} // namespace SecretInput
