// Cost of collecting one 64-byte chunk of a READFLASH reply in an unlocked
// session, its events taken after each chunk as the transport does (with the
// link's log lines going to a handler that drops them), for replies of 1, 4
// and 16 MB, in CPU time of the thread (the machine is shared). "us/chunk" is
// measured over 1000 chunks three quarters into the reply, "avg us/chunk"
// over every chunk but the last (which completes the reply and is parsed).
// Flat figures mean the collector never re-scans what it already holds; the
// average also carries the buffer's growth (amortised, not per chunk).
#include "link/session.h"
#include "link/wire.h"
#include "sessionplay.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <time.h>

namespace {

constexpr int chunkSize = 64;
constexpr int measuredChunks = 1000;

void discard(QtMsgType, const QMessageLogContext &, const QString &) {}

// A session the badge has unlocked, with a READFLASH under way.
void startReading(Session &session)
{
    if (!SessionPlay::startReading(session))
        qFatal("the session did not start the READFLASH");
}

// One chunk as the transport hands it over.
void collect(Session &session, const QByteArray &chunk)
{
    session.received(0, chunk);
    benchmark::DoNotOptimize(session.takeEvents());
}

// CPU time of this thread: the machine is shared, wall time is noise.
double now()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Record lines of eight contacts each, then the closing "OK".
QByteArray flashReply(qsizetype bytes)
{
    const QByteArray packet = QByteArray::fromHex("15000A002E55E50704");
    QByteArray reply;
    reply.reserve(int(bytes + 256));
    for (int i = 0; reply.size() < bytes; ++i) {
        QByteArray record;
        record.append(char(i & 0xFF)).append(char((i >> 8) & 0xFF)).append("\x2A\x00", 2);
        for (int k = 0; k < 8; ++k)
            record.append(packet);
        reply += "Record " + QByteArray::number(i) + ": " + record.toHex().toUpper() + "\r\n";
    }
    return reply + "OK\n";
}

void collectChunk(benchmark::State &state)
{
    const QByteArray reply = flashReply(qsizetype(state.range(0)) * 1024 * 1024);
    QList<QByteArray> pieces;
    for (int at = 0; at < reply.size(); at += chunkSize)
        pieces.append(reply.mid(at, chunkSize));
    pieces.removeLast();
    const int firstMeasured = int(qint64(pieces.size()) * 3 / 4);

    double allSeconds = 0;
    double windowSeconds = 0;
    qInstallMessageHandler(discard);
    for (auto _ : state) {
        Session session;
        startReading(session);
        const auto begin = now();
        for (int i = 0; i < firstMeasured; ++i)
            collect(session, pieces.at(i));
        const auto start = now();
        for (int i = firstMeasured; i < firstMeasured + measuredChunks; ++i)
            collect(session, pieces.at(i));
        const auto stop = now();
        for (int i = firstMeasured + measuredChunks; i < pieces.size(); ++i)
            collect(session, pieces.at(i));
        const auto end = now();
        state.SetIterationTime((stop - start));
        windowSeconds += (stop - start);
        allSeconds += (end - begin);
    }
    qInstallMessageHandler(nullptr);
    const double runs = double(state.iterations());
    state.counters["us/chunk"] = windowSeconds * 1e6 / (runs * measuredChunks);
    state.counters["avg us/chunk"] = allSeconds * 1e6 / (runs * double(pieces.size()));
}

qint64 logLines = 0;
void count(QtMsgType, const QMessageLogContext &, const QString &)
{
    ++logLines;
}

// Parsing a whole reply with its log lines (counted, not written): the cost
// per log line, to hold against the cost of writing one.
void parseReply(benchmark::State &state)
{
    const QByteArray reply = flashReply(qsizetype(state.range(0)) * 1024 * 1024);
    double seconds = 0;
    qInstallMessageHandler(count);
    logLines = 0;
    for (auto _ : state) {
        const double start = now();
        benchmark::DoNotOptimize(parseFlashReply(reply));
        const double stop = now();
        state.SetIterationTime(stop - start);
        seconds += stop - start;
    }
    qInstallMessageHandler(nullptr);
    state.counters["ns/log line"] = seconds * 1e9 / double(logLines);
    state.counters["MB/s"] = double(reply.size()) * double(state.iterations()) / seconds / 1e6;
}

} // namespace

BENCHMARK(parseReply)->Arg(1)->Arg(16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(collectChunk)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
