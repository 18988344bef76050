// The operations layer's badge jobs and the link owner against the virtual
// badge on a pseudo-terminal: what each job ends with, in which order its
// steps reach the badge, and what the link does with its port.

#include "testenv.h"
#include "virtualbadge.h"

#include "base/programsettings.h"
#include "ops/badgelink.h"
#include "ops/configjobs.h"
#include "ops/downloadjob.h"
#include "ops/rights.h"
#include "ops/wording.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

// Drives real download, read and save jobs through a BadgeLink and judges them from both ends: by
// the job's outcome and by the commands the virtual badge logged. A test starts the badge first,
// writes its port path into the settings as devicePort, and only then connects the link, which
// finds the port through those settings. The job is then run to its finished signal while the
// event loop turns. The tests of rights and mode names at the end need neither badge nor link.
Q_DECLARE_METATYPE(Outcome::Kind)
Q_DECLARE_METATYPE(AccessMode)

namespace {

// The lines the badge logged as received ("<- ...").
QStringList received(VirtualBadge &badge)
{
    // Cuts off whatever the log puts before the arrow, so a line ending in ": <- LOCK" is returned
    // as "<- LOCK" and can be compared whole. The order of arrival is kept.
    QStringList lines;
    for (const QString &line : badge.log().split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(": <- ")))
            lines << line.mid(line.indexOf(QLatin1String("<- ")));
    }
    return lines;
}

// Matches beginnings, so a command counts whatever text the log adds after it.
int countOf(const QStringList &lines, const QString &prefix)
{
    int n = 0;
    for (const QString &line : lines)
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

// Runs a job to its end; false when it did not end in time.
bool runToEnd(Job &job, int timeoutMs = 20000)
{
    // The spy has to exist before start(), because a job that is refused at once finishes inside
    // that call. isFinished() covers this case; wait() sees just signals that are still to come
    // and would run into its time limit.
    QSignalSpy finished(&job, &Job::finished);
    job.start();
    return job.isFinished() || finished.wait(timeoutMs);
}

// An unreadable dump gives -1, which no list size can equal, so a missing file cannot pass for an
// empty set of records.
int recordsIn(const QString &dumpFile)
{
    QFile file(dumpFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QJsonDocument::fromJson(file.readAll()).object().value("records").toArray().size();
}

// Builds the store access from a table cell. "problem:" is 8 characters long, and the sentence
// after it becomes the problem a job reports; other texts are parsed as a location, with {dir}
// already filled in by the caller.
StoreAccess storeAt(const QString &text)
{
    StoreAccess access;
    if (text.startsWith(QLatin1String("problem:"))) {
        access.problem = text.mid(8);
        return access;
    }
    QString error;
    access.settings.location = StoreLocation::parse(text, &error);
    return access;
}

} // namespace

// The badge tests build their environment, badge, link and job as locals in that order. They are
// destroyed in reverse, so the job goes before the link it works on and the link before the badge,
// and no connection carries over to the next row.
class TestJobs : public QObject
{
    Q_OBJECT

private slots:
    void download_data()
    {
        QTest::addColumn<QString>("store"); // a location, "problem:<sentence>" or empty
        QTest::addColumn<Outcome::Kind>("kind");
        QTest::addColumn<bool>("badgeAsked");
        QTest::addColumn<int>("stored"); // -1: not attempted, 0: failed, 1: stored

        QTest::newRow("no store") << QString() << Outcome::Kind::Done << true << -1;
        QTest::newRow("a SQLite store") << "{dir}/encounters.sqlite" << Outcome::Kind::Done << true << 1;
        // Told before the badge is touched.
        QTest::newRow("a malformed store setting")
            << "problem:The setting encounterRetentionDays is malformed." << Outcome::Kind::SettingsProblem
            << false << -1;
        // The records still go where the user asked; the store's failure is told.
        QTest::newRow("a store that cannot be made")
            << "{dir}/missing/folder/encounters.sqlite" << Outcome::Kind::Done << true << 0;
    }

    void download()
    {
        QFETCH(QString, store);
        QFETCH(Outcome::Kind, kind);
        QFETCH(bool, badgeAsked);
        QFETCH(int, stored);

        TestEnvironment env;
        VirtualBadge badge;
        // The badge's own dump is the reference for the download: the count is compared with what
        // it holds, not with the 40 asked for.
        const QString dump = env.filePath("records.json");
        QVERIFY(badge.start({"--count", "40", "--dump-records", dump}));
        env.writeSettings("devicePort=" + badge.slavePath() + "\n");

        BadgeLink link(programLinkSettings());
        DownloadJob job(link, storeAt(store.replace("{dir}", env.dir())), false, Administrator);
        QSignalSpy progress(&job, &Job::progress);
        // Where the badge must not be asked, the link stays closed too. An empty log then proves
        // that not even a probe was sent, and the job has to report the settings problem rather
        // than the closed link.
        if (badgeAsked)
            link.connectDevice();
        QVERIFY(runToEnd(job));
        QCOMPARE(job.outcome().kind, kind);
        if (!badgeAsked) {
            QCOMPARE(job.outcome().detail, store.mid(8));
            QCOMPARE(received(badge), QStringList());
            return;
        }
        QCOMPARE(job.records().size(), recordsIn(dump));
        QCOMPARE(job.portName(), link.portName());
        // The "stored" column splits into two flags: -1 expects neither, 0 expects attempted
        // without ok, and 1 expects both.
        QCOMPARE(job.stored().attempted, stored >= 0);
        QCOMPARE(job.stored().ok, stored == 1);
        if (stored == 1)
            QVERIFY(job.stored().result.added > 0);
        QVERIFY(!progress.isEmpty());
        // The stage is the third argument of the progress signal, and receiving has to be the
        // first stage announced.
        QCOMPARE(progress.first().at(2).value<Job::Stage>(), Job::Stage::Receiving);
        // The job leaves the link unlocked for the next operation.
        QVERIFY(link.isReady());
    }

    void configSave_data()
    {
        // The options make the badge misbehave for one key. With --keep-key it answers OK and
        // still reads 900 afterwards; with --refuse-key the set line itself is turned down.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<Outcome::Kind>("kind");
        QTest::addColumn<QString>("text"); // what people are told; empty for Done

        QTest::newRow("kept") << QStringList() << Outcome::Kind::Done << QString();
        QTest::newRow("answered OK, not kept")
            << QStringList{"--keep-key", "MEAS:PERIOD"} << Outcome::Kind::NotKept
            << "MEAS:PERIOD reads 900 after the save, not 600";
        QTest::newRow("refused") << QStringList{"--refuse-key", "MEAS:PERIOD"}
                                 << Outcome::Kind::SettingRefused
                                 << "The badge refused the value \"600\" for MEAS:PERIOD. The configuration "
                                    "was not saved.";
    }

    void configSave()
    {
        QFETCH(QStringList, options);
        QFETCH(Outcome::Kind, kind);
        QFETCH(QString, text);

        TestEnvironment env;
        VirtualBadge badge;
        QVERIFY(badge.start(options));
        env.writeSettings("devicePort=" + badge.slavePath() + "\n");
        BadgeLink link(programLinkSettings());
        link.connectDevice();

        // The save needs the lines of a read, so this job goes first. The test does not wait for
        // the unlock after connectDevice(); a job started on a link that is still connecting has
        // to wait by itself.
        ConfigReadJob read(link);
        QVERIFY(runToEnd(read));
        QVERIFY(read.outcome().ok());
        const ConfigKeys::Key *period = ConfigKeys::find(QStringLiteral("MEAS:PERIOD"));
        // Pins the starting value of 900, on which the NotKept text and the last comparison of
        // this test depend.
        QCOMPARE(ConfigKeys::value(read.lines(), *period), QStringLiteral("900"));
        // No line keeps the CR of its CR LF.
        for (const QString &line : read.lines())
            QVERIFY(!line.endsWith(QLatin1Char('\r')));

        ConfigSaveJob save(link, read.lines(), {{period, QStringLiteral("600")}}, Administrator,
                           QDateTime::currentDateTime());
        QVERIFY(runToEnd(save));
        QCOMPARE(save.outcome().kind, kind);
        if (!text.isEmpty())
            QCOMPARE(Wording::configurationFailed(save.outcome()).text, text);
        const QStringList got = received(badge);
        // A refused set line ends the job before CONFIG:SAVE is sent, so nothing is made
        // permanent. Otherwise the command is sent exactly once.
        QCOMPARE(countOf(got, "<- CONFIG:SAVE"), kind == Outcome::Kind::SettingRefused ? 0 : 1);
        // A save that went through is read back before it is judged.
        if (kind != Outcome::Kind::SettingRefused) {
            // The question after the save is the last thing the badge hears. Its answer decides
            // the outcome: 600 means Done, while 900 after an OK means NotKept.
            QCOMPARE(got.last(), QStringLiteral("<- CONFIG?"));
            QCOMPARE(ConfigKeys::value(save.readBack(), *period),
                     kind == Outcome::Kind::Done ? QStringLiteral("600") : QStringLiteral("900"));
        }
    }

    // Once UNLOCK is on the wire the badge may take it: a job cancelled
    // before a slow badge answered locks it.
    void cancelDuringSlowUnlock()
    {
        TestEnvironment env;
        VirtualBadge badge;
        // Three seconds between taking UNLOCK and answering it leave a window in which the cancel
        // below falls.
        QVERIFY(badge.start({"--unlock-delay", "3000"}));
        env.writeSettings("devicePort=" + badge.slavePath() + "\n");
        BadgeLink link(programLinkSettings());
        link.connectDevice();
        DownloadJob job(link, StoreAccess(), false, Administrator);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        // Waits until the badge has accepted the passphrase. Cancelling earlier could stop the job
        // before UNLOCK was sent, and there would be nothing to lock again.
        QTRY_VERIFY_WITH_TIMEOUT(badge.log().contains("<- UNLOCK: passphrase good"), 10000);
        QVERIFY(!job.isFinished());
        job.cancel();
        // The job may finish inside cancel() or later, so both are accepted; the count after it
        // makes sure that it finishes just once.
        QVERIFY(finished.count() == 1 || finished.wait(5000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job.outcome().kind, Outcome::Kind::Cancelled);
        QCOMPARE(link.state(), BadgeLink::State::Closed);
        // Polled because LOCK may reach the badge's log after the job has already finished. No
        // READFLASH may have been sent by then.
        QTRY_COMPARE(received(badge).last(), QStringLiteral("<- LOCK"));
        QCOMPARE(countOf(received(badge), "<- READFLASH"), 0);
    }

    // An open, unlocked link is reused only for the port the settings lead
    // to now: a changed devicePort locks the old badge and reads the new one.
    void reusesOnlyThePortTheSettingsLeadTo()
    {
        TestEnvironment env;
        VirtualBadge first, second;
        // Different record counts, 10 and 25, show which of the two badges a download came from.
        QVERIFY(first.start({"--count", "10", "--seed", "1"}));
        QVERIFY(second.start({"--count", "25", "--seed", "2"}));
        env.writeSettings("devicePort=" + first.slavePath() + "\n");
        BadgeLink link(programLinkSettings());

        auto download = [&link](int *records) {
            // Set up before connectDevice(), as a link that is already open may announce unlocked
            // within the call. The signal is expected for a reused link as well, otherwise the
            // second download would fail here.
            QSignalSpy unlocked(&link, &BadgeLink::unlocked);
            link.connectDevice();
            if (!(unlocked.count() == 1 || unlocked.wait(10000)))
                return false;
            DownloadJob job(link, StoreAccess(), false, Administrator);
            if (!runToEnd(job) || !job.outcome().ok())
                return false;
            *records = job.records().size();
            return true;
        };
        int records = 0;
        QVERIFY(download(&records));
        QCOMPARE(records, 10);
        // The same port: reused, no second probe.
        QVERIFY(download(&records));
        QCOMPARE(records, 10);
        QCOMPARE(countOf(received(first), "<- probe"), 1);

        // The link object stays the same and open. Its next connectDevice() has to notice the
        // changed setting.
        env.writeSettings("devicePort=" + second.slavePath() + "\n");
        QVERIFY(download(&records));
        QCOMPARE(records, 25);
        QCOMPARE(received(first).last(), QStringLiteral("<- LOCK"));
        // The link names the port relative to /dev: a slave path of /dev/pts/5 has the file name
        // "5", which becomes "pts/5".
        QCOMPARE(link.portName(), QFileInfo(second.slavePath()).fileName().prepend("pts/"));
    }

    // A job on a link that is closed, or whose connection failed, ends at
    // once with the reason.
    void refusedWithoutALink_data()
    {
        QTest::addColumn<QString>("devicePort"); // empty: the link is never opened
        QTest::addColumn<QString>("settings");   // replaces the settings file when given
        QTest::addColumn<Outcome::Kind>("kind");
        QTest::addColumn<int>("failure");

        QTest::newRow("never opened")
            << QString() << QString() << Outcome::Kind::LinkFailed << int(LinkFailure::NotConnected);
        QTest::newRow("no such port")
            << "/dev/no-such-port" << QString() << Outcome::Kind::LinkFailed << int(LinkFailure::OpenFailed);
        // The port does not exist here either, yet the failure is not OpenFailed: the settings
        // have to be checked before the port is opened.
        QTest::newRow("no unlock key") << "/dev/no-such-port"
                                       << "[General]\nunlockPassphrase=0123456789abcdef\n"
                                       << Outcome::Kind::SettingsProblem << int(LinkFailure::SettingsProblem);
    }

    void refusedWithoutALink()
    {
        QFETCH(QString, devicePort);
        QFETCH(QString, settings);
        QFETCH(Outcome::Kind, kind);
        QFETCH(int, failure);

        TestEnvironment env;
        if (settings.isEmpty())
            env.writeSettings("devicePort=" + devicePort + "\n");
        else
            env.writeRawSettings(settings + "devicePort=" + devicePort + "\n");
        BadgeLink link(programLinkSettings());
        if (!devicePort.isEmpty())
            link.connectDevice();
        ConfigReadJob job(link);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        // Nothing is waited for: the job has to be finished when start() returns, and the spy must
        // have seen exactly one signal by then.
        QVERIFY(job.isFinished());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job.outcome().kind, kind);
        QCOMPARE(int(job.outcome().link), failure);
        // The message has to name the setting at fault, or the user would not know what to fill
        // in.
        if (kind == Outcome::Kind::SettingsProblem)
            QVERIFY2(job.outcome().detail.contains("unlockKey"), qPrintable(job.outcome().detail));
    }

    void rights_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QList<AccessMode>>("modes");
        using Op = Rights::Operation;
        // The lists are compared element by element, so modesAllowed() has to return the modes in
        // this order too.
        const QList<AccessMode> all{Administrator, SuperUser, EndUser};
        const QList<AccessMode> notEndUser{Administrator, SuperUser};
        QTest::newRow("Configuration") << int(Op::Configuration) << all;
        QTest::newRow("Download") << int(Op::Download) << all;
        QTest::newRow("Send to HR") << int(Op::SendToHr) << notEndUser;
        QTest::newRow("Trace exposure") << int(Op::TraceExposure) << notEndUser;
        QTest::newRow("store import") << int(Op::StoreImport) << notEndUser;
        QTest::newRow("store prune") << int(Op::StorePrune) << notEndUser;
        QTest::newRow("store audit") << int(Op::StoreAudit) << QList<AccessMode>{Administrator};
        QTest::newRow("names") << int(Op::SeeNames) << notEndUser;
    }

    void rights()
    {
        QFETCH(int, operation);
        QFETCH(QList<AccessMode>, modes);
        QCOMPARE(Rights::modesAllowed(Rights::Operation(operation)), modes);
    }

    void modeNames()
    {
        // Each mode's option text has to parse back to the same mode.
        for (AccessMode mode : {Administrator, SuperUser, EndUser}) {
            AccessMode parsed = EndUser;
            QVERIFY(Rights::parseModeOption(Rights::modeOption(mode), &parsed));
            QCOMPARE(parsed, mode);
        }
        // A text that does not parse must leave the caller's variable alone. "Administrator" with
        // a capital fails, so the option names are case-sensitive.
        AccessMode untouched = SuperUser;
        QVERIFY(!Rights::parseModeOption("Administrator", &untouched));
        QVERIFY(!Rights::parseModeOption("", &untouched));
        QCOMPARE(untouched, SuperUser);
        // Without an argument the list covers all three modes. Commas separate the names and "or"
        // stands before the last, so two modes give "administrator or super-user" with no comma.
        QCOMPARE(Rights::modeOptions(), QStringLiteral("administrator, super-user or end-user"));
        QCOMPARE(Rights::modeOptions(Rights::modesAllowed(Rights::Operation::StorePrune)),
                 QStringLiteral("administrator or super-user"));
    }
};

// Written out instead of using a QTEST macro so that the environment exists before the application
// object and outlives it. The result of qExec is the exit code, which is not zero when a test
// fails.
int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Outcome::Kind>();
    TestJobs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_jobs.moc"
