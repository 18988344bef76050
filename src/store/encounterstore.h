#pragma once

#include "export/contactlist.h"
#include "store/people.h"
#include "store/storelocation.h"
#include "store/trace.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QSqlError;

// Every downloaded or imported contact in one database through Qt SQL.
// Imports are idempotent: a contact's key is its badge, tag, start, minutes
// and its occurrence among equal rows of its download, so importing the same
// records again (from the badge or from its CSV) adds nothing, two equal rows
// of one download are both kept, and two desks importing the same badge at
// once store each contact once.
//
// Every import, trace, prune, roster change and report leaves a row in the
// store's audit: when (UTC),
// who (the operating-system user and host, the access mode), what, with which
// parameters and how many rows it touched. The retention never deletes it.
//
// One object is one connection, used from the thread that opened it.
class EncounterStore
{
public:
    static constexpr int schemaVersion = 4;

    EncounterStore();
    ~EncounterStore();
    EncounterStore(const EncounterStore &) = delete;
    EncounterStore &operator=(const EncounterStore &) = delete;

    // What the opening is for. Only a writer (an import) makes a new store:
    // a reader refuses a file that is not there or a database that is empty,
    // and leaves it as it found it.
    enum class Access { Read, Write };

    // What the opening found.
    enum class Verdict {
        Unknown, // not opened, or the database could not be reached
        Ours,    // the schema marker is there (upgraded when older)
        Empty,   // no tables: a writer made the store in it, a reader refused
        Missing, // a SQLite file that is not there (refused for a reader)
        Newer,   // made by a newer version of this program: refused
        Foreign, // other tables and no marker: refused and left untouched
    };

    // Connects and judges the database; a writer creates or upgrades the
    // schema. A new SQLite file is made 0600 (its journal follows), whatever
    // the umask. False with one line in *error that names the store (never a
    // password).
    bool open(const StoreLocation &location, QString *error, Access access = Access::Write);
    bool isOpen() const;
    // Closes the connection. A SQLite file this object created and never
    // finished an import into is removed.
    void close();
    const StoreLocation &location() const { return where; }
    Verdict verdict() const { return found; }
    // The tables of a foreign database, by name.
    const QStringList &foreignTables() const { return tables; }

    // Contacts older than this many days (by their start) are deleted at
    // every import; 0 keeps everything. Undated contacts are kept.
    void setRetentionDays(int days) { retention = days; }
    int retentionDays() const { return retention; }

    // The access mode written into the audit ("Administrator", ...); the user
    // and the host come from the system.
    void setAuditMode(const QString &mode) { auditMode = mode; }

    struct ImportResult
    {
        qint64 contacts = 0; // rows offered
        qint64 added = 0;    // rows new to the store
        qint64 pruned = 0;   // removed by the retention
        qint64 keptOut = 0;  // offered but older than the retention: not stored
    };
    // All rows of one download or one CSV file, in one transaction, inserted
    // in key order. On PostgreSQL a transaction that failed by a deadlock or
    // a serialization failure is tried again a few times. On failure nothing
    // is kept and the connection is closed. The badge of each row is its own
    // tag (My_tag_id).
    bool import(const ContactList &contacts, ImportResult *result, QString *error);

    struct BadgeStats
    {
        quint16 badge = 0;
        qint64 contacts = 0;
        QDateTime lastImport; // UTC; invalid when only known from an older schema
    };
    struct Stats
    {
        qint64 badges = 0;
        qint64 contacts = 0;
        qint64 undated = 0;
        WallMinute first = undatedMinute; // span of dated contacts
        WallMinute last = undatedMinute;
        QVector<BadgeStats> perBadge; // by badge
    };
    bool stats(Stats *stats, QString *error);

    // Deletes dated contacts that start before `day`, and the tags no contact
    // names any more. A dry run only counts them and changes nothing.
    bool prune(const QDate &day, qint64 *removed, QString *error, bool dryRun = false);

    // The trace, and its row in the audit.
    bool trace(const TraceQuery &query, TraceResult *result, QString *error);

    // Every tag seen in the store, as badge or as contact, ascending.
    bool tags(QVector<quint16> *tags, QString *error);

    // The roster: who wears which tag, by tag.
    bool people(QVector<Person> *people, QString *error);
    // Replaces the roster as a whole, in one transaction with its audit row
    // (the counts only: names stay out of the audit).
    bool replacePeople(const QVector<Person> &people, RosterChange *change, QString *error);

    // One meeting of two tags, as the records of both badges show it.
    struct Meeting
    {
        WallMinute start = undatedMinute;
        int minutes = 0;
        bool seenByBoth = false;
        quint16 seenBy = 0; // the badge that logged it, when only one did
    };
    // The dated meetings of `a` and `b` that start in [from, to] (an
    // invalid day: unbounded), oldest first.
    bool meetings(quint16 a, quint16 b, const QDate &from, const QDate &to, QVector<Meeting> *meetings,
                  QString *error);

    // A report made for the case file: its audit row, and `deliver` (which
    // puts the file in its place) in the same transaction, so a report that
    // could not be written is not audited and one that was always is.
    bool recordReport(const QString &parameters, qint64 rows, const std::function<bool(QString *)> &deliver,
                      QString *error);

    struct AuditEntry
    {
        QDateTime at; // UTC
        QString user;
        QString host;
        QString mode;
        QString action;     // "import", "trace", "prune", "people import", "report"
        QString parameters; // a JSON object
        qint64 rows = 0;    // rows touched (trace: rows answered)
    };
    // The audit from `since` (invalid: all), oldest first.
    bool audit(const QDateTime &since, QVector<AuditEntry> *entries, QString *error);

    // The schema version found in the database (0 for an empty one).
    int storedVersion() const { return version; }

    // Who is working, as the audit writes it: the operating-system user and
    // the host.
    static QString systemUser();
    static QString systemHost();

    // One line from a driver's error: flattened, without Qt's prefixes.
    static QString errorText(const QSqlError &error);

private:
    bool inspect(QString *error);
    bool createOrUpgrade(QString *error);
    bool importOnce(const ContactList &contacts, ImportResult *result, QString *error, bool *retry);
    bool pruneOlderThan(WallMinute start, qint64 *removed, QString *error);
    bool dropUnusedTags(QString *error);
    bool record(const QString &action, const QString &parameters, qint64 rows, QString *error);
    QString failure(const QString &what) const;
    void fail(); // closes after a failure; removes what this object created

    StoreLocation where;
    QString connection; // QSqlDatabase connection name
    int retention = 0;
    int version = 0;
    Verdict found = Verdict::Unknown;
    QStringList tables;
    QString auditMode;
    bool created = false; // a SQLite file made by this object, not yet holding an import
    QStringList notices;  // libpq's notices: captured, never printed
};
