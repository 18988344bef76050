// The command line's download: peak memory of `kinetrace-cli download` over
// the virtual badge, a large badge against a small one, so that what the
// program needs whatever the badge holds (its code, Qt, the settings) falls
// out and what is left is the download's own. Given as a multiple of the
// READFLASH reply's size, the figure the window's path is held to
// (bench_download).
//
//   bench_cli_download [--records N] [--runs N] [--store]
//
// --store also keeps the contacts in a new SQLite store, as a desk with
// encounterStore set would.

#include "records.h"
#include "testenv.h"
#include "virtualbadge.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Runs the command line with the password on its standard input and its
// output discarded; the peak resident size of that process alone (spawned
// without copying this one's pages), or -1.
qint64 peakOfDownload(const QString &port, const QString &csv, const QString &store)
{
    QStringList args{QStringLiteral(KINETRACE_CLI_PATH),
                     "download",
                     "--port",
                     port,
                     "--mode",
                     "administrator",
                     "--password-stdin",
                     "-o",
                     csv};
    args << (store.isEmpty() ? QStringList{"--no-store"} : QStringList{"--store", store});
    std::vector<QByteArray> bytes;
    for (const QString &arg : args)
        bytes.push_back(QFile::encodeName(arg));
    std::vector<char *> argv;
    for (QByteArray &arg : bytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int input[2];
    if (::pipe(input) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (spawned != 0) {
        ::close(input[1]);
        return -1;
    }
    const QByteArray password = TestSecrets::password(Administrator).toUtf8() + '\n';
    const bool written = ::write(input[1], password.constData(), size_t(password.size())) == password.size();
    ::close(input[1]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !written || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return qint64(usage.ru_maxrss) * 1024;
}

// The READFLASH reply the badge sends for the records it dumped.
qint64 replyBytes(const QString &dump)
{
    QList<BadgeRecord> records;
    QString error;
    if (!BadgeRecords::load(dump, &records, &error))
        return -1;
    return BadgeRecords::replyLines(records).size() + 3; // and the closing "OK\n"
}

struct Badge
{
    VirtualBadge process;
    QString dump; // its records
};

bool startBadge(Badge *badge, int records, const TestEnvironment &env)
{
    badge->dump = env.filePath(QStringLiteral("records-%1.json").arg(records));
    return badge->process.start({"--count", QString::number(records), "--dump-records", badge->dump});
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment env;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption recordsOpt("records", "Records of the large badge (default 100000).", "n",
                                        "100000");
    const QCommandLineOption runsOpt("runs", "Downloads of each badge (default 3).", "n", "3");
    const QCommandLineOption storeOpt("store", "Keep the contacts in a new SQLite store too.");
    parser.addOptions({recordsOpt, runsOpt, storeOpt});
    parser.addHelpOption();
    parser.process(app);
    const int records = qMax(1, parser.value(recordsOpt).toInt());
    const int runs = qMax(1, parser.value(runsOpt).toInt());
    const bool store = parser.isSet(storeOpt);

    Badge small, large;
    if (!startBadge(&small, 100, env) || !startBadge(&large, records, env)) {
        std::fprintf(stderr, "bench_cli_download: the virtual badge did not start\n");
        return 1;
    }
    std::vector<qint64> base, peak;
    for (int run = 0; run < runs; ++run) {
        // Side by side in one run: the small badge, then the large one.
        const auto storeFile = [&](const char *name) {
            if (!store)
                return QString();
            const QString file = env.filePath(QStringLiteral("%1-%2.sqlite").arg(name).arg(run));
            QFile::remove(file);
            return file;
        };
        base.push_back(
            peakOfDownload(small.process.slavePath(), env.filePath("small.csv"), storeFile("small")));
        peak.push_back(
            peakOfDownload(large.process.slavePath(), env.filePath("large.csv"), storeFile("large")));
        if (base.back() < 0 || peak.back() < 0) {
            std::fprintf(stderr, "bench_cli_download: a download failed\n");
            return 1;
        }
    }
    // Read only now: a process's peak counts the pages of the one that
    // spawned it, so this one stays small while the downloads run.
    const qint64 reply = replyBytes(large.dump);
    if (reply <= 0) {
        std::fprintf(stderr, "bench_cli_download: the badge's records could not be read\n");
        return 1;
    }
    std::sort(base.begin(), base.end());
    std::sort(peak.begin(), peak.end());
    const qint64 baseMedian = base[base.size() / 2];
    const qint64 peakMedian = peak[peak.size() / 2];
    const double ratio = double(peakMedian - baseMedian) / double(reply);
    std::printf("kinetrace-cli download%s, %d runs (medians)\n", store ? " --store (new SQLite store)" : "",
                runs);
    std::printf("  reply of %d records:           %.1f MB\n", records, reply / 1048576.0);
    std::printf("  peak, badge of 100 records:    %.1f MB\n", baseMedian / 1048576.0);
    std::printf("  peak, badge of %d records: %.1f MB\n", records, peakMedian / 1048576.0);
    std::printf("  peak above base / reply:       %.2f (goal <= 1.5: %s)\n", ratio,
                ratio <= 1.5 ? "met" : "missed");
    return 0;
}
