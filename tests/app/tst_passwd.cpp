/*
 * Runs the password tool as a child process and judges it by its exit code and its two output
 * streams. A usable first line on standard input has to give code 0 and one line with a hash that
 * PasswordHash::verify() accepts; unusable input gives 1 and bad arguments give 2, both with
 * nothing on standard output. Each row starts a process of its own through runPasswd(), so the
 * tests share no state.
 */
#include "base/passwordhash.h"

#include <QProcess>
#include <QtTest>

namespace {

struct Result
{
    // Stays -1 when the tool didn't start, ran out of time or crashed, so it matches none of the
    // codes the tests expect.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Result runPasswd(const QByteArray &input, const QStringList &arguments = {})
{
    QProcess p;
    p.start(QStringLiteral(KINETRACE_PASSWD_EXECUTABLE), arguments);
    Result r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    // Ends the tool's input. The row without a line end needs this, as the tool can't know
    // otherwise that the password is complete.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return r;
    // After a crash exitCode() means nothing, so it isn't passed on.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

class TestPasswd : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void refusesUnusableInput_data();
    void refusesUnusableInput();
    void defaultWorkFactor();
    void badArguments_data();
    void badArguments();
};

void TestPasswd::roundTrip_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("password");
    // A near miss: mostly what would have been hashed had the line been cut wrongly, such as
    // "Windows1\r" if only the line feed were taken off.
    QTest::addColumn<QString>("notPassword");

    QTest::newRow("line") << QByteArray("demo-admin\n") << "demo-admin"
                          << "Demo-admin";
    QTest::newRow("spaces kept") << QByteArray(" two words \n") << " two words "
                                 << "two words";
    QTest::newRow("CRLF line end") << QByteArray("Windows1\r\n") << "Windows1"
                                   << "Windows1\r";
    QTest::newRow("no line end") << QByteArray("last") << "last"
                                 << "last\n";
    QTest::newRow("only the first line") << QByteArray("first\nsecond\n") << "first"
                                         << "first\nsecond";
    // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
    // is one.
    QTest::newRow("UTF-8") << QByteArray("gr\xc3\xbc\xc3\x9f"
                                         "e\n")
                           << QStringLiteral("gr\u00fc\u00dfe") << "grusse";
}

void TestPasswd::roundTrip()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, password);
    QFETCH(QString, notPassword);

    // The lowest work factor keeps the many derivations here quick.
    const Result r = runPasswd(input, {QStringLiteral("--iterations"), QStringLiteral("100000")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    // Exactly one line, so the output can be used as a value as it stands.
    QVERIFY2(r.out.endsWith('\n') && r.out.count('\n') == 1, r.out.constData());
    const QString value = QString::fromLatin1(r.out.trimmed());
    QVERIFY2(value.startsWith(QStringLiteral("pbkdf2-sha256$100000$")), qPrintable(value));
    QVERIFY(!value.contains(password));
    QVERIFY(PasswordHash::verify(password, value));
    QVERIFY(!PasswordHash::verify(notPassword, value));
}

void TestPasswd::defaultWorkFactor()
{
    const Result r = runPasswd("demo-admin\n");
    QCOMPARE(r.exitCode, 0);
    const QString value = QString::fromLatin1(r.out.trimmed());
    QVERIFY2(value.startsWith(QStringLiteral("pbkdf2-sha256$600000$")), qPrintable(value));
    QVERIFY(PasswordHash::verify(QStringLiteral("demo-admin"), value));
}

void TestPasswd::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    // One below the 100000 that roundTrip() uses and the tool accepts.
    QTest::newRow("too few iterations") << QStringList{"--iterations", "99999"};
    QTest::newRow("iterations not a number") << QStringList{"--iterations", "many"};
    QTest::newRow("iterations without value") << QStringList{"--iterations"};
    QTest::newRow("unknown option") << QStringList{"--rounds", "100000"};
}

void TestPasswd::badArguments()
{
    QFETCH(QStringList, arguments);
    // The password is a good one, so the arguments alone are to blame for the failure.
    const Result r = runPasswd("demo-admin\n", arguments);
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QByteArray());
    QVERIFY(!r.err.isEmpty());
}

void TestPasswd::refusesUnusableInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("message");

    // An empty line and no input at all are told apart by their messages.
    QTest::newRow("empty line") << QByteArray("\n") << QByteArray("empty");
    QTest::newRow("empty CRLF line") << QByteArray("\r\n") << QByteArray("empty");
    QTest::newRow("no input") << QByteArray() << QByteArray("no password");
    // The byte E9 opens a three-byte UTF-8 sequence, but a line feed follows.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9\n") << QByteArray("UTF-8");
}

void TestPasswd::refusesUnusableInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, message);

    const Result r = runPasswd(input);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.startsWith("kinetrace-passwd: ") && r.err.contains(message), r.err.constData());
}

QTEST_GUILESS_MAIN(TestPasswd)
#include "tst_passwd.moc"
