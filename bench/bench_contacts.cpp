// Loading a download into the Contacts window: the contact list (CSV built
// and read back), its table and filter models, and the whole window with its
// chart, rendered once. Then what the user does with it: a sort by date with
// a tag filter on the loaded models, and a tag typed into the loaded window
// (filter and table view) and cleared. At 175,000, 350,000 and 700,000
// contacts (the last is a full 16 MB flash), the time should grow linearly:
// time(700k) / time(175k) close to 4.
//
//   bench_contacts [Google Benchmark flags]

#include "export/contactsmodel.h"
#include "ui/contactswindow.h"

#include "flashoracle.h"
#include "records.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int sizes[] = {175000, 350000, 700000};
std::map<int, QList<Record>> downloads;
std::map<std::string, std::map<int, double>> best; // seconds, by benchmark and size

// The virtual badge's realistic records, as the link hands them over.
const QList<Record> &downloadOf(int contacts)
{
    QList<Record> &records = downloads[contacts];
    if (!records.isEmpty())
        return records;
    const QList<BadgeRecord> generated = BadgeRecords::generate(contacts, 2026, 0x0A51);
    int total = 0;
    for (const BadgeRecord &b : generated) {
        if (total >= contacts)
            break;
        Record r;
        FlashOracle::record(b.bytes(), &r);
        total += r.packets.size();
        records << r;
    }
    return records;
}

void note(const std::string &name, int contacts, double seconds)
{
    auto &times = best[name];
    if (!times.count(contacts) || seconds < times[contacts])
        times[contacts] = seconds;
}

void modelLoad(benchmark::State &state)
{
    const QList<Record> &records = downloadOf(int(state.range(0)));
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
    const QList<Record> &records = downloadOf(int(state.range(0)));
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
    return 0;
}
