// Importing contacts into a SQLite encounters store through
// EncounterStore::import, held against what a store without transactions
// would do, in the same run:
// - 1,000,000 contacts (200 badges of the generated workplace, 5,000 each)
//   in one import, then the same again (which adds nothing);
// - the same contacts as 200 downloads of one badge each, one import each;
// - the reference: one INSERT per contact without a transaction (SQLite's
//   defaults: rollback journal, synchronous FULL) into a table like the
//   store's, on fewer contacts (it is slow), compared per contact; and the
//   same in WAL mode, where a commit does not wait for the disk.
// The files are in the build dir's bench folder (the disk a store lives on).
//
//   bench_store_import [--badges N] [--per-badge N] [--team N] [--reference N] [--seed N]

#include "bench_storedata.h"

#include "export/contactlist.h"
#include "store/encounterstore.h"

#include <QCoreApplication>
#include <QHash>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>

using namespace StoreBench;

namespace {

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_store_import: %s\n", qPrintable(what));
    std::exit(1);
}

struct Timed
{
    double seconds = 0;
    qint64 added = 0;
};

Timed importAll(const QString &path, const QVector<ContactList> &downloads)
{
    EncounterStore store;
    QString error;
    if (!store.open(StoreLocation::parse(path, &error), &error))
        fail(error);
    Timed t;
    Stopwatch watch;
    for (const ContactList &contacts : downloads) {
        EncounterStore::ImportResult result;
        if (!store.import(contacts, &result, &error))
            fail(error);
        t.added += result.added;
    }
    t.seconds = watch.seconds();
    return t;
}

// One INSERT per contact, each its own transaction: what a store that never
// opened one would cost, in a table like the store's (the same key: badge,
// start, tag, minutes and the row's occurrence among equal rows of its
// download; the same index by tag). `journal` is SQLite's default (a
// rollback journal, synchronous FULL) or WAL with synchronous NORMAL, where a
// commit does not wait for the disk.
enum class Journal { Default, Wal };

Timed insertOneByOne(const QString &path, const ContactList &contacts, int rows, Journal journal)
{
    Timed t;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reference"));
        db.setDatabaseName(path);
        if (!db.open())
            fail(db.lastError().text());
        QSqlQuery query(db);
        if ((journal == Journal::Wal && (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) ||
                                         !query.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))) ||
            !query.exec(QStringLiteral(
                "CREATE TABLE contacts (badge INTEGER NOT NULL, tag INTEGER NOT NULL, "
                "start_minute INTEGER NOT NULL, minutes INTEGER NOT NULL, "
                "occurrence INTEGER NOT NULL, "
                "PRIMARY KEY (badge, start_minute, tag, minutes, occurrence)) WITHOUT ROWID")) ||
            !query.exec(QStringLiteral("CREATE INDEX contacts_by_tag ON contacts (tag, start_minute)")) ||
            !query.prepare(QStringLiteral("INSERT OR IGNORE INTO contacts VALUES (?, ?, ?, ?, ?)")))
            fail(query.lastError().text());
        QHash<QPair<quint64, qint64>, int> seen;
        Stopwatch watch;
        for (int i = 0; i < rows; ++i) {
            const ContactList::Row &row = contacts.row(i);
            const qint64 start = row.day == ContactList::noDay
                                     ? undatedMinute
                                     : wallMinute(row.day, std::max<int>(row.minuteOfDay, 0));
            const quint64 who = (quint64(row.ownTag) << 32) | (quint64(row.contactTag) << 16) | row.duration;
            const int occurrence = seen[qMakePair(who, start)]++;
            query.bindValue(0, int(row.ownTag));
            query.bindValue(1, int(row.contactTag));
            query.bindValue(2, start);
            query.bindValue(3, int(row.duration));
            query.bindValue(4, occurrence);
            if (!query.exec())
                fail(query.lastError().text());
            t.added += query.numRowsAffected();
        }
        t.seconds = watch.seconds();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reference"));
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Workplace w;
    w.badges = 200;
    w = workplaceFrom(args, w);
    const qint64 total = qint64(w.badges) * w.contactsPerBadge;
    const int referenceRows = int(std::min<qint64>(option(args, QStringLiteral("--reference"), 5000), total));

    QTemporaryDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/store-import-XXXXXX"));
    if (!dir.isValid())
        fail(QStringLiteral("no scratch folder beside the benchmark"));

    Stopwatch made;
    const QVector<RecordList> flashes = generate(w);
    RecordList all;
    QVector<ContactList> perBadge;
    for (int b = 0; b < flashes.size(); ++b) {
        all += flashes.at(b);
        perBadge.append(ContactList::fromRecords(flashes.at(b), decimalIds(b)));
    }
    const ContactList whole = ContactList::fromRecords(all, false);
    if (whole.size() != total)
        fail(QStringLiteral("generated %1 contacts, not %2").arg(whole.size()).arg(total));
    std::printf("%s contacts of %d badges generated in %.1f s (%s)\n", qPrintable(count(total)), w.badges,
                made.seconds(), qPrintable(w.key()));

    const Timed once = importAll(dir.filePath(QStringLiteral("once.sqlite")), {whole});
    if (once.added != total)
        fail(QStringLiteral("one import added %1 of %2").arg(once.added).arg(total));
    std::printf("one import of %s contacts:            %7.2f s  %9.0f contacts/s\n", qPrintable(count(total)),
                once.seconds, total / once.seconds);

    // The same contacts again into the same store: nothing is new.
    Timed again;
    {
        EncounterStore store;
        QString error;
        if (!store.open(StoreLocation::parse(dir.filePath(QStringLiteral("once.sqlite")), &error), &error))
            fail(error);
        EncounterStore::ImportResult result;
        Stopwatch watch;
        if (!store.import(whole, &result, &error))
            fail(error);
        again.seconds = watch.seconds();
        again.added = result.added;
    }
    if (again.added != 0)
        fail(QStringLiteral("importing again added %1").arg(again.added));
    std::printf("the same import again (adds nothing):   %7.2f s  %9.0f contacts/s\n", again.seconds,
                total / again.seconds);

    const Timed downloads = importAll(dir.filePath(QStringLiteral("downloads.sqlite")), perBadge);
    if (downloads.added != total)
        fail(QStringLiteral("the downloads added %1 of %2").arg(downloads.added).arg(total));
    std::printf("%d downloads of %s, one import each:   %7.2f s  %9.0f contacts/s\n", w.badges,
                qPrintable(count(w.contactsPerBadge)), downloads.seconds, total / downloads.seconds);

    const Timed reference = insertOneByOne(dir.filePath(QStringLiteral("reference.sqlite")), whole,
                                           referenceRows, Journal::Default);
    const Timed referenceWal = insertOneByOne(dir.filePath(QStringLiteral("reference-wal.sqlite")), whole,
                                              referenceRows, Journal::Wal);
    if (reference.added != referenceRows || referenceWal.added != referenceRows)
        fail(QStringLiteral("the reference added %1 and %2 of %3")
                 .arg(reference.added)
                 .arg(referenceWal.added)
                 .arg(referenceRows));
    const double referenceRate = referenceRows / reference.seconds;
    std::printf("reference, %s INSERTs without a transaction: %7.2f s  %9.0f contacts/s\n",
                qPrintable(count(referenceRows)), reference.seconds, referenceRate);
    std::printf("the same, WAL and synchronous NORMAL:          %7.2f s  %9.0f contacts/s\n",
                referenceWal.seconds, referenceRows / referenceWal.seconds);

    const double ratio = (total / once.seconds) / referenceRate;
    const double ratioDownloads = (total / downloads.seconds) / referenceRate;
    std::printf("\nper contact, one import against the reference:       %.0f x (goal >= 20)  %s\n", ratio,
                ratio >= 20 ? "ok" : "MISSED");
    std::printf("per contact, %d downloads against the reference:    %.0f x\n", w.badges, ratioDownloads);
    std::printf("per contact, one import against the WAL reference:   %.1f x\n",
                (total / once.seconds) / (referenceRows / referenceWal.seconds));
    if (total == 1000000)
        std::printf("one import of 1,000,000 contacts: %.2f s (goal <= 10 s)  %s\n", once.seconds,
                    once.seconds <= 10 ? "ok" : "MISSED");
    return 0;
}
