#include "app/startup.h"
#include "base/logging.h"
#include "base/programsettings.h"
#include "ops/badgelink.h"
#include "ui/mainwindow.h"

#include "config/configdashboard.h"
#include "export/csvexport.h"
#include "fakebadge.h"
#include "logcapture.h"
#include "mailcatcher.h"
#include "modal.h"
#include "ops/contactstore.h"
#include "testenv.h"
#include "ui/aboutdialog.h"
#include "ui/contactswindow.h"
#include "ui/passworddialog.h"
#include "ui/tracewindow.h"
#include "ui/waitdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QUrlQuery>
#include <QtTest>

namespace {

// The worked example: tag 42 met tag 21 for 10 counts on 2021-04-10 20:46.
const QByteArray workedExample = "07002A0015000A002E55E50704";
const QByteArray workedExampleHexLine = "0X0000002A,0X00000015,5,2021-04-10,\"20:46\"\n";
const QByteArray csvHeader = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n";

enum Row { Configuration = 0, Download = 1, SendToHr = 2, About = 3, ViewContacts = 4, TraceExposure = 5 };

// What one message box showed.
struct Box
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

public:
    explicit TestMainWindow(TestEnvironment *env)
        : env(env)
    {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void aboutWithoutBadge();
    void aboutWithBadge();
    void deviceNotConnected_data();
    void deviceNotConnected();
    void missingUnlockSettingIsNamed();
    void passwordTypedBeforeUnlockIsKept();
    void flowAtTheUsersTiming_data();
    void flowAtTheUsersTiming();
    void configurationOpensDashboard();
    void endUserRefusedSendToHrButMayDownload();
    void downloadWrittenToChosenFile_data();
    void downloadWrittenToChosenFile();
    void unwritableTargetIsReported();
    void downloadFollowsDevicePort();
    void sendToHrHandsCsvToMailProgram();
    void progressShownWhileReplyArrives();
    void abandonedDownloadIsReported();
    void traceExposure_data();
    void traceExposure();
    void downloadsFillTheStore_data();
    void downloadsFillTheStore();
    void viewContactsThenTraceATag_data();
    void viewContactsThenTraceATag();

private:
    // `extra`: more lines for the settings file, such as the store's.
    void makeWindow(const QString &port, const QString &extra = QString());
    QString storeLine() const
    {
        return QStringLiteral("encounterStore=%1\n").arg(env->filePath(QStringLiteral("encounters.sqlite")));
    }
    void perform(int row);
    // Waits for the password dialog, runs before, then enters the text as the
    // mode's password and presses OK.
    void whenPasswordAsked(AccessMode mode, const QString &text, std::function<void()> before = nullptr);
    void whenMessageBox(QList<Box> *seen, std::function<void()> then = nullptr);
    bool settle(const std::function<bool()> &pred, int timeoutMs = 30000)
    {
        return QTest::qWaitFor(pred, timeoutMs);
    }
    QString chosenFile() const { return env->filePath(QStringLiteral("contacts.csv")); }
    void whenSaveDialog(const QString &fileName, QStringList *captions = nullptr);

    TestEnvironment *env;
    QtMessageHandler previousHandler = nullptr;
    std::unique_ptr<FakeBadge> badge;
    std::unique_ptr<MainWindow> window;
    QList<std::shared_ptr<ModalWatch>> watches;
    QTimer *janitor = nullptr;
    bool janitorActed = false;
};

void TestMainWindow::initTestCase()
{
    openLogFile(QStringLiteral("log.txt"));
    // The program's own log file too, to check what reaches it.
    previousHandler = LogCapture::install(LogCapture::Forward::ToProgramLog);
}

void TestMainWindow::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void TestMainWindow::init()
{
    env->writeSettings();
    QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log")).clear();
    LogCapture::clear();
    janitorActed = false;
    // A test that misses a dialog must fail, not hang: close whatever modal
    // dialog is left after a while.
    janitor = new QTimer(this);
    connect(janitor, &QTimer::timeout, this, [this] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            janitorActed = true;
            if (auto *d = qobject_cast<QDialog *>(w))
                d->reject();
            else
                w->close();
        }
    });
    janitor->start(60000);
}

void TestMainWindow::cleanup()
{
    janitor->stop();
    delete janitor;
    janitor = nullptr;
    watches.clear();
    window.reset();
    badge.reset();
    QVERIFY2(!janitorActed, "a dialog was left open");
}

void TestMainWindow::makeWindow(const QString &port, const QString &extra)
{
    // The link reads the port setting when it is made.
    env->writeSettings(QStringLiteral("devicePort=%1\n").arg(port) + extra);
    window = std::make_unique<MainWindow>(std::make_unique<BadgeLink>(programLinkSettings()),
                                          openConfigDashboard, programStoreAccess);
    window->show();
}

void TestMainWindow::perform(int row)
{
    window->findChild<QComboBox *>(QStringLiteral("cbOperation"))->setCurrentIndex(row);
    // Clicked from the event loop: the flow runs nested modal loops.
    QPushButton *button = window->findChild<QPushButton *>(QStringLiteral("bnPerform"));
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
}

void TestMainWindow::whenPasswordAsked(AccessMode mode, const QString &text, std::function<void()> before)
{
    watches.append(ModalWatch::when<PasswordDialog>([mode, text, before](PasswordDialog *dialog) {
        if (before)
            before();
        dialog->findChild<QComboBox *>(QStringLiteral("cbMode"))->setCurrentIndex(int(mode));
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("tePassword")), text);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    }));
}

void TestMainWindow::whenMessageBox(QList<Box> *seen, std::function<void()> then)
{
    watches.append(ModalWatch::when<QMessageBox>(
        [seen, then](QMessageBox *box) {
            seen->append({box->windowTitle(), box->text(), box->icon(), box->parentWidget()});
            box->button(QMessageBox::Ok)->click();
            if (then)
                then();
        },
        30000, [](QMessageBox *box) { return !qobject_cast<QFileDialog *>(box->parentWidget()); }));
}

void TestMainWindow::whenSaveDialog(const QString &fileName, QStringList *captions)
{
    watches.append(ModalWatch::when<QFileDialog>([this, fileName, captions](QFileDialog *dialog) {
        if (captions)
            *captions << dialog->windowTitle() << dialog->nameFilters();
        if (fileName.isEmpty()) {
            dialog->reject();
            return;
        }
        // The file dialog's own question before replacing a file.
        watches.append(ModalWatch::when<QMessageBox>(
            [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); }, 30000,
            [dialog](QMessageBox *box) { return box->parentWidget() == dialog; }));
        acceptFileDialog(dialog, fileName);
    }));
}

void TestMainWindow::aboutWithoutBadge()
{
    makeWindow(env->filePath(QStringLiteral("no-such-port")));
    bool aboutShown = false;
    QList<Box> boxes;
    watches.append(ModalWatch::when<AboutDialog>([&](AboutDialog *about) {
        aboutShown = true;
        about->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    }));
    whenMessageBox(&boxes);
    perform(About);
    QVERIFY(settle([&] { return aboutShown; }));
    QTest::qWait(100);
    QVERIFY(boxes.isEmpty());
    QVERIFY(!window->findChild<PasswordDialog *>()->isVisible());
}

void TestMainWindow::aboutWithBadge()
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    makeWindow(badge->portName());
    int aboutShown = 0;
    bool passwordAsked = false;
    watches.append(ModalWatch::when<PasswordDialog>([&](PasswordDialog *d) {
        passwordAsked = true;
        d->reject();
    }));
    std::function<void()> watchAbout = [&] {
        watches.append(ModalWatch::when<AboutDialog>([&](AboutDialog *about) {
            ++aboutShown;
            about->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
            watchAbout();
        }));
    };
    watchAbout();
    perform(About);
    // The about box opens on the port's opening, once: the unlock that
    // completes after it was closed does not bring it back.
    QVERIFY(settle([&] { return badge->count("\r\nUNLOCK\r\n") > 0 && aboutShown > 0; }));
    QVERIFY(settle([&] { return window->findChild<QComboBox *>() && !QApplication::activeModalWidget(); }));
    QTest::qWait(300);
    QCOMPARE(aboutShown, 1);
    QVERIFY(!passwordAsked);
}

void TestMainWindow::deviceNotConnected_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("Configuration") << int(Configuration);
    QTest::newRow("Download") << int(Download);
    QTest::newRow("Send to HR") << int(SendToHr);
}

void TestMainWindow::deviceNotConnected()
{
    QFETCH(int, row);
    makeWindow(env->filePath(QStringLiteral("no-such-port")));
    QList<Box> boxes;
    bool passwordAsked = false;
    watches.append(ModalWatch::when<PasswordDialog>([&](PasswordDialog *d) {
        passwordAsked = true;
        d->reject();
    }));
    whenMessageBox(&boxes);
    perform(row);
    QVERIFY(settle([&] { return !boxes.isEmpty(); }));
    QCOMPARE(boxes.first().text, QStringLiteral("Device not connected"));
    QCOMPARE(boxes.first().title, window->windowTitle());
    QCOMPARE(boxes.first().parent, window.get());
    QVERIFY(!passwordAsked);
    QVERIFY(!window->findChild<QComboBox *>(QStringLiteral("cbOperation"))->isHidden());
}

void TestMainWindow::missingUnlockSettingIsNamed()
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    makeWindow(badge->portName());
    // The same file without the unlock key.
    QFile file(env->settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray content = file.readAll();
    file.close();
    const int at = content.indexOf("unlockKey=");
    content.remove(at, content.indexOf('\n', at) - at + 1);
    env->writeRawSettings(QString::fromUtf8(content));

    QList<Box> boxes;
    whenMessageBox(&boxes);
    // The link may find the problem before or after the password is asked.
    watches.append(ModalWatch::when<PasswordDialog>([&](PasswordDialog *dialog) { dialog->reject(); }, 30000,
                                                    [&](PasswordDialog *) { return !boxes.isEmpty(); }));
    perform(Download);
    QVERIFY(settle([&] { return !boxes.isEmpty() && !QApplication::activeModalWidget(); }));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().text.contains(QLatin1String("unlockKey")), qPrintable(boxes.first().text));
    QVERIFY(boxes.first().text.contains(env->settingsPath()));
    QVERIFY(!boxes.first().text.contains(QLatin1String("Device not connected")));
    QVERIFY(!badge->received().contains("UNLOCK"));
}

void TestMainWindow::passwordTypedBeforeUnlockIsKept()
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    badge->hold = {"UNLOCK"};
    makeWindow(badge->portName());

    int passwordDialogs = 0;
    QString fieldBefore, fieldAfter;
    bool stillOpen = false;
    int modeAfter = -1;
    watches.append(ModalWatch::when<PasswordDialog>([&](PasswordDialog *dialog) {
        ++passwordDialogs;
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("tePassword"));
        dialog->findChild<QComboBox *>(QStringLiteral("cbMode"))->setCurrentIndex(int(SuperUser));
        QTest::keyClicks(field, QStringLiteral("half typ"));
        fieldBefore = field->text();
        settle([&] { return badge->count("\r\nUNLOCK\r\n") > 0; });
        badge->release();
        // The unlock's report must not touch what is being typed.
        QTest::qWait(300);
        fieldAfter = field->text();
        stillOpen = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
        modeAfter = dialog->findChild<QComboBox *>(QStringLiteral("cbMode"))->currentIndex();
        dialog->reject();
    }));
    perform(Download);
    QVERIFY(
        settle([&] { return passwordDialogs > 0 && !window->findChild<PasswordDialog *>()->isVisible(); }));
    QCOMPARE(fieldBefore, QStringLiteral("half typ"));
    QCOMPARE(fieldAfter, QStringLiteral("half typ"));
    QVERIFY(stillOpen);
    QCOMPARE(modeAfter, int(SuperUser));

    // Shown again for the next operation: empty, with the last mode kept,
    // and straight away, since the badge is still unlocked.
    const int probes = badge->count("a");
    QString fieldShown = QStringLiteral("<not shown>");
    int modeShown = -1;
    watches.append(ModalWatch::when<PasswordDialog>([&](PasswordDialog *dialog) {
        fieldShown = dialog->findChild<QLineEdit *>(QStringLiteral("tePassword"))->text();
        modeShown = dialog->findChild<QComboBox *>(QStringLiteral("cbMode"))->currentIndex();
        dialog->reject();
    }));
    perform(Download);
    QVERIFY(settle([&] { return modeShown >= 0; }));
    QCOMPARE(fieldShown, QString());
    QCOMPARE(modeShown, int(SuperUser));
    QCOMPARE(badge->count("a"), probes);
    QCOMPARE(passwordDialogs, 1);
}

void TestMainWindow::configurationOpensDashboard()
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    makeWindow(badge->portName());

    QObject *dashboardParent = nullptr;
    bool dashboardShown = false;
    whenPasswordAsked(EndUser, TestSecrets::password(EndUser), [&] {
        watches.append(ModalWatch::when<ConfigDashboard>([&](ConfigDashboard *dashboard) {
            dashboardShown = true;
            dashboardParent = dashboard->parent();
            dashboard->reject();
        }));
    });
    perform(Configuration);
    QVERIFY(settle([&] { return dashboardShown && !QApplication::activeModalWidget(); }));
    QCOMPARE(dashboardParent, window.get());
    QVERIFY(settle([&] { return badge->count("CONFIG?\r\n") == 1; }, 3000));
    // Made for one use.
    QVERIFY(window->findChildren<ConfigDashboard *>().isEmpty());
}

void TestMainWindow::endUserRefusedSendToHrButMayDownload()
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    badge->records = FakeBadge::recordsFromHex({workedExample});
    makeWindow(badge->portName());

    QList<Box> boxes;
    // Wait for the unlock before the password, so the operation can run.
    whenPasswordAsked(EndUser, TestSecrets::password(EndUser), [&] { whenMessageBox(&boxes); });
    perform(SendToHr);
    QVERIFY(settle([&] { return !boxes.isEmpty(); }));
    QCOMPARE(boxes.first().text, QStringLiteral("User not allowed."));
    QCOMPARE(boxes.first().title, window->windowTitle());
    QCOMPARE(boxes.first().parent, nullptr);
    QTest::qWait(100);
    QCOMPARE(badge->count("READFLASH"), 0);

    // The link stayed open and unlocked: no new probe, and the download runs.
    const int probes = badge->count("a");
    QStringList captions;
    whenPasswordAsked(EndUser, TestSecrets::password(EndUser));
    whenSaveDialog(QString(), &captions);
    perform(Download);
    QVERIFY(settle([&] { return !captions.isEmpty(); }));
    QCOMPARE(badge->count("READFLASH\r\n"), 1);
    QCOMPARE(badge->count("a"), probes);
    // Cancelled: quietly, without "Done" or the closing log lines.
    QTest::qWait(200);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(!LogCapture::texts().contains(QStringLiteral("onReadFlashDone")));
    QVERIFY(!QFile::exists(chosenFile()));

    // Closing the window locks the badge.
    window.reset();
    QVERIFY(settle([&] { return badge->received().endsWith("\r\nLOCK\r\n"); }, 3000));
}

void TestMainWindow::downloadWrittenToChosenFile_data()
{
    QTest::addColumn<QVariant>("checkstate");
    QTest::addColumn<QByteArray>("line");
    // The stored choice reaching the export, both ways; its default and
    // texts are the export's and the preferences' own tests.
    QTest::newRow("INT") << QVariant(true) << QByteArray("42,21,5,2021-04-10,\"20:46\"\n");
    QTest::newRow("HEX") << QVariant(false) << workedExampleHexLine;
}

void TestMainWindow::downloadWrittenToChosenFile()
{
    QFETCH(QVariant, checkstate);
    QFETCH(QByteArray, line);
    if (checkstate.isValid())
        QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta Encounters Log"))
            .setValue(QStringLiteral("checkstate"), checkstate);

    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    // Two records, one without packets: it counts as a record all the same.
    badge->records = FakeBadge::recordsFromHex({workedExample, "0800FFFF"});
    badge->chunkSize = 7;
    makeWindow(badge->portName());
    {
        // An earlier file of that name is replaced.
        QFile earlier(chosenFile());
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(QByteArray(1000, 'x'));
    }

    QList<Box> boxes;
    QStringList captions;
    whenPasswordAsked(Administrator, TestSecrets::password(Administrator));
    whenSaveDialog(chosenFile(), &captions);
    whenMessageBox(&boxes);
    perform(Download);
    QVERIFY(settle([&] { return !boxes.isEmpty(); }));
    QCOMPARE(captions,
             (QStringList{QStringLiteral("Save records"), QStringLiteral("Comma separated values (*.csv)")}));
    QCOMPARE(boxes.first().text, QStringLiteral("Done"));
    QCOMPARE(boxes.first().icon, QMessageBox::NoIcon);
    QCOMPARE(boxes.first().parent, window.get());

    QFile written(chosenFile());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), csvHeader + line);
    QVERIFY(!window->findChild<PasswordDialog *>()->isVisible());
    const QStringList messages = LogCapture::texts();
    const int done = messages.indexOf(QStringLiteral("onReadFlashDone"));
    QVERIFY(done >= 0);
    QCOMPARE(messages.value(done + 1), QStringLiteral("Records count:  2"));
}

void TestMainWindow::downloadFollowsDevicePort()
{
    // The settings file names another badge after a Download: the next one
    // locks the first badge and reads the other, never the open port again.
    badge = std::make_unique<FakeBadge>();
    FakeBadge other;
    QVERIFY(badge->isValid() && other.isValid());
    badge->records = FakeBadge::recordsFromHex({workedExample});
    other.records = FakeBadge::recordsFromHex({"07002B0015000A002E55E50704"});
    makeWindow(badge->portName());

    const auto download = [this] {
        QList<Box> boxes;
        whenPasswordAsked(Administrator, TestSecrets::password(Administrator));
        whenSaveDialog(chosenFile());
        whenMessageBox(&boxes);
        perform(Download);
        return settle([&] { return !boxes.isEmpty(); }) && boxes.first().text == QLatin1String("Done");
    };
    const auto saved = [this] {
        QFile file(chosenFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QVERIFY(download());
    QCOMPARE(badge->count("READFLASH"), 1);
    QCOMPARE(saved(), csvHeader + workedExampleHexLine);

    // Unchanged settings: the unlocked port is reused.
    QVERIFY(download());
    QCOMPARE(badge->count("READFLASH"), 2);
    QCOMPARE(badge->count("UNLOCK"), 1);

    env->writeSettings(QStringLiteral("devicePort=%1\n").arg(other.portName()));
    QVERIFY(download());
    QCOMPARE(other.count("READFLASH"), 1);
    QCOMPARE(badge->count("READFLASH"), 2);
    QVERIFY(badge->received().endsWith("\r\nLOCK\r\n"));
    QCOMPARE(saved(), csvHeader + "0X0000002B,0X00000015,5,2021-04-10,\"20:46\"\n");
}

void TestMainWindow::unwritableTargetIsReported()
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    badge->records = FakeBadge::recordsFromHex({workedExample});
    makeWindow(badge->portName());

    const QString target = env->filePath(QStringLiteral("no-such-folder/contacts.csv"));
    QList<Box> boxes;
    whenPasswordAsked(SuperUser, TestSecrets::password(SuperUser));
    whenSaveDialog(target);
    whenMessageBox(&boxes);
    perform(Download);
    QVERIFY(settle([&] { return !boxes.isEmpty(); }));
    QTest::qWait(200);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().text != QLatin1String("Done"));
    QVERIFY2(boxes.first().text.contains(QLatin1String("not saved")), qPrintable(boxes.first().text));
    QVERIFY2(boxes.first().text.contains(QDir::toNativeSeparators(target)), qPrintable(boxes.first().text));
    QVERIFY(!QFile::exists(target));
}

void TestMainWindow::sendToHrHandsCsvToMailProgram()
{
    MailCatcher mail;
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    badge->records = FakeBadge::recordsFromHex({workedExample, "09000100"
                                                               "0200640000F8E50705"});
    makeWindow(badge->portName());

    bool otherDialog = false;
    whenPasswordAsked(SuperUser, TestSecrets::password(SuperUser), [&] {
        watches.append(ModalWatch::when<QDialog>(
            [&](QDialog *d) {
                otherDialog = true;
                d->reject();
            },
            3000, [](QDialog *d) { return !qobject_cast<WaitDialog *>(d); }));
    });
    perform(SendToHr);
    QVERIFY(settle([&] { return !mail.urls.isEmpty(); }));
    QTest::qWait(300);
    QCOMPARE(mail.urls.size(), 1);
    const QUrl url = mail.urls.first();
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Recent contacts"));
    // Record 9 of tag 1: tag 2 for 100 counts, 31 May 2021 at 00:00.
    QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
             QString::fromLatin1(csvHeader + workedExampleHexLine +
                                 "0X00000001,0X00000002,50,2021-05-31,\"00:00\"\n"));
    QVERIFY(!otherDialog);
    const QStringList messages = LogCapture::texts();
    QVERIFY(messages.contains(QStringLiteral("onReadFlashDone")));
    QVERIFY(messages.contains(QStringLiteral("Records count:  2")));
}

void TestMainWindow::progressShownWhileReplyArrives()
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    QList<QByteArray> records;
    for (int i = 0; i < 2000; ++i)
        records.append(workedExample + workedExample.mid(8) + workedExample.mid(8) + workedExample.mid(8));
    badge->records = FakeBadge::recordsFromHex(records);
    badge->chunkSize = 4096;
    badge->chunkDelayMs = 40;
    makeWindow(badge->portName());

    QStringList shown;
    bool waitVisible = false;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *wait = qobject_cast<WaitDialog *>(w)) {
                const QString text = wait->findChild<QLabel *>(QStringLiteral("labelProgress"))->text();
                if (wait->isVisible() && !text.isEmpty() && !shown.contains(text)) {
                    shown.append(text);
                    waitVisible = true;
                }
            }
        }
    });
    sampler.start(5);
    QStringList captions;
    whenPasswordAsked(Administrator, TestSecrets::password(Administrator));
    watches.append(ModalWatch::when<QFileDialog>([&](QFileDialog *d) { d->reject(); }, 30000));
    perform(Download);
    QVERIFY(settle([&] { return watches.last()->done; }, 30000));
    sampler.stop();
    QVERIFY(waitVisible);
    // The bytes as they arrive, then perhaps the records as they are decoded
    // (too quick here to be sure to be seen).
    const QRegularExpression form(QStringLiteral("^\\d+ (bytes|KB) received$"));
    const QRegularExpression decoding(QStringLiteral("^Decoding ([\\d,]+) of 2,000 records$"));
    int received = 0;
    while (received < shown.size() && !decoding.match(shown.at(received)).hasMatch())
        ++received;
    QVERIFY2(received >= 2, qPrintable(shown.join(QLatin1Char('|'))));
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2((i < received ? form : decoding).match(shown.at(i)).hasMatch(), qPrintable(shown.at(i)));
    // The amounts only grow.
    const auto amount = [](const QString &text) {
        const qint64 n = text.section(QLatin1Char(' '), 0, 0).toLongLong();
        return text.contains(QLatin1String("KB")) ? n * 1024 : n;
    };
    for (int i = 1; i < received; ++i)
        QVERIFY(amount(shown.at(i)) >= amount(shown.at(i - 1)));
    const auto count = [](const QString &text) {
        return text.section(QLatin1Char(' '), 1, 1).remove(QLatin1Char(',')).toLongLong();
    };
    for (int i = received + 1; i < shown.size(); ++i)
        QVERIFY(count(shown.at(i)) > count(shown.at(i - 1)));
    // The main text is as it was.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *wait = qobject_cast<WaitDialog *>(w)) {
            QCOMPARE(wait->findChild<QLabel *>(QStringLiteral("label"))->text(),
                     QStringLiteral("Please wait..."));
            QVERIFY(!wait->isVisible());
        }
    }
}

void TestMainWindow::abandonedDownloadIsReported()
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    badge->records = FakeBadge::recordsFromHex({workedExample, workedExample, workedExample});
    badge->chunkSize = 20;
    badge->hangUpAfter = 1;
    makeWindow(badge->portName());

    QList<Box> boxes;
    bool saveAsked = false;
    whenPasswordAsked(Administrator, TestSecrets::password(Administrator), [&] { whenMessageBox(&boxes); });
    watches.append(ModalWatch::when<QFileDialog>([&](QFileDialog *d) {
        saveAsked = true;
        d->reject();
    }));
    perform(Download);
    QVERIFY(settle([&] { return !boxes.isEmpty(); }));
    QCOMPARE(boxes.first().text, QStringLiteral("The badge did not answer."));
    QVERIFY(!saveAsked);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<WaitDialog *>(w))
            QVERIFY(!w->isVisible());
    }
    bool logged = false;
    for (const QString &m : LogCapture::texts())
        logged = logged || m.contains(QLatin1String("The badge did not answer."));
    QVERIFY(logged);
}

void TestMainWindow::traceExposure_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("store"); // the settings line; "default": the test's store
    QTest::addColumn<QString>("told");  // the box's text; empty: the Trace window opens
    QTest::addColumn<bool>("warning");

    QTest::newRow("Administrator") << int(Administrator) << "default" << QString() << false;
    QTest::newRow("Super user") << int(SuperUser) << "default" << QString() << false;
    QTest::newRow("End User refused as for Send to HR") << int(EndUser) << "default"
                                                        << "User not allowed." << false;
    QTest::newRow("no store: how to set one up") << int(Administrator) << QString() << "help" << false;
    QTest::newRow("a store URL with a password")
        << int(SuperUser) << "encounterStore=postgresql://kim:hunter2@db.example/encounters\n"
        << "encounterStore" << true;
}

// Trace exposure asks the password without a badge (there is none here),
// then opens the Trace window, refuses the End User, or says how to set a
// store up.
void TestMainWindow::traceExposure()
{
    QFETCH(int, mode);
    QFETCH(QString, store);
    QFETCH(QString, told);
    QFETCH(bool, warning);
    makeWindow(env->filePath(QStringLiteral("no-such-port")),
               store == QLatin1String("default") ? storeLine() : store);
    if (told == QLatin1String("help"))
        told = storeSetupHelp(env->settingsPath());

    QList<Box> boxes;
    whenPasswordAsked(AccessMode(mode), TestSecrets::password(AccessMode(mode)),
                      [&] { whenMessageBox(&boxes); });
    perform(TraceExposure);
    if (told.isEmpty()) {
        QVERIFY(settle([&] {
            auto *trace = window->findChild<TraceWindow *>();
            return trace && trace->isVisible();
        }));
        QTest::qWait(200);
        QVERIFY(boxes.isEmpty());
        QVERIFY(window->findChild<TraceWindow *>()->isWindow());
        return;
    }
    QVERIFY(settle([&] { return !boxes.isEmpty(); }));
    QTest::qWait(200);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().text.contains(told), qPrintable(boxes.first().text));
    QCOMPARE(boxes.first().icon, warning ? QMessageBox::Warning : QMessageBox::NoIcon);
    QCOMPARE(boxes.first().parent, mode == EndUser ? nullptr : window.get());
    QVERIFY(!boxes.first().text.contains(QLatin1String("hunter2")));
    QVERIFY(!window->findChild<TraceWindow *>());
}

void TestMainWindow::downloadsFillTheStore_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("cancel"); // the save dialog, for Download
    QTest::newRow("Download") << int(Download) << false;
    QTest::newRow("Download, no file chosen") << int(Download) << true;
    QTest::newRow("Send to HR") << int(SendToHr) << false;
}

// A download adds its contacts to the store and says how many were new:
// with "Done", or alone when the delivery itself showed nothing. The same
// records again add nothing. A store that fails is said so, and "Done" and
// the file stay.
void TestMainWindow::downloadsFillTheStore()
{
    QFETCH(int, row);
    QFETCH(bool, cancel);
    MailCatcher mail;
    QFile::remove(env->filePath(QStringLiteral("encounters.sqlite")));
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    badge->records = FakeBadge::recordsFromHex({workedExample, "09000100"
                                                               "0200640000F8E50705"});
    makeWindow(badge->portName(), storeLine());

    const auto download = [&](const QString &fileName) {
        QList<Box> boxes;
        whenPasswordAsked(Administrator, TestSecrets::password(Administrator));
        if (row == Download)
            whenSaveDialog(cancel ? QString() : fileName);
        whenMessageBox(&boxes);
        perform(row);
        settle([&] { return !boxes.isEmpty(); });
        QTest::qWait(200);
        return boxes;
    };
    StoreOutcome first;
    first.attempted = first.ok = true;
    first.result.contacts = first.result.added = 2;
    StoreOutcome again = first;
    again.result.added = 0;

    QList<Box> boxes = download(chosenFile());
    QCOMPARE(boxes.size(), 1);
    const QString done = row == Download && !cancel ? QStringLiteral("Done\n\n") : QString();
    QCOMPARE(boxes.first().text, done + first.message());
    QCOMPARE(boxes.first().icon, QMessageBox::NoIcon);
    QCOMPARE(boxes.first().parent, window.get());
    boxes = download(chosenFile());
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, done + again.message());
    if (row == SendToHr)
        QCOMPARE(mail.urls.size(), 2);
    if (row != Download || cancel)
        return;

    // The store unusable (a folder where its file should be): the file is
    // still written and "Done" said first.
    window.reset();
    const QString folder = env->filePath(QStringLiteral("store-folder"));
    QVERIFY(QDir().mkpath(folder));
    makeWindow(badge->portName(), QStringLiteral("encounterStore=%1\n").arg(folder));
    QFile::remove(chosenFile());
    boxes = download(chosenFile());
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().text.startsWith(QLatin1String("Done\n\nThe contacts were not stored: ")),
             qPrintable(boxes.first().text));
    QCOMPARE(boxes.first().icon, QMessageBox::Warning);
    QFile written(chosenFile());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().startsWith(csvHeader + workedExampleHexLine));
}

void TestMainWindow::viewContactsThenTraceATag_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("store");
    QTest::addColumn<QString>("whyNot"); // the button's tool tip when it is off
    QTest::newRow("Administrator") << int(Administrator) << true << QString();
    QTest::newRow("End User") << int(EndUser) << true << "The End User may not trace exposure.";
    QTest::newRow("no store") << int(SuperUser) << false << "help";
}

// View contacts stores the contacts and says so in the Contacts window;
// its "Trace this tag" opens the Trace window on the selected contact's
// tag, when the session's mode may trace and a store is set.
void TestMainWindow::viewContactsThenTraceATag()
{
    QFETCH(int, mode);
    QFETCH(bool, store);
    QFETCH(QString, whyNot);
    QFile::remove(env->filePath(QStringLiteral("encounters.sqlite")));
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    badge->records = FakeBadge::recordsFromHex({workedExample});
    makeWindow(badge->portName(), store ? storeLine() : QString());
    if (whyNot == QLatin1String("help"))
        whyNot = storeSetupHelp(env->settingsPath());

    whenPasswordAsked(AccessMode(mode), TestSecrets::password(AccessMode(mode)));
    perform(ViewContacts);
    ContactsWindow *contacts = nullptr;
    QVERIFY(settle([&] {
        contacts = window->findChild<ContactsWindow *>();
        return contacts && contacts->isVisible();
    }));
    auto *note = contacts->findChild<QLabel *>(QStringLiteral("labelStore"));
    StoreOutcome stored;
    stored.attempted = stored.ok = true;
    stored.result.contacts = stored.result.added = 1;
    QCOMPARE(note->isVisible(), store);
    QCOMPARE(note->text(), store ? stored.message() : QString());

    auto *table = contacts->findChild<QTableView *>(QStringLiteral("tableContacts"));
    auto *button = contacts->findChild<QPushButton *>(QStringLiteral("bnTrace"));
    table->selectRow(0);
    QCOMPARE(button->isEnabled(), whyNot.isEmpty());
    if (!whyNot.isEmpty()) {
        QCOMPARE(button->toolTip(), whyNot);
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    TraceWindow *trace = nullptr;
    QVERIFY(settle([&] {
        trace = window->findChild<TraceWindow *>();
        return trace && trace->isVisible() && !trace->isTracing();
    }));
    // Tag 21 was met by badge 42, in the user's INT/HEX choice (HEX unless set).
    QCOMPARE(trace->findChild<QLineEdit *>(QStringLiteral("edTag"))->text(), QStringLiteral("0X00000015"));
    auto *rows = trace->findChild<QTableView *>(QStringLiteral("tableRows"));
    QTRY_COMPARE(rows->model()->rowCount(), 1);
    QCOMPARE(rows->model()->index(0, 0).data().toString(), QStringLiteral("0X0000002A"));
}

void TestMainWindow::flowAtTheUsersTiming_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("password before the unlock ends") << "early password";
    QTest::newRow("unlock refused with the password dialog up") << "refused";
    QTest::newRow("Send to HR, then Download during its wait") << "second press";
    QTest::newRow("no mail program takes the link") << "no mail";
}

// The operation ends in one outcome the user sees, whatever the badge's and
// the user's timing; no dialog is left and no request is lost or doubled.
void TestMainWindow::flowAtTheUsersTiming()
{
    QFETCH(QString, scenario);
    MailCatcher mail(scenario != QLatin1String("no mail"));
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    badge->records = FakeBadge::recordsFromHex({workedExample});
    badge->hold = {"UNLOCK"};
    if (scenario == QLatin1String("refused"))
        badge->refuseUnlock = true;
    if (scenario == QLatin1String("second press")) {
        badge->chunkSize = 8;
        badge->chunkDelayMs = 30;
    }
    makeWindow(badge->portName());

    QList<Box> boxes;
    int passwordDialogs = 0;
    bool saveAsked = false;
    bool passwordClosedByItself = false;
    watches.append(ModalWatch::when<PasswordDialog>([&](PasswordDialog *dialog) {
        ++passwordDialogs;
        if (scenario == QLatin1String("refused")) {
            settle([&] { return badge->count("\r\nUNLOCK\r\n") > 0; });
            badge->release();
            passwordClosedByItself = settle([&] { return !dialog->isVisible(); }, 30000);
            return;
        }
        const AccessMode mode = Administrator;
        dialog->findChild<QComboBox *>(QStringLiteral("cbMode"))->setCurrentIndex(int(mode));
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("tePassword")),
                         TestSecrets::password(mode));
        // OK before the badge is unlocked.
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    }));
    watches.append(ModalWatch::when<QFileDialog>([&](QFileDialog *dialog) {
        saveAsked = true;
        acceptFileDialog(dialog, env->filePath(QStringLiteral("early.csv")));
    }));
    whenMessageBox(&boxes);

    perform(scenario == QLatin1String("early password") ? Download : SendToHr);
    if (scenario != QLatin1String("refused")) {
        QVERIFY(settle(
            [&] { return passwordDialogs == 1 && !window->findChild<PasswordDialog *>()->isVisible(); }));
        // The request waits for the unlock; nothing went out yet.
        QCOMPARE(badge->count("READFLASH"), 0);
        QVERIFY(qobject_cast<WaitDialog *>(QApplication::activeModalWidget()));
        QVERIFY(settle([&] { return badge->count("\r\nUNLOCK\r\n") > 0; }));
        badge->release();
    }
    if (scenario == QLatin1String("second press")) {
        QVERIFY(settle([&] { return badge->count("READFLASH") == 1; }));
        // The wait blocks the window: a second press starts nothing.
        QVERIFY(qobject_cast<WaitDialog *>(QApplication::activeModalWidget()));
        QCOMPARE(QApplication::activeModalWidget()->windowModality(), Qt::ApplicationModal);
        window->findChild<QComboBox *>(QStringLiteral("cbOperation"))->setCurrentIndex(Download);
        QMetaObject::invokeMethod(window->findChild<QPushButton *>(QStringLiteral("bnPerform")), "click");
    }
    if (scenario == QLatin1String("refused") || scenario == QLatin1String("no mail"))
        QVERIFY(settle([&] { return !boxes.isEmpty(); }));
    else if (scenario == QLatin1String("second press"))
        QVERIFY(settle([&] { return !mail.urls.isEmpty(); }));
    else
        QVERIFY(settle([&] { return !boxes.isEmpty(); }));
    QVERIFY(settle([&] { return !QApplication::activeModalWidget(); }));
    QTest::qWait(300);

    QCOMPARE(passwordDialogs, 1);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<WaitDialog *>(w))
            QVERIFY(!w->isVisible());
    }
    if (scenario == QLatin1String("early password")) {
        QCOMPARE(badge->count("READFLASH"), 1);
        QVERIFY(saveAsked);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().text, QStringLiteral("Done"));
        QFile written(env->filePath(QStringLiteral("early.csv")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), csvHeader + workedExampleHexLine);
    } else if (scenario == QLatin1String("refused")) {
        QVERIFY(passwordClosedByItself);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().text, QStringLiteral("Device not connected"));
        QCOMPARE(badge->count("READFLASH"), 0);
    } else if (scenario == QLatin1String("second press")) {
        QCOMPARE(badge->count("READFLASH"), 1);
        QCOMPARE(mail.urls.size(), 1);
        QVERIFY(boxes.isEmpty());
        QVERIFY(!saveAsked);
    } else {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().icon, QMessageBox::Warning);
        QVERIFY2(boxes.first().text.contains(QLatin1String("Download")), qPrintable(boxes.first().text));
        // Neither the link nor a contact reaches the log.
        flushLog();
        QFile log(QStringLiteral("log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(!logged.contains("mailto:?"));
        QVERIFY(!logged.contains(workedExampleHexLine.left(20)));
        QVERIFY(logged.contains("mailto:(link left out)"));
        QVERIFY(!logged.contains(csvHeader.trimmed()));
        QVERIFY(logged.contains("Mail not started"));
    }
}

int main(int argc, char **argv)
{
    TestEnvironment env;
    QApplication app(argc, argv);
    TestMainWindow test(&env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
