// The report of a trace for the case file: a PDF whose text (pdftotext) says
// who was traced, when, by which rule, how many per degree, and who met whom
// by name; written privately and in the audit, or neither. And the picture
// of who met whom: the second degree beside its via, labels that never
// overlap, even with hundreds of people.
#include "ops/storejobs.h"
#include "report/networkpicture.h"
#include "report/tracereport.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// A job may finish inside start(), so the spy is attached first and a signal already caught
// counts; only otherwise does it wait, up to 30 seconds. True means the job ended, not that it
// succeeded: callers check outcome() themselves.
bool runJob(Job &job)
{
    QSignalSpy spy(&job, &Job::finished);
    job.start();
    return !spy.isEmpty() || spy.wait(30000);
}

// The PDF's text, its layout kept; empty when pdftotext is missing.
QString pdfText(const QString &path)
{
    QProcess p;
    // The last argument sends the text to standard output instead of a file beside the PDF. With
    // -layout a table row stays on one line, which the row patterns below rely on.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // A program that never started, a timeout and a non-zero exit all give the empty string, so a
    // search for expected text then fails.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A hand-made row for the tests that run no trace: one contact, so the 24-hour peak equals the
// total minutes. A negative via means none; 0 would be a real tag, hence the separate hasVia.
TraceRow row(quint16 tag, int degree, qint64 minutes, bool close, int via = -1)
{
    TraceRow r;
    r.tag = tag;
    r.degree = degree;
    r.contacts = 1;
    r.minutes = minutes;
    r.peak24h = minutes;
    r.close = close;
    r.first = wallMinute(QDate(2026, 3, 2).toJulianDay(), 540);
    r.last = r.first;
    r.hasVia = via >= 0;
    // Without the max, -1 would wrap to 65535 in the unsigned field.
    r.via = quint16(std::max(via, 0));
    return r;
}

} // namespace

// Qt Test runs initTestCase() first, then the slots in the order declared. The two report slots
// share the store it fills; the picture slots use neither store nor directory.
class TestReport : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    StoreSettings store;

private slots:
    void initTestCase();
    void reportSaysWhoWhenWhyAndWhom();
    void reportRefusedOrFailedLeavesNoTrace();
    void pictureRingsAndVia();
    void pictureOfThreeHundredStaysLegible();
};

void TestReport::initTestCase()
{
    // A skip here skips every slot of the class, the picture tests too.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext is not installed (./scripts/install-deps test)");
    QString error;
    store.location = StoreLocation::parse(dir.filePath(QStringLiteral("report.sqlite")), &error);
    store.closeContactMinutes = 15;
    EncounterStore filled;
    QVERIFY2(filled.open(store.location, &error), qPrintable(error));
    EncounterStore::ImportResult imported;
    // Traced from 2581 with a threshold of 15 minutes, 3669 is first degree and close (20), 2817
    // first degree and not close (5), and 3079 second degree through 3669 and close (30). The
    // counts the report must print follow from this.
    const QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                           "2581,3669,20,2026-03-02,\"09:00\"\n"
                           "2581,2817,5,2026-03-03,\"10:00\"\n"
                           "3669,3079,30,2026-03-04,\"11:00\"\n";
    QVERIFY2(filled.import(ContactList::fromCsv(csv, &error), &imported, &error), qPrintable(error));
    RosterChange change;
    // 2817 gets no person, so the report has only its tag to show.
    QVERIFY2(filled.replacePeople({{2581, QStringLiteral("Ana Lima"), QStringLiteral("Assembly")},
                                   {3669, QStringLiteral("Bo Berg"), QString()},
                                   {3079, QStringLiteral("Chen Wu"), QStringLiteral("Logistics")}},
                                  &change, &error),
             qPrintable(error));
}

void TestReport::reportSaysWhoWhenWhyAndWhom()
{
    TraceQuery query;
    query.tag = 2581;
    query.depth = 2;
    query.from = QDate(2026, 3, 1);
    query.to = QDate(2026, 3, 14);
    TraceJob trace(store, query, Administrator);
    QVERIFY(runJob(trace));
    QVERIFY2(trace.outcome().ok(), qPrintable(trace.outcome().detail));

    ReportContent content;
    // The job's query is taken, not the local one: the job puts the settings' close threshold into
    // it, and the report prints that as 15 minutes.
    content.query = trace.query();
    content.result = trace.result();
    content.people = trace.people();
    // The trace knows no onset; it is set here and must turn up both in the PDF and in the audit's
    // parameters.
    content.onset = QDate(2026, 3, 3);
    const QString path = dir.filePath(QStringLiteral("case.pdf"));
    ReportJob report(store, content, path, TraceReport::render, Administrator);
    QVERIFY(runJob(report));
    QVERIFY2(report.outcome().ok(), qPrintable(report.outcome().detail));
    // The mask covers read, write and execute for group and others, so one such bit set fails the
    // test. The owner's bits are not compared.
    QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());

    // Each run of blanks and line breaks becomes one space, so the expected sentences match
    // wherever the page wraps them and table cells stand one space apart.
    const QString text = pdfText(path).simplified();
    for (const char *expected : {
             "Exposure report",
             "Traced person: Ana Lima (Assembly), tag 0X00000A15",
             "Dates: 2026-03-01 to 2026-03-14",
             "Onset: 2026-03-03",
             "Depth: 2 (first and second degree)",
             "Close contact: at least 15 minutes within 24 hours",
             "Rule: A close contact is a person whose badge and the traced person's logged at least 15 "
             "minutes",
             "Exposed: 2 first degree (1 close), 1 second degree (1 close).",
             "Administrator mode",
             "Exposure minutes of the traced person per day",
         })
        QVERIFY2(text.contains(QLatin1String(expected)),
                 qPrintable(QStringLiteral("%1\n---\n%2").arg(expected, text)));
    // The table, names with their tags, and the via by name.
    QVERIFY2(QRegularExpression(QStringLiteral("Chen Wu Logistics 0X00000C07 2 Bo Berg 30 30 yes"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    // The row of 2817, by tag alone: degree 1, 5 minutes in total and at peak, not close since 5
    // is below 15.
    QVERIFY2(QRegularExpression(QStringLiteral("0X00000B01 1 5 5 no")).match(text).hasMatch(),
             qPrintable(text));

    // In the audit, after the trace it reports.
    EncounterStore reader;
    QString error;
    QVERIFY(reader.open(store.location, &error, EncounterStore::Access::Read));
    QVector<EncounterStore::AuditEntry> audit;
    QVERIFY(reader.audit(QDateTime(), &audit, &error));
    QCOMPARE(audit.last().action, QStringLiteral("report"));
    QCOMPARE(audit.last().mode, QStringLiteral("Administrator"));
    // Three rows: two of the first degree and one of the second.
    QCOMPARE(audit.last().rows, qint64(3));
    // The file is recorded by its bare name, without its folder.
    QVERIFY2(audit.last().parameters.contains(QLatin1String("\"file\":\"case.pdf\"")) &&
                 audit.last().parameters.contains(QLatin1String("\"onset\":\"2026-03-03\"")),
             qPrintable(audit.last().parameters));
}

// The content is made by hand and no trace is run, so only the three report jobs could add to the
// audit.
void TestReport::reportRefusedOrFailedLeavesNoTrace()
{
    ReportContent content;
    content.query.tag = 2581;
    content.result.rows = {row(3669, 1, 20, true)};
    content.people = Roster({{3669, QStringLiteral("Bo Berg"), QString()}});
    const auto audits = [&] {
        EncounterStore reader;
        QString error;
        QVector<EncounterStore::AuditEntry> audit;
        reader.open(store.location, &error, EncounterStore::Access::Read);
        reader.audit(QDateTime(), &audit, &error);
        return audit.size();
    };
    // Taken once before the three jobs; the comparison at the end covers them all.
    const int before = audits();

    // The path is writable and the renderer the real one, which leaves the mode as the reason to
    // refuse.
    ReportJob endUser(store, content, dir.filePath(QStringLiteral("end.pdf")), TraceReport::render, EndUser);
    QVERIFY(runJob(endUser));
    QCOMPARE(endUser.outcome().kind, Outcome::Kind::NotAllowed);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("end.pdf"))));

    const QString nowhere = dir.filePath(QStringLiteral("no/such/folder/r.pdf"));
    ReportJob unwritable(store, content, nowhere, TraceReport::render, SuperUser);
    QVERIFY(runJob(unwritable));
    QCOMPARE(unwritable.outcome().kind, Outcome::Kind::Invalid);
    QVERIFY2(unwritable.outcome().detail.startsWith(QStringLiteral("Cannot write")),
             qPrintable(unwritable.outcome().detail));

    // An earlier file of the same name stays whole when drawing fails.
    const QString kept = dir.filePath(QStringLiteral("kept.pdf"));
    QFile old(kept);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier");
    old.close();
    // The drawing is passed in as a function, so a failing one can take its place. Had the job
    // opened the target before drawing, the earlier bytes would be gone.
    ReportJob broken(
        store, content, kept,
        [](const ReportContent &, QByteArray *, QString *why) {
            *why = QStringLiteral("The report could not be drawn.");
            return false;
        },
        Administrator);
    QVERIFY(runJob(broken));
    QCOMPARE(broken.outcome().kind, Outcome::Kind::Invalid);
    QFile reread(kept);
    QVERIFY(reread.open(QIODevice::ReadOnly));
    QCOMPARE(reread.readAll(), QByteArray("earlier"));
    QCOMPARE(audits(), before);
}

void TestReport::pictureRingsAndVia()
{
    NetworkPicture picture;
    // 10 and 11 first degree; 20 and 21 reached through 11, 22 through 10.
    picture.setTrace(1,
                     {row(10, 1, 30, true), row(11, 1, 5, false), row(20, 2, 20, true, 11),
                      row(21, 2, 2, false, 11), row(22, 2, 8, false, 10)},
                     Roster({{10, QStringLiteral("Ana Lima"), QString()}}), false);
    // A size in pixels keeps the label boxes independent of the screen's resolution.
    QFont font;
    font.setPixelSize(10);
    const QRectF area(0, 0, 600, 600);
    picture.layout(area, font);
    const QVector<NetworkPicture::Node> &nodes = picture.allNodes();
    // Node 0 is the traced person and the rows follow in their order: 1 is tag 10, 2 is 11, 3 is
    // 20, 4 is 21 and 5 is 22.
    QCOMPARE(nodes.size(), 6);
    QCOMPARE(nodes.at(0).at, area.center());
    QCOMPARE(nodes.at(0).label, QStringLiteral("0X00000001"));
    QCOMPARE(nodes.at(1).label, QStringLiteral("Ana Lima"));
    const auto distance = [&](int i) { return QLineF(area.center(), nodes.at(i).at).length(); };
    QVERIFY(std::abs(distance(1) - distance(2)) < 0.5);
    // The second ring has twice the radius of the first, within half a pixel.
    for (int i = 3; i <= 5; ++i)
        QVERIFY(std::abs(distance(i) - 2 * distance(1)) < 0.5);
    // The parent is an index into the nodes, not a tag.
    QCOMPARE(nodes.at(3).parent, 2); // 20 via 11
    QCOMPARE(nodes.at(5).parent, 1); // 22 via 10
    // A second-degree person sits nearer its via than the other first-degree one.
    QVERIFY(QLineF(nodes.at(3).at, nodes.at(2).at).length() <
            QLineF(nodes.at(3).at, nodes.at(1).at).length());
    QCOMPARE(picture.nodeAt(nodes.at(4).at), 4);
    QCOMPARE(picture.nodeAt(QPointF(1, 1)), -1);
    QCOMPARE(picture.labelsShown(), 6);
}

void TestReport::pictureOfThreeHundredStaysLegible()
{
    QVector<TraceRow> rows;
    // Minutes fall from 60 to 1, so the first row, which becomes node 1, is the most exposed.
    for (int i = 0; i < 60; ++i)
        rows << row(quint16(100 + i), 1, 60 - i, i % 4 == 0);
    // The vias go round the 60 first-degree tags, four people to each; row 61, for example, goes
    // through tag 101. With the traced person that makes 301 nodes.
    for (int i = 0; i < 240; ++i)
        rows << row(quint16(1000 + i), 2, 1 + i % 50, i % 7 == 0, 100 + i % 60);
    NetworkPicture picture;
    picture.setTrace(1, rows, Roster(), true);
    QFont font;
    font.setPixelSize(10);
    const QRectF area(0, 0, 500, 500);
    picture.layout(area, font);
    QVector<QRectF> labels;
    for (const NetworkPicture::Node &node : picture.allNodes()) {
        QVERIFY(area.contains(node.at));
        if (node.labelShown) {
            QVERIFY(area.contains(node.labelBox));
            labels << node.labelBox;
        }
    }
    // Thinned, never overlapping; the traced person and the most exposed kept.
    QVERIFY2(labels.size() > 20 && labels.size() < 301, qPrintable(QString::number(labels.size())));
    for (int a = 0; a < labels.size(); ++a) {
        for (int b = a + 1; b < labels.size(); ++b)
            QVERIFY(!labels.at(a).intersects(labels.at(b)));
    }
    QVERIFY(picture.allNodes().at(0).labelShown);
    QVERIFY(picture.allNodes().at(1).labelShown);
}

int main(int argc, char *argv[])
{
    // Set before the application is built, since that is when Qt picks its platform plugin.
    // Offscreen gives fonts and drawing without a display, which is why QTEST_MAIN is not used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_report.moc"
