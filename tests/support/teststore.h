#pragma once

#include <QString>

// Stores for tests: a real PostgreSQL server started by the test machinery
// (its URL in KINETRACE_TEST_POSTGRES, its password in PGPASSFILE), and
// nothing mocked.
namespace TestStore {

// Is the test server there? When not, *why says so (for QSKIP).
bool postgresAvailable(QString *why);

// The server's URL narrowed to a schema of its own, emptied first, so tests
// running side by side on one server never see each other's contacts.
QString postgresUrl(const QString &schema);

} // namespace TestStore
