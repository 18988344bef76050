#include "badgesession.h"

#include "link/portlocator.h"
#include "link/protocol.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

using CliExit::Failure;

namespace {

const char notConnected[] = "Device not connected";
const char noAnswer[] = "The badge did not answer.";

bool fail(Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

// What the link gives as a reason, with the exit code that goes with it.
CliExit::Code codeFor(const QString &reason)
{
    return reason == QLatin1String(notConnected) ? CliExit::NoBadge : CliExit::NoAnswer;
}

} // namespace

BadgeSession::BadgeSession(const QString &port, QObject *parent)
    : QObject(parent)
    , link(std::make_unique<Protocol>())
{
    if (!port.isEmpty()) {
        qDebug() << "Using the port given on the command line: " << port;
        link->setPortLocator(std::make_unique<FixedPortLocator>(port));
    }
}

BadgeSession::~BadgeSession() = default;

QString BadgeSession::portName() const
{
    return link->portName();
}

bool BadgeSession::open(Failure *failure)
{
    QEventLoop loop;
    bool probed = false;
    bool unlocked = false;
    bool ended = false;
    QString settingsProblem;
    auto end = [&] {
        ended = true;
        loop.quit();
    };
    QObject guard;
    connect(link.get(), &Protocol::settingsProblem, &guard,
            [&](const QString &message) { settingsProblem = message; });
    connect(link.get(), &Protocol::connectionDone, &guard, [&](bool success) {
        if (!success) {
            end();
        } else if (!probed) {
            probed = true;
        } else {
            unlocked = true;
            end();
        }
    });
    // The link waits for the unlock reply without a limit of its own.
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &guard, [&] {
        qDebug() << "Unlock not answered";
        end();
    });
    link->connectDevice();
    if (!ended) {
        bound.start(15000);
        loop.exec();
    }
    if (unlocked)
        return true;
    if (!settingsProblem.isEmpty())
        return fail(failure, CliExit::FileError, settingsProblem);
    if (!probed)
        return fail(failure, CliExit::NoBadge, QString::fromLatin1(notConnected));
    if (bound.isActive() || !link->isOpen())
        return fail(failure, CliExit::UnlockRefused, QStringLiteral("The badge refused the unlock."));
    return fail(failure, CliExit::NoAnswer, QString::fromLatin1(noAnswer));
}

bool BadgeSession::readRecords(QList<Record> *records, const std::function<void(qint64)> &progress,
                               Failure *failure)
{
    QEventLoop loop;
    bool done = false;
    QString abandoned;
    QObject guard;
    connect(link.get(), &Protocol::readFlashDone, &guard, [&](const QList<Record> &received) {
        *records = received;
        done = true;
        loop.quit();
    });
    connect(link.get(), &Protocol::operationAbandoned, &guard, [&](const QString &reason) {
        abandoned = reason;
        loop.quit();
    });
    if (progress)
        connect(link.get(), &Protocol::readProgress, &guard, progress);
    link->readFlash();
    loop.exec();
    if (done)
        return true;
    return fail(failure, codeFor(abandoned), abandoned);
}

bool BadgeSession::readConfig(QStringList *lines, Failure *failure)
{
    QEventLoop loop;
    bool done = false;
    QString abandoned;
    QObject guard;
    connect(link.get(), &Protocol::dumpConfigDone, &guard, [&](const QStringList &received) {
        // A value ends before the CR of its line's CR LF.
        *lines = received;
        for (QString &line : *lines) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        }
        done = true;
        loop.quit();
    });
    connect(link.get(), &Protocol::operationAbandoned, &guard, [&](const QString &reason) {
        abandoned = reason;
        loop.quit();
    });
    link->dumpConfig();
    loop.exec();
    if (done)
        return true;
    return fail(failure, codeFor(abandoned), abandoned);
}
