#include "ui/mailportal.h"

#include "base/privatefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

namespace MailPortal {

namespace {

const char service[] = "org.freedesktop.portal.Desktop";
const char objectPath[] = "/org/freedesktop/portal/desktop";
const char emailInterface[] = "org.freedesktop.portal.Email";
// A portal started on demand may take a moment; a hung one must not hang us.
constexpr int callTimeoutMs = 20000;

// The attachments' folders, removed when the program ends.
std::vector<std::unique_ptr<QTemporaryDir>> &folders()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> kept;
    return kept;
}

// Only a bus the desktop session names: with none, libdbus would start one
// of its own for the display (autolaunch), and no portal would be on it.
bool sessionBusNamed()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

bool emailPortalThere(QDBusConnection &bus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(objectPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QLatin1String(emailInterface) << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, callTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Writes the attachment into a new private folder; its path, or empty.
QString writeAttachment(const QString &fileName, const QByteArray &bytes, QString *why)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    auto folder =
        std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("kinetrace-mail-XXXXXX")));
    if (!folder->isValid()) {
        *why = folder->errorString();
        return QString();
    }
    const QString path = folder->filePath(fileName);
    QFile file(path);
    if (!openPrivately(file, QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        *why = file.errorString();
        return QString();
    }
    file.close();
    folders().push_back(std::move(folder));
    return path;
}

// What the portal answers once the mail program was (or was not) started.
class Response : public QObject
{
    Q_OBJECT

public:
    Response(QWidget *parent, QDBusConnection bus, const QString &path)
        : parentWidget(parent)
        , bus(bus)
        , path(path)
    {
        bus.connect(QString(), path, QStringLiteral("org.freedesktop.portal.Request"),
                    QStringLiteral("Response"), this, SLOT(received(uint, QVariantMap)));
    }
    void stop()
    {
        bus.disconnect(QString(), path, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), this, SLOT(received(uint, QVariantMap)));
        deleteLater();
    }

private slots:
    void received(uint code, const QVariantMap &)
    {
        stop();
        // 0: done; 1: the user cancelled; anything else: it failed.
        if (code == 0 || code == 1) {
            qDebug() << "Mail portal answered: " << code;
            return;
        }
        qDebug() << "Mail not started: the mail portal answered " << code;
        QMessageBox box(
            QMessageBox::Warning, parentWidget ? parentWidget->window()->windowTitle() : QString(),
            QStringLiteral("No mail program took the records. Use Download to save them as a file."),
            QMessageBox::Ok, parentWidget);
        box.exec();
    }

private:
    QPointer<QWidget> parentWidget;
    QDBusConnection bus;
    QString path;
};

} // namespace

Outcome compose(QWidget *parent, const QString &subject, const QString &body, const QString &fileName,
                const QByteArray &attachment, QString *why)
{
    if (!sessionBusNamed())
        return Outcome::Absent;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !emailPortalThere(bus))
        return Outcome::Absent;

    const QString path = writeAttachment(fileName, attachment, why);
    if (path.isEmpty())
        return Outcome::Failed;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return Outcome::Failed;
    }
    const QDBusUnixFileDescriptor descriptor(fd); // a copy of it
    ::close(fd);

    // The request's path is known before the call, so its answer cannot be
    // missed: .../request/<our bus name without ':', '.' as '_'>/<token>.
    const QString token = QStringLiteral("kinetrace%1").arg(QRandomGenerator::system()->generate());
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    auto *response = new Response(
        parent, bus, QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("subject"), subject);
    options.insert(QStringLiteral("body"), body);
    options.insert(QStringLiteral("attachment_fds"),
                   QVariant::fromValue(QList<QDBusUnixFileDescriptor>{descriptor}));
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(objectPath),
                                       QLatin1String(emailInterface), QStringLiteral("ComposeEmail"));
    call << QString() << options;
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        response->stop();
        folders().pop_back(); // nobody will read it
        *why = reply.errorMessage();
        return Outcome::Failed;
    }
    return Outcome::Handed;
}

} // namespace MailPortal

#include "mailportal.moc"
