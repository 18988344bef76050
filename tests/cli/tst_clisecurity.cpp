// What the command line refuses before it does anything, tried from outside:
// store locations that would connect elsewhere or store nowhere, a settings
// file that others can change; and the log it makes is its owner's alone.
#include "clirun.h"

#include <sys/stat.h>

class TestCliSecurity : public QObject
{
    Q_OBJECT

private slots:
    void refusedStoreLocations_data();
    void refusedStoreLocations();
    void looseSettingsFile_data();
    void looseSettingsFile();
    void newLogIsPrivate();
};

void TestCliSecurity::refusedStoreLocations_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("told");

    // Nothing listens at 127.0.0.2:6001: a connection would end with 9, not 2.
    QTest::newRow("keywords in a value")
        << "postgresql://127.0.0.2:6001/x?sslmode=require%20host=127.0.0.3%20sslmode=disable"
        << "the value of \"sslmode\"";
    QTest::newRow("password after a space")
        << "postgresql://127.0.0.2:6001/x?application_name=x%20password=hunter2"
        << "application_name";
    QTest::newRow("repeated keyword") << "postgresql://127.0.0.2:6001/x?sslmode=require&sslmode=disable"
                                      << "more than once";
    QTest::newRow("host twice") << "postgresql://127.0.0.2:6001/x?host=127.0.0.3"
                                << "more than once";
    QTest::newRow("server options") << "postgresql://127.0.0.2:6001/x?options=-crole%3Dpostgres"
                                    << "\"options\", which is not one of";
    QTest::newRow("password") << "postgresql://127.0.0.2:6001/x?password=hunter2"
                              << "must not contain a password";
    QTest::newRow("SQLite URI") << "file:x.sqlite?mode=memory"
                                << "is not a file path";
    QTest::newRow("SQLite in memory") << ":memory:"
                                      << "is not a file path";
}

void TestCliSecurity::refusedStoreLocations()
{
    QFETCH(QString, store);
    QFETCH(QString, told);
    TestEnvironment env;
    const Run run =
        runCli({QStringLiteral("store"), QStringLiteral("stats"), QStringLiteral("--store"), store,
                QStringLiteral("--mode"), QStringLiteral("super-user"), QStringLiteral("--password-stdin")},
               passwordLine(SuperUser));
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.startsWith("kinetrace-cli: --store: ") && run.err.count('\n') == 1, run.err.constData());
    QVERIFY2(run.err.contains(told.toUtf8()), run.err.constData());
    QVERIFY2(!run.err.contains("hunter2"), run.err.constData());
    QVERIFY(run.out.isEmpty());
    QVERIFY(QDir(env.dir()).entryList({QStringLiteral("*.sqlite*")}, QDir::Files).isEmpty());
}

void TestCliSecurity::looseSettingsFile_data()
{
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("code");
    QTest::newRow("readable by all, written by root") << 0644 << 0755 << 0;
    QTest::newRow("written by all") << 0666 << 0700 << 7;
    QTest::newRow("written by the group") << 0620 << 0700 << 7;
    QTest::newRow("folder written by all") << 0600 << 0777 << 7;
}

void TestCliSecurity::looseSettingsFile()
{
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(int, code);
    TestEnvironment env;
    const QByteArray folder = QFile::encodeName(env.dir());
    QCOMPARE(::chmod(QFile::encodeName(env.settingsPath()).constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(folder.constData(), mode_t(folderMode)), 0);
    const Run run = runCli({QStringLiteral("store"), QStringLiteral("stats"), QStringLiteral("--store"),
                            env.filePath(QStringLiteral("s.sqlite")), QStringLiteral("--mode"),
                            QStringLiteral("super-user"), QStringLiteral("--password-stdin")},
                           passwordLine(SuperUser));
    ::chmod(folder.constData(), 0700);
    if (code == 0) {
        // Past the password: what follows is the store's business.
        QVERIFY2(!run.err.contains("settings file"), run.err.constData());
        return;
    }
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(("\"" + env.settingsPath() + "\" is refused").toUtf8()), run.err.constData());
}

void TestCliSecurity::newLogIsPrivate()
{
    TestEnvironment env;
    const QString log = env.filePath(QStringLiteral("cli.log"));
    QProcess process;
    process.setProgram(cli());
    process.setArguments({QStringLiteral("store"), QStringLiteral("stats"), QStringLiteral("--store"),
                          env.filePath(QStringLiteral("s.sqlite")), QStringLiteral("--log"), log,
                          QStringLiteral("--mode"), QStringLiteral("super-user"),
                          QStringLiteral("--password-stdin")});
    // As most desktops start programs: new files readable by everyone.
    const mode_t mask = ::umask(022);
    process.start();
    const bool started = process.waitForStarted();
    ::umask(mask);
    QVERIFY(started);
    process.write(passwordLine(SuperUser));
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    struct stat node
    {};
    QCOMPARE(::stat(QFile::encodeName(log).constData(), &node), 0);
    QCOMPARE(int(node.st_mode & 07777), 0600);
    QVERIFY(readFile(log).contains("kinetrace-cli"));
}

QTEST_GUILESS_MAIN(TestCliSecurity)
#include "tst_clisecurity.moc"
