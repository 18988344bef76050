// Send to HR through the desktop's email portal, on a session bus of the
// test's own (dbus-daemon) with a portal played in the test: the records go
// as a private attached file, never on a command line; without a portal the
// mailto: link is used as before.
#include "logcapture.h"
#include "mailcatcher.h"
#include "modal.h"
#include "ui/recorddelivery.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray records = "My_tag_id,RF_tag_id,Contact_duration,Date,Time\n"
                           "0X00000001,0X0000002A,15,2026-03-02,\"09:15\"\n";

// What the played portal was handed.
struct Seen
{
    int calls = 0;
    QString subject, body;
    int attachments = 0;
    QString path;
    int fileMode = -1, folderMode = -1;
    QByteArray content;
};

// The email portal as xdg-desktop-portal offers it, on its own thread: the
// program's call blocks the test's main thread.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Email")
    Q_PROPERTY(uint version READ version)

public:
    explicit FakePortal(const QDBusConnection &bus)
        : bus(bus)
    {}
    uint version() const { return 3; }

    QAtomicInt refuse;
    QMutex mutex;
    Seen seen;

public slots:
    QDBusObjectPath ComposeEmail(const QString &, const QVariantMap &options, const QDBusMessage &message)
    {
        QMutexLocker lock(&mutex);
        ++seen.calls;
        seen.subject = options.value(QStringLiteral("subject")).toString();
        seen.body = options.value(QStringLiteral("body")).toString();
        QList<QDBusUnixFileDescriptor> fds;
        options.value(QStringLiteral("attachment_fds")).value<QDBusArgument>() >> fds;
        seen.attachments = fds.size();
        if (!fds.isEmpty()) {
            const int fd = fds.first().fileDescriptor();
            seen.path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
            struct stat node
            {};
            if (::stat(QFile::encodeName(seen.path).constData(), &node) == 0)
                seen.fileMode = int(node.st_mode & 07777);
            if (::stat(QFile::encodeName(QFileInfo(seen.path).path()).constData(), &node) == 0)
                seen.folderMode = int(node.st_mode & 07777);
            char buffer[4096];
            ssize_t n;
            ::lseek(fd, 0, SEEK_SET);
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                seen.content.append(buffer, int(n));
        }
        if (refuse.loadRelaxed()) {
            message.setDelayedReply(true);
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                              QStringLiteral("no mail program")));
            return QDBusObjectPath();
        }
        // The request's answer, on the path the caller could foresee.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << uint(0) << QVariantMap();
        bus.send(response);
        return QDBusObjectPath(request);
    }

private:
    QDBusConnection bus;
};

} // namespace

class TestMailPortal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutABusTheLinkIsUsed();
    void withoutAPortalTheLinkIsUsed();
    void portalTakesAPrivateAttachment();
    void portalRefusalIsTold();

private:
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    QThread portalThread;
    FakePortal *portal = nullptr;
    QtMessageHandler previous = nullptr;
};

void TestMailPortal::initTestCase()
{
    previous = LogCapture::install();
    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        QSKIP("dbus-daemon is not installed");
    // A bus of the test's own that starts no services: no real portal can
    // join it.
    QFile config(dir.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
            .arg(dir.path())
            .toUtf8());
    config.close();
    daemon.start(program, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    QVERIFY(daemon.waitForStarted());
    QTRY_VERIFY(daemon.canReadLine() || daemon.state() != QProcess::Running);
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    QVERIFY2(!address.isEmpty(), daemon.readAllStandardError().constData());
}

void TestMailPortal::cleanupTestCase()
{
    portalThread.quit();
    portalThread.wait();
    delete portal;
    if (daemon.state() != QProcess::NotRunning) {
        daemon.terminate();
        daemon.waitForFinished();
    }
    if (previous)
        qInstallMessageHandler(previous);
}

void TestMailPortal::withoutABusTheLinkIsUsed()
{
    // ctest runs the tests without a session bus.
    QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    MailCatcher mail;
    QVERIFY(RecordDelivery::mail(nullptr, records));
    QCOMPARE(mail.urls.size(), 1);
    QVERIFY(mail.urls.first().toString().startsWith(QStringLiteral("mailto:?subject=Recent contacts&body=")));
}

void TestMailPortal::withoutAPortalTheLinkIsUsed()
{
    // From here on the program's session bus is the test's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    MailCatcher mail;
    QVERIFY(RecordDelivery::mail(nullptr, records));
    QCOMPARE(mail.urls.size(), 1);
}

void TestMailPortal::portalTakesAPrivateAttachment()
{
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
    QVERIFY(bus.isConnected());
    portal = new FakePortal(bus);
    portal->moveToThread(&portalThread);
    portalThread.start();
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    MailCatcher mail;
    LogCapture::clear();
    // As every desktop starts programs: new files readable by everyone.
    const mode_t mask = ::umask(022);
    const bool handed = RecordDelivery::mail(nullptr, records);
    ::umask(mask);
    QVERIFY(handed);
    QVERIFY(mail.urls.isEmpty()); // no link, so no command line
    Seen seen;
    {
        QMutexLocker lock(&portal->mutex);
        seen = portal->seen;
    }
    QCOMPARE(seen.calls, 1);
    QCOMPARE(seen.subject, QStringLiteral("Recent contacts"));
    QCOMPARE(seen.attachments, 1);
    QCOMPARE(seen.content, records);
    QCOMPARE(QFileInfo(seen.path).fileName(), QStringLiteral("contacts.csv"));
    QCOMPARE(seen.fileMode, 0600);
    QCOMPARE(seen.folderMode, 0700);
    QVERIFY2(seen.body.size() < 100 && !seen.body.contains(QLatin1String("0X0000002A")),
             qPrintable(seen.body));
    // The file stays for the mail program to read, and the portal's answer
    // is heard.
    QVERIFY(QFile::exists(seen.path));
    QTRY_VERIFY2(LogCapture::all().contains(QLatin1String("Mail portal answered:  0")),
                 qPrintable(LogCapture::all()));
    QVERIFY(!LogCapture::all().contains(QLatin1String("0X0000002A")));
}

void TestMailPortal::portalRefusalIsTold()
{
    if (!portal)
        QSKIP("needs the portal of the case before");
    portal->refuse.storeRelaxed(1);
    MailCatcher mail;
    QString told;
    auto watch = ModalWatch::when<QMessageBox>([&](QMessageBox *box) {
        told = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(!RecordDelivery::mail(nullptr, records));
    QVERIFY(watch->done);
    QCOMPARE(told, QStringLiteral("No mail program took the records. Use Download to save them as a file."));
    QVERIFY(mail.urls.isEmpty()); // not put on a command line instead
}

QTEST_MAIN(TestMailPortal)
#include "tst_mailportal.moc"
