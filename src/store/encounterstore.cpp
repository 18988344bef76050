#include "store/encounterstore.h"

#include <QAtomicInt>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace {

// Each schema version's statements, per driver where they differ. A store
// at version n runs the steps after n, in one transaction.
// 1: the contacts, keyed by their badge, tag, start, minutes and occurrence
//    within a download (an undated contact starts at -1).
// 2: when each badge was last imported, every tag seen (for completion),
//    and the contacts by tag for tracing.
struct Step
{
    int version;
    const char *sqlite;
    const char *postgres; // nullptr: as SQLite
};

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
};

QAtomicInt connections;

// A contact's identity within one import, before its occurrence is known.
struct Key
{
    quint16 badge, tag, minutes;
    WallMinute start;
    bool operator==(const Key &o) const
    {
        return badge == o.badge && tag == o.tag && minutes == o.minutes && start == o.start;
    }
};

uint qHash(const Key &k, uint seed = 0)
{
    return ::qHash(quint64(k.start) * 0x9E3779B97F4A7C15ull ^
                       (quint64(k.badge) << 32 | quint64(k.tag) << 16 | k.minutes),
                   seed);
}

// Rows per INSERT statement: a few hundred keeps statements well within
// SQLite's limit of bound values and saves most of the per-statement cost.
constexpr int rowsPerInsert = 200;

QString insertStatement(int rows)
{
    QString sql =
        QStringLiteral("INSERT INTO contacts (badge, tag, start_minute, minutes, occurrence) VALUES ");
    for (int i = 0; i < rows; ++i)
        sql += i ? QStringLiteral(",(?,?,?,?,?)") : QStringLiteral("(?,?,?,?,?)");
    return sql + QStringLiteral(" ON CONFLICT DO NOTHING");
}

} // namespace

EncounterStore::EncounterStore()
    : connection(QStringLiteral("kinetrace-store-%1").arg(connections.fetchAndAddRelaxed(1)))
{}

EncounterStore::~EncounterStore()
{
    if (QSqlDatabase::contains(connection)) {
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }
}

QString EncounterStore::failure(const QString &what) const
{
    return QStringLiteral("The encounters store \"%1\" %2.").arg(where.display(), what);
}

bool EncounterStore::isOpen() const
{
    return QSqlDatabase::contains(connection) && QSqlDatabase::database(connection, false).isOpen();
}

namespace {

bool run(QSqlQuery &query, const QString &sql)
{
    return query.exec(sql);
}

QString reason(const QSqlQuery &query)
{
    return query.lastError().text().trimmed();
}

} // namespace

bool EncounterStore::open(const StoreLocation &location, QString *error, Missing missing)
{
    where = location;
    if (location.kind == StoreLocation::None) {
        *error = QStringLiteral("No encounters store is set.");
        return false;
    }
    const bool sqlite = location.kind == StoreLocation::Sqlite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = failure(QStringLiteral("cannot be opened: the Qt SQL driver %1 is not installed (Debian "
                                        "package %2)")
                             .arg(driver, sqlite ? QStringLiteral("libqt5sql5-sqlite")
                                                 : QStringLiteral("libqt5sql5-psql")));
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connection);
    if (sqlite) {
        const QFileInfo file(location.path);
        if (missing == Missing::Refuse && !file.exists()) {
            *error = QStringLiteral("The encounters store \"%1\" does not exist: nothing was stored yet.")
                         .arg(QDir::toNativeSeparators(location.path));
            return false;
        }
        if (!file.absoluteDir().exists()) {
            *error = failure(QStringLiteral("cannot be created: its folder does not exist"));
            return false;
        }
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
        *error = failure(QStringLiteral("cannot be opened: %1").arg(db.lastError().text().trimmed()));
        return false;
    }
    if (!createOrUpgrade(error)) {
        db.close();
        return false;
    }
    return true;
}

bool EncounterStore::createOrUpgrade(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const bool sqlite = where.kind == StoreLocation::Sqlite;
    QSqlQuery query(db);
    // One writer upgrades at a time; the others then find the new version.
    if (!run(query, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")) ||
        (!sqlite && !run(query, QStringLiteral("SELECT pg_advisory_xact_lock(7345001)")))) {
        *error = failure(QStringLiteral("cannot be opened: %1").arg(reason(query)));
        return false;
    }
    // Which of our tables exist, as the connection's search path sees them.
    if (!run(query, sqlite ? QStringLiteral("SELECT (SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                            "'kinetrace_meta'), (SELECT COUNT(*) FROM sqlite_master WHERE "
                                            "name = 'contacts')")
                           : QStringLiteral("SELECT to_regclass('kinetrace_meta') IS NOT NULL, "
                                            "to_regclass('contacts') IS NOT NULL")) ||
        !query.next()) {
        const QString why = reason(query);
        run(query, QStringLiteral("ROLLBACK"));
        *error = failure(QStringLiteral("cannot be opened: %1").arg(why));
        return false;
    }
    const bool hasMeta = query.value(0).toBool();
    const bool hasContacts = query.value(1).toBool();
    version = 0;
    if (hasMeta) {
        if (run(query, QStringLiteral("SELECT value FROM kinetrace_meta WHERE key = 'schema_version'")) &&
            query.next())
            version = query.value(0).toInt();
    } else if (hasContacts) {
        run(query, QStringLiteral("ROLLBACK"));
        *error = failure(QStringLiteral("is a database that is not an encounters store"));
        return false;
    }
    if (version > schemaVersion) {
        run(query, QStringLiteral("ROLLBACK"));
        *error = failure(QStringLiteral("was made by a newer version of this program (schema %1; this "
                                        "version knows %2)")
                             .arg(version)
                             .arg(schemaVersion));
        return false;
    }
    const int found = version;
    for (const Step &step : steps) {
        if (step.version <= found)
            continue;
        const char *sql = !sqlite && step.postgres ? step.postgres : step.sqlite;
        if (!run(query, QLatin1String(sql))) {
            const QString why = reason(query);
            run(query, QStringLiteral("ROLLBACK"));
            *error =
                failure(QStringLiteral("cannot be upgraded to schema %1: %2").arg(step.version).arg(why));
            return false;
        }
    }
    if (found < schemaVersion) {
        query.prepare(
            found == 0
                ? QStringLiteral("INSERT INTO kinetrace_meta (key, value) VALUES ('schema_version', ?)")
                : QStringLiteral("UPDATE kinetrace_meta SET value = ? WHERE key = 'schema_version'"));
        query.addBindValue(QString::number(schemaVersion));
        if (!query.exec()) {
            const QString why = reason(query);
            run(query, QStringLiteral("ROLLBACK"));
            *error = failure(QStringLiteral("cannot be upgraded: %1").arg(why));
            return false;
        }
        qDebug() << "Encounters store schema: " << found << "->" << schemaVersion;
    }
    if (!run(query, QStringLiteral("COMMIT"))) {
        *error = failure(QStringLiteral("cannot be upgraded: %1").arg(reason(query)));
        return false;
    }
    version = schemaVersion;
    return true;
}

namespace {

// Ends a transaction that failed: the store is left as it was.
bool rollBack(QSqlQuery &query, const QString &why, QString *error)
{
    query.exec(QStringLiteral("ROLLBACK"));
    *error = why;
    return false;
}

WallMinute startOf(const ContactList::Row &row)
{
    if (row.day == ContactList::noDay)
        return undatedMinute;
    return wallMinute(row.day, std::max<int>(row.minuteOfDay, 0));
}

} // namespace

bool EncounterStore::import(const ContactList &contacts, ImportResult *result, QString *error)
{
    *result = ImportResult();
    result->contacts = contacts.size();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    const bool sqlite = where.kind == StoreLocation::Sqlite;
    QSqlQuery query(db);
    if (!run(query, sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return rollBack(query, failure(QStringLiteral("cannot be written: %1").arg(reason(query))), error);

    // Contacts the retention would delete at once are not stored at all.
    const WallMinute keepFrom =
        retention > 0 ? wallMinute(QDate::currentDate().toJulianDay() - retention, 0) : undatedMinute;
    QHash<Key, int> seen;
    seen.reserve(contacts.size());
    QVector<bool> badges(1 << 16, false), tags(1 << 16, false);
    QSqlQuery full(db), part(db);
    full.prepare(insertStatement(rowsPerInsert));
    QVector<QVariant> values;
    values.reserve(rowsPerInsert * 5);
    // Sends the rows gathered so far; false with the query that failed.
    QSqlQuery *failed = nullptr;
    const auto send = [&] {
        const int rows = values.size() / 5;
        QSqlQuery &q = rows == rowsPerInsert ? full : part;
        if (&q == &part)
            part.prepare(insertStatement(rows));
        for (int v = 0; v < values.size(); ++v)
            q.bindValue(v, values[v]);
        values.clear();
        if (!q.exec()) {
            failed = &q;
            return false;
        }
        result->added += std::max(0, q.numRowsAffected());
        return true;
    };
    for (int i = 0; i < contacts.size(); ++i) {
        const ContactList::Row &row = contacts.row(i);
        const Key key{row.ownTag, row.contactTag, row.duration, startOf(row)};
        const int occurrence = seen[key]++;
        badges[key.badge] = tags[key.badge] = tags[key.tag] = true;
        if (key.start >= 0 && key.start < keepFrom)
            continue;
        values << int(key.badge) << int(key.tag) << key.start << int(key.minutes) << occurrence;
        if (values.size() == rowsPerInsert * 5 && !send())
            break;
    }
    if (!failed && !values.isEmpty())
        send();
    if (failed)
        return rollBack(query, failure(QStringLiteral("cannot be written: %1").arg(reason(*failed))), error);

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSqlQuery note(db);
    note.prepare(QStringLiteral("INSERT INTO imports (badge, last_import) VALUES (?, ?) "
                                "ON CONFLICT (badge) DO UPDATE SET last_import = excluded.last_import"));
    QSqlQuery tag(db);
    tag.prepare(QStringLiteral("INSERT INTO tags (tag) VALUES (?) ON CONFLICT DO NOTHING"));
    for (int t = 0; t < (1 << 16); ++t) {
        bool ok = true;
        if (badges[t]) {
            note.addBindValue(t);
            note.addBindValue(now);
            ok = note.exec();
        }
        if (ok && tags[t]) {
            tag.addBindValue(t);
            ok = tag.exec();
        }
        if (!ok)
            return rollBack(
                query,
                failure(QStringLiteral("cannot be written: %1")
                            .arg(badges[t] && note.lastError().isValid() ? reason(note) : reason(tag))),
                error);
    }

    if (retention > 0 && !pruneOlderThan(keepFrom, &result->pruned, error))
        return rollBack(query, *error, error);
    if (!run(query, QStringLiteral("COMMIT")))
        return rollBack(query, failure(QStringLiteral("cannot be written: %1").arg(reason(query))), error);
    return true;
}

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
    return true;
}

bool EncounterStore::prune(const QDate &day, qint64 *removed, QString *error)
{
    *removed = 0;
    return pruneOlderThan(wallMinute(day.toJulianDay(), 0), removed, error);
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
    if (!run(query, QStringLiteral("SELECT COUNT(*), SUM(CASE WHEN start_minute < 0 THEN 1 ELSE 0 END), "
                                   "MIN(CASE WHEN start_minute >= 0 THEN start_minute END), "
                                   "MAX(start_minute) FROM contacts")) ||
        !query.next())
        return fail();
    stats->contacts = query.value(0).toLongLong();
    stats->undated = query.value(1).toLongLong();
    if (!query.value(2).isNull()) {
        stats->first = query.value(2).toLongLong();
        stats->last = query.value(3).toLongLong();
    }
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
    for (QSqlQuery *q : {&byBadge, &byTag}) {
        q->bindValue(0, int(tag));
        q->bindValue(1, from);
        q->bindValue(2, to);
        if (!q->exec())
            return false;
        while (q->next()) {
            const Encounter e{quint16(q->value(0).toUInt()), quint16(q->value(1).toUInt()),
                              q->value(2).toLongLong(), quint16(q->value(3).toUInt())};
            if (e.badge != known && e.tag != known)
                out->append(e);
        }
    }
    return true;
}

} // namespace

bool EncounterStore::trace(const TraceQuery &query, TraceResult *result, QString *error)
{
    *result = TraceResult();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery byBadge(db), byTag(db), undated(db);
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

    const WallMinute from = query.firstMinute();
    const WallMinute to = query.lastMinute();
    QVector<Encounter> encounters;
    bool ok = fetchAround(byBadge, byTag, query.tag, from, to, &encounters);
    if (ok && query.depth >= 2) {
        TraceQuery first = query;
        first.depth = 1;
        first.minMinutes = 0;
        const TraceResult degree1 = computeTrace(encounters, first);
        for (const TraceRow &row : degree1.rows) {
            ok = fetchAround(byBadge, byTag, row.tag, row.first, to, &encounters, query.tag);
            if (!ok)
                break;
        }
    }
    run(snapshot, QStringLiteral("COMMIT"));
    if (!ok)
        return fail(byBadge.lastError().isValid() ? byBadge : byTag);
    *result = computeTrace(encounters, query);
    result->undated = undatedCount;
    return true;
}
