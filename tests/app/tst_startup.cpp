/*
 * Checks the program's start-up in two ways: in this process, where applyHighDpiDefault and
 * prepareApplication are called directly, and from outside, where the real executable runs and its
 * log.txt is read back. Both end in comparing log lines, those from a file with their time stamps
 * cut off. Environment variables, Qt attributes, the message handler and the open log belong to
 * the whole process, so the tests, with init and cleanup around them, put back what they change,
 * and each test gets a fresh TestEnvironment.
 */
#include "app/startup.h"
#include "base/logging.h"
#include "logcapture.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

namespace {

const char *const scalingVariableNames[] = {"QT_DEVICE_PIXEL_RATIO", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                            "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"};
const QByteArray highDpiLine = "DBG default: AA_EnableHighDpiScaling:  true";

QList<QByteArray> logLinesWithoutStamps(const QString &path)
{
    QFile f(path);
    // A log that does not exist yet counts as no lines, which lets runProgramUntilLogged poll
    // before the program has made the file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> result;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // A stamp such as "2020-01-01 00:00:00.000" fills indexes 0 to 22, the space is at 23 and
        // the text starts at 24. A line of another shape gets a prefix, so it cannot equal an
        // expected line and shows up in the failure.
        if (!line.isEmpty())
            result << (line.size() > 24 && line.at(23) == ' ' ? line.mid(24) : "<no stamp> " + line);
    }
    return result;
}

} // namespace

// No application object here: the start-up's first steps run before it
// exists, and the attributes can only be set then.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void scalingVariables_data();
    void scalingVariables();
    void prepareOpensLogAndNamesApplication();
    void programLogsIntoItsWorkingDirectory();
    void twoRunsAppend();

private:
    void runProgramUntilLogged(const QString &dir);
    std::unique_ptr<TestEnvironment> env;
};

void TestStartup::init()
{
    env = std::make_unique<TestEnvironment>();
    for (const char *name : scalingVariableNames)
        qunsetenv(name);
    // The attribute is static and would stay true from an earlier case, so a case that expects it
    // on could pass without the call doing anything.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, false);
    LogCapture::clear();
}

void TestStartup::cleanup()
{
    for (const char *name : scalingVariableNames)
        qunsetenv(name);
    // The log lies in the directory env stands for, so it is closed before env is dropped.
    closeLogFile();
    env.reset();
}

void TestStartup::scalingVariables_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("none set") << QByteArray() << QByteArray() << true;
    // Each name gets a row with an empty value too: a variable that is set at all keeps the
    // default off, whatever it holds.
    for (const char *name : scalingVariableNames) {
        QTest::addRow("%s empty", name) << QByteArray(name) << QByteArray("") << false;
        QTest::addRow("%s set", name) << QByteArray(name) << QByteArray("1") << false;
    }
    // Starts with the name QT_SCALE_FACTOR but is another variable, so a match by prefix would
    // fail here.
    QTest::newRow("unrelated variable")
        << QByteArray("QT_SCALE_FACTOR_ROUNDING_POLICY") << QByteArray("") << true;
}

void TestStartup::scalingVariables()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(bool, enabled);

    if (!variable.isEmpty())
        qputenv(variable.constData(), value);
    const QtMessageHandler previous = LogCapture::install();
    applyHighDpiDefault();
    // Handler and variable are put back before the comparisons, because a failing QCOMPARE returns
    // at once.
    qInstallMessageHandler(previous);
    if (!variable.isEmpty())
        qunsetenv(variable.constData());

    QCOMPARE(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling), enabled);
    const QStringList expected = enabled ? QStringList{QString::fromLatin1(highDpiLine)} : QStringList();
    QCOMPARE(LogCapture::lines(), expected);
}

void TestStartup::prepareOpensLogAndNamesApplication()
{
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton, false);
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    prepareApplication();
    qDebug() << "after start";
    qInstallMessageHandler(previous);

    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Orvanta Kinetrace"));
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_DisableWindowContextHelpButton));
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
    const QList<QByteArray> expected = {highDpiLine, "DBG default: after start"};
    flushLog(); // no event loop has waited since
    QCOMPARE(logLinesWithoutStamps(env->filePath(QStringLiteral("log.txt"))), expected);
}

// Starts the real program in dir and stops it once its first line is in
// dir/log.txt. It only ends when its window is closed, so it is killed.
void TestStartup::runProgramUntilLogged(const QString &dir)
{
    const QString log = dir + QStringLiteral("/log.txt");
    // The log may hold lines of earlier runs, so a new line is told by the count growing past
    // this.
    const int linesBefore = logLinesWithoutStamps(log).size();
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *name : scalingVariableNames)
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(dir);
    program.start(QStringLiteral(KINETRACE_EXECUTABLE), QStringList());
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(logLinesWithoutStamps(log).size() > linesBefore, 20000);
    program.kill();
    QVERIFY(program.waitForFinished(10000));
    // Nothing goes to the console.
    QCOMPARE(program.readAllStandardError(), QByteArray());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

void TestStartup::programLogsIntoItsWorkingDirectory()
{
    QVERIFY(QDir(env->dir()).mkdir(QStringLiteral("elsewhere")));
    const QString dir = env->filePath(QStringLiteral("elsewhere"));
    runProgramUntilLogged(dir);
    // A failed QVERIFY in the helper returns from the helper alone, so the caller has to ask.
    if (QTest::currentTestFailed())
        return;
    const QList<QByteArray> lines = logLinesWithoutStamps(dir + QStringLiteral("/log.txt"));
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), highDpiLine);
    QVERIFY(!QFile::exists(env->filePath(QStringLiteral("log.txt"))));
}

void TestStartup::twoRunsAppend()
{
    const QString log = env->filePath(QStringLiteral("log.txt"));
    {
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("2020-01-01 00:00:00.000 DBG default: from an older run\n");
    }
    runProgramUntilLogged(env->dir());
    const int afterFirst = logLinesWithoutStamps(log).size();
    runProgramUntilLogged(env->dir());
    if (QTest::currentTestFailed())
        return;

    const QList<QByteArray> lines = logLinesWithoutStamps(log);
    QCOMPARE(lines.first(), QByteArray("DBG default: from an older run"));
    QCOMPARE(lines.at(1), highDpiLine);
    // The count after the first run is the index of the second run's first line: with one old line
    // and one new one it is 2.
    QCOMPARE(lines.at(afterFirst), highDpiLine);
    QCOMPARE(lines.count(highDpiLine), 2);
}

QTEST_APPLESS_MAIN(TestStartup)
#include "tst_startup.moc"
