#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

// Shared by the download benchmarks: a realistic flash reply of a given
// size, and the physical floor of the log lines a run wrote.
namespace BenchSupport {

constexpr quint32 replySeed = 2026;

// How many generated records (virtual badge generator, this seed and own
// tag) make a READFLASH reply of at least `bytes` bytes.
int recordsFor(qint64 bytes, quint16 myTag);

// The badge's READFLASH reply for that many records: "Record <n>: <HEX>"
// lines and the final "OK" with one line feed.
QByteArray flashReply(int records, quint16 myTag);

// The length of every line (line feed included) of a file from `offset` on.
std::vector<std::uint32_t> lineLengths(const QString &path, qint64 offset);

// Wall-clock and processor time (user and system) of this process.
struct Span
{
    double wall = 0;
    double cpu = 0;
};
class Stopwatch
{
public:
    Stopwatch();
    Span elapsed() const;

private:
    std::chrono::steady_clock::time_point wallStart;
    double cpuStart;
};

// The floor: seconds spent writing lines of these lengths to a new file next
// to `path`, one write() each, as an unbuffered, flushed log would. Only the
// write() calls are timed; the file is removed afterwards.
Span writeFloor(const QString &path, const std::vector<std::uint32_t> &lengths);

// Resident set size now, and the process's peak so far, in bytes (Linux).
qint64 residentBytes();
qint64 peakResidentBytes();

QString megabytes(qint64 bytes);

} // namespace BenchSupport
