// The link's lines in the log file: once the log's own handler is known to be
// installed, the link writes its lines to it directly. The file must hold
// exactly what the lines would have been through Qt's dispatch, in order, and
// a handler installed in between must see every later line.
#include "flashreply.h"
#include "logcapture.h"
#include "testenv.h"

#include "base/logging.h"
#include "base/programsettings.h"
#include "link/session.h"
#include "link/wire.h"

#include <QFile>
#include <QTest>

#include <memory>

namespace {

// Records with packets, an invalid date, a value the debug stream has to
// escape (the link leaves that line to it) and a short value that is skipped.
QByteArray reply()
{
    return recordLine(1, "07002A0015000A002E55E50704") + recordLine(2, "0100510A1500010000000000FF0D") +
           recordLine(3, "0200510A\xC3\xA9"
                         "0A000100E955E50704") +
           recordLine(4, "0102") +
           recordLine(5, "0300510A1600020041A2E60701"
                         "1700030042A2E60701") +
           "OK\n";
}

// The badge's answers to the probe and the unlock. Returns whether the
// session is unlocked.
bool unlock(Session &session)
{
    session.start(0, programLinkSettings()());
    session.received(0, QByteArray(Wire::ok) + "\r\n");
    session.received(0, QByteArray(Wire::unlocked) + "\r\n" + Wire::ok + "\r\n");
    session.takeEvents();
    return session.state() == Session::State::Ready;
}

void readFlash(Session &session)
{
    session.request(0, Session::Operation::ReadFlash);
}

// The reply in pieces of `size` bytes through the session.
void feed(Session &session, const QByteArray &bytes, int size, int from = 0, int to = -1)
{
    const QByteArray part = bytes.mid(from, to < 0 ? -1 : to - from);
    for (int at = 0; at < part.size(); at += size)
        session.received(0, part.mid(at, size));
}

// How many records the reply that completed carried; -1 when none did.
int recordsRead(Session &session)
{
    for (const Session::Event &event : session.takeEvents()) {
        if (event.kind == Session::Event::RecordsRead)
            return event.records.size();
    }
    return -1;
}

// The file's lines without their time stamps, as LogCapture writes lines.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QString::fromLocal8Bit(line.mid(24));
    }
    return lines;
}

} // namespace

class TestLinkLogFile : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        env = std::make_unique<TestEnvironment>();
        openLogFile(QStringLiteral("./log.txt"));
    }
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        closeLogFile();
        env.reset();
    }

    void sameLinesAsThroughQt_data()
    {
        QTest::addColumn<int>("chunk");
        for (int size : {1, 7, 64, 4096})
            QTest::newRow(qPrintable(QStringLiteral("%1-byte chunks").arg(size))) << size;
    }

    void sameLinesAsThroughQt()
    {
        QFETCH(int, chunk);
        const QStringList expected = throughQt(chunk);
        QVERIFY(expected.size() > 40);

        Session session;
        LogCapture::install(); // the unlock's lines are not compared
        QVERIFY(unlock(session));
        qInstallMessageHandler(logMessageHandler);
        readFlash(session);
        feed(session, reply(), chunk);
        QCOMPARE(recordsRead(session), 4);
        QCOMPARE(fileLines(env->filePath(QStringLiteral("log.txt"))), expected);
    }

    // The log's handler is replaced between chunks, and put back: each line
    // goes to the handler installed when it is written.
    void handlerReplacedBetweenChunks()
    {
        const int chunk = 16;
        const QStringList expected = throughQt(chunk);
        const int middle = reply().indexOf("Record 3");

        Session session;
        LogCapture::install();
        QVERIFY(unlock(session));
        qInstallMessageHandler(logMessageHandler);
        readFlash(session);
        feed(session, reply(), chunk, 0, middle - middle % chunk);
        const QStringList first = fileLines(env->filePath(QStringLiteral("log.txt")));

        LogCapture::install();
        LogCapture::clear();
        feed(session, reply(), chunk, middle - middle % chunk);
        const QStringList rest = LogCapture::lines();
        QCOMPARE(recordsRead(session), 4);

        QCOMPARE(first + rest, expected);
        QVERIFY(first.size() > 3);
        QVERIFY(!rest.filter(QStringLiteral("Record: ")).isEmpty());

        // Back to the log's handler: a new reply's lines reach the file again.
        qInstallMessageHandler(logMessageHandler);
        readFlash(session);
        feed(session, reply(), chunk);
        QCOMPARE(recordsRead(session), 4);
        QCOMPARE(fileLines(env->filePath(QStringLiteral("log.txt"))).mid(first.size()), expected);
    }

private:
    // Every line of one download from its request on, as the capture sees
    // them through Qt; none when the download did not complete.
    QStringList throughQt(int chunk)
    {
        LogCapture::install();
        Session session;
        const bool unlocked = unlock(session);
        LogCapture::clear();
        readFlash(session);
        feed(session, reply(), chunk);
        const bool read = recordsRead(session) == 4;
        qInstallMessageHandler(nullptr);
        return unlocked && read ? LogCapture::lines() : QStringList();
    }

    std::unique_ptr<TestEnvironment> env;
};

QTEST_GUILESS_MAIN(TestLinkLogFile)
#include "tst_linklogfile.moc"
