#pragma once

#include <QString>

// Stores for tests: a real PostgreSQL server started by the test machinery
// (its URL in KINETRACE_TEST_POSTGRES, its password in PGPASSFILE), and
// nothing mocked.
namespace TestStore {

// Is the test server there? When not, *why says so (for QSKIP).
bool postgresAvailable(QString *why);

// The URL of a database of that name on the server, made anew (empty), so
// tests running side by side on one server never see each other's contacts.
QString postgresUrl(const QString &name);

} // namespace TestStore
