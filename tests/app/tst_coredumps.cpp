// The programs keep their memory (passwords, the unlock key, contacts) out
// of core dumps and away from other processes of the user.
#include "base/nocoredumps.h"
#include "testenv.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

class TestCoreDumps : public QObject
{
    Q_OBJECT

private slots:
    void thisProcess();
    void commandLine();
};

void TestCoreDumps::thisProcess()
{
#ifdef Q_OS_LINUX
    const struct rlimit some = {4096, RLIM_INFINITY};
    QCOMPARE(::setrlimit(RLIMIT_CORE, &some), 0);
    QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    QVERIFY(disableCoreDumps());
    struct rlimit now
    {};
    QCOMPARE(::getrlimit(RLIMIT_CORE, &now), 0);
    QCOMPARE(quint64(now.rlim_cur), quint64(0));
    QCOMPARE(quint64(now.rlim_max), quint64(0)); // cannot be raised again
    QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
#else
    QSKIP("Linux only");
#endif
}

void TestCoreDumps::commandLine()
{
#ifdef Q_OS_LINUX
    // The command line while it waits for the password: its core limit as
    // the system shows it to others.
    TestEnvironment env;
    QProcess cli;
    cli.start(QStringLiteral(KINETRACE_CLI_EXECUTABLE),
              {QStringLiteral("store"), QStringLiteral("stats"), QStringLiteral("--store"),
               env.filePath(QStringLiteral("s.sqlite")), QStringLiteral("--mode"),
               QStringLiteral("super-user"), QStringLiteral("--password-stdin")});
    QVERIFY(cli.waitForStarted());
    const QString limits = QStringLiteral("/proc/%1/limits").arg(cli.processId());
    const QRegularExpression noCore(QStringLiteral("^Max core file size +0 +0 "),
                                    QRegularExpression::MultilineOption);
    const auto coreLimit = [&] {
        QFile file(limits);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    };
    QTRY_VERIFY2(noCore.match(coreLimit()).hasMatch() || cli.state() == QProcess::NotRunning,
                 qPrintable(coreLimit()));
    QVERIFY2(cli.state() == QProcess::Running, cli.readAllStandardError().constData());
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
#else
    QSKIP("Linux only");
#endif
}

QTEST_GUILESS_MAIN(TestCoreDumps)
#include "tst_coredumps.moc"
