// Loading a download into the Contacts window: the contact list (CSV built
// and read back), its table and filter models, and the whole window with its
// chart, rendered once. Then what the user does with it: a sort by date with
// a tag filter on the loaded models, and a tag typed into the loaded window
// (filter and table view) and cleared. At 175,000, 350,000 and 700,000
// contacts (the last is a full 16 MB flash), the time should grow linearly:
// time(700k) / time(175k) close to 4.
//
// Opening the download's CSV file (Open CSV) is held against reading the
// same file in 128 KiB blocks, as cat does, in the same run.
//
//   bench_contacts [Google Benchmark flags]

#include "export/contactsmodel.h"
#include "export/csvexport.h"
#include "ui/contactswindow.h"

#include "flashoracle.h"
#include "records.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int sizes[] = {175000, 350000, 700000};
std::map<int, RecordList> downloads;
std::map<std::string, std::map<int, double>> best; // seconds, by benchmark and size

// The virtual badge's realistic records, as the link hands them over.
const RecordList &downloadOf(int contacts)
{
    RecordList &records = downloads[contacts];
    if (!records.isEmpty())
        return records;
    const QList<BadgeRecord> generated = BadgeRecords::generate(contacts, 2026, 0x0A51);
    int total = 0;
    for (const BadgeRecord &b : generated) {
        if (total >= contacts)
            break;
        if (FlashOracle::record(b.bytes(), &records))
            total += records.last().packets.size();
    }
    return records;
}

// The download's CSV as Download writes it, in a file.
QString csvFileOf(int contacts)
{
    static QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("contacts-%1.csv").arg(contacts));
    if (!QFile::exists(name)) {
        QString error;
        if (!CsvExport::saveFile(name, CsvExport::build(downloadOf(contacts), false), &error))
            qFatal("%s", qPrintable(error));
    }
    return name;
}

void note(const std::string &name, int contacts, double seconds)
{
    auto &times = best[name];
    if (!times.count(contacts) || seconds < times[contacts])
        times[contacts] = seconds;
}

void modelLoad(benchmark::State &state)
{
    const RecordList &records = downloadOf(int(state.range(0)));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ContactsModel model;
        model.setContacts(ContactList::fromRecords(records, false));
        ContactsFilterModel filter;
        filter.setContactsModel(&model);
        benchmark::DoNotOptimize(filter.rowCount());
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        note("model", int(state.range(0)), seconds);
    }
    state.counters["contacts"] = double(state.range(0));
}

void windowLoad(benchmark::State &state)
{
    const RecordList &records = downloadOf(int(state.range(0)));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto *window = new ContactsWindow(records, false, Administrator);
        window->resize(960, 720);
        benchmark::DoNotOptimize(window->grab());
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        note("window", int(state.range(0)), seconds);
        delete window;
    }
    state.counters["contacts"] = double(state.range(0));
}

// The floor of Open CSV: the file's bytes read, nothing done with them.
void fileRead(benchmark::State &state)
{
    const QString name = csvFileOf(int(state.range(0)));
    std::vector<char> block(128 * 1024);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            qFatal("not read");
        qint64 total = 0;
        for (qint64 n; (n = file.read(block.data(), qint64(block.size()))) > 0;)
            total += n;
        benchmark::DoNotOptimize(total);
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        note("file read", int(state.range(0)), seconds);
    }
    state.counters["contacts"] = double(state.range(0));
}

// The reference the goal names: the cat program copying the file to
// /dev/null, its start included.
void fileCat(benchmark::State &state)
{
    const QString name = csvFileOf(int(state.range(0)));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess cat;
        cat.setStandardOutputFile(QProcess::nullDevice());
        cat.start(QStringLiteral("cat"), {name});
        if (!cat.waitForFinished() || cat.exitCode() != 0)
            qFatal("cat failed");
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        note("cat", int(state.range(0)), seconds);
    }
    state.counters["contacts"] = double(state.range(0));
}

// Open CSV's reading: the file into the contact list.
void fileLoad(benchmark::State &state)
{
    const QString name = csvFileOf(int(state.range(0)));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        QFile file(name);
        file.open(QIODevice::ReadOnly);
        const ContactList list = ContactList::fromFile(file, &error);
        if (!error.isEmpty() || list.size() < state.range(0))
            qFatal("%s", qPrintable(error));
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        note("file load", int(state.range(0)), seconds);
    }
    state.counters["contacts"] = double(state.range(0));
}

// Open CSV as the user sees it: the file into the window, rendered once.
void windowOpen(benchmark::State &state)
{
    const QString name = csvFileOf(int(state.range(0)));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto *window = new ContactsWindow(Administrator);
        window->resize(960, 720);
        if (!window->openCsv(name))
            qFatal("not opened");
        benchmark::DoNotOptimize(window->grab());
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        note("window open", int(state.range(0)), seconds);
        delete window;
    }
    state.counters["contacts"] = double(state.range(0));
}

// What a click on a column header and a typed tag cost on the loaded models.
void sortAndFilter(benchmark::State &state)
{
    ContactsModel model;
    model.setContacts(ContactList::fromRecords(downloadOf(int(state.range(0))), false));
    for (auto _ : state) {
        ContactsFilterModel filter;
        filter.setContactsModel(&model);
        QElapsedTimer timer;
        timer.start();
        filter.sort(ContactList::Date, Qt::DescendingOrder);
        filter.setTagFilter(QStringLiteral("2A"));
        benchmark::DoNotOptimize(filter.rowCount());
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        note("sort+filter", int(state.range(0)), seconds);
    }
    state.counters["contacts"] = double(state.range(0));
}

// A tag typed into the loaded window, and cleared again: the filter with
// the table view attached.
void windowFilter(benchmark::State &state)
{
    ContactsWindow window(downloadOf(int(state.range(0))), false, Administrator);
    window.resize(960, 720);
    window.grab();
    auto *tag = window.findChild<QLineEdit *>(QStringLiteral("edTag"));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        tag->setText(QStringLiteral("7"));
        tag->clear();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        note("tag filter", int(state.range(0)), seconds);
    }
    state.counters["contacts"] = double(state.range(0));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (const int contacts : sizes) {
        benchmark::RegisterBenchmark("contacts_model", modelLoad)
            ->Arg(contacts)
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("contacts_window", windowLoad)
            ->Arg(contacts)
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("contacts_window_filter", windowFilter)
            ->Arg(contacts)
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("contacts_file_read", fileRead)
            ->Arg(contacts)
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("contacts_file_cat", fileCat)
            ->Arg(contacts)
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("contacts_file_load", fileLoad)
            ->Arg(contacts)
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("contacts_window_open", windowOpen)
            ->Arg(contacts)
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("contacts_sort_filter", sortAndFilter)
            ->Arg(contacts)
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const int small = sizes[0];
    const int large = sizes[sizeof sizes / sizeof *sizes - 1];
    std::printf("\nContacts loaded into the list and models, and into the whole window with its chart;\n"
                "then sorted by date and filtered by a tag on the loaded models, and a tag typed into\n"
                "the loaded window and cleared.\n"
                "Best of 3 runs in seconds; linear growth gives a ratio near %.1f.\n",
                double(large) / small);
    for (const auto &entry : best) {
        const auto &times = entry.second;
        std::printf("%-11s", entry.first.c_str());
        for (const auto &t : times)
            std::printf("  %7d: %7.3f", t.first, t.second);
        if (times.count(small) && times.count(large)) {
            const double ratio = times.at(large) / times.at(small);
            std::printf("   growth %d/%d: %.2f %s", large, small, ratio,
                        ratio <= 1.5 * large / small ? "ok" : "MISSED");
        }
        std::printf("\n");
    }
    std::printf("\nOpen CSV against reading the file, in the same run:\n");
    for (const char *load : {"file load", "window open"}) {
        for (const char *floor : {"cat", "file read"}) {
            if (!best.count(load) || !best.count(floor))
                continue;
            std::printf("%-11s / %-9s", load, floor);
            for (const auto &t : best.at(load)) {
                if (best.at(floor).count(t.first))
                    std::printf("  %7d: %7.1f", t.first, t.second / best.at(floor).at(t.first));
            }
            std::printf("\n");
        }
    }
    return 0;
}
