// The configuration dashboard against the virtual badge: the badge's own
// reply fills the form, a save from the form is what the badge then keeps,
// and what the user is told is what the badge did.

#include "linkfixture.h"
#include "testenv.h"
#include "virtualbadge.h"

#include "base/logging.h"
#include "base/programsettings.h"
#include "config/configdashboard.h"
#include "link/portlocator.h"
#include "link/protocol.h"
#include "modal.h"
#include "ui/waitdialog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(AccessMode)

namespace {

// Every key but the application key, which the badge makes up per run.
QJsonObject startingConfig()
{
    return QJsonObject{
        {"SYSTEM:FWVS", "2.4.1 rc2"},
        {"SENSOR:FWVERSION", "1.9.3"},
        {"SYSTEM:TIME", "2026-04-10T08:30:00"},
        {"SYSTEM:SERIALID", "KT2604-001873"},
        {"SENSOR:TAGID", "169280498"},
        {"PERIPH:BUZZER", "1"},
        {"PERIPH:MOTOR", "0"},
        {"LORA:ENABLE", "1"},
        {"BIST:ENABLE", "1"},
        {"LORA:APPEUI", "70B3D57ED0031A2B"},
        {"LORA:DEVEUI", "0004A30B001C8F21"},
        {"LORA:LINKCHECK", "1"},
        {"MEAS:PERIOD", "900"},
        {"MEAS:MAXDIST", "150"},
        {"MEAS:MAXTIME", "60"},
        {"MEAS:TIMEOUT", "30"},
    };
}

QJsonObject merged(QJsonObject base, const QJsonObject &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            base.remove(it.key());
        else
            base.insert(it.key(), it.value());
    }
    return base;
}

// The set lines of the starting configuration, in the order the save
// writes them; the clock's line stands as "SYSTEM:TIME *".
QList<QByteArray> setLines(const QJsonObject &config)
{
    QList<QByteArray> lines;
    for (const char *key : {"PERIPH:BUZZER", "PERIPH:MOTOR", "LORA:ENABLE", "BIST:ENABLE", "LORA:LINKCHECK",
                            "MEAS:PERIOD", "MEAS:MAXDIST", "MEAS:MAXTIME", "MEAS:TIMEOUT"}) {
        if (config.contains(QLatin1String(key)))
            lines << QByteArray(key) + ' ' + config.value(QLatin1String(key)).toString().toLatin1() + "\r\n";
    }
    lines << "SYSTEM:TIME *\r\n";
    return lines;
}

QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    int from = 0;
    while (from < bytes.size()) {
        const int end = bytes.indexOf('\n', from);
        if (end < 0) {
            lines << bytes.mid(from);
            break;
        }
        lines << bytes.mid(from, end + 1 - from);
        from = end + 1;
    }
    return lines;
}

// The clock's line matches "SYSTEM:TIME *" when it carries a time of the
// badge's form no earlier than `since`.
bool sameLines(const QList<QByteArray> &got, const QList<QByteArray> &want, const QDateTime &since)
{
    if (got.size() != want.size())
        return false;
    for (int i = 0; i < got.size(); ++i) {
        if (want.at(i) != "SYSTEM:TIME *\r\n") {
            if (got.at(i) != want.at(i))
                return false;
            continue;
        }
        const QByteArray &line = got.at(i);
        const QDateTime sent = QDateTime::fromString(QString::fromLatin1(line.mid(12, 19)),
                                                     QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        if (!line.startsWith("SYSTEM:TIME ") || line.size() != 12 + 19 + 2 || !line.endsWith("\r\n") ||
            !sent.isValid() || sent < since)
            return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template<class T> T *child(QWidget *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

WaitDialog *waitDialogOf(QWidget *dashboard)
{
    return dashboard->findChild<WaitDialog *>();
}

bool idle(QWidget *dashboard)
{
    return child<QPushButton>(dashboard, "bnDump")->isEnabled() && !waitDialogOf(dashboard)->isVisible();
}

} // namespace

class TestDashboardBadge : public QObject
{
    Q_OBJECT

public:
    // What the user does once the dashboard is up.
    enum Action {
        SaveDuringFirstReadBack, // Save (and Esc) while the wait dialog is up
        SaveAfterNoAnswer,       // Save once the read-back was abandoned
        Save,                    // the edits, then Save
        SaveThenLoad,            // the edits, Save, and Load while the save is under way
    };
    Q_ENUM(Action)

private slots:
    void outcomes_data();
    void outcomes();
    void readEditSaveRead();
};

void TestDashboardBadge::outcomes_data()
{
    QTest::addColumn<QStringList>("options"); // the badge's, beside --config
    QTest::addColumn<QJsonObject>("config");  // changes to the starting configuration (null: left out)
    QTest::addColumn<AccessMode>("mode");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QVariantMap>("edits");       // widget -> value set by the user after the read-back
    QTest::addColumn<QVariantMap>("toolTips");    // widget -> its tool tip after the read-back
    QTest::addColumn<QList<QByteArray>>("lines"); // what the badge received once unlocked
    QTest::addColumn<QStringList>("messages");    // the message boxes, in order
    QTest::addColumn<QJsonObject>("stored");      // changes to the starting configuration, when saved

    const QJsonObject none;
    const QList<QByteArray> all = setLines(startingConfig());
    const QByteArray ask = "CONFIG?\r\n";
    const QByteArray save = "CONFIG:SAVE\r\n";
    auto first = [&](int n) { return all.mid(0, n); };

    // The reply comes slowly; Save and Load are off and the wait stands over
    // the dashboard until it has come.
    QTest::newRow("Save during the first read-back")
        << QStringList{"--chunk", "16", "--chunk-delay", "40", "--whole-unlock-replies"} << none
        << Administrator << SaveDuringFirstReadBack << QVariantMap() << QVariantMap()
        << QList<QByteArray>{ask} << QStringList() << none;
    QTest::newRow("Save after \"did not answer\"")
        << QStringList{"--silent-after-unlock"} << none << Administrator << SaveAfterNoAnswer << QVariantMap()
        << QVariantMap() << QList<QByteArray>{ask} << QStringList{"The badge did not answer."} << none;

    // The hidden BIST switch of the Super user is not written as 0.
    QList<QByteArray> noBist = all;
    noBist.removeAt(3);
    QTest::newRow("a reply without BIST:ENABLE")
        << QStringList() << QJsonObject{{"BIST:ENABLE", QJsonValue()}} << SuperUser << Save << QVariantMap()
        << QVariantMap{{"cbBist", "The badge did not report BIST:ENABLE."}}
        << (QList<QByteArray>{ask} + noBist + QList<QByteArray>{save, ask}) << QStringList{"Done"}
        << QJsonObject{{"BIST:ENABLE", QJsonValue()}};

    // 5000 is left alone; the time-out the badge could not tell is written
    // once the user set it.
    QList<QByteArray> outOfRange = all;
    outOfRange.removeAt(6);
    outOfRange[7] = "MEAS:TIMEOUT 45\r\n";
    QTest::newRow("a value out of range")
        << QStringList() << QJsonObject{{"MEAS:MAXDIST", "5000"}, {"MEAS:TIMEOUT", "3O"}} << Administrator
        << Save << QVariantMap{{"sbTimeout", 45}}
        << QVariantMap{{"sbMaxDist",
                        "The badge reported \"5000\" for MEAS:MAXDIST; this field takes 1 to 2000. "
                        "It is written back only if you change this field."},
                       {"sbTimeout",
                        "The badge reported \"3O\" for MEAS:TIMEOUT; this field takes 1 to 255. It "
                        "is written back only if you change this field."}}
        << (QList<QByteArray>{ask} + outOfRange + QList<QByteArray>{save, ask}) << QStringList{"Done"}
        << QJsonObject{{"MEAS:MAXDIST", "5000"}, {"MEAS:TIMEOUT", "45"}};

    QList<QByteArray> refused = first(6);
    refused << "MEAS:MAXDIST 275\r\n"
            << "MEAS:MAXTIME 60\r\n"
            << "MEAS:MAXTIME 60\r\n"
            << "MEAS:MAXTIME 60\r\n";
    QTest::newRow("a line always refused")
        << QStringList{"--refuse-key", "MEAS:MAXTIME"} << none << Administrator << Save
        << QVariantMap{{"sbMaxDist", 275}} << QVariantMap() << (QList<QByteArray>{ask} + refused)
        << QStringList{"The badge refused the value \"60\" for MEAS:MAXTIME. The configuration was not "
                       "saved."}
        << none;

    // The badge answers OK but keeps its own value, as a badge that clamps
    // would: no "Done", and the form shows the value it kept.
    QList<QByteArray> kept = all;
    kept[6] = "MEAS:MAXDIST 275\r\n";
    QTest::newRow("a value the badge does not keep")
        << QStringList{"--keep-key", "MEAS:MAXDIST"} << none << Administrator << Save
        << QVariantMap{{"sbMaxDist", 275}} << QVariantMap()
        << (QList<QByteArray>{ask} + kept + QList<QByteArray>{save, ask})
        << QStringList{"MEAS:MAXDIST reads 150 after the save, not 275"} << none;

    QTest::newRow("silent after the third set line")
        << QStringList{"--silent-after-sets", "3"} << none << Administrator << Save << QVariantMap()
        << QVariantMap() << (QList<QByteArray>{ask} + first(4)) << QStringList{"The badge did not answer."}
        << none;

    // Unplugged in the middle of the save.
    QTest::newRow("hang-up during the save")
        << QStringList{"--hangup-on", "MEAS:PERIOD"} << none << Administrator << Save << QVariantMap()
        << QVariantMap() << (QList<QByteArray>{ask} + first(6)) << QStringList{"Device not connected"}
        << none;

    QList<QByteArray> edited = all;
    edited[0] = "PERIPH:BUZZER 0\r\n";
    QTest::newRow("a save interrupted by Load")
        << QStringList{"--reply-delay", "150"} << none << Administrator << SaveThenLoad
        << QVariantMap{{"cbBuzzer", false}} << QVariantMap()
        << (QList<QByteArray>{ask} + edited + QList<QByteArray>{save, ask}) << QStringList{"Done"}
        << QJsonObject{{"PERIPH:BUZZER", "0"}};

    // The badge's lines end in CR LF: nothing of the CR reaches a field, the
    // dump file or a set line.
    QTest::newRow("CR LF lines") << QStringList() << none << Administrator << Save << QVariantMap()
                                 << QVariantMap()
                                 << (QList<QByteArray>{ask} + all + QList<QByteArray>{save, ask})
                                 << QStringList{"Done"} << QJsonObject();
}

void TestDashboardBadge::outcomes()
{
    QFETCH(QStringList, options);
    QFETCH(QJsonObject, config);
    QFETCH(AccessMode, mode);
    QFETCH(Action, action);
    QFETCH(QVariantMap, edits);
    QFETCH(QVariantMap, toolTips);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QStringList, messages);
    QFETCH(QJsonObject, stored);

    TestEnvironment env;
    openLogFile(QStringLiteral("./log.txt"));
    const QtMessageHandler testLog = qInstallMessageHandler(logMessageHandler);
    const QString configIn = env.filePath(QStringLiteral("config.json"));
    const QString saved = env.filePath(QStringLiteral("saved.json"));
    const QString received = env.filePath(QStringLiteral("received.txt"));
    {
        QFile file(configIn);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A null value leaves the key out of the badge's reply and store.
        QJsonObject given = startingConfig();
        for (auto it = config.begin(); it != config.end(); ++it)
            given.insert(it.key(), it.value());
        file.write(QJsonDocument(given).toJson());
    }
    VirtualBadge badge;
    QVERIFY(badge.start(
        options + QStringList{"--config", configIn, "--config-out", saved, "--received-out", received}));

    auto transport = std::make_unique<Protocol>(programLinkSettings(), nullptr,
                                                timingWith(&Session::Timing::inactivityMs, 1500));
    transport->setPortLocator(std::make_unique<FixedPortLocator>(badge.slavePath()));
    BadgeLink link(std::move(transport));
    QSignalSpy unlocked(&link, &BadgeLink::unlocked);
    link.connectDevice();
    QTRY_COMPARE_WITH_TIMEOUT(unlocked.count(), 1, 10000);
    QCOMPARE(link.state(), BadgeLink::State::Ready);

    BoxAnswerer boxes;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ConfigDashboard dashboard(nullptr, link, mode);
    auto *save = child<QPushButton>(&dashboard, "bnSave");
    auto *load = child<QPushButton>(&dashboard, "bnDump");
    WaitDialog *wait = waitDialogOf(&dashboard);
    QVERIFY(wait);

    // Runs inside the dashboard's own modal loop, as the user would act.
    bool finished = false;
    QTimer::singleShot(0, &dashboard, [&] {
        auto scenario = [&] {
            // The wait stands over the dashboard, and nothing can be pressed.
            QVERIFY(QTest::qWaitFor(
                [&] { return wait->isVisible() || !boxes.texts.isEmpty() || idle(&dashboard); }));
            if (action == SaveDuringFirstReadBack) {
                QVERIFY(wait->isVisible());
                QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(wait));
                QCOMPARE(wait->parentWidget(), &dashboard);
                QVERIFY(!save->isEnabled());
                QVERIFY(!load->isEnabled());
                QTest::mouseClick(save, Qt::LeftButton);
                QTest::keyClick(wait, Qt::Key_Escape);
                QVERIFY(wait->isVisible());
            }
            QVERIFY(QTest::qWaitFor(
                [&] {
                    QWidget *top = QApplication::activeModalWidget();
                    return idle(&dashboard) && top && !top->inherits("QMessageBox");
                },
                15000));
            if (action == SaveAfterNoAnswer) {
                QCOMPARE(boxes.texts, messages);
                QVERIFY(!save->isEnabled());
                QTest::mouseClick(save, Qt::LeftButton);
                // A save would have put the link to work at once.
                QVERIFY(link.state() != BadgeLink::State::Saving);
                return;
            }
            if (action == SaveDuringFirstReadBack) {
                QVERIFY(save->isEnabled());
                QCOMPARE(child<QSpinBox>(&dashboard, "sbMaxDist")->value(), 150);
                return;
            }

            for (auto it = toolTips.cbegin(); it != toolTips.cend(); ++it)
                QCOMPARE(child<QWidget>(&dashboard, qPrintable(it.key()))->toolTip(), it.value().toString());
            for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
                QWidget *field = child<QWidget>(&dashboard, qPrintable(it.key()));
                if (auto *box = qobject_cast<QCheckBox *>(field))
                    box->setChecked(it.value().toBool());
                else
                    qobject_cast<QSpinBox *>(field)->setValue(it.value().toInt());
            }
            // What the user changed no longer carries the badge's mark.
            for (auto it = edits.cbegin(); it != edits.cend(); ++it)
                QCOMPARE(child<QWidget>(&dashboard, qPrintable(it.key()))->toolTip(), QString());

            QVERIFY(save->isEnabled());
            QTest::mouseClick(save, Qt::LeftButton);
            QVERIFY(!save->isEnabled());
            QVERIFY(!load->isEnabled());
            if (action == SaveThenLoad) {
                QVERIFY(QTest::qWaitFor([&] { return wait->isVisible(); }));
                QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(wait));
                QTest::mouseClick(load, Qt::LeftButton);
            }
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return boxes.texts.size() >= messages.size() &&
                           linesOf(readFile(received)).size() >= lines.size() && idle(&dashboard);
                },
                15000));
            // Nothing is under way that could send more.
            QVERIFY(link.state() == BadgeLink::State::Ready || link.state() == BadgeLink::State::Closed);
        };
        scenario();
        finished = true;
        dashboard.done(QDialog::Rejected);
    });
    dashboard.exec();
    QVERIFY(finished);

    const QList<QByteArray> got = linesOf(readFile(received));
    QVERIFY2(sameLines(got, lines, before),
             readFile(received).replace("\r", "\\r").replace("\n", "\\n ").constData());
    QCOMPARE(got.contains("CONFIG:SAVE\r\n"), lines.contains("CONFIG:SAVE\r\n"));
    QCOMPARE(boxes.texts, messages);
    for (const QString &title : qAsConst(boxes.titles))
        QCOMPARE(title, QStringLiteral("Configuration dashboard "));

    if (lines.contains("CONFIG:SAVE\r\n")) {
        QJsonObject kept = QJsonDocument::fromJson(readFile(saved)).object();
        const QDateTime clock = QDateTime::fromString(kept.take(QStringLiteral("SYSTEM:TIME")).toString(),
                                                      QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        QVERIFY(clock.isValid() && clock >= before);
        QJsonObject want = merged(startingConfig(), stored);
        want.remove(QStringLiteral("SYSTEM:TIME"));
        QCOMPARE(kept, want);
        // The form shows what the badge holds.
        if (stored.contains(QStringLiteral("MEAS:TIMEOUT")))
            QCOMPARE(child<QSpinBox>(&dashboard, "sbTimeout")->value(), 45);
    } else {
        QVERIFY(!QFile::exists(saved));
    }

    // The display mode is stored only by a save the badge took.
    QCOMPARE(QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
                 .contains(QStringLiteral("checkstate")),
             messages == QStringList{"Done"});

    const QByteArray dump = readFile(QStringLiteral("congif_dump.txt"));
    flushLog(); // the lines of this event-loop turn
    const QByteArray logged = readFile(QStringLiteral("log.txt"));
    if (action != SaveAfterNoAnswer) {
        QCOMPARE(dump.count("\r\n"), 21);
        QVERIFY(!dump.contains("\r\r"));
        QVERIFY(dump.startsWith("System FW: 2.4.1 rc2\r\n"));
        QCOMPARE(child<QLineEdit>(&dashboard, "edSystemFW")->text(), QStringLiteral("2.4.1 rc2"));
    }
    if (action != SaveAfterNoAnswer)
        QVERIFY(logged.contains("System FW Version:  \"2.4.1 rc2\"\n"));
    for (const QString &message : qAsConst(messages)) {
        if (message == QLatin1String("Done"))
            QVERIFY(logged.contains("Save done"));
    }
    qInstallMessageHandler(testLog);
    closeLogFile();
}

// How the link copes with a badge that sends in small pieces or refuses
// lines is tst_linkbadge's; the dashboard sees only the finished replies.
void TestDashboardBadge::readEditSaveRead()
{
    TestEnvironment env;
    openLogFile(QStringLiteral("./log.txt"));
    const QtMessageHandler testLog = qInstallMessageHandler(logMessageHandler);
    VirtualBadge badge;
    const QString saved = env.filePath(QStringLiteral("saved.json"));
    QVERIFY(badge.start({"--config-out", saved}));

    auto transport = std::make_unique<Protocol>(programLinkSettings());
    transport->setPortLocator(std::make_unique<FixedPortLocator>(badge.slavePath()));
    BadgeLink link(std::move(transport));
    QSignalSpy unlocked(&link, &BadgeLink::unlocked);
    link.connectDevice();
    QTRY_COMPARE_WITH_TIMEOUT(unlocked.count(), 1, 10000);
    QCOMPARE(link.state(), BadgeLink::State::Ready);

    auto dashboard = std::make_unique<ConfigDashboard>(nullptr, link, Administrator);
    dashboard->show();
    QTRY_VERIFY(waitDialogOf(dashboard.get())->isVisible() || idle(dashboard.get()));
    QTRY_VERIFY_WITH_TIMEOUT(idle(dashboard.get()), 10000);

    auto *maxDist = dashboard->findChild<QSpinBox *>(QStringLiteral("sbMaxDist"));
    auto *buzzer = dashboard->findChild<QCheckBox *>(QStringLiteral("cbBuzzer"));
    auto *appKey = dashboard->findChild<QLineEdit *>(QStringLiteral("edAppKey"));
    // The line's CR is not part of a value, also one cut at a pair of blanks.
    QCOMPARE(dashboard->findChild<QLineEdit *>(QStringLiteral("edSystemFW"))->text(),
             QStringLiteral("2.4.1 rc2"));
    QCOMPARE(dashboard->findChild<QLineEdit *>(QStringLiteral("edSystemID"))->text(),
             QStringLiteral("0X03f2"));
    QCOMPARE(dashboard->findChild<QLineEdit *>(QStringLiteral("edCompanyCode"))->text(),
             QStringLiteral("0x0a17"));
    QCOMPARE(maxDist->value(), 150);
    QVERIFY(buzzer->isChecked());
    QCOMPARE(appKey->text().size(), 32);

    maxDist->setValue(275);
    buzzer->setChecked(false);
    auto *save = dashboard->findChild<QPushButton *>(QStringLiteral("bnSave"));
    {
        BoxAnswerer boxes;
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        save->click();
        // "Done" once the badge saved, then the form is read back.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, QStringList{"Done"}, 10000);
        QVERIFY(QFile::exists(saved));
        QFile out(saved);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(out.readAll()).object();
        QCOMPARE(stored.value("PERIPH:BUZZER").toString(), QString("0"));
        QCOMPARE(stored.value("MEAS:MAXDIST").toString(), QString("275"));
        QCOMPARE(stored.value("MEAS:TIMEOUT").toString(), QString("30"));
        const QDateTime clock = QDateTime::fromString(stored.value("SYSTEM:TIME").toString().left(19),
                                                      QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        QVERIFY(clock.isValid() && clock >= before);
        QTRY_VERIFY_WITH_TIMEOUT(idle(dashboard.get()), 10000);
    }

    // Back from the badge.
    maxDist->setValue(1);
    dashboard->findChild<QPushButton *>(QStringLiteral("bnDump"))->click();
    QVERIFY(!idle(dashboard.get()));
    QTRY_VERIFY_WITH_TIMEOUT(idle(dashboard.get()), 10000);
    QCOMPARE(maxDist->value(), 275);
    QVERIFY(!buzzer->isChecked());

    const QString key = appKey->text();
    dashboard.reset();
    QFile dump(QStringLiteral("congif_dump.txt"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray dumped = dump.readAll();
    QCOMPARE(dumped.count("\r\n"), 21);
    QVERIFY(dumped.contains("Max dist: 275\r\n"));
    QVERIFY(!dumped.contains(key.toLatin1()));
    flushLog();
    QFile log(QStringLiteral("log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QVERIFY(logged.contains("Writing finished"));
    QVERIFY(!logged.contains(key.toLatin1()));
    qInstallMessageHandler(testLog);
    closeLogFile();
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestDashboardBadge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboardbadge.moc"
