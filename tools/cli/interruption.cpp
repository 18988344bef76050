/*
 * Carries SIGINT and SIGTERM out of the signal handler into Qt's event loop. The handler records
 * the signal in two flags and writes one byte to a socket pair; a notifier on the other end reads
 * it and emits interrupted() on the listeners. The first Interruption installs the handlers and
 * the last one removes them, but the flags are not reset, so received() and count() still answer
 * afterwards.
 */
#include "interruption.h"

#include <QDebug>
#include <QEventLoop>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int pollMs = 250;

// One self-pipe for all: the handler writes the signal's number to it.
int fds[2] = {-1, -1};
volatile sig_atomic_t caught = 0;
volatile sig_atomic_t signalCount = 0;
QSocketNotifier *notifier = nullptr;
QList<Interruption *> listeners;

void onSignal(int signal)
{
    caught = signal;
    ++signalCount;
    const char byte = char(signal);
    if (::write(fds[0], &byte, 1) < 0) {
        // Nothing to do in a signal handler.
    }
}

void install()
{
    // The pair is made once and kept across uninstall(); when it cannot be made, the signals keep
    // their default action.
    if (fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    struct sigaction action
    {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte;
        if (::read(fds[1], &byte, 1) != 1)
            return;
        qDebug() << "Interrupted";
        // A slot may destroy listeners, so a copy is walked and each one is looked up again before
        // it is used.
        const QList<Interruption *> all = listeners;
        for (Interruption *listener : all) {
            if (listeners.contains(listener))
                emit listener->interrupted();
        }
    });
}

void uninstall()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    delete notifier;
    notifier = nullptr;
}

} // namespace

Interruption::Interruption()
{
    if (listeners.isEmpty())
        install();
    listeners.append(this);
}

Interruption::~Interruption()
{
    listeners.removeOne(this);
    if (listeners.isEmpty())
        uninstall();
}

int Interruption::received()
{
    return caught;
}

int Interruption::count()
{
    return signalCount;
}

void Interruption::endAsSignalled()
{
    const int signal = caught;
    if (signal == 0)
        return;
    // The status a shell reports for a command the signal ended; exit()
    // rather than the default action so that the log is written out.
    std::exit(128 + signal);
}

bool Interruption::waitFor(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    connect(this, &Interruption::interrupted, &loop, &QEventLoop::quit);
    // Tested before each wait, so a signal or a result that came earlier does not cost a poll
    // interval.
    while (!received() && !done()) {
        poll.start(pollMs);
        loop.exec();
    }
    return !received();
}
