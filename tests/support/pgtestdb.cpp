/*
 * Makes a throwaway PostgreSQL database and runs the administrative statements for it. The
 * constructor drops any leftover of the same name, creates the database and sets dbUrl last, so a
 * filled dbUrl marks success. Each statement goes through run, which opens its own short-lived
 * connection to the server's shared database, because PostgreSQL refuses to drop the database a
 * session is connected to.
 */
#include "pgtestdb.h"

#include "store/storelocation.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <atomic>

namespace PostgresTest {

QString serverUrl()
{
    return qEnvironmentVariable("KINETRACE_TEST_POSTGRES");
}

bool open(const QString &connectionName, const QString &url, QString *error)
{
    const StoreLocation location = StoreLocation::parse(url, error);
    if (location.kind != StoreLocation::Postgres) {
        // The parser's own message is kept when it gave one; error must not be null.
        if (error->isEmpty())
            *error = QStringLiteral("not a postgresql:// URL: %1").arg(url);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(location.host);
    db.setDatabaseName(location.database);
    db.setUserName(location.user);
    db.setPort(location.port);
    db.setConnectOptions(location.options);
    if (!db.open()) {
        *error = db.lastError().text();
        // The connection name stays registered even when opening fails, so removing it is left to
        // the caller, as run does.
        return false;
    }
    return true;
}

} // namespace PostgresTest

namespace {
std::atomic<int> databasesMade{0};
}

PostgresTestDatabase::PostgresTestDatabase()
{
    const QString server = PostgresTest::serverUrl();
    if (server.isEmpty()) {
        failure = QStringLiteral("KINETRACE_TEST_POSTGRES is not set (run the test through ctest)");
        return;
    }
    // The process id keeps tests that run side by side apart; a database left
    // by a crashed test under a reused id is dropped first.
    dbName = QStringLiteral("kinetrace_t%1_%2").arg(QCoreApplication::applicationPid()).arg(++databasesMade);
    if (!run(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(dbName)) ||
        !run(QStringLiteral("CREATE DATABASE %1").arg(dbName)))
        return;
    QUrl url(server);
    url.setPath(QLatin1Char('/') + dbName);
    dbUrl = url.toString();
}

PostgresTestDatabase::~PostgresTestDatabase()
{
    // An empty dbUrl means the constructor stopped early, and then nothing is dropped.
    if (isValid())
        run(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(dbName));
}

bool PostgresTestDatabase::run(const QString &statement)
{
    const QString connection = QStringLiteral("kinetrace_test_admin_%1").arg(dbName);
    bool done = false;
    {
        // The query and the database handle must be gone before removeDatabase, which otherwise
        // warns that the connection is still in use.
        QString error;
        if (PostgresTest::open(connection, PostgresTest::serverUrl(), &error)) {
            QSqlQuery query(QSqlDatabase::database(connection, false));
            done = query.exec(statement);
            if (!done)
                failure = query.lastError().text();
        } else {
            failure = error;
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}
