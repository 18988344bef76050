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

QString postgresUrl(const QString &schema)
{
    static QAtomicInt serial;
    QUrl url(qEnvironmentVariable("KINETRACE_TEST_POSTGRES"));
    QString error;
    const StoreLocation server = StoreLocation::parse(url.toString(), &error);
    if (server.kind != StoreLocation::Postgres)
        qFatal("KINETRACE_TEST_POSTGRES is not a usable URL: %s", qPrintable(error));
    const QString name = QStringLiteral("teststore-%1").arg(serial.fetchAndAddRelaxed(1));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(server.host);
        if (server.port > 0)
            db.setPort(server.port);
        db.setDatabaseName(server.database);
        db.setUserName(server.user);
        db.setConnectOptions(server.options);
        if (!db.open())
            qFatal("The PostgreSQL test server refused: %s", qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SET client_min_messages = warning")) ||
            !query.exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(schema)) ||
            !query.exec(QStringLiteral("CREATE SCHEMA %1").arg(schema)))
            qFatal("Cannot make the test schema: %s", qPrintable(query.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("options"), QStringLiteral("-csearch_path=%1").arg(schema));
    url.setQuery(query);
    return url.toString();
}

} // namespace TestStore
