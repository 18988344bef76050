/*
 * Stands a dashboard on a pseudo-terminal link and plays the badge's side of it byte by byte.
 * Opening a session unlocks the link, shows the dashboard and consumes its CONFIG? request; only
 * then can a configuration reply be written, and after that a save be played, one acceptance per
 * line. The reply helpers turn a list of lines into what the badge sends. The key check reads what
 * all of this left in the log and the files, so it belongs after a test.
 */
#include "dashboardfixture.h"

#include "base/logging.h"

#include "logcapture.h"
#include "modal.h"
#include "ui/waitdialog.h"

#include <QtTest>
#include <QtWidgets>

QStringList fullReply()
{
    return Fixtures::configReplyLines();
}

QStringList replyWith(const QString &key, const QString &line)
{
    QStringList reply;
    for (const QString &existing : fullReply()) {
        if (!existing.startsWith(key + QLatin1Char(' ')))
            reply << existing;
        else if (!line.isNull())
            reply << line;
    }
    return reply;
}

QByteArray replyBytes(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + '\n';
    return bytes + "OK\n";
}

QByteArray readDump()
{
    QFile file(QStringLiteral("congif_dump.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::unique_ptr<PtyDashboard> open(AccessMode mode, bool answer)
{
    auto session = std::make_unique<PtyDashboard>();
    if (!session->fixture.pty.isValid() || !session->fixture.unlock())
        return nullptr;
    session->dashboard = std::make_unique<ConfigDashboard>(nullptr, *session->fixture.owner, mode);
    session->dashboard->show();
    if (session->fixture.readUntilEndsWith("CONFIG?\r\n") != "CONFIG?\r\n")
        return nullptr;
    if (!QTest::qWaitFor([] { return topLevelShown<WaitDialog>(); }))
        return nullptr;
    if (answer)
        answerConfig(*session);
    return session;
}

void answerConfig(PtyDashboard &session)
{
    answerConfig(session, Fixtures::configReply() + "OK\n");
}

void answerConfig(PtyDashboard &session, const QByteArray &reply)
{
    // The spy stands before the reply is written, so a signal that arrives before wait() begins is
    // still counted by size().
    QSignalSpy done(session.fixture.link, &Protocol::dumpConfigDone);
    session.fixture.pty.write(reply);
    QVERIFY(done.wait(3000) || done.size() == 1);
    QTRY_VERIFY(!topLevelShown<WaitDialog>());
    QTRY_VERIFY(child<QPushButton>(*session.dashboard, "bnSave")->isEnabled());
}

QList<QByteArray> playSave(PtyDashboard &session, int lines)
{
    QList<QByteArray> writes;
    for (int line = 0; line < lines; ++line) {
        // Whatever the tool writes before the OK goes out lands in this entry, so a tool that runs
        // ahead shows as an entry with more than one line.
        QByteArray got = session.fixture.readUntilEndsWith("\r\n");
        // Nothing more until the badge answers.
        got += session.fixture.pty.drain(150);
        writes << got;
        session.fixture.pty.write("OK\r\n");
    }
    return writes;
}

void checkKeyNotInProgramLog()
{
    QVERIFY(!LogCapture::all().contains(QLatin1String(appKey)));
    QVERIFY(!readDump().contains(appKey));
    flushLog(); // the lines of this event-loop turn
    QFile log(QStringLiteral("log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(!log.readAll().contains(appKey));
}
