#include "link/protocol.h"

#include "link/wire.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

// The device node behind a port name as Qt lists it ("ttyACM0", "pts/5") or
// as a setting gives it ("/dev/ttyACM0", "COM7").
QString systemLocation(const QString &name)
{
#ifdef Q_OS_UNIX
    if (!name.startsWith(QLatin1Char('/')))
        return QStringLiteral("/dev/") + name;
#endif
    return name;
}

#ifdef Q_OS_UNIX
// The process holding the device's lock, from the kernel's list of locks
// (/proc/locks: "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> ...").
void findHolder(const QByteArray &node, PortProblem *problem)
{
    struct stat device
    {};
    if (::stat(node.constData(), &device) != 0)
        return;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return;
    const QByteArray where = QByteArray::number(major(device.st_dev), 16).rightJustified(2, '0') + ':' +
                             QByteArray::number(minor(device.st_dev), 16).rightJustified(2, '0') + ':' +
                             QByteArray::number(qulonglong(device.st_ino));
    const QList<QByteArray> lines = locks.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(5) != where)
            continue;
        problem->holder = fields.at(4).toLongLong();
        QFile comm(QStringLiteral("/proc/%1/comm").arg(problem->holder));
        if (comm.open(QIODevice::ReadOnly))
            problem->holderName = QString::fromLocal8Bit(comm.readAll().trimmed());
        return;
    }
}
#endif

} // namespace

qint32 baudRateFor(const QOperatingSystemVersion &os)
{
    const bool upToWindows81 = os.type() == QOperatingSystemVersion::Windows &&
                               (os.majorVersion() < 6 || (os.majorVersion() == 6 && os.minorVersion() <= 3));
    return upToWindows81 ? QSerialPort::Baud19200 : QSerialPort::Baud9600;
}

Protocol::Protocol(LinkSettingsSource settings, QObject *parent, Session::Timing timing, RandomSource random)
    : QObject(parent)
    , settingsSource(std::move(settings))
    , session(timing, std::move(random))
    , port(new QSerialPort)
    , timer(new QTimer(this))
    , locator(std::make_unique<PortLocator>())
{
    qRegisterMetaType<Protocol::State>();
    qRegisterMetaType<LinkFailure>();
    qRegisterMetaType<RecordList>();
    clock.start();
    connect(port, &QSerialPort::readyRead, this, &Protocol::onReadyRead);
    connect(port, &QSerialPort::errorOccurred, this, &Protocol::onPortError);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &Protocol::onTimer);
}

Protocol::~Protocol()
{
    timer->stop();
    port->disconnect(this);
    closePort();
    // Deferred while an event loop runs (we may be inside one of the port's
    // signals); without one, nothing would ever delete it.
    if (QThread::currentThread()->loopLevel() > 0)
        port->deleteLater();
    else
        delete port;
}

void Protocol::closeAndWait()
{
    if (session.state() == Session::State::Closed) {
        closePort();
        return;
    }
    timer->stop();
    const QPointer<Protocol> self(this);
    session.close(now());
    // LOCK's answer awaited here, bounded: no event loop may run for it.
    QElapsedTimer waited;
    waited.start();
    {
        // The port's own signals would feed the session behind this loop.
        const QSignalBlocker quiet(port);
        while (session.state() == Session::State::Locking) {
            for (const Session::Write &write : session.takeWrites()) {
                if (write.discardInput)
                    port->readAll();
                port->write(write.bytes);
            }
            port->waitForBytesWritten(Wire::lockAnswerMs);
            const qint64 left = Wire::lockAnswerMs - waited.elapsed();
            if (left > 0 && port->isOpen() && port->waitForReadyRead(int(left)))
                session.received(now(), port->readAll());
            else
                session.tick(now() + Wire::lockAnswerMs);
        }
    }
    pump();
    if (self)
        closePort();
}

void Protocol::setPortLocator(std::unique_ptr<PortLocator> newLocator)
{
    locatorFromCaller = bool(newLocator);
    locator = newLocator ? std::move(newLocator) : std::make_unique<PortLocator>();
    locatorPort.clear();
}

void Protocol::followDevicePortSetting(const QString &fixedPort)
{
    if (locatorFromCaller)
        return;
    if (fixedPort == locatorPort && (fixedPort.isEmpty() || dynamic_cast<FixedPortLocator *>(locator.get())))
        return;
    locatorPort = fixedPort;
    if (fixedPort.isEmpty()) {
        locator = std::make_unique<PortLocator>();
    } else {
        qDebug() << "Using the port of the devicePort setting instead of a search: " << fixedPort;
        locator = std::make_unique<FixedPortLocator>(fixedPort);
    }
}

PortDescription Protocol::findDevice()
{
    qDebug() << "COM ports";
    const QList<PortDescription> ports = locator->availablePorts();
    for (const PortDescription &candidate : ports) {
        qDebug() << "COM port: " << candidate.portName;
        qDebug() << "COM vid: " << candidate.vendorId;
        qDebug() << "COM pid: " << candidate.productId;
        if (locator->isBadge(candidate)) {
            qDebug() << "Device found";
            qDebug() << "COM port: " << candidate.portName;
            qDebug() << "COM vid: " << candidate.vendorId;
            qDebug() << "COM pid: " << candidate.productId;
            return candidate;
        }
    }
    return PortDescription();
}

QString Protocol::portName() const
{
    return port->portName();
}

bool Protocol::settingsLeadHere()
{
    return port->isOpen() && leadsHere(settingsSource ? settingsSource() : LinkSettings());
}

bool Protocol::leadsHere(const LinkSettings &settings)
{
    if (!port->isOpen() || !settings.problem.isEmpty())
        return false;
    followDevicePortSetting(settings.devicePort);
    const QString open = QFileInfo(systemLocation(port->portName())).canonicalFilePath();
    const QList<PortDescription> ports = locator->availablePorts();
    for (const PortDescription &candidate : ports) {
        // The port a search would choose now: the first badge listed.
        if (locator->isBadge(candidate))
            return !open.isEmpty() &&
                   QFileInfo(systemLocation(candidate.portName)).canonicalFilePath() == open;
    }
    return false;
}

void Protocol::connectDevice()
{
    const QPointer<Protocol> self(this);
    // Read for every connection, once: the settings file may have changed.
    const LinkSettings settings = settingsSource ? settingsSource() : LinkSettings();
    if (port->isOpen() && session.isUnlocked() && locator->isPresent(*port) && leadsHere(settings)) {
        // "Cntinue": the badge tooling's established text, kept on purpose.
        qDebug() << "Device was connected. Cntinue ...";
        emit connectionDone(true);
        return;
    }
    if (port->isOpen() || session.state() != Session::State::Closed) {
        // Started afresh: what was under way or waiting ends here.
        session.drop(LinkFailure::NotConnected);
        pump();
        if (!self)
            return;
    }

    // Checked before the search and before anything is sent: without a usable
    // key and passphrase no badge can be unlocked, and a settings file that
    // is missing has lost devicePort too, which would otherwise show as a
    // badge that is not there.
    if (!settings.problem.isEmpty()) {
        const QString problem = settings.problem;
        qDebug() << "Can't unlock, settings problem: " << problem;
        session.failBeforeOpen(LinkFailure::SettingsProblem, problem);
        pump();
        return;
    }
    followDevicePortSetting(settings.devicePort);
    problem = PortProblem();
    const PortDescription found = findDevice();
    if (found.isNull()) {
        qDebug() << "Device not connected";
        session.failBeforeOpen(LinkFailure::NotFound);
        pump();
        return;
    }

    if (!openPort(found.portName)) {
        qDebug() << "Could not open device!";
        qDebug() << "Port problem: " << problem.port << problem.systemText << problem.holder;
        session.failBeforeOpen(LinkFailure::OpenFailed);
        pump();
        return;
    }
    qDebug() << "Device open";

    const qint32 rate = baudRateFor(QOperatingSystemVersion::current());
    if (rate == QSerialPort::Baud19200)
        qDebug() << "Windows 8 detected. Baud rate: " << QSerialPort::BaudRate(rate);
    else // Also on Linux: the badge tooling's established text, kept on purpose.
        qDebug() << "Windows 10 detected. Baud rate: " << QSerialPort::BaudRate(rate);
    port->setBaudRate(rate, QSerialPort::AllDirections);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    // A pseudo-terminal has no modem lines; these fail there and that is fine.
    port->setDataTerminalReady(true);
    port->setRequestToSend(true);
    port->clearError();
    dropUnread();
    session.start(now(), settings);
    pump();
}

bool Protocol::openPort(const QString &name)
{
    problem = PortProblem();
    port->setPortName(name);
#ifdef Q_OS_UNIX
    const QString path = systemLocation(name);
    problem.port = path;
    // Our own descriptor first: its error says what is wrong with the path,
    // and its lock is the device's, not the name's, so two programs reaching
    // one badge by two names cannot both talk to it.
    const QByteArray node = QFile::encodeName(path);
    closePort();
    deviceLock = ::open(node.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (deviceLock < 0) {
        const int error = errno;
        problem.systemText = qt_error_string(error);
        switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
            problem.cause = PortProblem::Cause::NoSuchPath;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            problem.cause = PortProblem::Cause::PermissionDenied;
            break;
        case EBUSY: // held exclusively (TIOCEXCL) by another program
            problem.cause = PortProblem::Cause::InUse;
            findHolder(node, &problem);
            break;
        case EISDIR:
            problem.cause = PortProblem::Cause::NotSerial;
            break;
        default:
            problem.cause = PortProblem::Cause::Other;
            break;
        }
        return false;
    }
    if (!::isatty(deviceLock)) {
        problem.cause = PortProblem::Cause::NotSerial;
        closePort();
        return false;
    }
    if (::flock(deviceLock, LOCK_EX | LOCK_NB) != 0) {
        problem.cause = PortProblem::Cause::InUse;
        problem.systemText = qt_error_string(errno);
        findHolder(node, &problem);
        closePort();
        return false;
    }
#endif
    if (port->open(QIODevice::ReadWrite))
        return true;
    problem.systemText = port->errorString();
    // Our own open went through, so a refusal now is a lock of another
    // program's on this name.
    switch (port->error()) {
    case QSerialPort::DeviceNotFoundError:
        problem.cause = PortProblem::Cause::NoSuchPath;
        break;
    case QSerialPort::PermissionError:
        problem.cause = PortProblem::Cause::InUse;
        break;
    default:
        problem.cause = PortProblem::Cause::Other;
        break;
    }
    closePort();
    return false;
}

void Protocol::closePort()
{
    port->close();
#ifdef Q_OS_UNIX
    if (deviceLock >= 0)
        ::close(deviceLock);
    deviceLock = -1;
#endif
}

void Protocol::disconnectDevice()
{
    session.close(now());
    pump();
}

Protocol::Request Protocol::readFlash()
{
    return request(Session::Operation::ReadFlash);
}

Protocol::Request Protocol::dumpConfig()
{
    return request(Session::Operation::DumpConfig);
}

Protocol::Request Protocol::saveConfig(const QStringList &lines)
{
    return request(Session::Operation::SaveConfig, lines);
}

Protocol::Request Protocol::request(Session::Operation operation, const QStringList &lines)
{
    Request answer;
    answer.outcome = session.request(now(), operation, lines, &answer.failure);
    pump();
    return answer;
}

void Protocol::onReadyRead()
{
    const QByteArray chunk = port->readAll();
    session.received(now(), chunk);
    pump();
}

void Protocol::onTimer()
{
    session.tick(now());
    pump();
}

void Protocol::dropUnread()
{
    // What the badge sent before this command belongs to no reply of it:
    // read what the port holds without reporting it, and drop it.
    if (!port->isOpen())
        return;
    QByteArray late;
    {
        const QSignalBlocker quiet(port);
        port->waitForReadyRead(0);
        late = port->readAll();
    }
    if (!late.trimmed().isEmpty())
        qDebug() << "Late bytes dropped: " << late.size();
}

void Protocol::pump()
{
    // A receiver may call back in (a request from a done signal): the outer
    // pass writes and reports what that adds, in order.
    if (pumping)
        return;
    pumping = true;
    const QPointer<Protocol> self(this);
    for (;;) {
        const QList<Session::Write> writes = session.takeWrites();
        for (const Session::Write &write : writes) {
            if (write.discardInput)
                dropUnread();
            if (!port->isOpen() || port->write(write.bytes) < 0)
                qWarning() << "write failed";
        }
        const QList<Session::Event> events = session.takeEvents();
        if (writes.isEmpty() && events.isEmpty())
            break;
        for (const Session::Event &event : events) {
            switch (event.kind) {
            case Session::Event::StateChanged:
                emit stateChanged(State(event.state));
                break;
            case Session::Event::Probing:
            case Session::Event::Unlocked:
                emit connectionDone(true);
                break;
            case Session::Event::ConnectionFailed:
                if (event.failure == LinkFailure::SettingsProblem) {
                    emit settingsProblem(event.message);
                    if (!self)
                        return;
                }
                emit connectionFailed(event.failure);
                if (!self)
                    return;
                emit connectionDone(false);
                break;
            case Session::Event::Progress:
                emit readProgress(event.bytes);
                break;
            case Session::Event::Decoding:
                emit decodeProgress(event.done, event.total);
                break;
            case Session::Event::RecordsRead:
                emit readFlashDone(event.records);
                break;
            case Session::Event::ConfigRead:
                emit dumpConfigDone(event.lines);
                break;
            case Session::Event::Saved:
                emit saveConfigDone();
                break;
            case Session::Event::SaveRefused:
                emit saveConfigRefused(event.refusedLine);
                break;
            case Session::Event::Abandoned:
                emit operationAbandoned(event.failure);
                break;
            case Session::Event::PortClosed:
                closePort();
                break;
            }
            // A receiver may have deleted the link.
            if (!self)
                return;
        }
    }
    pumping = false;
    const qint64 at = session.wakeAt();
    if (at < 0)
        timer->stop();
    else
        timer->start(int(qBound<qint64>(0, at - now(), 24 * 3600 * 1000)));
}

void Protocol::onPortError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (!port->isOpen() || failurePending)
        return;
    // A hung-up device keeps reporting errors; close once, but not from
    // inside the port's own notification.
    failurePending = true;
    qDebug() << "Port error: " << port->errorString();
    QMetaObject::invokeMethod(this, &Protocol::onPortFailure, Qt::QueuedConnection);
}

void Protocol::onPortFailure()
{
    failurePending = false;
    if (!port->isOpen())
        return;
    closePort();
    session.portFailed(now());
    pump();
}
