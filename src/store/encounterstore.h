#pragma once

#include "export/contactlist.h"
#include "store/storelocation.h"
#include "store/trace.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVector>

// Every downloaded or imported contact in one database through Qt SQL.
// Imports are idempotent: a contact's key is its badge, tag, start, minutes
// and its occurrence among equal rows of its download, so importing the same
// records again (from the badge or from its CSV) adds nothing, two equal rows
// of one download are both kept, and two desks importing the same badge at
// once store each contact once.
//
// One object is one connection, used from the thread that opened it.
class EncounterStore
{
public:
    static constexpr int schemaVersion = 2;

    EncounterStore();
    ~EncounterStore();
    EncounterStore(const EncounterStore &) = delete;
    EncounterStore &operator=(const EncounterStore &) = delete;

    // Whether opening a SQLite file that is not there makes a new store
    // (imports) or is refused (reading: a mistyped path must not leave an
    // empty store behind).
    enum class Missing { Create, Refuse };

    // Connects, and creates or upgrades the schema. False with a sentence in
    // *error that names the store (never a password).
    bool open(const StoreLocation &location, QString *error, Missing missing = Missing::Create);
    bool isOpen() const;
    const StoreLocation &location() const { return where; }

    // Contacts older than this many days (by their start) are deleted at
    // every import; 0 keeps everything. Undated contacts are kept.
    void setRetentionDays(int days) { retention = days; }

    struct ImportResult
    {
        qint64 contacts = 0; // rows offered
        qint64 added = 0;    // rows new to the store
        qint64 pruned = 0;   // removed by the retention
    };
    // All rows of one download or one CSV file, in one transaction. The badge
    // of each row is its own tag (My_tag_id).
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

    // Deletes dated contacts that start before `day`.
    bool prune(const QDate &day, qint64 *removed, QString *error);

    bool trace(const TraceQuery &query, TraceResult *result, QString *error);

    // Every tag seen in the store, as badge or as contact, ascending.
    bool tags(QVector<quint16> *tags, QString *error);

    // The schema version found in the database (0 for an empty one).
    int storedVersion() const { return version; }

private:
    bool createOrUpgrade(QString *error);
    bool pruneOlderThan(WallMinute start, qint64 *removed, QString *error);
    QString failure(const QString &what) const;

    StoreLocation where;
    QString connection; // QSqlDatabase connection name
    int retention = 0;
    int version = 0;
};
