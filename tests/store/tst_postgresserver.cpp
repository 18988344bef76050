// The tests' PostgreSQL server: reached on its socket as the test role with
// the password libpq reads from the password file (none in the program),
// refused without it, and a database of a test's own beside the shared one.
#include "pgtestdb.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sets an environment variable for one scope; libpq reads it at connect time.
class EnvironmentOverride
{
public:
    EnvironmentOverride(const char *name, const QByteArray &value)
        : name(name)
        , old(qgetenv(name))
        , had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentOverride()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char *name;
    QByteArray old;
    bool had;
};

QVariant scalar(const QString &connection, const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(statement) || !query.next())
        return QVariant();
    return query.value(0);
}

} // namespace

class TestPostgresServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void passwordFromTheFile_data();
    void passwordFromTheFile();
    void socketOnly();
    void databaseOfItsOwn();

private:
    QTemporaryDir scratch;
    QStringList connections;
    QString openNext(const QString &url, bool *opened, QString *error);
};

void TestPostgresServer::initTestCase()
{
    if (PostgresTest::serverUrl().isEmpty())
        QSKIP("KINETRACE_TEST_POSTGRES is not set: run through ctest, which starts the server");
    QVERIFY(!qEnvironmentVariable("PGPASSFILE").isEmpty());
    QVERIFY(QFile::exists(qEnvironmentVariable("PGPASSFILE")));
    QVERIFY(!PostgresTest::serverUrl().contains(QLatin1String("password")));
    QVERIFY(scratch.isValid());
    qunsetenv("PGPASSWORD");
}

void TestPostgresServer::cleanup()
{
    for (const QString &name : qAsConst(connections))
        QSqlDatabase::removeDatabase(name);
    connections.clear();
}

QString TestPostgresServer::openNext(const QString &url, bool *opened, QString *error)
{
    const QString name = QStringLiteral("c%1").arg(connections.size());
    connections << name;
    *opened = PostgresTest::open(name, url, error);
    return name;
}

void TestPostgresServer::passwordFromTheFile_data()
{
    QTest::addColumn<QString>("passfile"); // "" keeps the fixture's
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("the fixture's file") << QString() << QByteArray() << true;
    // A file that does not exist, so libpq does not fall back to ~/.pgpass.
    QTest::newRow("no password file") << QStringLiteral("missing") << QByteArray() << false;
    QTest::newRow("a wrong password")
        << QStringLiteral("wrong") << QByteArray("*:*:*:kinetrace:not-the-password\n") << false;
    QTest::newRow("another role's line")
        << QStringLiteral("other") << QByteArray("*:*:*:someone:whatever\n") << false;
}

void TestPostgresServer::passwordFromTheFile()
{
    QFETCH(QString, passfile);
    QFETCH(QByteArray, content);
    QFETCH(bool, accepted);

    QString path = qEnvironmentVariable("PGPASSFILE");
    if (!passfile.isEmpty()) {
        path = scratch.filePath(passfile);
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
            file.write(content);
        }
    }
    EnvironmentOverride env("PGPASSFILE", QFile::encodeName(path));

    bool opened = false;
    QString error;
    const QString connection = openNext(PostgresTest::serverUrl(), &opened, &error);
    QCOMPARE(opened, accepted);
    if (accepted) {
        QCOMPARE(scalar(connection, QStringLiteral("SELECT 1")), QVariant(1));
        QCOMPARE(scalar(connection, QStringLiteral("SELECT current_user")).toString(),
                 QStringLiteral("kinetrace"));
        QCOMPARE(scalar(connection, QStringLiteral("SELECT current_database()")).toString(),
                 QStringLiteral("kinetrace_test"));
    } else {
        QVERIFY2(error.contains(QLatin1String("password")), qPrintable(error));
    }
}

// No TCP port: builds side by side each have their own server.
void TestPostgresServer::socketOnly()
{
    bool opened = false;
    QString error;
    const QString connection = openNext(PostgresTest::serverUrl(), &opened, &error);
    QVERIFY2(opened, qPrintable(error));
    QCOMPARE(scalar(connection, QStringLiteral("SHOW listen_addresses")).toString(), QString());
    // NULL on a Unix-socket connection.
    QVERIFY(scalar(connection, QStringLiteral("SELECT inet_server_addr() IS NULL")).toBool());
}

void TestPostgresServer::databaseOfItsOwn()
{
    QString name;
    {
        PostgresTestDatabase own;
        QVERIFY2(own.isValid(), qPrintable(own.error()));
        name = own.name();
        QVERIFY(!own.url().contains(QLatin1String("password")));

        bool opened = false;
        QString error;
        const QString connection = openNext(own.url(), &opened, &error);
        QVERIFY2(opened, qPrintable(error));
        QCOMPARE(scalar(connection, QStringLiteral("SELECT current_database()")).toString(), name);
        QSqlQuery query(QSqlDatabase::database(connection, false));
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE t (x integer)")));
        // Still connected when it is dropped.
    }
    bool opened = false;
    QString error;
    const QString connection = openNext(PostgresTest::serverUrl(), &opened, &error);
    QVERIFY2(opened, qPrintable(error));
    QSqlQuery query(QSqlDatabase::database(connection, false));
    QVERIFY(query.prepare(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = ?")));
    query.addBindValue(name);
    QVERIFY(query.exec() && query.next());
    QCOMPARE(query.value(0).toInt(), 0);
}

QTEST_GUILESS_MAIN(TestPostgresServer)
#include "tst_postgresserver.moc"
