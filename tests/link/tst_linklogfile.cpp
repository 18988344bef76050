// The link's lines in the log file: once the log's own handler is known to be
// installed, the link writes its lines to it directly, and the writer keeps
// them in blocks. The file must hold exactly what the lines would have been
// through Qt's dispatch, in order, and a handler installed in between must
// see every later line; a crash must not lose the lines formatted before it.
#include "linklogreplies.h"
#include "logcapture.h"
#include "testenv.h"

#include "base/logging.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>

using namespace LinkLogReplies;

namespace {

// The file's lines without their time stamps, as LogCapture writes lines.
// With `flush`, lines still pending are written first.
QStringList fileLines(const QString &path, bool flush = true)
{
    if (flush)
        flushLog();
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
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("chunk");
        for (int size : {1, 7, 64, 4096}) {
            QTest::newRow(qPrintable(QStringLiteral("%1-byte chunks").arg(size)))
                << int(ReadFlash) << smallFlash() << size;
        }
        QTest::newRow("large reply") << int(ReadFlash) << largeFlash() << 4096;
        // Chunk sizes that cut the key's line at different places.
        for (int size : {1, 5, 13, 29})
            QTest::newRow(qPrintable(QStringLiteral("application key, %1-byte chunks").arg(size)))
                << int(DumpCfg) << configWithAppKey() << size;
    }

    void sameLinesAsThroughQt()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, reply);
        QFETCH(int, chunk);
        const QStringList expected = throughQt(command, reply, chunk);
        // The request's line and, per chunk, its three lines at least.
        QVERIFY(expected.size() > 3 * ((reply.size() - 1) / chunk));

        Session session;
        LogCapture::install(); // the unlock's lines are not compared
        QVERIFY(unlock(session));
        qInstallMessageHandler(logMessageHandler);
        request(session, command);
        feed(session, reply, chunk);
        QVERIFY(completed(session));
        const QString path = env->filePath(QStringLiteral("log.txt"));
        QCOMPARE(fileLines(path), expected);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains(appKeyValue()));
        QVERIFY(!bytes.contains(appKeyValue().left(4)));
    }

    // The log's handler is replaced between chunks, and put back: each line
    // goes to the handler installed when it is written.
    void handlerReplacedBetweenChunks()
    {
        const int chunk = 16;
        const QByteArray reply = smallFlash();
        const QStringList expected = throughQt(ReadFlash, reply, chunk);
        const int middle = reply.indexOf("Record 3");

        Session session;
        LogCapture::install();
        QVERIFY(unlock(session));
        qInstallMessageHandler(logMessageHandler);
        request(session, ReadFlash);
        feed(session, reply, chunk, 0, middle - middle % chunk);
        const QStringList first = fileLines(env->filePath(QStringLiteral("log.txt")));

        LogCapture::install();
        LogCapture::clear();
        feed(session, reply, chunk, middle - middle % chunk);
        const QStringList rest = LogCapture::lines();
        QVERIFY(completed(session));

        QCOMPARE(first + rest, expected);
        QVERIFY(first.size() > 3);
        QVERIFY(!rest.filter(QStringLiteral("Record: ")).isEmpty());

        // Back to the log's handler: a new reply's lines reach the file again.
        qInstallMessageHandler(logMessageHandler);
        request(session, ReadFlash);
        feed(session, reply, chunk);
        QVERIFY(completed(session));
        QCOMPARE(fileLines(env->filePath(QStringLiteral("log.txt"))).mid(first.size()), expected);
    }

    // A process that crashes mid-download leaves every line it formatted in
    // the file: no event loop ever waited, so only full blocks and the
    // crash itself wrote them. Likewise between two slices of the records'
    // decoding, whose lines reach the writer in batches.
    void crashKeepsEveryLine_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QStringList>("last");
        QTest::newRow("SIGSEGV") << "segv" << false << QStringList();
        QTest::newRow("fatal message") << "fatal" << false << QStringList{"FTL default: crash at %1"};
        QTest::newRow("SIGSEGV while decoding") << "segv" << true << QStringList();
    }

    void crashKeepsEveryLine()
    {
        QFETCH(QString, how);
        QFETCH(bool, whole);
        QFETCH(QStringList, last);
        const int chunk = 1000;
        const QByteArray reply = largeFlash();
        // Mid-reply, and mid-line: a few hundred lines, several blocks.
        const int upTo = whole ? reply.size() : reply.size() / 2 + 17;
        QStringList expected = throughQt(ReadFlash, reply, chunk, upTo, !whole);
        if (whole) {
            // The whole reply arrived: its first slice of records is decoded,
            // not the rest.
            const int records = expected.filter(QStringLiteral("Seq_Number: ")).size();
            QVERIFY(records > 0 && records < 3000);
        }
        QVERIFY(expected.size() > 200);
        QVERIFY(expected.join(QString()).size() > 2 * 64 * 1024);
        for (const QString &line : last)
            expected << line.arg(upTo);

        QProcess child;
        // Under AddressSanitizer the signal would end in its report and an
        // ordinary exit; the writer passes the signal on either way.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                               QStringLiteral(":handle_segv=0"));
        child.setProcessEnvironment(environment);
        child.setWorkingDirectory(env->dir());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(KINETRACE_LOGCRASH_PATH),
                    {how, QString::number(chunk), QString::number(upTo)});
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QCOMPARE(fileLines(env->filePath(QStringLiteral("log.txt")), false), expected);
    }

private:
    // Every line of one download (its first `upTo` bytes), as the capture
    // sees them through Qt. Without `decodeRest`, the decoding of a whole
    // reply stops after the slice its last chunk ran.
    QStringList throughQt(int command, const QByteArray &reply, int chunk, int upTo = -1,
                          bool decodeRest = true)
    {
        LogCapture::install();
        Session session;
        const bool unlocked = unlock(session);
        LogCapture::clear();
        request(session, command);
        feed(session, reply, chunk, 0, upTo);
        // A whole reply must have completed; a cut one must not have.
        const bool read = !decodeRest || completed(session) == (upTo < 0);
        qInstallMessageHandler(nullptr);
        return unlocked && read ? LogCapture::lines() : QStringList();
    }

    std::unique_ptr<TestEnvironment> env;
};

QTEST_GUILESS_MAIN(TestLinkLogFile)
#include "tst_linklogfile.moc"
