/*
 * Keeps contacts, the tags in them, a roster of people and an audit in an SQLite file or a
 * PostgreSQL schema. open picks the driver, judges what the database holds and creates or upgrades
 * the tables; the other methods look the same connection up by its name. Changes to contacts and
 * roster share a transaction with their audit entry, so both are kept or neither. trace reads
 * within one snapshot and records itself afterwards. The flag created links open, import,
 * replacePeople and close: a file made here is deleted again unless something was stored in it.
 */
#include "store/encounterstore.h"

#include <QAtomicInt>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>

#include <algorithm>
#include <functional>
#include <memory>

#ifdef KINETRACE_HAVE_LIBPQ
#include <libpq-fe.h>
#endif
#ifdef KINETRACE_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#if defined(KINETRACE_HAVE_LIBPQ) || defined(KINETRACE_HAVE_SQLITE3)
#include <dlfcn.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Each schema version's statements, per driver where they differ. A store
// at version n runs the steps after n, in one transaction.
// 1: the contacts, keyed by their badge, tag, start, minutes and occurrence
//    within a download (an undated contact starts at -1).
// 2: when each badge was last imported, every tag seen (for completion),
//    and the contacts by tag for tracing.
// 3: the audit; tags that earlier retentions left without contacts go.
// 4: the roster of people behind tags.
// Tags that no contact names any more, as badge or as contact.
const char dropUnusedTagsSql[] =
    "DELETE FROM tags WHERE NOT EXISTS (SELECT 1 FROM contacts c WHERE c.badge = tags.tag) "
    "AND NOT EXISTS (SELECT 1 FROM contacts c WHERE c.tag = tags.tag)";

// A single SQL statement. Several steps may carry the same version and run in the order of the
// table.
struct Step
{
    int version;
    const char *sqlite;
    const char *postgres; // nullptr: as SQLite
};

// Kept in ascending order, since createOrUpgrade runs them as they stand: the tags table is made
// before it is filled from the contacts. A store at version 2 runs the four steps of 3 and 4. A
// new step goes to the end with a higher version, and schemaVersion has to rise with it, as that
// is the number written into the store. WITHOUT ROWID makes SQLite's index by tag carry the rest
// of the key, badge and minutes too; PostgreSQL needs INCLUDE for that.
const Step steps[] = {
    {1, "CREATE TABLE IF NOT EXISTS kinetrace_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)", nullptr},
    {1,
     "CREATE TABLE contacts (badge INTEGER NOT NULL, tag INTEGER NOT NULL, start_minute BIGINT NOT NULL, "
     "minutes INTEGER NOT NULL, occurrence INTEGER NOT NULL, "
     "PRIMARY KEY (badge, start_minute, tag, minutes, occurrence)) WITHOUT ROWID",
     "CREATE TABLE contacts (badge INTEGER NOT NULL, tag INTEGER NOT NULL, start_minute BIGINT NOT NULL, "
     "minutes INTEGER NOT NULL, occurrence INTEGER NOT NULL, "
     "PRIMARY KEY (badge, start_minute, tag, minutes, occurrence))"},
    {2, "CREATE TABLE imports (badge INTEGER PRIMARY KEY, last_import BIGINT NOT NULL)", nullptr},
    {2, "CREATE TABLE tags (tag INTEGER PRIMARY KEY)", nullptr},
    {2, "INSERT INTO tags (tag) SELECT badge FROM contacts UNION SELECT tag FROM contacts", nullptr},
    {2, "CREATE INDEX contacts_by_tag ON contacts (tag, start_minute)",
     "CREATE INDEX contacts_by_tag ON contacts (tag, start_minute) INCLUDE (badge, minutes)"},
    {3,
     "CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT, at_ms BIGINT NOT NULL, "
     "os_user TEXT NOT NULL, host TEXT NOT NULL, mode TEXT NOT NULL, action TEXT NOT NULL, "
     "parameters TEXT NOT NULL, rows_touched BIGINT NOT NULL)",
     "CREATE TABLE audit (id BIGSERIAL PRIMARY KEY, at_ms BIGINT NOT NULL, "
     "os_user TEXT NOT NULL, host TEXT NOT NULL, mode TEXT NOT NULL, action TEXT NOT NULL, "
     "parameters TEXT NOT NULL, rows_touched BIGINT NOT NULL)"},
    {3, "CREATE INDEX audit_by_time ON audit (at_ms)", nullptr},
    {3, dropUnusedTagsSql, nullptr},
    {4, "CREATE TABLE people (tag INTEGER PRIMARY KEY, name TEXT NOT NULL, team TEXT NOT NULL)", nullptr},
};

// Numbers the connection names within this process, so that each store has a connection of its
// own. It is atomic, so stores made on different threads get different names too.
QAtomicInt connections;

// A contact's identity within one import, before its occurrence is known.
struct Key
{
    // importOnce fills these by position, and three share one type: changing their order would
    // swap values without a word from the compiler.
    quint16 badge, tag, minutes;
    WallMinute start;
    bool operator==(const Key &o) const
    {
        return badge == o.badge && tag == o.tag && minutes == o.minutes && start == o.start;
    }
};

// A row as stored, ordered as the primary key: every importer takes the
// keys' locks in one order, so two imports of the same badges never wait
// on each other in a circle.
struct Stored
{
    // key comes first because importOnce builds rows as {key, occurrence}, with 0 until the
    // occurrence is counted.
    Key key;
    int occurrence;
    bool operator<(const Stored &o) const
    {
        if (key.badge != o.key.badge)
            return key.badge < o.key.badge;
        if (key.start != o.key.start)
            return key.start < o.key.start;
        if (key.tag != o.key.tag)
            return key.tag < o.key.tag;
        if (key.minutes != o.key.minutes)
            return key.minutes < o.key.minutes;
        return occurrence < o.occurrence;
    }
};

// Rows per INSERT statement: a few hundred keeps statements well within
// SQLite's limit of bound values and saves most of the per-statement cost.
constexpr int rowsPerInsert = 200;

// A PostgreSQL transaction that lost a deadlock or a serialization conflict
// is tried this often in all.
constexpr int importTries = 4;

// Two rows give VALUES (?,?,?,?,?),(?,?,?,?,?); rows must be at least 1. DO NOTHING skips a row
// whose key is already stored, so importing the same download twice adds nothing the second time.
QString insertStatement(int rows)
{
    QString sql =
        QStringLiteral("INSERT INTO contacts (badge, tag, start_minute, minutes, occurrence) VALUES ");
    for (int i = 0; i < rows; ++i)
        sql += i ? QStringLiteral(",(?,?,?,?,?)") : QStringLiteral("(?,?,?,?,?)");
    return sql + QStringLiteral(" ON CONFLICT DO NOTHING");
}

// PostgreSQL's codes for a deadlock and for a serialization failure. In both cases the whole
// transaction is lost, but the same work can succeed when it is run again.
bool retryable(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("40P01") || code == QLatin1String("40001");
}

#if defined(KINETRACE_HAVE_LIBPQ) || defined(KINETRACE_HAVE_SQLITE3)
// A function of a client library that Qt's SQL driver has loaded, or null.
// Found there rather than linked: a program that never opens a store of that
// kind (most runs of the command line, the window before Trace exposure)
// then never loads the library and what it pulls in.
template<class Function> Function loadedFunction(const char *library, const char *name)
{
    void *handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    // A name the library lacks gives null as well, so callers test the pointer before they use it.
    // The cast is unchecked: Function has to be the exact type of the function named.
    auto function = reinterpret_cast<Function>(::dlsym(handle, name));
    ::dlclose(handle); // the driver's own reference keeps it loaded
    return function;
}
#endif

#ifdef KINETRACE_HAVE_LIBPQ
// libpq prints notices (a server shutting down warns before it goes) on
// standard error by default: kept for the log instead.
void captureNotice(void *arg, const char *message)
{
    // arg is the address of the store's own list, handed over in open, so that list must outlive
    // the connection. It stops at 20 entries, while the debug log gets each notice.
    auto *notices = static_cast<QStringList *>(arg);
    const QString text = QString::fromUtf8(message).simplified();
    qDebug() << "Encounters store notice: " << text;
    if (notices->size() < 20)
        notices->append(text);
}
#endif

QString osUser()
{
#ifdef Q_OS_UNIX
    // The account the process acts as, asked from the system; the environment variables are a
    // fallback when it has no entry.
    if (const passwd *entry = getpwuid(geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
#endif
    const QString user = qEnvironmentVariable("USERNAME", qEnvironmentVariable("USER"));
    // A null string would be bound as NULL, which the NOT NULL column of the audit refuses, so an
    // unknown user is written as a question mark.
    return user.isEmpty() ? QStringLiteral("?") : user;
}

// Makes an empty file that only its owner may read or write, whatever the
// umask. False when it exists already or cannot be made.
bool createPrivateFile(const QString &path, QString *why)
{
#ifdef Q_OS_UNIX
    // O_EXCL makes this fail when another process made the file a moment earlier. Success
    // therefore means that this call made it, and open relies on that when it sets created, which
    // lets close delete the file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // The umask can only take rights away from the mode given to open; fchmod sets exactly these.
    // If it fails, the new file is removed, so the next attempt does not find it in its way.
    const bool ok = ::fchmod(fd, 0600) == 0;
    if (!ok)
        *why = QString::fromLocal8Bit(strerror(errno));
    ::close(fd);
    if (!ok)
        QFile::remove(path);
    return ok;
#else
    QFile file(path);
    if (!file.open(QIODevice::NewOnly)) {
        *why = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
#endif
}

} // namespace

EncounterStore::EncounterStore()
    : connection(QStringLiteral("kinetrace-store-%1").arg(connections.fetchAndAddRelaxed(1)))
{}

EncounterStore::~EncounterStore()
{
    close();
}

// Can be called in any state, and twice: without a connection and with created unset it changes
// nothing. open starts with it, and fail and the destructor end with it.
void EncounterStore::close()
{
    bool remove = created && where.kind == StoreLocation::Sqlite;
    if (QSqlDatabase::contains(connection)) {
        {
            // The handle and the query live in a block of their own, because Qt wants every use of
            // a connection gone before removeDatabase.
            QSqlDatabase db = QSqlDatabase::database(connection, false);
            if (remove && db.isOpen()) {
                // Another desk may have finished an import into it meanwhile.
                QSqlQuery query(db);
                if (query.exec(QStringLiteral("SELECT 1 FROM contacts LIMIT 1")) && query.next())
                    remove = false;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
    }
    // Runs after the connection is gone, so no open handle of this object holds the file any more.
    if (remove) {
        // Made by this object and never finished: nothing of it stays.
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(where.path + QLatin1String(suffix));
        qDebug() << "Encounters store removed, never finished: " << where.display();
    }
    created = false;
}

void EncounterStore::fail()
{
    close();
}

QString EncounterStore::systemUser()
{
    return osUser();
}

QString EncounterStore::systemHost()
{
    return QSysInfo::machineHostName();
}

// Shortens a driver's message to the part that fits into a sentence. "ERROR:  deadlock detected"
// becomes "deadlock detected": simplified first folds the two blanks into one, which the pattern
// expects. The driver's own text serves when the database gave none, without a prefix such as
// "QPSQL: ". A final full stop goes, because failure adds one.
QString EncounterStore::errorText(const QSqlError &error)
{
    QString text = error.databaseText().simplified();
    if (text.isEmpty()) {
        text = error.driverText().simplified();
        static const QRegularExpression prefix(QStringLiteral("^Q[A-Z0-9]+: "));
        text.remove(prefix);
    }
    static const QRegularExpression severity(QStringLiteral("^(ERROR|FATAL|PANIC): "));
    text.remove(severity);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

QString EncounterStore::failure(const QString &what) const
{
    return QStringLiteral("The encounters store \"%1\" %2.").arg(where.display(), what);
}

bool EncounterStore::isOpen() const
{
    // The false keeps the lookup from opening the connection, which Qt would otherwise do by
    // itself.
    return QSqlDatabase::contains(connection) && QSqlDatabase::database(connection, false).isOpen();
}

namespace {

bool run(QSqlQuery &query, const QString &sql)
{
    return query.exec(sql);
}

QString reason(const QSqlQuery &query)
{
    return EncounterStore::errorText(query.lastError());
}

} // namespace

// Returns true with a store at the current schema. After a failure no connection is left: errors
// past addDatabase go through fail, which also deletes a file that was made here.
bool EncounterStore::open(const StoreLocation &location, QString *error, Access access)
{
    // Has to run before where is replaced, since close finds the file it may delete through the
    // old location.
    close();
    where = location;
    found = Verdict::Unknown;
    tables.clear();
    notices.clear();
    version = 0;
    if (location.kind == StoreLocation::None) {
        *error = QStringLiteral("No encounters store is set.");
        return false;
    }
    const bool sqlite = location.kind == StoreLocation::Sqlite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    // Asked before any file is made, so a missing driver leaves nothing on the disk.
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = failure(QStringLiteral("cannot be opened: the Qt SQL driver %1 is not installed (Debian "
                                        "package %2)")
                             .arg(driver, sqlite ? QStringLiteral("libqt5sql5-sqlite")
                                                 : QStringLiteral("libqt5sql5-psql")));
        return false;
    }
    if (sqlite) {
        const QFileInfo file(location.path);
        if (!file.exists()) {
            // Reading creates nothing: a missing file is reported as a verdict of its own, apart
            // from an existing file that is empty.
            if (access == Access::Read) {
                found = Verdict::Missing;
                *error = QStringLiteral("The encounters store \"%1\" does not exist: nothing was stored yet.")
                             .arg(QDir::toNativeSeparators(location.path));
                return false;
            }
            if (!file.absoluteDir().exists()) {
                *error = failure(QStringLiteral("cannot be created: its folder does not exist"));
                return false;
            }
            QString why;
            // Made here because SQLite would create the file with whatever rights the umask
            // leaves. SQLite takes an empty file for an empty database, so inspect then finds
            // Verdict::Empty and the tables are created.
            if (!createPrivateFile(location.path, &why)) {
                *error = failure(QStringLiteral("cannot be created: %1").arg(why));
                return false;
            }
            // From here on close deletes the file, until import or replacePeople has finished and
            // clears the flag.
            created = true;
        } else if (file.isDir()) {
            *error = failure(QStringLiteral("cannot be opened: it is a folder"));
            return false;
        }
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, connection);
        if (sqlite) {
            db.setDatabaseName(location.path);
            // Another desk or process may be importing: wait for it rather than fail.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=60000"));
        } else {
            db.setHostName(location.host);
            if (location.port > 0)
                db.setPort(location.port);
            db.setDatabaseName(location.database);
            db.setUserName(location.user);
            db.setConnectOptions(location.options);
        }
        if (!db.open()) {
            *error = failure(QStringLiteral("cannot be opened: %1").arg(errorText(db.lastError())));
            fail();
            return false;
        }
#ifdef KINETRACE_HAVE_LIBPQ
        if (!sqlite) {
            // Qt hands out the native connection as a pointer inside a variant. The name of its
            // type is compared before the cast, so the cast reads nothing but a PGconn pointer.
            const QVariant handle = db.driver()->handle();
            if (handle.isValid() && qstrcmp(handle.typeName(), "PGconn*") == 0) {
                using SetNoticeProcessor = PQnoticeProcessor (*)(PGconn *, PQnoticeProcessor, void *);
                const auto setNoticeProcessor =
                    loadedFunction<SetNoticeProcessor>("libpq.so.5", "PQsetNoticeProcessor");
                PGconn *pg = *static_cast<PGconn *const *>(handle.constData());
                if (pg && setNoticeProcessor)
                    setNoticeProcessor(pg, captureNotice, &notices);
            }
        }
#endif
    }
    if (!inspect(error)) {
        fail();
        return false;
    }
    // A store at the current schema is ready. An older one goes on to the upgrade even when it was
    // opened for reading, whereas an empty database gets its tables only when it was opened for
    // writing.
    switch (found) {
    case Verdict::Ours:
        if (version == schemaVersion)
            return true;
        break;
    case Verdict::Empty:
        if (access == Access::Read) {
            *error = failure(QStringLiteral("is empty: nothing was stored yet"));
            fail();
            return false;
        }
        break;
    default:
        fail();
        return false;
    }
    if (!createOrUpgrade(error)) {
        fail();
        return false;
    }
    return true;
}

// Judges the database: sets `found`, `version` and `tables`. False (with the
// sentence) for a database that is refused or cannot be read.
bool EncounterStore::inspect(QString *error)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    const bool sqlite = where.kind == StoreLocation::Sqlite;
    // The tables (and views) where ours would be: the file, or the first
    // schema of the connection's search path.
    if (!run(query, sqlite ? QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                                            "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name")
                           : QStringLiteral("SELECT table_name FROM information_schema.tables WHERE "
                                            "table_schema = current_schema() ORDER BY table_name"))) {
        *error = failure(QStringLiteral("cannot be opened: %1").arg(reason(query)));
        return false;
    }
    tables.clear();
    while (query.next())
        tables << query.value(0).toString();
    version = 0;
    // No table at all counts as empty, even in a PostgreSQL database with tables in other schemas,
    // since only the current schema was listed.
    if (tables.isEmpty()) {
        found = Verdict::Empty;
        return true;
    }
    bool marked = false;
    // The marker has to be a number above 0; a missing table or row, other text and 0 all make the
    // database foreign. The tests run from left to right, so the table is queried only if it
    // exists. That matters on PostgreSQL, where a failed statement would spoil the transaction
    // createOrUpgrade has open.
    if (tables.contains(QStringLiteral("kinetrace_meta")) &&
        run(query, QStringLiteral("SELECT value FROM kinetrace_meta WHERE key = 'schema_version'")) &&
        query.next()) {
        version = query.value(0).toInt(&marked);
        marked = marked && version > 0;
    }
    if (!marked) {
        found = Verdict::Foreign;
        const int shown = 10;
        QString names = QStringList(tables.mid(0, shown)).join(QStringLiteral(", "));
        if (tables.size() > shown)
            names += QStringLiteral(" and %1 more").arg(tables.size() - shown);
        *error = QStringLiteral("The database \"%1\" is not an encounters store (its tables: %2); it was "
                                "left unchanged.")
                     .arg(where.display(), names);
        return false;
    }
    // tables stays filled for a foreign database alone, as the names are needed only to say what
    // it is.
    tables.clear();
    if (version > schemaVersion) {
        found = Verdict::Newer;
        *error = failure(QStringLiteral("was made by a newer version of this program (schema %1; this "
                                        "version knows %2)")
                             .arg(version)
                             .arg(schemaVersion));
        return false;
    }
    found = Verdict::Ours;
    return true;
}

// BEGIN IMMEDIATE takes SQLite's write lock at once. PostgreSQL has no such form, so an advisory
// lock does the same and is released when the transaction ends. Its key must stay the same:
// programs with different keys would not wait for each other.
bool EncounterStore::createOrUpgrade(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const bool sqlite = where.kind == StoreLocation::Sqlite;
    QSqlQuery query(db);
    // One writer creates or upgrades at a time; the others then find the
    // store done, judged again under the lock.
    if (!run(query, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")) ||
        (!sqlite && !run(query, QStringLiteral("SELECT pg_advisory_xact_lock(7345001)")))) {
        *error = failure(QStringLiteral("cannot be opened: %1").arg(reason(query)));
        run(query, QStringLiteral("ROLLBACK"));
        return false;
    }
    if (!inspect(error)) {
        run(query, QStringLiteral("ROLLBACK"));
        return false;
    }
    // 0 for an empty database. If another process finished the store while this one waited for the
    // lock, this is already schemaVersion: no step runs and the transaction ends without a change.
    const int from = version;
    for (const Step &step : steps) {
        if (step.version <= from)
            continue;
        // The PostgreSQL text is used only where a step has one; otherwise both databases run the
        // same statement.
        const char *sql = !sqlite && step.postgres ? step.postgres : step.sqlite;
        // Both databases can roll back CREATE TABLE, so a failing step takes the earlier ones back
        // with it and the store stays at its old version.
        if (!run(query, QLatin1String(sql))) {
            // Read before the ROLLBACK, which runs on the same query and replaces its error.
            const QString why = reason(query);
            run(query, QStringLiteral("ROLLBACK"));
            *error = failure(
                from == 0 ? QStringLiteral("cannot be created: %1").arg(why)
                          : QStringLiteral("cannot be upgraded to schema %1: %2").arg(step.version).arg(why));
            return false;
        }
    }
    if (from < schemaVersion) {
        query.prepare(
            from == 0 ? QStringLiteral("INSERT INTO kinetrace_meta (key, value) VALUES ('schema_version', ?)")
                      : QStringLiteral("UPDATE kinetrace_meta SET value = ? WHERE key = 'schema_version'"));
        query.addBindValue(QString::number(schemaVersion));
        if (!query.exec()) {
            const QString why = reason(query);
            run(query, QStringLiteral("ROLLBACK"));
            *error = failure(QStringLiteral("cannot be upgraded: %1").arg(why));
            return false;
        }
        qDebug() << "Encounters store schema: " << from << "->" << schemaVersion;
    }
    if (!run(query, QStringLiteral("COMMIT"))) {
        *error = failure(QStringLiteral("cannot be upgraded: %1").arg(reason(query)));
        run(query, QStringLiteral("ROLLBACK"));
        return false;
    }
    // Set only after the COMMIT, so a failed upgrade does not pass for the current schema.
    version = schemaVersion;
    found = Verdict::Ours;
    return true;
}

namespace {

// Ends a transaction that failed: the store is left as it was.
bool rollBack(QSqlQuery &query, const QString &why, QString *error)
{
    // The result of the ROLLBACK is not looked at: the caller hears of the failure that led here.
    // why may be *error itself, and the false lets a caller return this call directly.
    query.exec(QStringLiteral("ROLLBACK"));
    *error = why;
    return false;
}

WallMinute startOf(const ContactList::Row &row)
{
    // A contact with a day but no minute counts from midnight, so it stays dated and the retention
    // applies to it. One without a day gets undatedMinute and is left alone by the retention.
    if (row.day == ContactList::noDay)
        return undatedMinute;
    return wallMinute(row.day, std::max<int>(row.minuteOfDay, 0));
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

bool EncounterStore::import(const ContactList &contacts, ImportResult *result, QString *error)
{
    *result = ImportResult();
    result->contacts = contacts.size();
    if (!isOpen()) {
        *error = failure(QStringLiteral("is not open"));
        return false;
    }
    // Tries follow each other without a pause, and only for the PostgreSQL conflicts that
    // retryable names; any other error ends the import at once.
    for (int attempt = 1;; ++attempt) {
        bool retry = false;
        if (importOnce(contacts, result, error, &retry)) {
            created = false; // finished: the store stays, whatever happens next
            return true;
        }
        if (!retry || attempt == importTries) {
            // After the last failure the store is closed, and a file made for this import goes
            // with it. The caller has to open it again before anything else.
            fail();
            return false;
        }
        qDebug() << "Import tried again after: " << *error;
    }
}

bool EncounterStore::importOnce(const ContactList &contacts, ImportResult *result, QString *error,
                                bool *retry)
{
    // Only the number of contacts offered is carried over. The other counts start from 0 on each
    // try, because a try that was rolled back stored nothing.
    const qint64 offered = result->contacts;
    *result = ImportResult();
    result->contacts = offered;
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const bool sqlite = where.kind == StoreLocation::Sqlite;
    QSqlQuery query(db);
    // The retry flag and the text are taken from q before rollBack runs, as q may be the very
    // query that carries the ROLLBACK.
    const auto failed = [&](const QSqlQuery &q, const QString &what) {
        *retry = !sqlite && retryable(q.lastError());
        return rollBack(query, failure(QStringLiteral("%1: %2").arg(what, reason(q))), error);
    };
    if (!run(query, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return failed(query, QStringLiteral("cannot be written"));

    // Contacts the retention would delete at once are not stored at all.
    const WallMinute keepFrom =
        retention > 0 ? wallMinute(QDate::currentDate().toJulianDay() - retention, 0) : undatedMinute;
    // A flag for each of the 65536 possible tags. Walking them later gives every tag once and in
    // ascending order, so concurrent imports take the locks in these small tables in one order
    // too.
    QVector<bool> badges(1 << 16, false), tags(1 << 16, false);
    QVector<Stored> rows;
    rows.reserve(contacts.size());
    for (int i = 0; i < contacts.size(); ++i) {
        const ContactList::Row &row = contacts.row(i);
        rows.append({Key{row.ownTag, row.contactTag, row.duration, startOf(row)}, 0});
    }
    // In key order, equal keys in the download's order: a row's occurrence
    // is its place among its equals (counted before the retention, so a
    // contact keeps its key whatever the retention). No table of keys seen:
    // a download's rows are all the memory this takes.
    std::stable_sort(rows.begin(), rows.end(), [](const Stored &a, const Stored &b) {
        return Stored{a.key, 0} < Stored{b.key, 0};
    });
    int kept = 0;
    for (int i = 0; i < rows.size(); ++i) {
        Stored row = rows.at(i);
        // Three equal rows get 0, 1 and 2. The same download imported again counts the same way,
        // so it yields the same keys and the INSERT skips them.
        row.occurrence = i > 0 && rows.at(i - 1).key == row.key ? rows.at(i - 1).occurrence + 1 : 0;
        // Written back as well, because the next row reads its predecessor's occurrence from there
        // even if that predecessor is dropped below.
        rows[i].occurrence = row.occurrence;
        // Marked before the retention is applied: a badge whose contacts were all kept out was
        // still imported and gets its date. The tags are marked after it, for stored contacts
        // only.
        badges[row.key.badge] = true;
        // With a retention of 30 on 31 January the limit is midnight at the start of 1 January: a
        // contact of 31 December is kept out, one of 1 January at 00:00 is stored. Undated
        // contacts fail the first test and are stored. Without a retention the limit lies below 0
        // and nothing is kept out.
        if (row.key.start >= 0 && row.key.start < keepFrom) {
            ++result->keptOut;
            continue;
        }
        tags[row.key.badge] = tags[row.key.tag] = true;
        rows[kept++] = row;
    }
    // The kept rows move forward over the dropped ones; a slot is only
    // written once it was read, so rows[i - 1] is always the row before i.
    rows.resize(kept);

    QSqlQuery full(db), part(db);
    full.prepare(insertStatement(rowsPerInsert));
    QVector<QVariant> values;
    values.reserve(rowsPerInsert * 5);
    for (int i = 0; i < rows.size();) {
        // 450 rows go out as 200, 200 and 50. The full statement is prepared once and used again,
        // and the rest gets a shorter one. The inner loop moves i on, so the outer one has no step
        // of its own; without rows neither runs.
        const int n = std::min<int>(rowsPerInsert, rows.size() - i);
        QSqlQuery &q = n == rowsPerInsert ? full : part;
        if (&q == &part)
            part.prepare(insertStatement(n));
        int v = 0;
        for (int end = i + n; i < end; ++i) {
            const Stored &s = rows.at(i);
            q.bindValue(v++, int(s.key.badge));
            q.bindValue(v++, int(s.key.tag));
            q.bindValue(v++, s.key.start);
            q.bindValue(v++, int(s.key.minutes));
            q.bindValue(v++, s.occurrence);
        }
        if (!q.exec())
            return failed(q, QStringLiteral("cannot be written"));
        // Rows skipped as already stored are not in this number. Qt gives -1 when a driver cannot
        // tell, hence the floor of 0.
        result->added += std::max(0, q.numRowsAffected());
    }

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSqlQuery note(db);
    // A badge imported before keeps its one row and gets the new time; excluded is SQL's name for
    // the row that could not be inserted.
    note.prepare(QStringLiteral("INSERT INTO imports (badge, last_import) VALUES (?, ?) "
                                "ON CONFLICT (badge) DO UPDATE SET last_import = excluded.last_import"));
    QSqlQuery tag(db);
    tag.prepare(QStringLiteral("INSERT INTO tags (tag) VALUES (?) ON CONFLICT DO NOTHING"));
    QJsonArray badgeList;
    for (int t = 0; t < (1 << 16); ++t) {
        if (badges[t]) {
            badgeList.append(t);
            note.addBindValue(t);
            note.addBindValue(now);
            if (!note.exec())
                return failed(note, QStringLiteral("cannot be written"));
        }
        if (tags[t]) {
            tag.addBindValue(t);
            if (!tag.exec())
                return failed(tag, QStringLiteral("cannot be written"));
        }
    }

    // Removes what earlier imports stored and the retention has since passed. It uses the same
    // keepFrom as above, so an import that runs over midnight does not work with two limits.
    if (retention > 0) {
        QString why;
        if (!pruneOlderThan(keepFrom, &result->pruned, &why)) {
            return rollBack(query, why, error);
        }
    }
    // Comes last, when the counts are final. If the audit cannot be written, the whole import is
    // rolled back.
    if (!record(QStringLiteral("import"),
                compact({{QStringLiteral("badges"), badgeList},
                         {QStringLiteral("contacts"), offered},
                         {QStringLiteral("added"), result->added},
                         {QStringLiteral("keptOut"), result->keptOut},
                         {QStringLiteral("pruned"), result->pruned},
                         {QStringLiteral("retentionDays"), retention}}),
                result->added + result->pruned, error))
        return rollBack(query, *error, error);
    if (!run(query, QStringLiteral("COMMIT")))
        return failed(query, QStringLiteral("cannot be written"));
    return true;
}

// Starts no transaction. Within one, the entry is kept or undone along with the caller's work;
// called outside one, as by trace, it is stored at once.
bool EncounterStore::record(const QString &action, const QString &parameters, qint64 rows, QString *error)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.prepare(QStringLiteral("INSERT INTO audit (at_ms, os_user, host, mode, action, parameters, "
                                 "rows_touched) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    query.addBindValue(osUser());
    query.addBindValue(QSysInfo::machineHostName());
    // A dash marks that no mode was set, since the column does not take NULL.
    query.addBindValue(auditMode.isEmpty() ? QStringLiteral("-") : auditMode);
    query.addBindValue(action);
    query.addBindValue(parameters);
    query.addBindValue(rows);
    if (!query.exec()) {
        *error = failure(QStringLiteral("cannot record the %1 in its audit: %2").arg(action, reason(query)));
        return false;
    }
    return true;
}

// Goes through the whole table of tags, which is why pruneOlderThan calls it only after contacts
// were really deleted.
bool EncounterStore::dropUnusedTags(QString *error)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!run(query, QLatin1String(dropUnusedTagsSql))) {
        *error = failure(QStringLiteral("cannot be pruned: %1").arg(reason(query)));
        return false;
    }
    return true;
}

// Deletes contacts that start before start; one at exactly that minute stays, and undated ones lie
// below 0 and stay too. Contacts and tags go in two statements, so the caller has to hold a
// transaction.
bool EncounterStore::pruneOlderThan(WallMinute start, qint64 *removed, QString *error)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.prepare(QStringLiteral("DELETE FROM contacts WHERE start_minute >= 0 AND start_minute < ?"));
    query.addBindValue(start);
    if (!query.exec()) {
        *error = failure(QStringLiteral("cannot be pruned: %1").arg(reason(query)));
        return false;
    }
    *removed = std::max(0, query.numRowsAffected());
    // The tags only those contacts named go with them.
    return *removed == 0 || dropUnusedTags(error);
}

bool EncounterStore::prune(const QDate &day, qint64 *removed, QString *error, bool dryRun)
{
    *removed = 0;
    // The minute at which day begins, so day itself is kept: for a Friday, Thursday 23:59 goes and
    // Friday 00:00 stays.
    const WallMinute before = wallMinute(day.toJulianDay(), 0);
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery query(db);
    if (dryRun) {
        // Has to keep the same condition as the DELETE in pruneOlderThan, or the number announced
        // would not be the number removed. A dry run changes nothing and leaves no audit entry.
        query.prepare(QStringLiteral("SELECT COUNT(*) FROM contacts WHERE start_minute >= 0 AND "
                                     "start_minute < ?"));
        query.addBindValue(before);
        if (!query.exec() || !query.next()) {
            *error = failure(QStringLiteral("cannot be read: %1").arg(reason(query)));
            return false;
        }
        *removed = query.value(0).toLongLong();
        return true;
    }
    const bool sqlite = where.kind == StoreLocation::Sqlite;
    if (!run(query, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return rollBack(query, failure(QStringLiteral("cannot be pruned: %1").arg(reason(query))), error);
    // Use *removed only when the call returns true: if the audit or the COMMIT fails, the deleted
    // rows are back but the number is not reset. Unlike a failed import, a failed prune leaves the
    // store open.
    if (!pruneOlderThan(before, removed, error) ||
        !record(QStringLiteral("prune"), compact({{QStringLiteral("before"), day.toString(Qt::ISODate)}}),
                *removed, error))
        return rollBack(query, *error, error);
    if (!run(query, QStringLiteral("COMMIT")))
        return rollBack(query, failure(QStringLiteral("cannot be pruned: %1").arg(reason(query))), error);
    return true;
}

bool EncounterStore::stats(Stats *stats, QString *error)
{
    *stats = Stats();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const auto fail = [&] {
        *error = failure(QStringLiteral("cannot be read: %1").arg(reason(query)));
        return false;
    };
    // One pass over the table gives all four numbers. On an empty table the sum is NULL, which is
    // read as 0.
    if (!run(query, QStringLiteral("SELECT COUNT(*), SUM(CASE WHEN start_minute < 0 THEN 1 ELSE 0 END), "
                                   "MIN(CASE WHEN start_minute >= 0 THEN start_minute END), "
                                   "MAX(start_minute) FROM contacts")) ||
        !query.next())
        return fail();
    stats->contacts = query.value(0).toLongLong();
    stats->undated = query.value(1).toLongLong();
    // MIN skips the undated contacts, so NULL means there is no dated one. MAX would then give the
    // undated start, so last is read only together with first.
    if (!query.value(2).isNull()) {
        stats->first = query.value(2).toLongLong();
        stats->last = query.value(3).toLongLong();
    }
    // The list starts from the contacts, so a badge whose contacts are all gone is not in it. The
    // LEFT JOIN keeps badges without an import time, such as those stored under schema 1, which
    // had no imports table; their lastImport stays invalid.
    if (!run(query, QStringLiteral("SELECT c.badge, c.n, i.last_import FROM "
                                   "(SELECT badge, COUNT(*) AS n FROM contacts GROUP BY badge) c "
                                   "LEFT JOIN imports i ON i.badge = c.badge ORDER BY c.badge")))
        return fail();
    while (query.next()) {
        BadgeStats badge;
        badge.badge = quint16(query.value(0).toUInt());
        badge.contacts = query.value(1).toLongLong();
        if (!query.value(2).isNull())
            badge.lastImport = QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong(), Qt::UTC);
        stats->perBadge.append(badge);
    }
    stats->badges = stats->perBadge.size();
    return true;
}

// Reads the small table of tags instead of searching the contacts. importOnce and dropUnusedTags
// keep it in step with them.
bool EncounterStore::tags(QVector<quint16> *tags, QString *error)
{
    tags->clear();
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    if (!run(query, QStringLiteral("SELECT tag FROM tags ORDER BY tag"))) {
        *error = failure(QStringLiteral("cannot be read: %1").arg(reason(query)));
        return false;
    }
    while (query.next())
        tags->append(quint16(query.value(0).toUInt()));
    return true;
}

namespace {

// The records involving `tag` (as badge or as contact) that start in
// [from, to], appended to `out`; except those with `known`, read before.
bool fetchAround(QSqlQuery &byBadge, QSqlQuery &byTag, quint16 tag, WallMinute from, WallMinute to,
                 QVector<Encounter> *out, int known = -1)
{
    // Records that tag logged itself come from the first query, those other badges logged about it
    // from the second. Both are bound by position, so both must take the tag, the start and the
    // end in this order.
    for (QSqlQuery *q : {&byBadge, &byTag}) {
        q->bindValue(0, int(tag));
        q->bindValue(1, from);
        q->bindValue(2, to);
        if (!q->exec())
            return false;
        while (q->next()) {
            const Encounter e{quint16(q->value(0).toUInt()), quint16(q->value(1).toUInt()),
                              q->value(2).toLongLong(), quint16(q->value(3).toUInt())};
            // known is an int so that the default of -1 equals no tag and leaves nothing out.
            if (e.badge != known && e.tag != known)
                out->append(e);
        }
    }
    return true;
}

} // namespace

#ifdef KINETRACE_HAVE_SQLITE3
namespace {

// The few SQLite functions the reads below use, from the library Qt's driver
// loaded (Debian's links the system's SQLite); complete or not at all.
struct SqliteApi
{
    decltype(&sqlite3_prepare_v2) prepare = nullptr;
    decltype(&sqlite3_finalize) finalize = nullptr;
    decltype(&sqlite3_bind_int) bindInt = nullptr;
    decltype(&sqlite3_bind_int64) bindInt64 = nullptr;
    decltype(&sqlite3_step) step = nullptr;
    decltype(&sqlite3_column_int) columnInt = nullptr;
    decltype(&sqlite3_column_int64) columnInt64 = nullptr;
    decltype(&sqlite3_reset) reset = nullptr;
    decltype(&sqlite3_errmsg) errmsg = nullptr;

    static const SqliteApi *loaded()
    {
        // Filled on the first call and then kept for the whole process, an incomplete result too.
        // Qt's driver must therefore have loaded the library by then; trace asks only for an
        // SQLite store, whose connection has done so.
        static const SqliteApi api = [] {
            const char *library = "libsqlite3.so.0";
            SqliteApi a;
            a.prepare = loadedFunction<decltype(a.prepare)>(library, "sqlite3_prepare_v2");
            a.finalize = loadedFunction<decltype(a.finalize)>(library, "sqlite3_finalize");
            a.bindInt = loadedFunction<decltype(a.bindInt)>(library, "sqlite3_bind_int");
            a.bindInt64 = loadedFunction<decltype(a.bindInt64)>(library, "sqlite3_bind_int64");
            a.step = loadedFunction<decltype(a.step)>(library, "sqlite3_step");
            a.columnInt = loadedFunction<decltype(a.columnInt)>(library, "sqlite3_column_int");
            a.columnInt64 = loadedFunction<decltype(a.columnInt64)>(library, "sqlite3_column_int64");
            a.reset = loadedFunction<decltype(a.reset)>(library, "sqlite3_reset");
            a.errmsg = loadedFunction<decltype(a.errmsg)>(library, "sqlite3_errmsg");
            return a;
        }();
        const bool complete = api.prepare && api.finalize && api.bindInt && api.bindInt64 && api.step &&
                              api.columnInt && api.columnInt64 && api.reset && api.errmsg;
        return complete ? &api : nullptr;
    }
};

// fetchAround's reads straight through SQLite's own API, on the connection
// Qt opened (the same library: Qt's driver links the system's SQLite). A
// year's depth-2 trace steps through more than a million rows, and through
// QSqlQuery most of its time went into making a variant of every value.
class RawReads
{
public:
    RawReads(const SqliteApi &api, sqlite3 *db)
        : api(api)
        , db(db)
    {}
    ~RawReads()
    {
        // prepare may have stopped after the first statement; finalize does nothing with a null
        // pointer.
        for (sqlite3_stmt *s : {byBadge, byTag})
            api.finalize(s);
    }
    RawReads(const RawReads &) = delete;
    RawReads &operator=(const RawReads &) = delete;

    bool prepare(QString *why)
    {
        const char *badgeSql = "SELECT badge, tag, start_minute, minutes FROM contacts WHERE badge = ?1 AND "
                               "start_minute BETWEEN ?2 AND ?3";
        const char *tagSql = "SELECT badge, tag, start_minute, minutes FROM contacts WHERE tag = ?1 AND "
                             "start_minute BETWEEN ?2 AND ?3";
        // The text of a failure is copied here at once, since SQLite keeps only the latest message
        // of a connection.
        if (api.prepare(db, badgeSql, -1, &byBadge, nullptr) != SQLITE_OK ||
            api.prepare(db, tagSql, -1, &byTag, nullptr) != SQLITE_OK) {
            *why = QString::fromUtf8(api.errmsg(db));
            return false;
        }
        return true;
    }

    bool fetch(quint16 tag, WallMinute from, WallMinute to, QVector<Encounter> *out, int known, QString *why)
    {
        for (sqlite3_stmt *s : {byBadge, byTag}) {
            // Parameters count from 1, as ?1 in the statements does, while the columns below count
            // from 0.
            api.bindInt(s, 1, tag);
            api.bindInt64(s, 2, from);
            api.bindInt64(s, 3, to);
            int step;
            // Each record gives SQLITE_ROW and the end gives SQLITE_DONE. Any other value is an
            // error, such as a lock that was not released in time, and ends the loop as well.
            while ((step = api.step(s)) == SQLITE_ROW) {
                const Encounter e{quint16(api.columnInt(s, 0)), quint16(api.columnInt(s, 1)),
                                  api.columnInt64(s, 2), quint16(api.columnInt(s, 3))};
                if (e.badge != known && e.tag != known)
                    out->append(e);
            }
            if (step != SQLITE_DONE)
                *why = QString::fromUtf8(api.errmsg(db));
            // Ends the read and makes the statement ready for the next tag, after an error too.
            // The message was copied before, because a reset can change it.
            api.reset(s);
            if (step != SQLITE_DONE)
                return false;
        }
        return true;
    }

private:
    const SqliteApi &api;
    sqlite3 *db;
    sqlite3_stmt *byBadge = nullptr;
    sqlite3_stmt *byTag = nullptr;
};

} // namespace
#endif

bool EncounterStore::trace(const TraceQuery &query, TraceResult *result, QString *error)
{
    *result = TraceResult();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery byBadge(db), byTag(db), undated(db);
    // Rows are read once and in order; forward only, Qt need not keep those already passed.
    for (QSqlQuery *q : {&byBadge, &byTag, &undated})
        q->setForwardOnly(true);
    const QString columns = QStringLiteral("SELECT badge, tag, start_minute, minutes FROM contacts WHERE ");
    const auto fail = [&](const QSqlQuery &q) {
        *error = failure(QStringLiteral("cannot be read: %1").arg(reason(q)));
        return false;
    };
    if (!byBadge.prepare(columns + QStringLiteral("badge = ? AND start_minute BETWEEN ? AND ?")))
        return fail(byBadge);
    if (!byTag.prepare(columns + QStringLiteral("tag = ? AND start_minute BETWEEN ? AND ?")))
        return fail(byTag);
    // Reads are consistent with each other: one snapshot for the whole trace.
    QSqlQuery snapshot(db);
    // By default each PostgreSQL statement sees what was committed just before it; REPEATABLE READ
    // holds on to the view of the first one. In SQLite a plain BEGIN does this for a reader from
    // its first read, without taking the write lock.
    run(snapshot, where.kind == StoreLocation::Sqlite
                      ? QStringLiteral("BEGIN")
                      : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ"));
    undated.prepare(
        QStringLiteral("SELECT (SELECT COUNT(*) FROM contacts WHERE badge = ? AND start_minute < 0) + "
                       "(SELECT COUNT(*) FROM contacts WHERE tag = ? AND start_minute < 0)"));
    undated.addBindValue(int(query.tag));
    undated.addBindValue(int(query.tag));
    if (!undated.exec() || !undated.next()) {
        run(snapshot, QStringLiteral("ROLLBACK"));
        return fail(undated);
    }
    const qint64 undatedCount = undated.value(0).toLongLong();
    QSqlQuery known(db);
    known.prepare(QStringLiteral("SELECT COUNT(*) FROM tags WHERE tag = ?"));
    known.addBindValue(int(query.tag));
    if (!known.exec() || !known.next()) {
        run(snapshot, QStringLiteral("ROLLBACK"));
        return fail(known);
    }
    // Tells a tag the store does not know from one that merely has no contacts in the dates asked
    // for.
    const bool inStore = known.value(0).toLongLong() > 0;

    // The records to read, by whichever way is at hand.
    QString why;
    // The way through Qt works for both databases and stays in use when SQLite's own functions
    // cannot be had. Both ways take the same arguments and filter alike, so the trace does not
    // depend on which one runs.
    std::function<bool(quint16, WallMinute, WallMinute, QVector<Encounter> *, int)> fetch =
        [&](quint16 tag, WallMinute from, WallMinute to, QVector<Encounter> *out, int known) {
            if (fetchAround(byBadge, byTag, tag, from, to, out, known))
                return true;
            why = reason(byBadge.lastError().isValid() ? byBadge : byTag);
            return false;
        };
#ifdef KINETRACE_HAVE_SQLITE3
    std::unique_ptr<RawReads> raw;
    const QVariant handle = db.driver()->handle();
    const SqliteApi *api = where.kind == StoreLocation::Sqlite ? SqliteApi::loaded() : nullptr;
    if (api && handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (sqlite3 *lite = *static_cast<sqlite3 *const *>(handle.constData())) {
            // The statements belong to Qt's connection, so they read within the snapshot begun
            // above.
            raw = std::make_unique<RawReads>(*api, lite);
            if (!raw->prepare(&why)) {
                run(snapshot, QStringLiteral("ROLLBACK"));
                *error = failure(QStringLiteral("cannot be read: %1").arg(why));
                return false;
            }
            fetch = [&](quint16 tag, WallMinute from, WallMinute to, QVector<Encounter> *out, int known) {
                return raw->fetch(tag, from, to, out, known, &why);
            };
        }
    }
#endif

    const WallMinute from = query.firstMinute();
    const WallMinute to = query.lastMinute();
    QVector<Encounter> encounters;
    bool ok = fetch(query.tag, from, to, &encounters, -1);
    if (ok && query.depth >= 2) {
        TraceQuery first = query;
        first.depth = 1;
        // The minimum is lifted for this first pass only. Someone below it is not shown but can
        // still be the via of a second-degree contact, so their records are read as well; the
        // final computeTrace gets the query as asked.
        first.minMinutes = 0;
        const TraceResult degree1 = computeTrace(encounters, first);
        for (const TraceRow &row : degree1.rows) {
            // Reads a first-degree person's records from row.first on, not from the start of the
            // range. Records that name the traced tag are left out, because the first fetch
            // already brought them and they would be there twice.
            ok = fetch(row.tag, row.first, to, &encounters, query.tag);
            if (!ok)
                break;
        }
    }
#ifdef KINETRACE_HAVE_SQLITE3
    raw.reset(); // its statements end before the snapshot does
#endif
    // Nothing was written, so this only ends the snapshot. It runs after a failed read too, where
    // PostgreSQL turns the COMMIT into a rollback.
    run(snapshot, QStringLiteral("COMMIT"));
    if (!ok) {
        *error = failure(QStringLiteral("cannot be read: %1").arg(why));
        return false;
    }
    *result = computeTrace(encounters, query);
    // Set after computeTrace, whose result replaced the whole struct.
    result->undated = undatedCount;
    result->tagInStore = inStore;
    QJsonObject parameters{{QStringLiteral("tag"), int(query.tag)},
                           {QStringLiteral("depth"), query.depth},
                           {QStringLiteral("minMinutes"), query.minMinutes}};
    if (query.from.isValid())
        parameters.insert(QStringLiteral("from"), query.from.toString(Qt::ISODate));
    if (query.to.isValid())
        parameters.insert(QStringLiteral("to"), query.to.toString(Qt::ISODate));
    // A trace is not handed out without its audit entry: if that fails, the result is emptied and
    // the call fails, although the reading went well.
    if (!record(QStringLiteral("trace"), compact(parameters), result->rows.size(), error)) {
        *result = TraceResult();
        return false;
    }
    return true;
}

bool EncounterStore::audit(const QDateTime &since, QVector<AuditEntry> *entries, QString *error)
{
    entries->clear();
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT at_ms, os_user, host, mode, action, parameters, rows_touched FROM "
                                 "audit WHERE at_ms >= ? ORDER BY at_ms, id"));
    // Without a valid date the list starts at 0, the beginning of 1970 in UTC, so in practice with
    // the first entry. since itself is included, and entries of one millisecond are ordered by
    // their id.
    query.addBindValue(since.isValid() ? since.toMSecsSinceEpoch() : qint64(0));
    if (!query.exec()) {
        *error = failure(QStringLiteral("cannot be read: %1").arg(reason(query)));
        return false;
    }
    while (query.next()) {
        AuditEntry entry;
        entry.at = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong(), Qt::UTC);
        entry.user = query.value(1).toString();
        entry.host = query.value(2).toString();
        entry.mode = query.value(3).toString();
        entry.action = query.value(4).toString();
        entry.parameters = query.value(5).toString();
        entry.rows = query.value(6).toLongLong();
        entries->append(entry);
    }
    return true;
}

bool EncounterStore::people(QVector<Person> *people, QString *error)
{
    people->clear();
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    // An empty roster is no error: the call succeeds with an empty list.
    if (!run(query, QStringLiteral("SELECT tag, name, team FROM people ORDER BY tag"))) {
        *error = failure(QStringLiteral("cannot be read: %1").arg(reason(query)));
        return false;
    }
    while (query.next())
        people->append(
            {quint16(query.value(0).toUInt()), query.value(1).toString(), query.value(2).toString()});
    return true;
}

// Replaces the whole roster: whoever is not in the new list is removed. The old rows go first,
// because the tag is the primary key and would block the new ones. A tag that is twice in the list
// breaks that key, and the rollback then brings the old roster back.
bool EncounterStore::replacePeople(const QVector<Person> &people, RosterChange *change, QString *error)
{
    *change = RosterChange();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const bool sqlite = where.kind == StoreLocation::Sqlite;
    QSqlQuery query(db);
    const auto failed = [&](const QSqlQuery &q) {
        return rollBack(query, failure(QStringLiteral("cannot be written: %1").arg(reason(q))), error);
    };
    if (!run(query, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return failed(query);
    // Read under the write lock: the counts are those of this replacement.
    QVector<Person> before;
    QSqlQuery old(db);
    old.setForwardOnly(true);
    if (!run(old, QStringLiteral("SELECT tag, name, team FROM people ORDER BY tag")))
        return failed(old);
    while (old.next())
        before.append({quint16(old.value(0).toUInt()), old.value(1).toString(), old.value(2).toString()});
    *change = compareRosters(before, people);
    if (!run(query, QStringLiteral("DELETE FROM people")))
        return failed(query);
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO people (tag, name, team) VALUES (?, ?, ?)"));
    for (const Person &person : people) {
        insert.bindValue(0, int(person.tag));
        // An empty team is stored as empty text, never NULL.
        insert.bindValue(1, person.name.isNull() ? QString(QLatin1String("")) : person.name);
        // A null string would reach the database as NULL, and the NOT NULL column would refuse the
        // row.
        insert.bindValue(2, person.team.isNull() ? QString(QLatin1String("")) : person.team);
        if (!insert.exec())
            return failed(insert);
    }
    if (!record(QStringLiteral("people import"),
                compact({{QStringLiteral("people"), change->people},
                         {QStringLiteral("added"), change->added},
                         {QStringLiteral("changed"), change->changed},
                         {QStringLiteral("removed"), change->removed}}),
                change->added + change->changed + change->removed, error))
        return rollBack(query, *error, error);
    if (!run(query, QStringLiteral("COMMIT")))
        return failed(query);
    created = false; // a roster is something stored: the new store stays
    return true;
}

bool EncounterStore::meetings(quint16 a, quint16 b, const QDate &from, const QDate &to,
                              QVector<Meeting> *meetings, QString *error)
{
    meetings->clear();
    // Used only for its firstMinute and lastMinute, so the dates mean the same here as in a trace,
    // open ends included.
    TraceQuery range;
    range.from = from;
    range.to = to;
    QSqlQuery query(QSqlDatabase::database(connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT badge, start_minute, minutes FROM contacts WHERE "
                                 "((badge = ? AND tag = ?) OR (badge = ? AND tag = ?)) AND start_minute "
                                 "BETWEEN ? AND ? ORDER BY start_minute, badge"));
    // Bound as a, b, b, a, so the records of both badges are found, whichever of the two logged
    // the meeting.
    query.addBindValue(int(a));
    query.addBindValue(int(b));
    query.addBindValue(int(b));
    query.addBindValue(int(a));
    // The floor of 0 keeps undated records out, whose start lies below it.
    query.addBindValue(std::max<WallMinute>(range.firstMinute(), 0));
    query.addBindValue(range.lastMinute());
    if (!query.exec()) {
        *error = failure(QStringLiteral("cannot be read: %1").arg(reason(query)));
        return false;
    }
    struct Logged
    {
        quint16 badge;
        WallMinute start;
        int minutes;
        bool paired = false;
    };
    QVector<Logged> logged;
    while (query.next())
        logged.append(
            {quint16(query.value(0).toUInt()), query.value(1).toLongLong(), query.value(2).toInt()});
    // As the trace counts them: the other badge's record of the same
    // meeting, within a couple of minutes, is the same meeting.
    for (int i = 0; i < logged.size(); ++i) {
        Logged &one = logged[i];
        if (one.paired)
            continue;
        Meeting meeting{one.start, one.minutes, false, one.badge};
        // The records are sorted by start, so the search can stop at the first one that is too
        // late. If a logs minute 600 for 10 minutes and b logs 601 for 12, and 1 is within
        // corroborationMinutes, the result is one meeting at 600 with 12 minutes, seen by both.
        for (int j = i + 1; j < logged.size() && logged.at(j).start - one.start <= corroborationMinutes;
             ++j) {
            Logged &other = logged[j];
            if (!other.paired && other.badge != one.badge) {
                // A paired record neither joins another meeting nor starts one of its own, so each
                // record counts once.
                other.paired = true;
                meeting.seenByBoth = true;
                meeting.minutes = std::max(meeting.minutes, other.minutes);
                break;
            }
        }
        meetings->append(meeting);
    }
    return true;
}

// deliver runs between the audit entry and the COMMIT: nothing is delivered when the entry cannot
// be written, and a failed delivery takes the entry back. It has to fill *error when it returns
// false, as that text is passed on. On SQLite the write lock is held meanwhile, so other writers
// wait for as long as it takes.
bool EncounterStore::recordReport(const QString &parameters, qint64 rows,
                                  const std::function<bool(QString *)> &deliver, QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const bool sqlite = where.kind == StoreLocation::Sqlite;
    QSqlQuery query(db);
    if (!run(query, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return rollBack(query, failure(QStringLiteral("cannot be written: %1").arg(reason(query))), error);
    if (!record(QStringLiteral("report"), parameters, rows, error))
        return rollBack(query, *error, error);
    if (!deliver(error))
        return rollBack(query, *error, error);
    if (!run(query, QStringLiteral("COMMIT")))
        return rollBack(query, failure(QStringLiteral("cannot be written: %1").arg(reason(query))), error);
    return true;
}
