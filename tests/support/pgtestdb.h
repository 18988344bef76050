#pragma once

#include <QString>

// The tests' PostgreSQL server (tests/support/pgserver, given to a test by
// kinetrace_needs_postgres in tests/CMakeLists.txt). Its URL names the shared
// database "kinetrace_test"; a test that makes tables takes a database of its
// own (PostgresTestDatabase), since ctest runs tests side by side.
namespace PostgresTest {

// KINETRACE_TEST_POSTGRES: a postgresql:// URL without password (libpq reads
// it from PGPASSFILE). Empty when the test runs without the server.
QString serverUrl();

// Opens a QPSQL connection of that name to the database `url` names, the
// password left to libpq. False with the driver's sentence in *error.
bool open(const QString &connectionName, const QString &url, QString *error);

} // namespace PostgresTest

// A fresh database on the test server for one test, dropped (with any
// connection still open to it) when this goes.
class PostgresTestDatabase
{
public:
    PostgresTestDatabase();
    ~PostgresTestDatabase();
    PostgresTestDatabase(const PostgresTestDatabase &) = delete;
    PostgresTestDatabase &operator=(const PostgresTestDatabase &) = delete;

    // False when there is no server or the database could not be made.
    bool isValid() const { return !dbUrl.isEmpty(); }
    QString error() const { return failure; }
    QString name() const { return dbName; }
    // The server's URL naming this database, for EncounterStore and the tools.
    QString url() const { return dbUrl; }

private:
    bool run(const QString &statement);

    QString dbName, dbUrl, failure;
};
