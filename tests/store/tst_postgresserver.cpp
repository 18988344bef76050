// The tests' PostgreSQL server (tests/support/pgserver): reached on its
// socket only, as the test role, with the password libpq reads from the
// password file (none in the program), and refused without it.
#include "store/storelocation.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sets an environment variable for one scope; libpq reads it at connect time.
class EnvironmentOverride
{
public:
    // The had flag tells a variable that was unset from one set to an empty value, since qgetenv()
    // gives an empty array for both. Only the pointer to the name is kept, so the text must
    // outlive the object, as a literal does.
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

QString serverUrl()
{
    return qEnvironmentVariable("KINETRACE_TEST_POSTGRES");
}

// A QPSQL connection of that name from the URL's parts, no password given.
bool open(const QString &connectionName, const QString &url, QString *error)
{
    const StoreLocation location = StoreLocation::parse(url, error);
    if (location.kind != StoreLocation::Postgres) {
        *error += QStringLiteral(" (not a postgresql:// URL: %1)").arg(url);
        return false;
    }
    // The local handle is gone when this returns, also after a failed open, so cleanup() can
    // remove the connection by name with no copy of it left in use.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(location.host);
    db.setDatabaseName(location.database);
    db.setUserName(location.user);
    db.setPort(location.port);
    db.setConnectOptions(location.options);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    return true;
}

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

private:
    QTemporaryDir scratch;
    QStringList connections;
    QString openNext(const QString &url, bool *opened, QString *error);
};

void TestPostgresServer::initTestCase()
{
    // A QSKIP in initTestCase() skips all the tests of the class, not just this function.
    if (serverUrl().isEmpty())
        QSKIP("KINETRACE_TEST_POSTGRES is not set: run through ctest, which starts the server");
    QVERIFY(!qEnvironmentVariable("PGPASSFILE").isEmpty());
    QVERIFY(QFile::exists(qEnvironmentVariable("PGPASSFILE")));
    QVERIFY(!serverUrl().contains(QLatin1String("password")));
    QVERIFY(scratch.isValid());
    // libpq prefers PGPASSWORD to the password file, so a value inherited from the shell would
    // decide the logins in place of the file under test.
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
    // Recorded before the open, so that a refused connection is removed too. cleanup() empties the
    // list after each row, so the names start again at c0.
    connections << name;
    *opened = open(name, url, error);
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
    // The fields are host, port, database, role and password. The stars match anything, so this
    // line applies to the test role and it is the server that refuses.
    QTest::newRow("a wrong password")
        << QStringLiteral("wrong") << QByteArray("*:*:*:kinetrace:not-the-password\n") << false;
    // The role field does not match, so libpq finds no password to send, as with the missing file.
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
            // The scope of this object ends before the connection is opened, which closes the file
            // and writes out its buffer.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // libpq ignores a password file that group or others can read, so under a loose umask
            // the wrong password would never be tried.
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
            file.write(content);
        }
    }
    // Lives to the end of the function, also when a QCOMPARE returns early, so the next row finds
    // the fixture's path again.
    EnvironmentOverride env("PGPASSFILE", QFile::encodeName(path));

    bool opened = false;
    QString error;
    const QString connection = openNext(serverUrl(), &opened, &error);
    QCOMPARE(opened, accepted);
    if (accepted) {
        QCOMPARE(scalar(connection, QStringLiteral("SELECT 1")), QVariant(1));
        QCOMPARE(scalar(connection, QStringLiteral("SELECT current_user")).toString(),
                 QStringLiteral("kinetrace"));
        QCOMPARE(scalar(connection, QStringLiteral("SELECT current_database()")).toString(),
                 QStringLiteral("kinetrace_test"));
    } else {
        // Both kinds of refusal mention the password: none supplied, or authentication failed.
        // Another error, such as an unreachable socket, fails the row.
        QVERIFY2(error.contains(QLatin1String("password")), qPrintable(error));
    }
}

// No TCP port: builds side by side each have their own server.
void TestPostgresServer::socketOnly()
{
    bool opened = false;
    QString error;
    const QString connection = openNext(serverUrl(), &opened, &error);
    QVERIFY2(opened, qPrintable(error));
    QCOMPARE(scalar(connection, QStringLiteral("SHOW listen_addresses")).toString(), QString());
    // NULL on a Unix-socket connection.
    QVERIFY(scalar(connection, QStringLiteral("SELECT inet_server_addr() IS NULL")).toBool());
}

QTEST_GUILESS_MAIN(TestPostgresServer)
#include "tst_postgresserver.moc"
