/*
 * Feeds messages to the log writer and compares the bytes that reach the file, with the timestamp
 * cut off and the rest matched exactly. init() makes a new environment and opens ./log.txt before
 * each data row, and the tests read that same file back through logPath(). The writer holds lines
 * in memory for a while, so there are two ways to look at the file: readAll() flushes first,
 * readDisk() takes what is there. The log is one for the whole process, so a test that needs it
 * closed or pointed elsewhere first undoes what init() set up.
 */
#include "base/logging.h"
#include "testenv.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Declared without a minimum level, so its debug messages are on by default; the qCDebug() line in
// qtMessageFunctions() needs that to be written at all.
Q_LOGGING_CATEGORY(lcLinkTest, "kinetrace.link")

namespace {

// Makes stamps of 23 characters. With the space after it that is 24, the offset used wherever a
// line is cut or its length is worked out.
const QString stampFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
// Checks digits and separators only, so a month 99 would pass here; the timestamp test therefore
// checks isValid() as well.
const QRegularExpression
    linePattern(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) (.*)$"));

// The file as it is on disk, pending lines not written yet.
QByteArray readDisk(const QString &path)
{
    // A file that can't be opened gives the same empty result as an empty one, so comparing with
    // an empty array doesn't prove that the file exists.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file once every line logged so far is written.
QByteArray readAll(const QString &path)
{
    // Also reached with the log already closed, as in runsAppendInOrder(), so flushing without an
    // open log has to be harmless.
    flushLog();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splits at line feeds: "a\nb\n" gives "a", "b" and an empty rest, which is dropped, so two lines.
// Empty lines further up stay, and an empty file gives no lines.
QList<QByteArray> lines(const QByteArray &bytes)
{
    QList<QByteArray> result = bytes.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Strips the timestamp after checking its form; the rest of the line is
// compared byte for byte.
QByteArray withoutStamp(const QByteArray &line, QDateTime *stamp = nullptr)
{
    // Decoded only to test the form. The result is cut from the raw bytes, so a character in the
    // wrong encoding still shows in the comparison.
    const auto match = linePattern.match(QString::fromLocal8Bit(line));
    // A line without a stamp comes back marked rather than empty, so the comparison that follows
    // fails and prints the line itself.
    if (!match.hasMatch())
        return "<no timestamp> " + line;
    if (stamp)
        *stamp = QDateTime::fromString(match.captured(1), stampFormat);
    return line.mid(24);
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so rows never see each other's log
// lines. A slot whose name ends in _data fills the table for the slot of the same name without it.
class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lineFormat_data();
    void lineFormat();
    void qtMessageFunctions();
    void timestampIsLocalTimeWithMilliseconds();
    void runsAppendInOrder();
    void unopenableFileDropsLines();
    void newLogIsTheOwnersAlone_data();
    void newLogIsTheOwnersAlone();
    void writtenBeforeTheEventLoopWaits();
    void writtenInBlocksInOrder();
    void batchSameAsLineByLine_data();
    void batchSameAsLineByLine();

private:
    std::unique_ptr<TestEnvironment> env;
    QString logPath() const { return env->filePath(QStringLiteral("log.txt")); }
};

void TestLogging::init()
{
    // The environment has to come first: ./log.txt must land where logPath() looks for it.
    env = std::make_unique<TestEnvironment>();
    openLogFile(QStringLiteral("./log.txt"));
}

void TestLogging::cleanup()
{
    // Closed before the environment goes, so that the writer no longer holds a file that belongs
    // to it.
    closeLogFile();
    env.reset();
}

void TestLogging::lineFormat_data()
{
    // The type is kept as a plain int so that a row can carry a value that is no Qt message type.
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("default") << "Port name: \"COM7\""
                           << QByteArray("DBG default: Port name: \"COM7\"");
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("default") << "write failed"
                             << QByteArray("WRN default: write failed");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("qt.serialport") << "gone"
                              << QByteArray("CRT qt.serialport: gone");
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("default") << "the end"
                           << QByteArray("FTL default: the end");
    // Info is the last Qt type but has a tag of its own.
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("default") << "x" << QByteArray("INF default: x");
    // 42 is no message type, so the line starts with the category and has no tag or extra space
    // before it.
    QTest::newRow("unknown type: no tag")
        << 42 << QByteArray("default") << "odd" << QByteArray("default: odd");
    QTest::newRow("empty message") << int(QtDebugMsg) << QByteArray("default") << QString()
                                   << QByteArray("DBG default: ");
    QTest::newRow("two spaces kept") << int(QtDebugMsg) << QByteArray("default")
                                     << "AA_EnableHighDpiScaling:  true"
                                     << QByteArray("DBG default: AA_EnableHighDpiScaling:  true");
    // Plain ASCII is narrowed eight characters at a time and the rest one by
    // one; anything else is written as the local code page encodes it.
    const QString accented = QStringLiteral("Gr\u00fc\u00dfe");
    // The accented letter sits at index 0 (in the first group of eight), at 8 (the first character
    // after it) and at 15 (the last of the second group). The last text has five characters and so
    // never fills a group.
    for (const QString &text : {QStringLiteral("\u00e9bcdefghijk"), QStringLiteral("abcdefgh\u00e9"),
                                QStringLiteral("abcdefghijklmno\u00e9p"), accented}) {
        // The row is named by the hex digits of the text, which keeps the name plain ASCII on any
        // console.
        QTest::newRow(qPrintable(QStringLiteral("not ASCII: ") + text.toUtf8().toHex()))
            << int(QtDebugMsg) << QByteArray("default") << text << ("DBG default: " + text.toLocal8Bit());
    }
    // The category's bytes count as Latin-1 and are written in the local encoding: where that is
    // UTF-8, the single byte E4 becomes the two bytes C3 A4.
    QTest::newRow("category not ASCII") << int(QtWarningMsg) << QByteArray("k\xe4t") << "x"
                                        << ("WRN " + QString::fromLatin1("k\xe4t").toLocal8Bit() + ": x");
    // Lengths on both sides of a multiple of eight: 7 is all remainder, 8 one full group, 9 a
    // group and one more, and likewise 16 and 17. The others are much longer lines.
    for (int length : {7, 8, 9, 16, 17, 460, 600, 5000}) {
        const QString text(length, QLatin1Char('x'));
        QTest::newRow(qPrintable(QStringLiteral("%1 characters").arg(length)))
            << int(QtDebugMsg) << QByteArray("default") << text << ("DBG default: " + text.toLatin1());
    }
}

void TestLogging::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);

    // The context stores the category's pointer, not its text, so the fetched array has to live
    // until the handler has returned.
    QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, category.constData());
    logMessageHandler(QtMsgType(type), context, message);

    const QByteArray written = readAll(logPath());
    QVERIFY2(written.endsWith('\n'), written.constData());
    const QList<QByteArray> all = lines(written);
    QCOMPARE(all.size(), 1);
    // Length first, so a lost or doubled byte is told plainly. The empty message expects "DBG
    // default: ", 13 bytes, so the whole line has 24 + 13 = 37.
    QCOMPARE(all.first().size(), 24 + expected.size());
    QCOMPARE(withoutStamp(all.first()), expected);
}

void TestLogging::qtMessageFunctions()
{
    // Goes through Qt's own macros, unlike the other tests, so the category and the type are those
    // that Qt fills in.
    const QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
    qDebug() << "Response:" << QStringLiteral("OK");
    qInfo("started");
    qWarning() << "\"a\" command timeout";
    qCDebug(lcLinkTest) << "categorised";
    qCWarning(lcLinkTest, "value %d", 7);
    // Put back before the first check, so that later messages go to the test's output again and
    // not into the log being read.
    qInstallMessageHandler(previous);

    QList<QByteArray> rest;
    for (const QByteArray &line : lines(readAll(logPath())))
        rest << withoutStamp(line);
    const QList<QByteArray> expected = {
        "DBG default: Response: \"OK\"",      "INF default: started",
        "WRN default: \"a\" command timeout", "DBG kinetrace.link: categorised",
        "WRN kinetrace.link: value 7",
    };
    QCOMPARE(rest, expected);
}

void TestLogging::timestampIsLocalTimeWithMilliseconds()
{
    // Log until a second boundary has passed: the cached date part must
    // follow the clock, and each stamp must lie between the clock readings
    // taken around its line.
    QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "default");
    // One pair of clock readings for each logged line, in the same order, so entry i belongs to
    // line i of the file.
    QList<QPair<qint64, qint64>> windows;
    const QDateTime first = QDateTime::currentDateTime();
    const qint64 firstSecond = first.toMSecsSinceEpoch() / 1000;
    // Ends once the clock is two whole seconds on and at least 12 lines are logged. Started at 5.4
    // s it stops at 7.0 s, having crossed 6 and 7. The limit of 10000 rounds keeps a clock that
    // stands still from looping forever.
    for (int i = 0; i < 10000; ++i) {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        logMessageHandler(QtDebugMsg, context, QStringLiteral("tick"));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        windows.append({before, after});
        if (after / 1000 > firstSecond + 1 && i > 10)
            break;
        QTest::qSleep(1);
    }

    const QList<QByteArray> all = lines(readAll(logPath()));
    QCOMPARE(all.size(), windows.size());
    // Guards the test itself: if the loop ran out before a second had passed, the change of second
    // was never tried.
    QVERIFY(windows.last().second / 1000 > firstSecond);
    for (int i = 0; i < all.size(); ++i) {
        QDateTime stamp;
        QCOMPARE(withoutStamp(all.at(i), &stamp), QByteArray("DBG default: tick"));
        QVERIFY2(stamp.isValid(), all.at(i).constData());
        // Both ends count, as the stamp and the readings are whole milliseconds and often equal.
        // The stamp is read back as local time, so one written in UTC would miss the window by the
        // zone's offset.
        QVERIFY2(stamp.toMSecsSinceEpoch() >= windows.at(i).first &&
                     stamp.toMSecsSinceEpoch() <= windows.at(i).second,
                 all.at(i).constData());
    }
}

void TestLogging::runsAppendInOrder()
{
    // Lets go of the file that init() opened, so that it can be filled by hand as if left over
    // from an earlier run.
    closeLogFile();
    {
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier content\n");
    }
    QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "default");
    // Each round stands for one run of the program. There is no flush before the close, so
    // closeLogFile() has to write the pending lines itself.
    for (const char *run : {"first", "second"}) {
        openLogFile(QStringLiteral("./log.txt"));
        logMessageHandler(QtDebugMsg, context, QString::fromLatin1(run) + QStringLiteral(" a"));
        logMessageHandler(QtDebugMsg, context, QString::fromLatin1(run) + QStringLiteral(" b"));
        closeLogFile();
    }
    const QList<QByteArray> all = lines(readAll(logPath()));
    QCOMPARE(all.size(), 5);
    QCOMPARE(all.at(0), QByteArray("earlier content"));
    QCOMPARE(withoutStamp(all.at(1)), QByteArray("DBG default: first a"));
    QCOMPARE(withoutStamp(all.at(2)), QByteArray("DBG default: first b"));
    QCOMPARE(withoutStamp(all.at(3)), QByteArray("DBG default: second a"));
    QCOMPARE(withoutStamp(all.at(4)), QByteArray("DBG default: second b"));
}

void TestLogging::unopenableFileDropsLines()
{
    // A directory can't be opened as the log: the lines are lost quietly.
    QVERIFY(QDir(env->dir()).mkdir(QStringLiteral("log-dir")));
    // The failed open must also let go of ./log.txt, or the lines below would go on into the old
    // file and the last check would find them.
    QVERIFY(!openLogFile(QStringLiteral("./log-dir")));
    QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "default");
    logMessageHandler(QtWarningMsg, context, QStringLiteral("lost"));

    closeLogFile();
    logMessageHandler(QtWarningMsg, context, QStringLiteral("no log at all"));
    // (init() created ./log.txt before the log was switched to the directory.)
    QCOMPARE(readAll(logPath()), QByteArray());
}

void TestLogging::newLogIsTheOwnersAlone_data()
{
    QTest::addColumn<int>("before"); // the file's mode, -1: no file
    QTest::addColumn<int>("after");
    // Only a file that the log creates gets 0600; the mode of an existing one is its owner's
    // choice and stays.
    QTest::newRow("new") << -1 << 0600;
    QTest::newRow("existing, readable by all") << 0644 << 0644;
    QTest::newRow("existing, for a group") << 0640 << 0640;
}

void TestLogging::newLogIsTheOwnersAlone()
{
#ifdef Q_OS_UNIX
    QFETCH(int, before);
    QFETCH(int, after);
    const QByteArray path = QFile::encodeName(env->filePath(QStringLiteral("other-log.txt")));
    if (before >= 0) {
        QFile existing(QString::fromLocal8Bit(path));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        // Set after the file is made, because the mode at creation depends on the process's mask.
        QCOMPARE(::chmod(path.constData(), mode_t(before)), 0);
    }
    // As most desktops start programs: new files readable by everyone.
    const mode_t mask = ::umask(022);
    // Under the mask 022 a file made with the usual 0666 would end as 0644, so 0600 has to come
    // from openLogFile(). The old mask is put back before the result is checked, as a failed check
    // leaves the function at once.
    const bool opened = openLogFile(QString::fromLocal8Bit(path));
    ::umask(mask);
    QVERIFY(opened);
    QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "default");
    logMessageHandler(QtDebugMsg, context, QStringLiteral("a contact"));
    flushLog();
    struct stat node
    {};
    QCOMPARE(::stat(path.constData(), &node), 0);
    // Drops the file type, which st_mode holds as well: a regular file's 0100600 becomes 0600.
    QCOMPARE(int(node.st_mode & 07777), after);
    QVERIFY(readAll(QString::fromLocal8Bit(path)).endsWith("a contact\n"));
    QCOMPARE(int(::umask(mask)), int(mask)); // the program's own mask is back
#else
    QSKIP("file modes are POSIX");
#endif
}

void TestLogging::writtenBeforeTheEventLoopWaits()
{
    QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "default");
    logMessageHandler(QtDebugMsg, context, QStringLiteral("kept"));
    logMessageHandler(QtDebugMsg, context, QStringLiteral("for now"));
    QCOMPARE(readDisk(logPath()), QByteArray());

    // Nothing but an event loop that waits once: no flushLog.
    QEventLoop loop;
    // Fires on the loop's first round and ends it, so the lines get just this one chance to be
    // written.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    QList<QByteArray> rest;
    for (const QByteArray &line : lines(readDisk(logPath())))
        rest << withoutStamp(line);
    QCOMPARE(rest, (QList<QByteArray>{"DBG default: kept", "DBG default: for now"}));

    // Likewise in a thread of its own, through that thread's event loop.
    QThread thread;
    QObject worker;
    worker.moveToThread(&thread);
    thread.start();
    // The object lives in the other thread, so the call is queued and the handler runs there. The
    // lambda refers to the context on this stack, which the wait() below keeps alive long enough.
    QMetaObject::invokeMethod(&worker,
                              [&] { logMessageHandler(QtWarningMsg, context, QStringLiteral("worker")); });
    // Polled, as the other thread writes at a time of its own.
    QTRY_VERIFY(readDisk(logPath()).endsWith("WRN default: worker\n"));
    // The thread must have ended before its object goes out of scope: destroying a running QThread
    // aborts the program.
    thread.quit();
    QVERIFY(thread.wait(10000));
}

void TestLogging::writtenInBlocksInOrder()
{
    // Well over the 64 KiB the writer holds, with lines that straddle its
    // blocks and some longer than a block.
    QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, "default");
    QList<QByteArray> expected;
    for (int i = 0; i < 3000; ++i) {
        const int length = i % 500 == 7 ? 70000 + i : i % 97;
        // The number and the changing letter make each line different, so one that is lost,
        // doubled or swapped can't pass unseen.
        const QString text = QStringLiteral("%1 ").arg(i) + QString(length, QLatin1Char('a' + i % 26));
        logMessageHandler(QtDebugMsg, context, text);
        expected << "DBG default: " + text.toLatin1();
    }
    // Most of it is on disk already, in whole blocks.
    const QByteArray before = readDisk(logPath());
    QVERIFY(before.size() > 64 * 1024);
    // An exact multiple shows that no part of a block has been written; the rest is still in
    // memory until readAll() flushes it.
    QCOMPARE(before.size() % (64 * 1024), 0);

    QList<QByteArray> rest;
    for (const QByteArray &line : lines(readAll(logPath())))
        rest << withoutStamp(line);
    QCOMPARE(rest.size(), expected.size());
    QCOMPARE(rest, expected);
}

void TestLogging::batchSameAsLineByLine_data()
{
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QByteArray>("batch");

    QTest::newRow("one line") << QByteArray("default") << QByteArray("Seq_Number: 7\n");
    QTest::newRow("empty lines among others")
        << QByteArray("default") << QByteArray("\nRecord: \"0700\"\n\n");
    QTest::newRow("last line without its line feed")
        << QByteArray("default") << QByteArray("Minute: 46\nHour: 20");
    QTest::newRow("category not ASCII") << QByteArray("k\xe4t") << QByteArray("a\nb\n");
    // Lines that straddle the writer's 64 KiB blocks, and one longer than
    // a block.
    QByteArray many;
    // About 44 bytes a line on average, so these lines alone pass two blocks. The changing lengths
    // move the line ends through a block, and "after" shows that writing goes on properly behind
    // the overlong line.
    for (int i = 0; i < 4000; ++i)
        many += "Packet: " + QByteArray::number(i) + ' ' + QByteArray(i % 61, char('a' + i % 26)) + '\n';
    many += QByteArray(70000, 'z') + '\n';
    many += "after\n";
    QTest::newRow("more than two blocks") << QByteArray("default") << many;
}

void TestLogging::batchSameAsLineByLine()
{
    QFETCH(QByteArray, category);
    QFETCH(QByteArray, batch);
    QMessageLogContext context(__FILE__, __LINE__, Q_FUNC_INFO, category.constData());

    logAsciiLines(QtDebugMsg, context, batch.constData(), size_t(batch.size()));
    // Cuts the batch as the writer should: "a\nb\n" gives two lines once the empty rest is
    // dropped, and a last line without a line feed counts as a line too.
    QList<QByteArray> one = batch.split('\n');
    if (batch.endsWith('\n'))
        one.removeLast();
    for (const QByteArray &line : qAsConst(one))
        logAsciiLine(QtDebugMsg, context, line.constData(), size_t(line.size()));

    QList<QByteArray> rest;
    for (const QByteArray &line : lines(readAll(logPath())))
        rest << withoutStamp(line);
    // The file now holds the batch's lines and then the same lines logged singly: four for
    // "a\nb\n", of which the first two must equal the last two.
    QCOMPARE(rest.size(), 2 * one.size());
    QCOMPARE(rest.mid(0, one.size()), rest.mid(one.size()));
    // Equal halves could both be wrong, so one line is also compared with the input.
    QVERIFY(rest.first().endsWith(": " + one.first()));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
