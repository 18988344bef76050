// The link's lines in the log file: once the log's own handler is known to be
// installed, the link writes its lines to it directly. The file must hold
// exactly what the lines would have been through Qt's dispatch, in order, and
// a handler installed in between must see every later line.
#include "flashreply.h"
#include "logcapture.h"
#include "testenv.h"

#include "base/logging.h"
#include "base/programsettings.h"
#include "link/protocol.h"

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

// The reply in pieces of `size` bytes through the link's reader.
void feed(Protocol &link, const QByteArray &bytes, int size, int from = 0, int to = -1)
{
    const QByteArray part = bytes.mid(from, to < 0 ? -1 : to - from);
    for (int at = 0; at < part.size(); at += size)
        link.handleChunk(part.mid(at, size));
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

        qInstallMessageHandler(logMessageHandler);
        {
            Protocol link{programLinkSettings()};
            link.send(createCommand(ReadFlash, QStringList()));
            feed(link, reply(), chunk);
        }
        QCOMPARE(fileLines(env->filePath(QStringLiteral("log.txt"))), expected);
    }

    // The log's handler is replaced between chunks, and put back: each line
    // goes to the handler installed when it is written.
    void handlerReplacedBetweenChunks()
    {
        const int chunk = 16;
        const QStringList expected = throughQt(chunk);
        const int middle = reply().indexOf("Record 3");

        Protocol link{programLinkSettings()};
        qInstallMessageHandler(logMessageHandler);
        link.send(createCommand(ReadFlash, QStringList()));
        feed(link, reply(), chunk, 0, middle - middle % chunk);
        const QStringList first = fileLines(env->filePath(QStringLiteral("log.txt")));

        LogCapture::install();
        LogCapture::clear();
        feed(link, reply(), chunk, middle - middle % chunk);
        const QStringList rest = LogCapture::lines();

        QCOMPARE(first + rest, expected);
        QVERIFY(first.size() > 3);
        QVERIFY(!rest.filter(QStringLiteral("Record: ")).isEmpty());

        // Back to the log's handler: a new reply's lines reach the file again.
        qInstallMessageHandler(logMessageHandler);
        link.send(createCommand(ReadFlash, QStringList()));
        feed(link, reply(), chunk);
        QCOMPARE(fileLines(env->filePath(QStringLiteral("log.txt"))).mid(first.size()), expected);
    }

private:
    // Every line of one download, as the capture sees them through Qt.
    QStringList throughQt(int chunk)
    {
        LogCapture::install();
        LogCapture::clear();
        {
            Protocol link{programLinkSettings()};
            link.send(createCommand(ReadFlash, QStringList()));
            feed(link, reply(), chunk);
        }
        qInstallMessageHandler(nullptr);
        return LogCapture::lines();
    }

    std::unique_ptr<TestEnvironment> env;
};

QTEST_GUILESS_MAIN(TestLinkLogFile)
#include "tst_linklogfile.moc"
