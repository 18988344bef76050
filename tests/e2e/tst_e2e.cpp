// The real kinetrace executable against the virtual badge, driven through
// its windows on an own X display, the way a user works with it. Results are
// checked where a user would find them: the CSV file, the mail URL handed to
// the desktop, congif_dump.txt, log.txt, message box texts and the badge's
// own state.

#include "session.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <random>

namespace {

// The CSV a user should get for the badge's records: written here from the
// records file the badge served, not with the program's code.
QByteArray expectedCsv(const QString &recordsJson)
{
    auto tag = [](int v) { return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); };
    QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
    const QJsonArray records =
        QJsonDocument::fromJson(readFile(recordsJson)).object().value("records").toArray();
    for (const QJsonValue &r : records) {
        const QJsonObject record = r.toObject();
        for (const QJsonValue &p : record.value("packets").toArray()) {
            const QJsonObject packet = p.toObject();
            const QDate date(packet.value("year").toInt(), packet.value("month").toInt(),
                             packet.value("day").toInt());
            const QString time = QStringLiteral("%1:%2")
                                     .arg(packet.value("hour").toInt(), 2, 10, QLatin1Char('0'))
                                     .arg(packet.value("minute").toInt(), 2, 10, QLatin1Char('0'));
            csv += QStringLiteral("%1,%2,%3,%4,\"%5\"\n")
                       .arg(tag(record.value("myTag").toInt()), tag(packet.value("rfTag").toInt()))
                       .arg(packet.value("duration").toInt() * 30 / 60)
                       .arg(date.toString(QStringLiteral("yyyy-MM-dd")), time)
                       .toLatin1();
        }
    }
    return csv;
}

// One records file per badge of a team: five badges meeting each other on
// the working days of two weeks (each side logging most meetings, a minute
// or so apart), and now and then someone without a badge of the team.
QStringList teamRecords(const QString &folder, QList<int> *tags)
{
    *tags = {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55};
    const QList<int> visitors = {0x0F01, 0x0F02, 0x0F03, 0x0F04, 0x0F05, 0x0F06};
    std::mt19937 rng(2026);
    const auto below = [&rng](int n) { return int(rng() % quint32(n)); };
    QVector<QJsonArray> packets(tags->size());
    const auto log = [&](int badge, int tag, const QDateTime &at, int minutes) {
        packets[badge].append(QJsonObject{{"rfTag", tag},
                                          {"duration", minutes * 2},
                                          {"year", at.date().year()},
                                          {"month", at.date().month()},
                                          {"day", at.date().day()},
                                          {"hour", at.time().hour()},
                                          {"minute", at.time().minute()}});
    };
    for (QDate day(2026, 3, 2); day <= QDate(2026, 3, 13); day = day.addDays(1)) {
        if (day.dayOfWeek() > 5)
            continue;
        for (int a = 0; a < tags->size(); ++a) {
            for (int b = a + 1; b < tags->size(); ++b) {
                // Neighbours in the office meet most.
                const int meetings = below(b - a == 1 ? 5 : 2);
                for (int m = 0; m < meetings; ++m) {
                    const QDateTime at(day, QTime(8 + below(9), below(60)));
                    const int minutes = below(6) == 0 ? 20 + below(40) : 1 + below(9);
                    if (below(8) != 0)
                        log(a, tags->at(b), at, minutes);
                    if (below(8) != 0)
                        log(b, tags->at(a), at.addSecs(60 * below(2)), minutes);
                }
            }
            if (below(3) == 0)
                log(a, visitors.at(below(visitors.size())), QDateTime(day, QTime(9 + below(8), below(60))),
                    1 + below(25));
        }
    }
    QStringList files;
    for (int i = 0; i < tags->size(); ++i) {
        // Records of up to five contacts, in time order.
        QList<QJsonObject> sorted;
        for (const QJsonValue &p : qAsConst(packets[i]))
            sorted << p.toObject();
        const auto key = [](const QJsonObject &p) {
            return p.value("month").toInt() * 100000 + p.value("day").toInt() * 2000 +
                   p.value("hour").toInt() * 60 + p.value("minute").toInt();
        };
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const QJsonObject &x, const QJsonObject &y) { return key(x) < key(y); });
        QJsonArray records;
        for (int at = 0; at < sorted.size(); at += 5) {
            QJsonArray some;
            for (int k = at; k < std::min<int>(at + 5, sorted.size()); ++k)
                some.append(sorted.at(k));
            records.append(
                QJsonObject{{"seq", records.size() + 1}, {"myTag", tags->at(i)}, {"packets", some}});
        }
        files << folder + QStringLiteral("/team-%1.json").arg(i);
        writeFile(files.last(), QJsonDocument(QJsonObject{{"records", records}}).toJson());
    }
    return files;
}

// The texts of the focused window's fields, in tab order, `count` of them
// (fields that hold no text, check boxes and buttons, give empty texts).
QStringList tabRound(Session &s, int count)
{
    QStringList shown;
    for (int i = 0; i < count; ++i) {
        shown << s.desk.copyFocused();
        nextField(s.desk, shown.last());
    }
    return shown;
}

} // namespace

class TestE2e : public QObject
{
    Q_OBJECT

    Desktop desk;

private slots:
    void initTestCase()
    {
        const QString missing = Desktop::missingTools();
        if (!missing.isEmpty())
            QSKIP(qPrintable("needs " + missing + " (scripts/install-deps installs them)"));
        QVERIFY(desk.start());
    }

    // About opens and closes alone, with a badge or without one: no
    // "Device not connected" for it.
    void about_data()
    {
        QTest::addColumn<QString>("devicePort");
        QTest::newRow("badge") << QString();
        QTest::newRow("no badge") << "/dev/pts/no-such-badge";
    }

    void about()
    {
        QFETCH(QString, devicePort);
        Session s(desk);
        QVERIFY(s.start({}, devicePort));
        s.perform(3);
        const Desktop::Window about = desk.waitForWindow(s.pid(), "About");
        QVERIFY(!about.id.isEmpty());
        desk.focus(about.id);
        desk.keys({"Return"});
        QVERIFY(desk.waitUntilGone(about.id));
        QThread::msleep(500);
        for (const Desktop::Window &w : desk.windows(s.pid()))
            QVERIFY2(w.id == s.mainWindow, qPrintable("unexpected window " + w.title));
    }

    void noBadge()
    {
        Session s(desk);
        QVERIFY(s.start({}, "/dev/pts/no-such-badge"));
        s.perform(1);
        QVERIFY(s.messageBox(mainTitle, {s.mainWindow})); // "Device not connected"
        QVERIFY(pollUntil([&] { return s.log().contains("Could not open device!"); }, 5000));
    }

    void downloadToFile_data()
    {
        QTest::addColumn<QStringList>("badgeOptions");
        QTest::newRow("plain") << QStringList{"--count", "300", "--seed", "77"};
        // Replies in small slow pieces with noise lines between them, and
        // the unlock refused twice before it is accepted.
        QTest::newRow("unsteady badge")
            << QStringList{"--count",       "120", "--seed",    "78",      "--chunk", "64",
                           "--chunk-delay", "5",   "--garbage", "--errer", "2"};
    }

    void downloadToFile()
    {
        QFETCH(QStringList, badgeOptions);
        Session s(desk);
        QVERIFY(s.start(badgeOptions));
        s.perform(1);
        QVERIFY(s.waitForUnlock());
        // Every mode may download; End User is the most restricted.
        s.enterPassword(EndUser, TestSecrets::endUserPassword);
        const Desktop::Window save = desk.waitForWindow(s.pid(), "Save records");
        QVERIFY(!save.id.isEmpty());
        desk.focus(save.id);
        // A name is offered, selected for typing over.
        QCOMPARE(desk.copyFocused(), "contacts-" + QDate::currentDate().toString("yyyy-MM-dd") + ".csv");
        desk.type(s.path("contacts.csv"));
        desk.keys({"Return"});
        QVERIFY(s.messageBox(mainTitle, {s.mainWindow})); // "Done"
        const QByteArray csv = readFile(s.path("contacts.csv"));
        const QByteArray expected = expectedCsv(s.path("records.json"));
        QVERIFY(expected.count('\n') > 100);
        QCOMPARE(csv, expected);
        QVERIFY(pollUntil([&] { return s.log().contains("Records count:  " + badgeOptions.at(1)); }, 5000));
        QVERIFY(s.quit());
        QVERIFY(pollUntil([&] { return s.badge.log().contains("<- LOCK"); }, 3000));
    }

    // A look before the records leave: the Contacts window opens instead of
    // the save dialog, and its Save CSV writes what Download writes.
    void viewContacts()
    {
        Session s(desk);
        QVERIFY(s.start({"--count", "150", "--seed", "79"}));
        s.perform(4);
        s.enterPassword(EndUser, TestSecrets::endUserPassword);
        const Desktop::Window contacts = desk.waitForWindow(s.pid(), "Contacts", {s.mainWindow});
        QVERIFY(!contacts.id.isEmpty());
        QVERIFY(pollUntil([&] { return s.log().contains("Records count:  150"); }, 5000));
        QVERIFY(desk.waitForWindow(s.pid(), "Save records", {}, 500).id.isEmpty());
        desk.focus(contacts.id);
        desk.keys({"ctrl+s"});
        const Desktop::Window save = desk.waitForWindow(s.pid(), "Save records");
        QVERIFY(!save.id.isEmpty());
        desk.focus(save.id);
        desk.keys({"ctrl+a"});
        desk.type(s.path("viewed.csv"));
        desk.keys({"Return"});
        QVERIFY(s.messageBox("Contacts", {s.mainWindow, contacts.id})); // "Done"
        QCOMPARE(readFile(s.path("viewed.csv")), expectedCsv(s.path("records.json")));
        QVERIFY(s.quit());
    }

    void badgeStopsAnswering_data()
    {
        QTest::addColumn<QStringList>("badgeOptions");
        QTest::newRow("unplugged mid-reply")
            << QStringList{"--hangup-on", "READFLASH", "--hangup-after", "500"};
        QTest::newRow("silent after the unlock") << QStringList{"--silent-after-unlock"};
    }

    // The download is abandoned with a message instead of a wait dialog that
    // never goes away.
    void badgeStopsAnswering()
    {
        QFETCH(QStringList, badgeOptions);
        Session s(desk);
        QVERIFY(s.start(badgeOptions + QStringList{"--count", "300"}));
        s.perform(1);
        QVERIFY(s.waitForUnlock());
        s.enterPassword(Administrator, TestSecrets::administratorPassword);
        QVERIFY(s.messageBox(mainTitle, {s.mainWindow}, 25000)); // "The badge did not answer."
        QVERIFY(pollUntil([&] { return s.log().contains("Operation abandoned"); }, 5000));
        QVERIFY(desk.waitForWindow(s.pid(), "Save records", {}, 500).id.isEmpty());
        QVERIFY(desk.waitForWindow(s.pid(), "Skylance tool", {}, 500).id.isEmpty()); // the wait dialog
    }

    void badgeRefusesUnlock()
    {
        Session s(desk);
        // The badge knows another unlock key than the program.
        QVERIFY(writeFile(s.path("other.ini"), "[General]\nunlockKey=00112233445566778899aabbccddeeff\n"
                                               "unlockPassphrase=" +
                                                   QByteArray(TestSecrets::unlockPassphrase) + "\n"));
        QVERIFY(s.start({"--settings", s.path("other.ini")}));
        s.perform(1);
        QVERIFY(pollUntil([&] { return s.badge.log().contains("wrong passphrase"); }));
        QVERIFY(s.messageBox(mainTitle, {s.mainWindow})); // "Device not connected"
        QVERIFY(pollUntil([&] { return s.log().contains("Can't unlock"); }, 5000));
    }

    void sendToHr()
    {
        Session s(desk);
        QVERIFY(s.start({"--count", "40", "--seed", "5"}));
        s.perform(2);
        QVERIFY(s.waitForUnlock());
        s.enterPassword(SuperUser, TestSecrets::superUserPassword);
        QVERIFY(pollUntil([&] { return QFile::exists(s.mailFile()); }));
        const QList<QByteArray> calls = readFile(s.mailFile()).split('\n');
        QCOMPARE(calls.size(), 2); // one URL and the final line end
        const QUrl url = QUrl::fromEncoded(calls.first().trimmed(), QUrl::StrictMode);
        QVERIFY2(url.isValid(), calls.first().constData());
        QCOMPARE(url.scheme(), QString("mailto"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), QString("Recent contacts"));
        QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded).toUtf8(),
                 expectedCsv(s.path("records.json")));
        // No file dialog and no "Done" on the mail path.
        QThread::msleep(500);
        for (const Desktop::Window &w : desk.windows(s.pid()))
            QVERIFY2(w.id == s.mainWindow, qPrintable("unexpected window " + w.title));
    }

    void sendToHrRefusedToEndUser()
    {
        Session s(desk);
        QVERIFY(s.start({"--count", "10"}));
        s.perform(2);
        QVERIFY(s.waitForUnlock());
        const QString dialog = s.enterPassword(EndUser, TestSecrets::endUserPassword);
        QVERIFY(s.messageBox(mainTitle, {s.mainWindow, dialog})); // "User not allowed."
        QThread::msleep(300);
        QVERIFY(!QFile::exists(s.mailFile()));
        QVERIFY(!s.badge.log().contains("READFLASH"));
    }

    void wrongPasswords()
    {
        Session s(desk);
        QVERIFY(s.start({"--count", "10"}));
        s.perform(1);
        QVERIFY(s.waitForUnlock());
        struct Try
        {
            AccessMode mode;
            QString password;
            const char *message;
        };
        const QList<Try> tries = {
            {Administrator, QString::fromLatin1(TestSecrets::administratorPassword).toUpper(),
             "Invalid administrator password"},
            {SuperUser, QString::fromLatin1(TestSecrets::administratorPassword),
             "Invalid super user password"},
            {EndUser, QString::fromLatin1(TestSecrets::endUserPassword) + ' ', "Invalid end user password"},
            {Administrator, QString(), "Invalid administrator password"},
        };
        for (const Try &t : tries) {
            // The dialog stays open after a wrong password, its focus in the
            // password field.
            const QString dialog = s.enterPassword(t.mode, t.password, &t != &tries.first());
            QVERIFY(!dialog.isEmpty());
            QVERIFY2(s.messageBox(passwordTitle, {dialog}), t.message);
            QVERIFY(desk.isVisible(dialog)); // stays open for another try
        }
        // Cancel: nothing is read.
        const Desktop::Window dialog = desk.waitForWindow(s.pid(), passwordTitle);
        desk.focus(dialog.id);
        desk.keys({"Escape"});
        QVERIFY(desk.waitUntilGone(dialog.id));
        QThread::msleep(300);
        QVERIFY(!s.badge.log().contains("READFLASH"));
        const QString log = s.log();
        for (const char *secret : {TestSecrets::administratorPassword, TestSecrets::superUserPassword,
                                   TestSecrets::endUserPassword, TestSecrets::unlockPassphrase})
            QVERIFY(!log.contains(QLatin1String(secret), Qt::CaseInsensitive));
    }

    void configuration()
    {
        Session s(desk);
        const QByteArray appKey = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
        QVERIFY(writeFile(s.path("badge.json"), R"({"SYSTEM:FWVS": "3.0.2 field", "SENSOR:FWVERSION": "1.7.4",
            "SYSTEM:TIME": "2026-03-04T10:15:02", "SYSTEM:SERIALID": "KT2511-000042", "SENSOR:TAGID": "305419896",
            "PERIPH:BUZZER": "1", "PERIPH:MOTOR": "0", "LORA:ENABLE": "1", "BIST:ENABLE": "1",
            "LORA:APPEUI": "70B3D57ED0031A2B", "LORA:DEVEUI": "0004A30B001C8F21", "LORA:APPKEY": ")" +
                                                    appKey +
                                                    R"(", "LORA:LINKCHECK": "0", "MEAS:PERIOD": "900",
            "MEAS:MAXDIST": "5000", "MEAS:MAXTIME": "60", "MEAS:TIMEOUT": "30"})"));
        QVERIFY(s.start({"--config", s.path("badge.json"), "--count", "5"}));
        s.perform(0);
        QVERIFY(s.waitForUnlock());
        s.enterPassword(Administrator, TestSecrets::administratorPassword);
        const Desktop::Window dashboard = desk.waitForWindow(s.pid(), dashboardTitle);
        QVERIFY(!dashboard.id.isEmpty());
        const QString dump = s.path("congif_dump.txt");
        QVERIFY(pollUntil([&] { return QFile::exists(dump); }));

        // The dump file: the badge's values as they came, the key left out,
        // each line ending in exactly CR LF.
        QVERIFY(!readFile(dump).contains("\r\r"));
        QList<QByteArray> lines = readFile(dump).split('\n');
        for (QByteArray &line : lines)
            line.chop(line.endsWith('\r') ? 1 : 0);
        QCOMPARE(lines.size(), 22);
        const QList<QByteArray> expected = {"System FW: 3.0.2 field",
                                            "Sensor FW: 1.7.4",
                                            "System time: 2026-03-04T10:15:*",
                                            "System serial ID: KT2511-000042",
                                            "SystemID in hexdecimal: 0x12345678",
                                            "UniqueID in hexdecimal: 0X5678",
                                            "Company ID in hexdecimal: 0x1234",
                                            "UniqueID: 22136",
                                            "Company ID: 4660",
                                            "System COM port name: *pts/*",
                                            "Buzzer: 1",
                                            "Motor: 0",
                                            "LoRa: 1",
                                            "Bist: 1",
                                            "APPEUI: 70B3D57ED0031A2B",
                                            "DEVEUI: 0004A30B001C8F21",
                                            "APPKEY: ",
                                            "link check: 0",
                                            "Period: 900",
                                            "Max dist: 5000",
                                            "Max time: 60",
                                            "Timeout time: 30"};
        for (int i = 0; i < expected.size(); ++i) {
            const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(expected.at(i)));
            QVERIFY2(pattern.match(QString::fromLatin1(lines.at(i))).hasMatch(), lines.at(i).constData());
        }

        // The fields: each text the dashboard shows, read by tabbing round
        // and copying (the Administrator sees the key in the clear).
        QVERIFY(desk.waitForWindow(s.pid(), "Skylance tool", {}, 300).id.isEmpty());
        desk.focus(dashboard.id);
        const QStringList shown = tabRound(s, 24);
        for (const char *value :
             {"3.0.2 field", "1.7.4", "KT2511-000042", "0X5678", "0x1234", "70B3D57ED0031A2B",
              "0004A30B001C8F21", "A1B2C3D4E5F60718293A4B5C6D7E8F90", "900", "2000", "60", "30"})
            QVERIFY2(shown.contains(QLatin1String(value)),
                     qPrintable(QLatin1String(value) + " not shown; shown: " + shown.join('|')));

        // Edit: the time-out to 45 and the buzzer off, then Save.
        QVERIFY(focusShowing(s.desk, "30"));
        desk.type("45");
        desk.keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"}); // cbBuzzer
        QVERIFY(focusShowing(s.desk, "900"));
        desk.keys({"Tab", "Tab", "space"}); // past Load to Save
        const QDateTime saveTime = QDateTime::currentDateTime();
        QVERIFY(s.messageBox(dashboardTitle, {dashboard.id})); // "Done", once the badge saved
        const QString saved = s.path("badge-config.json");
        QVERIFY(pollUntil([&] { return QFile::exists(saved); }));
        const QJsonObject badgeNow = QJsonDocument::fromJson(readFile(saved)).object();
        const QList<QPair<QString, QString>> written = {{"PERIPH:BUZZER", "0"},
                                                        {"PERIPH:MOTOR", "0"},
                                                        {"LORA:ENABLE", "1"},
                                                        {"BIST:ENABLE", "1"},
                                                        {"LORA:LINKCHECK", "0"},
                                                        {"MEAS:PERIOD", "900"},
                                                        // 5000 does not fit the field (it shows 2000) and was
                                                        // not touched: not written back.
                                                        {"MEAS:MAXDIST", "5000"},
                                                        {"MEAS:MAXTIME", "60"},
                                                        {"MEAS:TIMEOUT", "45"}};
        for (const auto &kv : written)
            QCOMPARE(badgeNow.value(kv.first).toString(), kv.second);
        const QDateTime clock =
            QDateTime::fromString(badgeNow.value("SYSTEM:TIME").toString(), "yyyy-MM-ddTHH:mm:ss");
        QVERIFY2(qAbs(clock.secsTo(saveTime)) <= 5, qPrintable(badgeNow.value("SYSTEM:TIME").toString()));

        // The save is followed by a read-back; Load reads the state once more.
        QVERIFY(pollUntil([&] { return s.log().count(QLatin1String("Writing finished")) == 2; }));
        QVERIFY(readFile(dump).contains("Timeout time: 45"));
        QVERIFY(readFile(dump).contains("Buzzer: 0"));
        QFile::remove(dump);
        desk.focus(dashboard.id);
        // The focus is back on Save, which was off while the badge worked.
        desk.keys({"shift+Tab", "space"}); // Load
        QVERIFY(pollUntil([&] { return readFile(dump).contains("Timeout time: 45"); }));
        QVERIFY(readFile(dump).contains("Max dist: 5000"));

        QVERIFY(!s.log().contains(QLatin1String(appKey)));
        QVERIFY(!readFile(dump).contains(appKey));
        QVERIFY(!s.badge.log().contains(QLatin1String(appKey)));
    }

    // The Contacts window worked with the keyboard alone: Enter on the main
    // window's OK, the password as "mode, Tab, password, Enter", two files
    // opened one after the other, each setting the date fields to its own
    // days, a date typed as shown, a period chosen on the chart with the
    // arrows, a tag with the arrows in the tag table, and Esc to close.
    // With KINETRACE_SCREENSHOTS set, the window is photographed after the
    // second file and after the keyboard's work.
    void contactsKeyboardOnly()
    {
        const QString pictures = qEnvironmentVariable("KINETRACE_SCREENSHOTS");
        Session s(desk);
        QVERIFY(s.start({"--count", "150", "--seed", "81"}));
        s.perform(4, true);
        s.enterPassword(EndUser, TestSecrets::endUserPassword);
        const Desktop::Window contacts = desk.waitForWindow(s.pid(), "Contacts", {s.mainWindow});
        QVERIFY(!contacts.id.isEmpty());
        QVERIFY(pollUntil([&] { return s.log().contains("Records count:  150"); }, 5000));
        QVERIFY(pollUntil([&] { return desk.screen().contains(desk.geometry(contacts.id)); }, 3000));

        // A spring and an autumn of contacts, a few tags a day.
        const auto season = [](const QDate &first, const QDate &last, int step) {
            QByteArray csv = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";
            int n = 0;
            for (QDate day = first; day <= last; day = day.addDays(step), ++n) {
                for (int k = 0; k <= n % 3; ++k)
                    csv += QStringLiteral("42,%1,%2,%3,\"1%4:15\"\n")
                               .arg(7 + 2 * ((n + k) % 4))
                               .arg(5 + 5 * k)
                               .arg(day.toString("yyyy-MM-dd"))
                               .arg(k)
                               .toLatin1();
            }
            return csv;
        };
        QVERIFY(writeFile(s.path("spring.csv"), season(QDate(2026, 3, 2), QDate(2026, 5, 29), 3)));
        QVERIFY(writeFile(s.path("autumn.csv"), season(QDate(2026, 9, 1), QDate(2026, 11, 30), 2)));
        const auto open = [&](const QString &name) {
            desk.focus(contacts.id);
            desk.keys({"ctrl+o"});
            const Desktop::Window dialog = desk.waitForWindow(s.pid(), "Open CSV");
            if (dialog.id.isEmpty())
                return false;
            desk.focus(dialog.id);
            desk.keys({"ctrl+a"});
            desk.type(s.path(name));
            desk.keys({"Return"});
            return !desk.waitForWindow(s.pid(), "Contacts - " + QRegularExpression::escape(name))
                        .id.isEmpty() &&
                   desk.waitUntilGone(dialog.id);
        };
        QVERIFY(open("spring.csv"));
        QVERIFY(open("autumn.csv"));

        // "Dates from" ticked: the fields show the autumn's first and last day.
        desk.focus(contacts.id);
        // Alt+B, the chart's key, then on to "Dates from" and past it. (Its
        // own key, Alt+D, clicks it as a user sees it pressed, a moment
        // later than a Tab after it would arrive.)
        desk.keys({"alt+b", "Tab", "Tab", "space", "Tab"});
        QCOMPARE(desk.copyFocused(), QStringLiteral("2026-09-01"));
        desk.keys({"End", "Tab"});
        QCOMPARE(desk.copyFocused(), QStringLiteral("2026-11-30"));
        if (!pictures.isEmpty())
            QVERIFY(desk.screenshot(contacts.id, pictures + "/contacts-two-files.png"));

        // A day typed as it is shown, dashes and all, into a field entered
        // with Tab.
        desk.keys({"alt+b", "Tab", "Tab", "Tab"});
        desk.type("2026-10-05");
        desk.keys({"Return"});
        QCOMPARE(desk.copyFocused(), QStringLiteral("2026-10-05"));
        desk.keys({"End", "Tab"});
        QCOMPARE(desk.copyFocused(), QStringLiteral("2026-11-30"));

        // The chart by its key: the first day shown chosen with an arrow,
        // which the date fields then show; the tag table next, a tag
        // chosen with an arrow.
        desk.keys({"alt+b", "Right", "Tab", "Down", "Tab"});
        desk.keys({"Tab"});
        QCOMPARE(desk.copyFocused(), QStringLiteral("2026-10-05"));
        desk.keys({"End", "Tab"});
        QCOMPARE(desk.copyFocused(), QStringLiteral("2026-10-05"));
        desk.keys({"alt+b"});
        if (!pictures.isEmpty())
            QVERIFY(desk.screenshot(contacts.id, pictures + "/contacts-keyboard.png"));

        desk.keys({"Escape"});
        QVERIFY(desk.waitUntilGone(contacts.id));
        QVERIFY(desk.isVisible(s.mainWindow));

        // The password dialog a second time takes the same keys; Ctrl+W
        // closes the window it opens.
        s.perform(4, true);
        s.enterPassword(Administrator, TestSecrets::administratorPassword);
        const Desktop::Window again = desk.waitForWindow(s.pid(), "Contacts", {s.mainWindow});
        QVERIFY(!again.id.isEmpty());
        QVERIFY(pollUntil([&] { return s.log().count("Records count:  150") == 2; }, 5000));
        desk.focus(again.id);
        desk.keys({"ctrl+w"});
        QVERIFY(desk.waitUntilGone(again.id));
        QVERIFY(s.quit());
    }

    // The application key is masked for everyone but the Administrator:
    // it can't even be copied.
    void appKeyMaskedForSuperUser()
    {
        Session s(desk);
        QVERIFY(writeFile(s.path("badge.json"), R"({"LORA:APPKEY": "0F1E2D3C4B5A69788796A5B4C3D2E1F0"})"));
        QVERIFY(s.start({"--config", s.path("badge.json"), "--count", "5"}));
        s.perform(0);
        QVERIFY(s.waitForUnlock());
        s.enterPassword(SuperUser, TestSecrets::superUserPassword);
        const Desktop::Window dashboard = desk.waitForWindow(s.pid(), dashboardTitle);
        QVERIFY(!dashboard.id.isEmpty());
        QVERIFY(pollUntil([&] { return QFile::exists(s.path("congif_dump.txt")); }));
        desk.focus(dashboard.id);
        const QStringList shown = tabRound(s, 24);
        QVERIFY2(shown.contains("70B3D57ED0031A2B"),
                 qPrintable(shown.join('|'))); // the LoRa group was reached
        QVERIFY(!shown.join('|').contains("0F1E2D3C4B5A69788796A5B4C3D2E1F0"));
    }

    // The window's Trace exposure over a store that the command line's
    // watch filled from two virtual badges, one after the other on one
    // port: no badge is needed for it, and its CSV is the trace of the two
    // badges' records, byte for byte what the command line's trace --csv
    // prints.
    void traceExposureAfterWatch()
    {
        Session s(desk);
        const QString link = s.path("badge-port"), store = s.path("encounters.sqlite");
        const auto contact = [](int tag, int counts, int day, int hour, int minute) {
            return QJsonObject{{"rfTag", tag}, {"duration", counts}, {"year", 2026},    {"month", 3},
                               {"day", day},   {"hour", hour},       {"minute", minute}};
        };
        const auto records = [](int myTag, const QJsonArray &packets) {
            return QJsonDocument(
                       QJsonObject{{"records", QJsonArray{QJsonObject{
                                                   {"seq", 1}, {"myTag", myTag}, {"packets", packets}}}}})
                .toJson();
        };
        // 1010 met 2020 twice for 10 minutes (2020 logged the first meeting a
        // minute later) and 3030 for 5; 2020 met 4040 after its first meeting
        // with 1010, and 5050 before it.
        QVERIFY(writeFile(s.path("badge-1010.json"),
                          records(1010, {contact(2020, 20, 2, 9, 0), contact(2020, 20, 2, 14, 0),
                                         contact(3030, 10, 3, 10, 0)})));
        QVERIFY(writeFile(s.path("badge-2020.json"),
                          records(2020, {contact(5050, 40, 1, 8, 0), contact(1010, 20, 2, 9, 1),
                                         contact(4040, 40, 4, 11, 0)})));

        QProcess watch;
        watch.start(QStringLiteral(KINETRACE_CLI_PATH),
                    {"watch", "--dir", s.path("drawer"), "--count", "2", "--port", link, "--store", store,
                     "--mode", "super-user", "--password-stdin", "--log", s.path("watch-log.txt")});
        QVERIFY(watch.waitForStarted(10000));
        watch.write(QByteArray(TestSecrets::superUserPassword) + '\n');
        watch.closeWriteChannel();
        const auto waiting = [&] { return readFile(s.path("watch-log.txt")).count("Waiting for a badge"); };
        // The event loop runs while waiting: it carries the password to the
        // watch and its output back.
        QVERIFY(QTest::qWaitFor([&] { return waiting() == 1; }, 30000));
        QByteArray lines;
        for (const int tag : {1010, 2020}) {
            VirtualBadge badge;
            QVERIFY(badge.start({"--link", link, "--serial", QStringLiteral("KT-E2E-%1").arg(tag),
                                 "--records", s.path(QStringLiteral("badge-%1.json").arg(tag))}));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    lines += watch.readAllStandardOutput();
                    return lines.count('\n') == (tag == 1010 ? 1 : 2);
                },
                30000));
            badge.stop();
            if (tag == 1010)
                QVERIFY(QTest::qWaitFor([&] { return waiting() == 2; }, 30000));
        }
        // It ends by itself after the second badge, perhaps while the lines
        // were awaited.
        QVERIFY(watch.state() == QProcess::NotRunning || watch.waitForFinished(30000));
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 0);
        QCOMPARE(watch.readAllStandardError().count("new contacts stored"), 2);

        // The program with the store and no badge at all.
        s.env.writeSettings(
            QStringLiteral("devicePort=/dev/pts/no-such-badge\nencounterStore=%1\n").arg(store));
        QVERIFY(s.startProgram());
        s.perform(5);
        s.enterPassword(SuperUser, TestSecrets::superUserPassword);
        const Desktop::Window trace = desk.waitForWindow(s.pid(), "Trace exposure", {s.mainWindow});
        QVERIFY(!trace.id.isEmpty());
        // The whole window on the screen.
        QVERIFY(pollUntil([&] { return desk.screen().contains(desk.geometry(trace.id)); }, 3000));
        desk.focus(trace.id);
        // 1010 is 0x3F2: the list offers it for "0x3", Enter takes it and
        // traces the first degree.
        // The store's tags are read while the window opens: typed again
        // until the list shows them.
        bool offered = false;
        for (int i = 0; i < 10 && !offered; ++i) {
            desk.keys({"ctrl+a"});
            desk.type("0x3");
            offered = !desk.waitForWindow(s.pid(), ".*", {s.mainWindow, trace.id}, 1000).id.isEmpty();
        }
        QVERIFY(offered);
        desk.keys({"Down", "Return"});
        QVERIFY(pollUntil([&] { return s.log().contains("Exposure traced:  2 tags"); }));
        QCOMPARE(desk.copyFocused(), QStringLiteral("0X000003F2")); // as the user's HEX choice shows it
        desk.keys({"Tab", "Down", "shift+Tab", "Return"});          // both degrees
        QVERIFY(pollUntil([&] { return s.log().contains("Exposure traced:  3 tags"); }));
        desk.keys({"ctrl+s"});
        const Desktop::Window save = desk.waitForWindow(s.pid(), "Save records");
        QVERIFY(!save.id.isEmpty());
        desk.focus(save.id);
        desk.keys({"ctrl+a"});
        desk.type(s.path("trace.csv"));
        desk.keys({"Return"});
        QVERIFY(s.messageBox("Trace exposure", {s.mainWindow, trace.id})); // "Done"
        const QByteArray expected =
            "tag,degree,contacts,minutes,peak24h,close,first,last,seenBy,via,name,team\n"
            "2020,1,2,20,20,true,2026-03-02 09:00,2026-03-02 14:00,both,,,\n"
            "3030,1,1,5,5,false,2026-03-03 10:00,2026-03-03 10:00,one,,,\n"
            "4040,2,1,20,20,true,2026-03-04 11:00,2026-03-04 11:00,one,2020,,\n";
        QCOMPARE(readFile(s.path("trace.csv")), expected);
        // No connection was tried for it.
        QVERIFY(!s.log().contains("Could not open device!"));
        desk.focus(trace.id);
        desk.keys({"ctrl+w"});
        QVERIFY(desk.waitUntilGone(trace.id));

        QProcess cli;
        cli.start(QStringLiteral(KINETRACE_CLI_PATH), {"trace", "1010", "--depth", "2", "--csv", "--store",
                                                       store, "--mode", "super-user", "--password-stdin"});
        QVERIFY(cli.waitForStarted(10000));
        cli.write(QByteArray(TestSecrets::superUserPassword) + '\n');
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.readAllStandardOutput(), expected);
        QVERIFY(s.quit());
    }

    // Not a test: scripts/screenshots runs this with KINETRACE_SCREENSHOTS
    // set to the folder for the README's pictures.
    void screenshots()
    {
        const QString out = qEnvironmentVariable("KINETRACE_SCREENSHOTS");
        if (out.isEmpty())
            QSKIP("makes the README's screenshots when KINETRACE_SCREENSHOTS names a folder");
        QVERIFY(QDir().mkpath(out));
        Session s(desk);
        QVERIFY(s.start({"--count", "300"}));
        QVERIFY(desk.screenshot(s.mainWindow, out + "/main-window.png"));
        s.perform(0);
        QVERIFY(s.waitForUnlock());
        const Desktop::Window dialog = desk.waitForWindow(s.pid(), passwordTitle);
        QVERIFY(!dialog.id.isEmpty());
        desk.focus(dialog.id);
        // Super user: the application key stays masked in the picture.
        desk.keys({"Home", "Down", "Tab"});
        desk.type(TestSecrets::superUserPassword);
        QVERIFY(desk.screenshot(dialog.id, out + "/password-dialog.png"));
        desk.keys({"Return"});
        const Desktop::Window dashboard = desk.waitForWindow(s.pid(), dashboardTitle);
        QVERIFY(!dashboard.id.isEmpty());
        QVERIFY(pollUntil([&] { return QFile::exists(s.path("congif_dump.txt")); }));
        QThread::msleep(1500); // the wait dialog gone, the clock ticked
        QVERIFY(desk.screenshot(dashboard.id, out + "/configuration-dashboard.png"));
        desk.focus(dashboard.id);
        desk.keys({"Escape"});
        QVERIFY(desk.waitUntilGone(dashboard.id));
        QVERIFY(s.quit());

        // With a store, and a contact selected for "Trace this tag".
        Session viewer(desk);
        QVERIFY(viewer.startBadge({"--count", "300"}));
        viewer.env.writeSettings(QStringLiteral("devicePort=%1\nencounterStore=%2\n")
                                     .arg(viewer.badge.slavePath(), viewer.path("encounters.sqlite")));
        QVERIFY(viewer.startProgram());
        viewer.perform(4);
        viewer.enterPassword(Administrator, TestSecrets::administratorPassword);
        const Desktop::Window contacts = desk.waitForWindow(viewer.pid(), "Contacts", {viewer.mainWindow});
        QVERIFY(!contacts.id.isEmpty());
        desk.focus(contacts.id);
        desk.keys({"Down", "Down"});
        QThread::msleep(1000); // laid out and painted
        QVERIFY(desk.screenshot(contacts.id, out + "/contacts-window.png"));
        QVERIFY(viewer.quit());

        // A team's five badges downloaded into a store one after the other
        // (View contacts on each), then one of them traced.
        Session team(desk);
        QList<int> tags;
        const QStringList files = teamRecords(team.env.dir(), &tags);
        const QString link = team.path("badge-port");
        QVERIFY(team.startBadge({"--link", link, "--records", files.first()}));
        team.env.writeSettings(
            QStringLiteral("devicePort=%1\nencounterStore=%2\n").arg(link, team.path("encounters.sqlite")));
        QVERIFY(team.startProgram());
        for (int i = 0; i < files.size(); ++i) {
            if (i > 0) {
                team.badge.stop();
                QVERIFY(team.startBadge({"--link", link, "--records", files.at(i)}));
            }
            team.perform(4);
            team.enterPassword(Administrator, TestSecrets::administratorPassword);
            const Desktop::Window viewed = desk.waitForWindow(team.pid(), "Contacts", {team.mainWindow});
            QVERIFY(!viewed.id.isEmpty());
            QVERIFY(pollUntil([&] { return team.log().count("Contacts stored: ") == i + 1; }));
            desk.close(viewed.id);
            QVERIFY(desk.waitUntilGone(viewed.id));
        }
        team.perform(5);
        team.enterPassword(Administrator, TestSecrets::administratorPassword);
        const Desktop::Window trace = desk.waitForWindow(team.pid(), "Trace exposure", {team.mainWindow});
        QVERIFY(!trace.id.isEmpty());
        desk.focus(trace.id);
        desk.type(QStringLiteral("0x%1").arg(tags.first(), 0, 16));
        desk.keys({"Tab", "Down", "shift+Tab", "Return"}); // both degrees
        QVERIFY(pollUntil([&] { return team.log().contains("Exposure traced: "); }));
        QThread::msleep(1000);
        QVERIFY(desk.screenshot(trace.id, out + "/trace-window.png"));
        desk.focus(trace.id);
        desk.keys({"ctrl+w"});
        QVERIFY(desk.waitUntilGone(trace.id));

        // The people behind the tags, from the roster, then the same trace
        // by name, and the report for the case file.
        const QString roster = team.path("roster.csv");
        QFile rosterFile(roster);
        QVERIFY(rosterFile.open(QIODevice::WriteOnly));
        rosterFile.write("tag,name,team\n"
                         "0x0A11,Ana Lima,Assembly\n0x0B22,Bo Berg,Assembly\n0x0C33,Chen Wu,Logistics\n"
                         "0x0D44,Dana Ortiz,Logistics\n0x0E55,Emil Novak,Quality\n"
                         "0x0F01,Farah Said,Visitors\n0x0F02,Gus Lind,Visitors\n0x0F03,Hana Mori,Visitors\n"
                         "0x0F04,Ivo Petrov,Visitors\n0x0F05,Jo Adams,Visitors\n0x0F06,Kim Berg,Visitors\n");
        rosterFile.close();
        const auto cli = [&](const QStringList &arguments) {
            QProcess process;
            process.start(QStringLiteral(KINETRACE_CLI_PATH),
                          arguments + QStringList{"--store", team.path("encounters.sqlite"), "--mode",
                                                  "administrator", "--password-stdin"});
            process.waitForStarted(10000);
            process.write(QByteArray(TestSecrets::administratorPassword) + '\n');
            process.closeWriteChannel();
            process.waitForFinished(60000);
            return process.exitCode();
        };
        QCOMPARE(cli({"store", "people", "import", roster}), 0);
        team.perform(5);
        team.enterPassword(Administrator, TestSecrets::administratorPassword);
        const Desktop::Window named = desk.waitForWindow(team.pid(), "Trace exposure", {team.mainWindow});
        QVERIFY(!named.id.isEmpty());
        desk.focus(named.id);
        desk.type(QStringLiteral("0x%1").arg(tags.first(), 0, 16));
        desk.keys({"Tab", "Down", "shift+Tab", "Return"}); // both degrees
        QVERIFY(pollUntil([&] { return team.log().count("Exposure traced: ") == 2; }));
        QVERIFY(desk.screenshot(named.id, out + "/trace-window-names.png"));

        const QString pdf = team.path("report.pdf");
        QCOMPARE(cli({"trace", QStringLiteral("0x%1").arg(tags.first(), 0, 16), "--depth", "2", "--onset",
                      "2026-03-09", "--report", pdf}),
                 0);
        QProcess pages;
        pages.start(QStringLiteral("pdftoppm"),
                    {"-png", "-r", "80", "-f", "1", "-l", "1", "-singlefile", pdf, out + "/report-page"});
        QVERIFY(pages.waitForFinished(30000));
        QCOMPARE(pages.exitCode(), 0);
        QVERIFY(QFile::exists(out + "/report-page.png"));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestE2e test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e.moc"
