/*
 * Drives the password dialog through its own widgets and checks its result, its signal, its
 * message boxes and what reaches the log. Before each test or data row, init() writes the settings
 * and builds a new dialog whose signals are recorded in emitted and visibleAtEmit. Tests that show
 * the dialog pass run() a script, which acts inside the modal loop and must end it, usually by way
 * of choose() and then a press of OK. Assertions mostly wait until exec() has returned, working on
 * values the script copied out.
 */
#include "ui/passworddialog.h"

#include "logcapture.h"
#include "modal.h"
#include "testenv.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// What a message box showed, copied while it was open so that it can be checked after the box has
// closed. The defaults describe no box at all: no buttons, no OK button.
struct BoxSeen
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool okButton = false;
    // The password field's text at the moment the box is open, which tells a field cleared before
    // the box appears from one cleared afterwards.
    QString fieldWhileShown;
    bool dialogVisibleWhileShown = false;
};

} // namespace

// Holds a plain pointer to the environment without owning it, so the environment must outlive the
// test object.
class TestPasswordDialog : public QObject
{
    Q_OBJECT

public:
    explicit TestPasswordDialog(TestEnvironment *env)
        : env(env)
    {}

private slots:
    void initTestCase() { previousHandler = LogCapture::install(); }
    // Puts back the handler that install() returned; a null pointer here would restore Qt's
    // default handler.
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void init();
    void cleanup();

    void formAndStart();
    void rightPasswordClosesThenEmitsOnce_data();
    void rightPasswordClosesThenEmitsOnce();
    void wrongPasswordKeepsDialogOpen_data();
    void wrongPasswordKeepsDialogOpen();
    void closingWithoutOkEmitsNothing_data();
    void closingWithoutOkEmitsNothing();
    void unusablePasswordSettingNamesIt_data();
    void unusablePasswordSettingNamesIt();
    void secretsNeverLogged();
    void everyShowingStartsAtTheMode();

private:
    // Shows the dialog modally, lets script act inside its loop, and returns
    // exec()'s result.
    int run(const std::function<void()> &script);
    void choose(int row, const QString &password);
    BoxSeen tryAndCloseBox();

    TestEnvironment *env;
    QtMessageHandler previousHandler = nullptr;
    // Owns the dialog through Qt's parent-child deletion; the dialog pointer below is only a view
    // of it.
    std::unique_ptr<QWidget> parent;
    PasswordDialog *dialog = nullptr;
    // Grows in step with visibleAtEmit: entry i of both lists belongs to the same emission.
    QList<AccessMode> emitted;
    QList<bool> visibleAtEmit;
};

// Writing the settings here also replaces the altered file that unusablePasswordSettingNamesIt()
// leaves behind, so its rows do not affect one another.
void TestPasswordDialog::init()
{
    env->writeSettings();
    parent = std::make_unique<QWidget>();
    dialog = new PasswordDialog(parent.get());
    emitted.clear();
    visibleAtEmit.clear();
    connect(dialog, &PasswordDialog::correctPassword, this, [this](AccessMode mode) {
        emitted.append(mode);
        // The lambda runs during the emission itself, so this records whether the dialog was still
        // on screen at that moment, not later.
        visibleAtEmit.append(dialog->isVisible());
    });
}

void TestPasswordDialog::cleanup()
{
    // Deletes the dialog too, after which the raw pointer would dangle; hence the null on the next
    // line.
    parent.reset();
    dialog = nullptr;
}

int TestPasswordDialog::run(const std::function<void()> &script)
{
    // exec() blocks, so the script is queued first and runs once the dialog's loop handles events.
    // A script that leaves the dialog open keeps exec() from returning.
    QTimer::singleShot(0, dialog, script);
    return dialog->exec();
}

void TestPasswordDialog::choose(int row, const QString &password)
{
    dialog->findChild<QComboBox *>(QStringLiteral("cbMode"))->setCurrentIndex(row);
    QLineEdit *field = dialog->findChild<QLineEdit *>(QStringLiteral("tePassword"));
    // keyClicks() adds to what is already in the field, so text left from an earlier try has to go
    // first.
    field->clear();
    QTest::keyClicks(field, password);
}

// Presses OK and records the message box that it brings up, then closes it.
BoxSeen TestPasswordDialog::tryAndCloseBox()
{
    BoxSeen seen;
    // The watch must exist before OK is clicked, since the box has to be read and closed while
    // that click is still in progress.
    auto watch = ModalWatch::when<QMessageBox>([&](QMessageBox *box) {
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->buttons().size();
        seen.okButton = box->button(QMessageBox::Ok) != nullptr;
        seen.fieldWhileShown = dialog->findChild<QLineEdit *>(QStringLiteral("tePassword"))->text();
        seen.dialogVisibleWhileShown = dialog->isVisible();
        box->button(QMessageBox::Ok)->click();
    });
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    // Without a box the other members keep their defaults, and NoIcon is also what a real box is
    // expected to have, so the title marks the case plainly.
    if (!watch->done)
        seen.title = QStringLiteral("<no message box>");
    return seen;
}

void TestPasswordDialog::formAndStart()
{
    QCOMPARE(dialog->objectName(), QStringLiteral("PasswordDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Password"));
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(dialog->size(), QSize(185, 96));
    auto *mode = dialog->findChild<QComboBox *>(QStringLiteral("cbMode"));
    QVERIFY(mode);
    QCOMPARE(mode->currentIndex(), 0);
    QCOMPARE(mode->count(), 3);
    QCOMPARE(mode->itemText(0), QStringLiteral("Administrator"));
    QCOMPARE(mode->itemText(1), QStringLiteral("Super user"));
    QCOMPARE(mode->itemText(2), QStringLiteral("End User"));
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("tePassword"));
    QVERIFY(field);
    QCOMPARE(field->echoMode(), QLineEdit::Password);
}

void TestPasswordDialog::rightPasswordClosesThenEmitsOnce_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("Administrator") << int(Administrator);
    QTest::newRow("Super user") << int(SuperUser);
    QTest::newRow("End User") << int(EndUser);
}

void TestPasswordDialog::rightPasswordClosesThenEmitsOnce()
{
    QFETCH(int, row);
    bool boxShown = false;
    // An unexpected box is closed as well as noted, so it leads to a failed check and does not
    // hold up the test.
    auto watch = ModalWatch::when<QMessageBox>([&](QMessageBox *box) {
        boxShown = true;
        box->close();
    });
    const int result = run([&] {
        choose(row, TestSecrets::password(AccessMode(row)));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    // Comparing whole lists covers count and content together: one emission, for the chosen mode,
    // with the dialog already hidden.
    QCOMPARE(emitted, QList<AccessMode>{AccessMode(row)});
    QCOMPARE(visibleAtEmit, QList<bool>{false});
    QVERIFY(!boxShown);
    // The password is not kept in the field once it has served.
    QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("tePassword"))->text(), QString());
}

void TestPasswordDialog::wrongPasswordKeepsDialogOpen_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    const QString superUser = TestSecrets::password(SuperUser);
    const QString endUser = TestSecrets::password(EndUser);
    const QString adminMsg = QStringLiteral("Invalid administrator password");
    const QString superMsg = QStringLiteral("Invalid super user password");
    const QString endMsg = QStringLiteral("Invalid end user password");
    // Which texts match is tst_programsettings'; here each mode's message,
    // the chosen mode reaching the check, and the text going to it untrimmed.
    QTest::newRow("End User's password as Administrator") << 0 << endUser << adminMsg;
    // If the dialog trimmed its input, this text would equal the right password and the dialog
    // would close.
    QTest::newRow("trailing space") << 1 << superUser + QLatin1Char(' ') << superMsg;
    QTest::newRow("Super user's password as End User") << 2 << superUser << endMsg;
}

void TestPasswordDialog::wrongPasswordKeepsDialogOpen()
{
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QList<BoxSeen> seen;
    // This and the next two start with values that the checks below reject, so a script that never
    // ran cannot pass.
    bool visibleAfter = false;
    QString fieldAfter = QStringLiteral("<unset>");
    int rowAfter = -1;
    const int result = run([&] {
        choose(row, typed);
        seen.append(tryAndCloseBox());
        // A second wrong try behaves the same: no lock-out.
        choose(row, typed);
        seen.append(tryAndCloseBox());
        // The state is read before reject(), which hides the dialog and would make this false.
        visibleAfter = dialog->isVisible();
        fieldAfter = dialog->findChild<QLineEdit *>(QStringLiteral("tePassword"))->text();
        rowAfter = dialog->findChild<QComboBox *>(QStringLiteral("cbMode"))->currentIndex();
        dialog->reject();
    });
    QCOMPARE(seen.size(), 2);
    for (const BoxSeen &box : qAsConst(seen)) {
        QCOMPARE(box.title, QStringLiteral("Password"));
        QCOMPARE(box.text, message);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, 1);
        QVERIFY(box.okButton);
        QCOMPARE(box.fieldWhileShown, QString());
        QVERIFY(box.dialogVisibleWhileShown);
    }
    QVERIFY(visibleAfter);
    QCOMPARE(fieldAfter, QString());
    QCOMPARE(rowAfter, row);
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(emitted.isEmpty());
}

void TestPasswordDialog::closingWithoutOkEmitsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << QStringLiteral("cancel");
    QTest::newRow("Escape") << QStringLiteral("escape");
    QTest::newRow("close button") << QStringLiteral("close");
}

void TestPasswordDialog::closingWithoutOkEmitsNothing()
{
    QFETCH(QString, how);
    const int result = run([&] {
        // Even with the right password typed.
        choose(int(Administrator), TestSecrets::password(Administrator));
        if (how == QLatin1String("cancel"))
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("tePassword")), Qt::Key_Escape);
        else
            dialog->close();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!dialog->isVisible());
    QVERIFY(emitted.isEmpty());
}

void TestPasswordDialog::unusablePasswordSettingNamesIt_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // An empty value stands for a key to be removed from the file; the other rows replace the
    // key's value.
    QTest::newRow("missing") << int(EndUser) << QStringLiteral("endUserPassword") << QString();
    QTest::newRow("plain text") << int(Administrator) << QStringLiteral("administratorPassword")
                                << QStringLiteral("quillfern");
    QTest::newRow("too few iterations")
        << int(SuperUser) << QStringLiteral("superUserPassword")
        << QStringLiteral(
               "pbkdf2-sha256$1000$c2FsdHNhbHRzYWx0c2FsdA==$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g=");
}

void TestPasswordDialog::unusablePasswordSettingNamesIt()
{
    QFETCH(int, row);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // The fixture file with this one key replaced or removed.
    QFile file(env->settingsPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    for (QString &line : lines) {
        // Including the equals sign keeps a longer key with the same beginning from matching. For
        // the missing row the line becomes blank, which takes the key out of the file.
        if (line.startsWith(key + QLatin1Char('=')))
            line = value.isEmpty() ? QString() : key + QLatin1Char('=') + value;
    }
    env->writeRawSettings(lines.join(QLatin1Char('\n')));

    // Drops earlier messages, so that one from a previous row cannot satisfy the log check at the
    // end.
    LogCapture::clear();
    BoxSeen seen;
    bool visibleAfter = false;
    const int result = run([&] {
        choose(row, QStringLiteral("anything"));
        seen = tryAndCloseBox();
        visibleAfter = dialog->isVisible();
        dialog->reject();
    });
    QVERIFY2(seen.text.contains(key), qPrintable(seen.text));
    QVERIFY2(seen.text.contains(env->settingsPath()), qPrintable(seen.text));
    // The message may name the key and the file but not repeat the stored value. The missing row
    // is left out because contains() is true for an empty string.
    if (!value.isEmpty())
        QVERIFY(!seen.text.contains(value));
    QCOMPARE(seen.title, QStringLiteral("Password"));
    QVERIFY(visibleAfter);
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(emitted.isEmpty());
    // A single message has to hold both the key and the path; two messages with one each do not
    // count.
    bool logged = false;
    for (const QString &m : LogCapture::texts())
        logged = logged || (m.contains(key) && m.contains(env->settingsPath()));
    QVERIFY2(logged, qPrintable(LogCapture::all()));
}

// Searches messages gathered while earlier slots ran, and Qt Test runs slots in declaration order,
// so its place in the class matters. A password is found even inside a longer message.
void TestPasswordDialog::secretsNeverLogged()
{
    for (const QString &m : LogCapture::texts()) {
        for (AccessMode mode : {Administrator, SuperUser, EndUser})
            QVERIFY(!m.contains(TestSecrets::password(mode)));
    }
}

// The same keys do the same at every showing: the focus starts at the mode,
// so "Tab, the password, Enter" opens with the mode shown, the second time
// as the first.
void TestPasswordDialog::everyShowingStartsAtTheMode()
{
    auto *mode = dialog->findChild<QComboBox *>(QStringLiteral("cbMode"));
    // The second showing follows one that ended in the password field.
    for (const AccessMode chosen : {Administrator, SuperUser}) {
        mode->setCurrentIndex(chosen);
        dialog->clearPassword();
        QWidget *focused = nullptr;
        const int result = run([&] {
            // Read before any key is sent, so it shows where this showing starts. If focus had
            // stayed in the password field after the first showing, the second would fail the
            // comparison with mode below.
            focused = dialog->focusWidget();
            QTest::keyClick(focused, Qt::Key_Tab);
            QTest::keyClicks(dialog->focusWidget(), TestSecrets::password(chosen));
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
        });
        QCOMPARE(focused, mode);
        QCOMPARE(result, int(QDialog::Accepted));
    }
    // One dialog serves both showings, so the list collects one emission from each, in order. The
    // outer parentheses keep the macro from splitting its argument at the comma.
    QCOMPARE(emitted, (QList<AccessMode>{Administrator, SuperUser}));
}

// Written out because QTEST_MAIN creates the test object without arguments, while this one needs
// the environment. The environment is declared first, so it exists before the application and test
// and is destroyed after them. The value returned is the exit status, zero when nothing failed.
int main(int argc, char **argv)
{
    TestEnvironment env;
    QApplication app(argc, argv);
    TestPasswordDialog test(&env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_passworddialog.moc"
