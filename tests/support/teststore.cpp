/*
 * Checks for the test server and makes an empty database on it by name. postgresUrl connects to
 * the database named in the server's URL, recreates the requested one and returns the same URL
 * with its path replaced. It has no failure result: qFatal ends the process, so tests call
 * postgresAvailable first and skip.
 */
#include "teststore.h"

#include "store/storelocation.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

namespace TestStore {

bool postgresAvailable(QString *why)
{
    if (qEnvironmentVariableIsEmpty("KINETRACE_TEST_POSTGRES")) {
        *why = QStringLiteral("KINETRACE_TEST_POSTGRES is not set: run the test through ctest, which "
                              "starts the PostgreSQL test server");
        return false;
    }
    return true;
}

QString postgresUrl(const QString &name)
{
    // Gives each call its own connection name, since addDatabase replaces an existing connection
    // of the same name.
    static QAtomicInt serial;
    QUrl url(qEnvironmentVariable("KINETRACE_TEST_POSTGRES"));
    QString error;
    const StoreLocation server = StoreLocation::parse(url.toString(), &error);
    if (server.kind != StoreLocation::Postgres)
        qFatal("KINETRACE_TEST_POSTGRES is not a usable URL: %s", qPrintable(error));
    // A database of its own rather than a schema: a store URL takes no
    // server options (such as a search path).
    const QString connection = QStringLiteral("teststore-%1").arg(serial.fetchAndAddRelaxed(1));
    {
        // The block ends the lives of db and query before removeDatabase needs the connection
        // unused.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(server.host);
        if (server.port > 0)
            db.setPort(server.port);
        db.setDatabaseName(server.database);
        db.setUserName(server.user);
        db.setConnectOptions(server.options);
        if (!db.open())
            qFatal("The PostgreSQL test server refused: %s", qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        // Keeps the server from sending a notice when there is no database to drop. The name goes
        // in unquoted and PostgreSQL folds it to lower case, so it must be a plain lower-case
        // identifier to match the URL.
        if (!query.exec(QStringLiteral("SET client_min_messages = warning")) ||
            !query.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name)) ||
            !query.exec(QStringLiteral("CREATE DATABASE %1").arg(name)))
            qFatal("Cannot make the test database: %s", qPrintable(query.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    url.setPath(QLatin1Char('/') + name);
    return url.toString();
}

} // namespace TestStore
