// A flash download without the serial line: the READFLASH reply of 1, 4 and
// 16 MB goes through an unlocked session in 64-byte chunks (USB packets), is
// parsed into records and exported as CSV, with the real message handler
// writing ./log.txt and the CSV written to its file. Measured against:
// - the same download with the debug lines switched off, in the same run:
//   what the log costs;
// - the floor of the former writer: the same log lines (same count, same
//   sizes) written to a file with one write() each;
// - linear growth: time(16 MB) / time(1 MB) close to 16.
// Peak memory is measured in a fresh child process per size.
//
//   bench_download [--iterations N] [--sizes 1,4,16] [Google Benchmark flags]

#include "benchsupport.h"
#include "sessionplay.h"

#include "base/logging.h"
#include "base/userpreferences.h"
#include "export/csvexport.h"
#include "link/session.h"
#include "link/wire.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int chunkBytes = 64;
constexpr quint16 myTag = 0x0A51;
const char logName[] = "./log.txt";

struct Figures
{
    qint64 replyBytes = 0;
    int records = 0;
    std::vector<BenchSupport::Span> times;
    std::vector<BenchSupport::Span> floors;
    std::vector<BenchSupport::Span> quiet; // the same download with the debug lines off
    std::size_t logLines = 0;
    qint64 peakAboveStart = -1;
    qint64 coldPeakAboveStart = -1; // the process's first download: its code paged in too
};

std::map<int, Figures> figures; // by size in MB
std::map<int, QByteArray> replies;

const QByteArray &replyOf(int mb)
{
    QByteArray &reply = replies[mb];
    if (reply.isEmpty()) {
        const qint64 bytes = qint64(mb) << 20;
        reply = BenchSupport::flashReply(BenchSupport::recordsFor(bytes, myTag), myTag);
    }
    return reply;
}

struct Outcome
{
    BenchSupport::Span time;
    qint64 logStart = 0; // log bytes before the reply's first chunk
    int records = -1;
    qint64 csvBytes = 0;
};

// A session the badge has unlocked, with a READFLASH under way.
void startReading(Session &session)
{
    if (!SessionPlay::startReading(session))
        qFatal("the session did not start the READFLASH");
}

// The download as the program does it, from the first chunk of the reply to
// the CSV text; a fresh log file each time so a long run does not fill the
// disk.
Outcome download(const QByteArray &reply)
{
    QFile::remove(QString::fromLatin1(logName));
    openLogFile(QString::fromLatin1(logName));

    Outcome outcome;
    Session session;
    startReading(session); // untimed
    outcome.logStart = QFileInfo(QString::fromLatin1(logName)).size();

    const BenchSupport::Stopwatch watch;
    for (int at = 0; at < reply.size(); at += chunkBytes) {
        session.received(0, QByteArray(reply.constData() + at, std::min(chunkBytes, reply.size() - at)));
        // Its timer would run the decoding's slices.
        SessionPlay::runDue(session, 0);
        // The transport takes the events after each chunk.
        for (const Session::Event &event : session.takeEvents()) {
            if (event.kind != Session::Event::RecordsRead)
                continue;
            // The main window's part: Download writes the CSV to its file as
            // it is made; and its two log lines.
            QString reason;
            CsvExport::saveFile(QStringLiteral("records.csv"), event.records, UserPreferences().decimalIds(),
                                &reason);
            qDebug() << "onReadFlashDone";
            qDebug() << "Records count: " << event.records.size();
            outcome.records = event.records.size();
            outcome.csvBytes = QFileInfo(QStringLiteral("records.csv")).size();
        }
    }
    // What the program writes before it next waits for events.
    flushLog();
    outcome.time = watch.elapsed();
    return outcome;
}

// The shortest of several runs, separately for wall-clock and processor time.
BenchSupport::Span best(const std::vector<BenchSupport::Span> &spans)
{
    if (spans.empty())
        return {};
    BenchSupport::Span b = spans.front();
    for (const BenchSupport::Span &s : spans) {
        b.wall = std::min(b.wall, s.wall);
        b.cpu = std::min(b.cpu, s.cpu);
    }
    return b;
}

void downloadBenchmark(benchmark::State &state)
{
    const int mb = int(state.range(0));
    const QByteArray &reply = replyOf(mb);
    Figures &f = figures[mb];
    f.replyBytes = reply.size();
    for (auto _ : state) {
        const Outcome outcome = download(reply);
        state.SetIterationTime(outcome.time.wall);
        if (outcome.records < 0) {
            state.SkipWithError("the reply did not complete");
            break;
        }
        const std::vector<std::uint32_t> lengths =
            BenchSupport::lineLengths(QString::fromLatin1(logName), outcome.logStart);
        f.records = outcome.records;
        f.logLines = lengths.size();
        f.times.push_back(outcome.time);
        f.floors.push_back(BenchSupport::writeFloor(QString::fromLatin1(logName), lengths));
        // Logging switched off as the command line does without --log.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        f.quiet.push_back(download(reply).time);
        QLoggingCategory::setFilterRules(QString());
    }
    QFile::remove(QString::fromLatin1(logName));
    state.SetBytesProcessed(int64_t(state.iterations()) * reply.size());
    state.counters["log_lines"] = double(f.logLines);
    if (!f.floors.empty())
        state.counters["floor_ms"] = 1000 * best(f.floors).wall;
}

// Child process: one download of the reply in `file`, then its memory.
// Warm, a small download comes first, so that what is measured is what the
// download holds, not the pages of library code it runs for the first time
// in the process (about 1.5 MB, whatever the reply's size).
int memoryChild(const QString &file, bool warm)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray reply = in.readAll();
    in.close();
    if (warm &&
        download(BenchSupport::flashReply(BenchSupport::recordsFor(16 * 1024, myTag), myTag)).records < 0)
        return 1;
    // The reply as the harness holds it is not the program's: the port hands
    // the program its bytes 64 at a time.
    const qint64 start = BenchSupport::residentBytes();
    const Outcome outcome = download(reply);
    QFile::remove(QString::fromLatin1(logName));
    std::printf("%lld %lld %d\n", static_cast<long long>(start),
                static_cast<long long>(BenchSupport::peakResidentBytes()), outcome.records);
    return outcome.records < 0 ? 1 : 0;
}

qint64 peakAboveStart(const QString &dir, const QString &file, int mb, const QString &settings, bool warm)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    QStringList arguments{QStringLiteral("--memory-child"), file, QStringLiteral("--settings"), settings};
    if (warm)
        arguments << QStringLiteral("--warm");
    child.setArguments(arguments);
    child.setWorkingDirectory(dir);
    child.start();
    if (child.waitForFinished(-1) && child.exitCode() == 0) {
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() == 3)
            return fields.at(1).toLongLong() - fields.at(0).toLongLong();
    } else {
        std::fprintf(stderr, "memory run for %d MB failed: %s\n", mb,
                     child.readAllStandardError().constData());
    }
    return -1;
}

void measureMemory(const QString &dir, int mb, const QString &settings)
{
    const QString file = dir + QStringLiteral("/reply-%1.txt").arg(mb);
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(replyOf(mb)) != replyOf(mb).size())
            return;
    }
    figures[mb].peakAboveStart = peakAboveStart(dir, file, mb, settings, true);
    figures[mb].coldPeakAboveStart = peakAboveStart(dir, file, mb, settings, false);
    QFile::remove(file);
}

const char *verdict(bool ok)
{
    return ok ? "ok" : "MISSED";
}

void printSummary()
{
    using BenchSupport::Span;
    std::printf("\nFlash download without the line: %d-byte chunks -> records -> CSV, log file written.\n"
                "Best of the iterations; the floor is the same log lines written with one write() each,\n"
                "and \"log off\" the same download with the debug lines switched off, both measured in\n"
                "the same iterations. Wall-clock time, and in brackets processor time\n"
                "(user + system), which other processes on the machine disturb less.\n\n",
                chunkBytes);
    std::printf("%7s %8s %10s %21s %21s %15s %21s %15s %9s %11s\n", "reply", "records", "log lines",
                "processing s", "floor s", "x floor", "log off s", "x log off", "(<= 1.5)", "peak memory");
    for (const auto &[mb, f] : figures) {
        const Span t = best(f.times), floor = best(f.floors), quiet = best(f.quiet);
        const Span ratio{t.wall / floor.wall, t.cpu / floor.cpu};
        const Span overQuiet{t.wall / quiet.wall, t.cpu / quiet.cpu};
        const auto times = [&f](qint64 peak) {
            return peak < 0 ? QStringLiteral("-") : QString::number(double(peak) / f.replyBytes, 'f', 2);
        };
        const QString memory =
            QStringLiteral("%1 x reply (cold %2)").arg(times(f.peakAboveStart), times(f.coldPeakAboveStart));
        std::printf(
            "%4d MB %8d %10zu %10.3f (%8.3f) %10.3f (%8.3f) %6.2f (%6.2f) %10.3f (%8.3f) %6.2f (%6.2f) "
            "%9s %11s\n",
            mb, f.records, f.logLines, t.wall, t.cpu, floor.wall, floor.cpu, ratio.wall, ratio.cpu,
            quiet.wall, quiet.cpu, overQuiet.wall, overQuiet.cpu,
            verdict(overQuiet.wall <= 1.5 || overQuiet.cpu <= 1.5), qPrintable(memory));
    }
    if (figures.count(1) && figures.count(16) && !figures[1].times.empty() && !figures[16].times.empty()) {
        const Span small = best(figures[1].times), large = best(figures[16].times);
        const Span growth{large.wall / small.wall, large.cpu / small.cpu};
        std::printf("\nGrowth ratio time(16 MB) / time(1 MB): %.2f (%.2f); the reply is %.2f times as large; "
                    "target <= 17: %s\n",
                    growth.wall, growth.cpu, double(figures[16].replyBytes) / figures[1].replyBytes,
                    verdict(growth.wall <= 17 || growth.cpu <= 17));
    }
    std::printf("Peak memory: the peak resident size of a fresh process for one download, less its size\n"
                "just before the first chunk (the harness's own copy of the reply is left out), over the\n"
                "reply's size (target <= 1.5); after a 16 KB download in the same process, so that the\n"
                "pages of library code the download runs are already in. Cold: the process's first\n"
                "download, those pages (about 1.5 MB) counted too.\n");
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    QString memoryFile;
    bool warm = false;
    QString settings;
    int iterations = 0;
    std::vector<int> sizes = {1, 4, 16};
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--memory-child" && i + 1 < argc) {
            memoryFile = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--warm") {
            warm = true;
        } else if (arg == "--settings" && i + 1 < argc) {
            settings = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--iterations" && i + 1 < argc) {
            iterations = QByteArray(argv[++i]).toInt();
        } else if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (const QByteArray &s : QByteArray(argv[++i]).split(','))
                sizes.push_back(s.toInt());
        } else {
            rest.push_back(argv[i]);
        }
    }
    // Own working directory (./log.txt), an empty program settings file and
    // per-user settings: nothing of the user's is read or written.
    const QString work = memoryFile.isEmpty() ? dir.path() : QFileInfo(memoryFile).absolutePath();
    if (settings.isEmpty()) {
        settings = work + QStringLiteral("/settings.ini");
        QFile(settings).open(QIODevice::WriteOnly);
    }
    qputenv("KINETRACE_SETTINGS", QFile::encodeName(settings));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work + QStringLiteral("/config")));
    QDir::setCurrent(work);
    openLogFile(QString::fromLatin1(logName));
    qInstallMessageHandler(logMessageHandler);

    int restCount = int(rest.size());
    rest.push_back(nullptr);
    QCoreApplication app(restCount, rest.data());
    if (!memoryFile.isEmpty())
        return memoryChild(memoryFile, warm);

    benchmark::Initialize(&restCount, rest.data());
    for (const int mb : sizes) {
        // Few iterations: the large sizes take many seconds each.
        const int n = iterations > 0 ? iterations : (mb <= 1 ? 5 : 3);
        benchmark::RegisterBenchmark("download", downloadBenchmark)
            ->Arg(mb)
            ->Iterations(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const int mb : sizes) {
        if (figures.count(mb))
            measureMemory(dir.path(), mb, settings);
    }
    printSummary();
    return 0;
}
