// Tracing one badge, depth 2, in a store of the generated workplace (2,000
// badges of 5,000 contacts: 10,000,000), against the way it is done without
// a store, in the same run: every badge's CSV file (as Download writes it)
// read with ContactList::fromFile and the trace computed over all its rows.
// Both must give the same answer. Two queries:
// - the way people trace: --onset DATE in the middle of the year (from two
//   days before it) up to a week after it;
// - the whole year.
// On SQLite, and on PostgreSQL when KINETRACE_TEST_POSTGRES names a server
// (ctest gives it the tests' server): the same answers, its figures.
//
// The CSV files and the SQLite store take a while to make; they are kept
// under <cache>/<parameters>/ (by default store-cache beside the benchmark)
// and made again only for other parameters, another schema or --rebuild.
// The PostgreSQL store is made in each run.
//
//   bench_store_trace [--badges N] [--per-badge N] [--team N] [--seed N]
//                     [--repeat N] [--cache DIR] [--rebuild] [--no-postgres]

#include "bench_storedata.h"
#include "teststore.h"

#include "export/contactlist.h"
#include "export/csvexport.h"
#include "store/encounterstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

using namespace StoreBench;

namespace {

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_store_trace: %s\n", qPrintable(what));
    std::exit(1);
}

bool touch(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

QStringList csvFiles(const QString &dir, const Workplace &w)
{
    QStringList files;
    for (int b = 0; b < w.badges; ++b)
        files << QDir(dir).filePath(QStringLiteral("badge-%1.csv").arg(tagOf(b), 4, 16, QLatin1Char('0')));
    return files;
}

// The badges' CSV files, as Download writes them; made when missing.
QStringList ensureCsv(const QString &cache, const Workplace &w, bool rebuild)
{
    const QString dir = QDir(cache).filePath(QStringLiteral("csv"));
    const QString done = QDir(dir).filePath(QStringLiteral("complete"));
    const QStringList files = csvFiles(dir, w);
    if (!rebuild && QFile::exists(done))
        return files;
    QDir(dir).removeRecursively();
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("cannot make %1").arg(dir));
    Stopwatch watch;
    const QVector<RecordList> flashes = generate(w);
    const double generated = watch.seconds();
    for (int b = 0; b < w.badges; ++b) {
        QString error;
        if (!CsvExport::saveFile(files.at(b), flashes.at(b), decimalIds(b), &error))
            fail(error);
    }
    if (!touch(done, w.key().toUtf8()))
        fail(QStringLiteral("cannot write %1").arg(done));
    std::printf("made %d CSV files in %s: generated in %.1f s, written in %.1f s\n", w.badges,
                qPrintable(dir), generated, watch.seconds() - generated);
    return files;
}

ContactList readCsv(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    QString error;
    ContactList list = ContactList::fromFile(file, &error);
    if (!error.isEmpty())
        fail(error);
    return list;
}

void openStore(EncounterStore *store, const QString &where)
{
    QString error;
    const StoreLocation location = StoreLocation::parse(where, &error);
    if (!error.isEmpty() || !store->open(location, &error))
        fail(error);
}

// Every CSV file imported into the store, one import each, as
// "kinetrace-cli store import DIR" would; the seconds it took.
double importCsv(EncounterStore *store, const QStringList &files, qint64 expected)
{
    Stopwatch watch;
    qint64 added = 0;
    for (const QString &file : files) {
        EncounterStore::ImportResult result;
        QString error;
        if (!store->import(readCsv(file), &result, &error))
            fail(error);
        added += result.added;
    }
    if (added != expected)
        fail(QStringLiteral("the store took %1 of %2 contacts").arg(added).arg(expected));
    return watch.seconds();
}

// The SQLite store filled from the CSV files; made when missing.
QString ensureSqlite(const QString &cache, const QStringList &files, qint64 contacts, bool rebuild)
{
    const QString path =
        QDir(cache).filePath(QStringLiteral("store-s%1.sqlite").arg(EncounterStore::schemaVersion));
    const QString done = path + QStringLiteral(".complete");
    if (!rebuild && QFile::exists(done) && QFile::exists(path))
        return path;
    QFile::remove(done);
    for (const QString &suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(path + suffix);
    double seconds = 0;
    {
        EncounterStore store;
        openStore(&store, path);
        seconds = importCsv(&store, files, contacts);
    }
    if (!touch(done, QByteArray::number(seconds)))
        fail(QStringLiteral("cannot write %1").arg(done));
    std::printf("made the SQLite store %s: %s contacts imported in %.1f s (%.0f contacts/s)\n",
                qPrintable(path), qPrintable(count(contacts)), seconds, contacts / seconds);
    return path;
}

struct Query
{
    const char *name;
    TraceQuery query;
};

struct Timing
{
    double first = 0, best = 0;
    TraceResult result;
};

Timing traceIn(EncounterStore *store, const TraceQuery &query, int repeat)
{
    Timing t;
    for (int i = 0; i < repeat; ++i) {
        TraceResult result;
        QString error;
        Stopwatch watch;
        if (!store->trace(query, &result, &error))
            fail(error);
        const double seconds = watch.seconds();
        if (i == 0) {
            t.first = t.best = seconds;
            t.result = result;
        } else {
            t.best = std::min(t.best, seconds);
            const QString differs = difference(t.result, result);
            if (!differs.isEmpty())
                fail(QStringLiteral("the same trace gave another answer: %1").arg(differs));
        }
    }
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const Workplace w = workplaceFrom(args, Workplace());
    const int repeat = option(args, QStringLiteral("--repeat"), 5);
    const bool rebuild = args.contains(QStringLiteral("--rebuild"));
    const QString cacheRoot = args.indexOf(QStringLiteral("--cache")) >= 0
                                  ? args.value(args.indexOf(QStringLiteral("--cache")) + 1)
                                  : QCoreApplication::applicationDirPath() + QStringLiteral("/store-cache");
    const QString cache = QDir(cacheRoot).filePath(w.key());
    const qint64 contacts = qint64(w.badges) * w.contactsPerBadge;
    std::printf("workplace %s: %d badges, %s contacts over %d working days from %s\n", qPrintable(w.key()),
                w.badges, qPrintable(count(contacts)), w.days(),
                qPrintable(firstDay().toString(Qt::ISODate)));

    const QStringList files = ensureCsv(cache, w, rebuild);
    const QString sqlite = ensureSqlite(cache, files, contacts, rebuild);

    const quint16 traced = tagOf(137 % w.badges);
    const QDate onset = workingDay(w.days() / 2);
    QVector<Query> queries(2);
    queries[0].name = "onset";
    queries[0].query.tag = traced;
    queries[0].query.from = onset.addDays(-2);
    queries[0].query.to = onset.addDays(7);
    queries[0].query.depth = 2;
    queries[1].name = "whole year";
    queries[1].query.tag = traced;
    queries[1].query.depth = 2;

    // The scan: every file read into one list of contacts, then the trace.
    Stopwatch reading;
    QVector<Encounter> all;
    all.reserve(int(contacts));
    for (const QString &file : files)
        appendEncounters(readCsv(file), &all);
    const double readSeconds = reading.seconds();
    if (all.size() != contacts)
        fail(QStringLiteral("the CSV files hold %1 contacts, not %2").arg(all.size()).arg(contacts));
    QVector<double> scanSeconds;
    QVector<TraceResult> scanResults;
    for (const Query &q : queries) {
        Stopwatch computing;
        scanResults << computeTrace(all, q.query);
        scanSeconds << readSeconds + computing.seconds();
    }
    all = QVector<Encounter>();
    std::printf("scan: %d CSV files read in %.2f s\n", files.size(), readSeconds);

    QVector<Timing> sqliteTimes;
    {
        EncounterStore store;
        openStore(&store, sqlite);
        for (const Query &q : queries)
            sqliteTimes << traceIn(&store, q.query, repeat);
    }

    QVector<Timing> pgTimes;
    double pgImport = 0;
    QString why;
    const bool postgres =
        !args.contains(QStringLiteral("--no-postgres")) && TestStore::postgresAvailable(&why);
    if (postgres) {
        const QString url = TestStore::postgresUrl(QStringLiteral("bench_store_trace"));
        EncounterStore store;
        openStore(&store, url);
        pgImport = importCsv(&store, files, contacts);
        std::printf("PostgreSQL store %s: %s contacts imported in %.1f s (%.0f contacts/s)\n",
                    qPrintable(url), qPrintable(count(contacts)), pgImport, contacts / pgImport);
        for (const Query &q : queries)
            pgTimes << traceIn(&store, q.query, repeat);
    }

    bool same = true;
    std::printf("\ntrace of tag %u (0x%04X), depth 2; store times: first run, best of %d\n", traced, traced,
                repeat);
    for (int i = 0; i < queries.size(); ++i) {
        const Query &q = queries.at(i);
        const TraceQuery &tq = q.query;
        std::printf("\n%s (%s to %s): %s\n", q.name,
                    tq.from.isValid() ? qPrintable(tq.from.toString(Qt::ISODate)) : "start",
                    tq.to.isValid() ? qPrintable(tq.to.toString(Qt::ISODate)) : "end",
                    qPrintable(summary(scanResults.at(i))));
        std::printf("  CSV scan (read %.2f s + trace %.2f s):  %8.3f s\n", readSeconds,
                    scanSeconds.at(i) - readSeconds, scanSeconds.at(i));
        const auto report = [&](const char *name, const Timing &t) {
            const QString differs = difference(t.result, scanResults.at(i));
            same = same && differs.isEmpty();
            const double ratio = scanSeconds.at(i) / t.best;
            std::printf("  %-10s %8.3f s first, %8.3f s best;  scan / store %7.1f x;  answer %s\n", name,
                        t.first, t.best, ratio,
                        differs.isEmpty() ? "the same as the scan's" : qPrintable(differs));
            return ratio;
        };
        const double ratio = report("SQLite", sqliteTimes.at(i));
        if (i == 0)
            std::printf("  goal on SQLite: <= 0.5 s %s, >= 50 x the scan %s\n",
                        sqliteTimes.at(i).best <= 0.5 ? "ok" : "MISSED", ratio >= 50 ? "ok" : "MISSED");
        else
            std::printf("  goal on SQLite: <= 0.5 s %s\n", sqliteTimes.at(i).best <= 0.5 ? "ok" : "MISSED");
        if (postgres)
            report("PostgreSQL", pgTimes.at(i));
    }
    if (!postgres)
        std::printf("\nPostgreSQL: not measured (%s)\n", why.isEmpty() ? "--no-postgres" : qPrintable(why));
    return same ? 0 : 1;
}
