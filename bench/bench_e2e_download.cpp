// A flash download end to end over a pseudo-terminal. The virtual badge
// streams a READFLASH reply (16 MB by default) as fast as the terminal takes
// it, twice in one run:
// - into a bare reader that discards the bytes: the physical limit of the
//   line on this machine;
// - into the device link (Protocol on the terminal through QSerialPort, the
//   real message handler writing ./log.txt), from writing "READFLASH" to
//   readFlashDone delivering the records, then the CSV text.
// The program's window flow (password dialog, save dialog) is left out; what
// is timed is the link's own work on the real port.
//
//   bench_e2e_download [--mb N]

#include "benchsupport.h"
#include "testenv.h"
#include "virtualbadge.h"

#include "badgeconfig.h"
#include "base/logging.h"
#include "base/programsettings.h"
#include "base/userpreferences.h"
#include "export/csvexport.h"
#include "link/passphrase.h"
#include "link/protocol.h"
#include "link/wire.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The badge's terminal opened bare, in raw mode, blocking.
class BareTerminal
{
public:
    explicit BareTerminal(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY))
    {
        termios tio{};
        if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
    }
    ~BareTerminal()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool isOpen() const { return fd >= 0; }

    bool write(const QByteArray &bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno != EINTR)
                return false;
            done += n > 0 ? n : 0;
        }
        return true;
    }

    // Reads until the bytes end with `end` (a short reply, kept).
    QByteArray readUntil(const QByteArray &end, int timeoutMs = 5000)
    {
        QByteArray got;
        while (!got.endsWith(end) && wait(timeoutMs)) {
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, int(n));
        }
        return got;
    }

    // Reads and discards `count` bytes; returns the last few of them.
    QByteArray discard(qint64 count)
    {
        static char buf[1 << 16];
        QByteArray tail;
        while (count > 0 && wait(10000)) {
            const ssize_t n = ::read(fd, buf, size_t(std::min<qint64>(count, sizeof buf)));
            if (n <= 0)
                break;
            count -= n;
            tail = QByteArray(buf + std::max<ssize_t>(0, n - 3), int(std::min<ssize_t>(n, 3)));
        }
        return count == 0 ? tail : QByteArray();
    }

private:
    bool wait(int timeoutMs)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
    }

    int fd;
};

struct RawResult
{
    bool ok = false;
    double seconds = 0;
};

// The same bytes into a reader that does nothing with them.
RawResult rawTransfer(const QString &path, qint64 replyBytes)
{
    RawResult result;
    BareTerminal terminal(path);
    if (!terminal.isOpen())
        return result;
    terminal.write(Wire::probe);
    if (!terminal.readUntil("OK\r\n").endsWith("OK\r\n"))
        return result;
    const LinkSettings secrets = ProgramSettings().linkSettings();
    PassphraseCmd passphrase(secrets.unlockKey, secrets.unlockPassphrase);
    terminal.write(passphrase.data() + Wire::unlock);
    if (!terminal.readUntil("\r\n").contains(Wire::unlocked))
        return result;

    const auto start = Clock::now();
    terminal.write(Wire::readFlash);
    const QByteArray tail = terminal.discard(replyBytes);
    result.seconds = secondsBetween(start, Clock::now());
    result.ok = tail == "OK\n";
    terminal.write(Wire::lock);
    terminal.readUntil("OK\r\n");
    return result;
}

struct LinkResult
{
    bool ok = false;
    double delivered = 0; // READFLASH written to readFlashDone
    double csv = 0;       // ... to the CSV file written
    double lastByte = 0;  // ... to the reply's last chunk being read
    int records = 0;
    qint64 logStart = 0;
};

LinkResult linkTransfer(qint64 replyBytes)
{
    LinkResult result;
    Protocol protocol{programLinkSettings()};
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&protocol, &Protocol::connectionDone, &loop, [&](bool ok) {
        if (!ok || protocol.isUnlocked())
            loop.quit();
    });
    protocol.connectDevice();
    guard.start(10000);
    loop.exec();
    if (!protocol.isUnlocked())
        return result;

    Clock::time_point start, lastByte;
    QObject::connect(&protocol, &Protocol::readProgress, [&](qint64 bytes) {
        if (bytes >= replyBytes)
            lastByte = Clock::now();
    });
    QObject::connect(&protocol, &Protocol::readFlashDone, &loop, [&](RecordList records) {
        const auto delivered = Clock::now();
        // The window's Download: the CSV written to its file as it is made.
        QString reason;
        const bool saved = CsvExport::saveFile(QStringLiteral("records.csv"), records,
                                               UserPreferences().decimalIds(), &reason);
        qDebug() << "onReadFlashDone";
        qDebug() << "Records count: " << records.size();
        // The program writes pending log lines before it waits for events.
        flushLog();
        const auto built = Clock::now();
        // The reply's size is known, so its last chunk is too.
        result.ok = saved && lastByte != Clock::time_point();
        result.records = records.size();
        result.delivered = secondsBetween(start, delivered);
        result.csv = secondsBetween(start, built);
        result.lastByte = secondsBetween(start, lastByte);
        loop.quit();
    });
    QObject::connect(&protocol, &Protocol::operationAbandoned, &loop, &QEventLoop::quit);

    result.logStart = QFileInfo(QStringLiteral("log.txt")).size();
    start = Clock::now();
    protocol.readFlash();
    guard.start(30 * 60 * 1000);
    loop.exec();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment env; // own working directory, settings and per-user settings
    openLogFile(QStringLiteral("./log.txt"));
    qInstallMessageHandler(logMessageHandler);
    QCoreApplication app(argc, argv);

    qint64 mb = 16;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--mb"));
    if (at > 0 && at + 1 < args.size())
        mb = args.at(at + 1).toLongLong();

    const quint16 myTag = BadgeConfig().uniqueId();
    const int count = BenchSupport::recordsFor(mb << 20, myTag);
    const qint64 replyBytes = BenchSupport::flashReply(count, myTag).size();

    VirtualBadge badge;
    if (!badge.start({QStringLiteral("--count"), QString::number(count), QStringLiteral("--seed"),
                      QString::number(BenchSupport::replySeed)})) {
        std::fprintf(stderr, "the virtual badge did not start: %s\n", qPrintable(badge.log()));
        return 1;
    }
    env.writeSettings(QStringLiteral("devicePort=%1\n").arg(badge.slavePath()));

    const RawResult raw = rawTransfer(badge.slavePath(), replyBytes);
    if (!raw.ok) {
        std::fprintf(stderr, "the bare transfer failed: %s\n", qPrintable(badge.log()));
        return 1;
    }
    const LinkResult link = linkTransfer(replyBytes);
    if (!link.ok) {
        std::fprintf(stderr, "the download through the link failed: %s\n", qPrintable(badge.log()));
        return 1;
    }
    const std::vector<std::uint32_t> lines =
        BenchSupport::lineLengths(env.filePath(QStringLiteral("log.txt")), link.logStart);
    const double floor = BenchSupport::writeFloor(env.filePath(QStringLiteral("log.txt")), lines).wall;
    // The same download with the debug lines switched off (the command line
    // without --log): what the log costs.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const LinkResult quiet = linkTransfer(replyBytes);
    QLoggingCategory::setFilterRules(QString());
    if (!quiet.ok) {
        std::fprintf(stderr, "the download without the log failed: %s\n", qPrintable(badge.log()));
        return 1;
    }
    badge.stop();

    std::printf("\nFlash download end to end over a pseudo-terminal: %s reply, %d records\n",
                qPrintable(BenchSupport::megabytes(replyBytes)), link.records);
    std::printf("  bare reader, bytes discarded (the line's limit):  %8.3f s\n", raw.seconds);
    std::printf("  device link, READFLASH to records delivered:     %8.3f s\n", link.delivered);
    std::printf("    of which after the last byte arrived:          %8.3f s (%.0f %%)\n",
                link.delivered - link.lastByte, 100 * (link.delivered - link.lastByte) / link.delivered);
    std::printf("  ... and to the CSV file written:                 %8.3f s\n", link.csv);
    std::printf("  the same with the log off, to records delivered: %8.3f s, after the last byte %.3f s,\n"
                "    to the CSV file written %.3f s\n",
                quiet.delivered, quiet.delivered - quiet.lastByte, quiet.csv);
    std::printf("  log lines written: %zu; writing them alone, one write() each: %.3f s\n", lines.size(),
                floor);
    std::printf("\nRatio, records delivered / bare transfer: %.1f\n", link.delivered / raw.seconds);
    std::printf("Ratio, records delivered / (bare transfer + log floor): %.2f\n",
                link.delivered / (raw.seconds + floor));
    std::printf("Share of the time after the last byte arrived: %.0f %%\n",
                100 * (link.delivered - link.lastByte) / link.delivered);
    std::printf("Ratio, after the last byte to the CSV file written, log on / log off: %.2f (<= 1.5)\n",
                (link.csv - link.lastByte) / (quiet.csv - quiet.lastByte));
    return 0;
}
