#include "base/secretinput.h"

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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
int echoFd = STDIN_FILENO;
struct sigaction previousInt
{};
struct sigaction previousTerm
{};

void restoreAndResignal(int signal)
{
    // What was typed of the password so far must not reach the shell that
    // reads the terminal next: it would run it as a command.
    tcflush(echoFd, TCIFLUSH);
    tcsetattr(echoFd, TCSANOW, &echoing);
    const char newline = '\n';
    if (::write(echoFd == STDIN_FILENO ? STDERR_FILENO : echoFd, &newline, 1) < 0) {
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
    explicit EchoOff(int terminal = 0)
    {
#ifdef Q_OS_UNIX
        fd = terminal;
        if (tcgetattr(fd, &saved) == 0) {
            echoing = saved;
            echoFd = fd;
            struct sigaction action
            {};
            action.sa_handler = &restoreAndResignal;
            sigemptyset(&action.sa_mask);
            sigaction(SIGINT, &action, &previousInt);
            sigaction(SIGTERM, &action, &previousTerm);
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            quiet.c_lflag |= ECHONL;
            active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
            if (!active)
                restoreHandlers();
        }
#elif defined(Q_OS_WIN)
        Q_UNUSED(terminal)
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
        tcsetattr(fd, TCSAFLUSH, &saved);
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
    int fd = STDIN_FILENO;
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

bool promptOnTerminal(const char *text, QByteArray *line, bool *noTerminal)
{
    *noTerminal = false;
#ifdef Q_OS_UNIX
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        if (!stdinIsTerminal()) {
            *noTerminal = true;
            return false;
        }
        return prompt(text, line);
    }
    // Standard error may be a log file, standard input a pipe: the prompt
    // and the answer are the terminal's.
    const size_t length = std::strlen(text);
    bool written = ::write(tty, text, length) == ssize_t(length);
    bool any = false;
    {
        EchoOff quiet(tty);
        line->clear();
        line->reserve(1024);
        char c;
        ssize_t got;
        while (written && (got = ::read(tty, &c, 1)) != 0) {
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            any = true;
            if (c == '\n')
                break;
            line->append(c);
        }
    }
    ::close(tty);
    if (line->endsWith('\r'))
        line->chop(1);
    return any;
#else
    if (!stdinIsTerminal()) {
        *noTerminal = true;
        return false;
    }
    return prompt(text, line);
#endif
}

void wipe(QByteArray &bytes)
{
    volatile char *p = bytes.data();
    for (int i = 0; i < bytes.size(); ++i)
        p[i] = 0;
    bytes.clear();
}

} // namespace SecretInput
