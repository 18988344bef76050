// The roles of a shared store (packaging/postgresql-roles.sql) on the real
// PostgreSQL test server: run as the documented psql command, then each
// role's rights tried statement by statement and through the store itself.
#include "export/contactlist.h"
#include "store/encounterstore.h"
#include "store/storelocation.h"
#include "teststore.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

const char rolesFile[] = KINETRACE_ROLES_SQL;
const QString connectionName = QStringLiteral("owner");

const QByteArray someContacts = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                                "0X00000001,0X0000002A,15,2026-03-02,\"09:15\"\n"
                                "0X00000001,0X0000002B,5,2026-03-03,\"10:00\"\n";

// Acts as `role` in the next statements of the connection, as a login that
// is a member of it would.
bool actAs(QSqlQuery &query, const QString &role)
{
    return query.exec(role.isEmpty() ? QStringLiteral("RESET ROLE")
                                     : QStringLiteral("SET ROLE %1").arg(role));
}

// The store as a login of that role would open it: the server sets the
// role at connection time.
class RoleEnvironment
{
public:
    explicit RoleEnvironment(const QString &role)
        : old(qgetenv("PGOPTIONS"))
    {
        qputenv("PGOPTIONS", QStringLiteral("-c role=%1").arg(role).toLatin1());
    }
    ~RoleEnvironment() { qputenv("PGOPTIONS", old); }

private:
    QByteArray old;
};

} // namespace

class TestPostgresRoles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void statements_data();
    void statements();
    void storeAsEachRole();

private:
    QString url;
    StoreLocation location;
};

void TestPostgresRoles::initTestCase()
{
    QString why;
    if (!TestStore::postgresAvailable(&why))
        QSKIP(qPrintable(why));
    if (QStandardPaths::findExecutable(QStringLiteral("psql")).isEmpty())
        QSKIP("psql is not installed (./scripts/install-deps test)");
    url = TestStore::postgresUrl(QStringLiteral("tst_postgresroles"));
    QString error;
    location = StoreLocation::parse(url, &error);
    QVERIFY2(location.kind == StoreLocation::Postgres, qPrintable(error));

    // The owner makes the tables with a first import.
    {
        EncounterStore store;
        QVERIFY2(store.open(location, &error), qPrintable(error));
        EncounterStore::ImportResult result;
        QVERIFY2(store.import(ContactList::fromCsv(someContacts, &error), &result, &error),
                 qPrintable(error));
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(location.host);
    db.setDatabaseName(location.database);
    db.setUserName(location.user);
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    QSqlQuery query(db);
    // One audit row of the import above, as the store wrote it.
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM audit")) && query.next());
    QVERIFY(query.value(0).toLongLong() >= 1);

    // As the file says to run it, twice: a second run changes nothing.
    for (int run = 0; run < 2; ++run) {
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGHOST"), location.host);
        env.insert(QStringLiteral("PGUSER"), location.user);
        env.insert(QStringLiteral("PGDATABASE"), location.database);
        psql.setProcessEnvironment(env);
        psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                                            QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-f"),
                                            QString::fromLocal8Bit(rolesFile)});
        QVERIFY(psql.waitForFinished(60000));
        QVERIFY2(psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0,
                 psql.readAllStandardError().constData());
    }
    // The test role acts as each of them in turn, as their members would.
    QVERIFY2(query.exec(QStringLiteral("GRANT kinetrace_desk, kinetrace_tracer, kinetrace_admin TO %1")
                            .arg(location.user)),
             qPrintable(query.lastError().text()));
}

void TestPostgresRoles::cleanupTestCase()
{
    if (QSqlDatabase::contains(connectionName)) {
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }
}

void TestPostgresRoles::statements_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("allowed");

    const QString readContacts = QStringLiteral("SELECT COUNT(*) FROM contacts");
    const QString addContact =
        QStringLiteral("INSERT INTO contacts VALUES (7, 8, 100, 5, 0) ON CONFLICT DO NOTHING");
    const QString prune = QStringLiteral("DELETE FROM contacts WHERE start_minute >= 0 AND start_minute < 1");
    const QString changeContact = QStringLiteral("UPDATE contacts SET minutes = 1");
    const QString readAudit = QStringLiteral("SELECT COUNT(*) FROM audit");
    const QString addAudit =
        QStringLiteral("INSERT INTO audit (at_ms, os_user, host, mode, action, parameters, rows_touched) "
                       "VALUES (0, 'bo', 'desk2', 'super-user', 'trace', '42', 3)");
    const QString deleteAudit = QStringLiteral("DELETE FROM audit");
    const QString changeAudit = QStringLiteral("UPDATE audit SET os_user = 'nobody'");
    const QString emptyAudit = QStringLiteral("TRUNCATE audit");
    const QString readTags = QStringLiteral("SELECT tag FROM tags");
    const QString readImports = QStringLiteral("SELECT badge, last_import FROM imports");
    const QString dropContacts = QStringLiteral("DROP TABLE contacts");

    struct Case
    {
        const char *name;
        QString statement;
        bool desk, tracer, admin;
    };
    const Case cases[] = {
        {"read contacts", readContacts, false, true, true},
        {"add a contact", addContact, true, false, false},
        {"prune contacts", prune, false, false, true},
        {"change a contact", changeContact, false, false, false},
        {"read tags", readTags, false, true, true},
        // A desk's import notes each badge's last import with an upsert,
        // which needs the row readable.
        {"read imports", readImports, true, true, true},
        {"delete imports", QStringLiteral("DELETE FROM imports"), false, false, false},
        {"read the audit", readAudit, false, false, true},
        {"add to the audit", addAudit, true, true, true},
        {"delete from the audit", deleteAudit, false, false, false},
        {"change the audit", changeAudit, false, false, false},
        {"empty the audit", emptyAudit, false, false, false},
        {"drop a table", dropContacts, false, false, false},
        // Names: tracers read them, administrators replace them, desks neither.
        {"read the roster", QStringLiteral("SELECT name, team FROM people"), false, true, true},
        {"replace the roster", QStringLiteral("DELETE FROM people"), false, false, true},
        {"add a person", QStringLiteral("INSERT INTO people VALUES (7, 'Ana Lima', '')"), false, false, true},
        {"change a person", QStringLiteral("UPDATE people SET name = 'x'"), false, false, false},
    };
    for (const Case &c : cases) {
        QTest::addRow("desk: %s", c.name) << "kinetrace_desk" << c.statement << c.desk;
        QTest::addRow("tracer: %s", c.name) << "kinetrace_tracer" << c.statement << c.tracer;
        QTest::addRow("admin: %s", c.name) << "kinetrace_admin" << c.statement << c.admin;
    }
}

void TestPostgresRoles::statements()
{
    QFETCH(QString, role);
    QFETCH(QString, statement);
    QFETCH(bool, allowed);

    QSqlQuery query(QSqlDatabase::database(connectionName));
    // Each try in a transaction rolled back, so the rows stay for the next.
    QVERIFY(query.exec(QStringLiteral("BEGIN")));
    QVERIFY(actAs(query, role));
    const bool ran = query.exec(statement);
    const QString why = query.lastError().text();
    const QString code = query.lastError().nativeErrorCode();
    QVERIFY(query.exec(QStringLiteral("ROLLBACK")));
    QVERIFY(actAs(query, QString()));
    if (allowed)
        QVERIFY2(ran, qPrintable(why));
    else
        QVERIFY2(!ran && code == QLatin1String("42501"), qPrintable(why)); // insufficient privilege
}

void TestPostgresRoles::storeAsEachRole()
{
    QString error;
    const QByteArray more = someContacts + "0X00000003,0X0000002A,20,2026-03-04,\"11:00\"\n";
    EncounterStore::Stats stats;
    {
        // A desk imports (its badges and tags too), and reads nothing back.
        RoleEnvironment as(QStringLiteral("kinetrace_desk"));
        EncounterStore store;
        QVERIFY2(store.open(location, &error), qPrintable(error));
        EncounterStore::ImportResult result;
        QVERIFY2(store.import(ContactList::fromCsv(more, &error), &result, &error), qPrintable(error));
        QCOMPARE(result.added, qint64(1));
        QVERIFY(!store.stats(&stats, &error));
        qint64 removed = 0;
        QVERIFY(!store.prune(QDate(2026, 3, 3), &removed, &error));
    }
    {
        // A tracer reads, but cannot prune.
        RoleEnvironment as(QStringLiteral("kinetrace_tracer"));
        EncounterStore store;
        QVERIFY2(store.open(location, &error, EncounterStore::Access::Read), qPrintable(error));
        QVERIFY2(store.stats(&stats, &error), qPrintable(error));
        QCOMPARE(stats.contacts, qint64(3));
        qint64 removed = 0;
        QVERIFY(!store.prune(QDate(2026, 3, 3), &removed, &error));
        // It reads the roster, and cannot replace it.
        QVector<Person> people;
        QVERIFY2(store.people(&people, &error), qPrintable(error));
        RosterChange change;
        QVERIFY(!store.replacePeople({{3, QStringLiteral("Ana Lima"), QString()}}, &change, &error));
    }
    {
        // An administrator prunes and replaces the roster.
        RoleEnvironment as(QStringLiteral("kinetrace_admin"));
        EncounterStore store;
        QVERIFY2(store.open(location, &error, EncounterStore::Access::Read), qPrintable(error));
        qint64 removed = 0;
        QVERIFY2(store.prune(QDate(2026, 3, 3), &removed, &error), qPrintable(error));
        QCOMPARE(removed, qint64(1));
        RosterChange change;
        QVERIFY2(store.replacePeople({{3, QStringLiteral("Ana Lima"), QString()}}, &change, &error),
                 qPrintable(error));
        QCOMPARE(change.added, qint64(1));
    }
}

QTEST_GUILESS_MAIN(TestPostgresRoles)
#include "tst_postgresroles.moc"
