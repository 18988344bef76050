/*
 * Supplies download benchmarks with a generated badge reply and with measurements of time, memory
 * and log writing. recordsFor() and flashReply() must generate from the same seed and tag, or the
 * size worked out by the first would not fit the reply built by the second. The line lengths that
 * lineLengths() reads from a log are what writeFloor() takes to repeat the same writes without any
 * other work.
 */
#include "benchsupport.h"

#include "cputime.h"
#include "records.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace BenchSupport {

namespace {

const char finalOk[] = "OK\n";

// For example, record 12 with 60 bytes takes 7 + 2 + 2 + 120 + 2 = 133 bytes.
qint64 lineBytes(int index, const BadgeRecord &record)
{
    // "Record <n>: " + two hex digits per byte + CR LF
    return 7 + QByteArray::number(index).size() + 2 + 2 * record.bytes().size() + 2;
}

} // namespace

Stopwatch::Stopwatch()
    : wallStart(std::chrono::steady_clock::now())
    , cpuStart(cpuSeconds())
{}

Span Stopwatch::elapsed() const
{
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
    // The start values stay as they are, so later calls again measure from construction.
    return {wall.count(), cpuSeconds() - cpuStart};
}

int recordsFor(qint64 bytes, quint16 myTag)
{
    // Generated records average well over 60 bytes of reply each, and a
    // shorter list is a prefix of a longer one with the same seed.
    const QList<BadgeRecord> records = BadgeRecords::generate(int(bytes / 60) + 16, replySeed, myTag);
    // Counts the final OK line from the start, without the terminating null that sizeof includes.
    qint64 total = qint64(sizeof finalOk) - 1;
    for (int i = 0; i < records.size(); ++i) {
        if (total >= bytes)
            return i;
        total += lineBytes(i, records.at(i));
    }
    return records.size();
}

QByteArray flashReply(int records, quint16 myTag)
{
    return BadgeRecords::replyLines(BadgeRecords::generate(records, replySeed, myTag)) + finalOk;
}

std::vector<std::uint32_t> lineLengths(const QString &path, qint64 offset)
{
    std::vector<std::uint32_t> lengths;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return lengths;
    // Lives outside the read loop because a line may continue in the next block.
    std::uint32_t current = 0;
    char block[1 << 16];
    for (;;) {
        const qint64 n = file.read(block, sizeof block);
        if (n <= 0)
            break;
        for (qint64 i = 0; i < n; ++i) {
            ++current;
            if (block[i] == '\n') {
                lengths.push_back(current);
                current = 0;
            }
        }
    }
    // A last line without a line feed still counts: "ab\ncd" gives 3 and 2.
    if (current > 0)
        lengths.push_back(current);
    return lengths;
}

Span writeFloor(const QString &path, const std::vector<std::uint32_t> &lengths)
{
    const QString floorPath = QFileInfo(path).absolutePath() + QStringLiteral("/floor.txt");
    const QByteArray name = QFile::encodeName(floorPath);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (fd < 0)
        return {};
    // Starting at 1 keeps longest - 1 from wrapping around when there are no lengths.
    std::uint32_t longest = 1;
    for (const std::uint32_t n : lengths)
        longest = std::max(longest, n);
    const std::string line = std::string(longest - 1, 'x') + '\n';

    const Stopwatch watch;
    for (const std::uint32_t n : lengths) {
        // Writes the tail of the one prepared line, so each write ends in a line feed and no text
        // is built while the clock runs. With a longest line of 5, a length of 3 starts at offset
        // 2.
        if (::write(fd, line.data() + (longest - n), n) < 0)
            break;
    }
    // Taken before close and unlink to keep them out of the time.
    const Span spent = watch.elapsed();
    ::close(fd);
    ::unlink(name.constData());
    return spent;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages, hence the page size; 0 means it could not be read.
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

qint64 peakResidentBytes()
{
    // VmHWM belongs to this program's memory; getrusage's maximum would also
    // count the parent's pages that a fork copied before the exec.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The value is given in kB, so "2048 kB" becomes 2097152 bytes.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1 << 20), 'f', 1) + QStringLiteral(" MB");
}

} // namespace BenchSupport
