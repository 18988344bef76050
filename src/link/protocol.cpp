#include "link/protocol.h"

#include "app/programsettings.h"
#include "link/passphrase.h"
#include "link/wire.h"

#include <QDebug>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <string_view>

namespace {

const char noAnswer[] = "The badge did not answer.";
const char saveSeparator[] = "===================================";

// The text of a chunk: its bytes up to the first NUL.
QByteArray textOf(const QByteArray &bytes)
{
    const void *nul = std::memchr(bytes.constData(), 0, size_t(bytes.size()));
    if (!nul)
        return bytes;
    return bytes.left(int(static_cast<const char *>(nul) - bytes.constData()));
}

// The markers are ASCII, so searching the bytes is searching the text.
bool contains(const QByteArray &text, const char *what)
{
    return std::string_view(text.constData(), size_t(text.size())).find(what) != std::string_view::npos;
}

bool unlockSettingsUsable(QString *problem)
{
    const ProgramSettings settings;
    QByteArray key, passphrase;
    return settings.unlockKey(&key, problem) && settings.unlockPassphrase(&passphrase, problem);
}

} // namespace

qint32 baudRateFor(const QOperatingSystemVersion &os)
{
    const bool upToWindows81 = os.type() == QOperatingSystemVersion::Windows &&
                               (os.majorVersion() < 6 || (os.majorVersion() == 6 && os.minorVersion() <= 3));
    return upToWindows81 ? QSerialPort::Baud19200 : QSerialPort::Baud9600;
}

Protocol::Protocol(QObject *parent)
    : QObject(parent)
    , port(new QSerialPort)
    , inactivityTimer(new QTimer(this))
    , inactivityMs(Wire::replyInactivityMs)
{
    followDevicePortSetting();
    connect(port, &QSerialPort::readyRead, this, &Protocol::onReadyRead);
    connect(port, &QSerialPort::errorOccurred, this, &Protocol::onPortError);
    inactivityTimer->setSingleShot(true);
    connect(inactivityTimer, &QTimer::timeout, this, &Protocol::onInactivity);
}

Protocol::~Protocol()
{
    inactivityTimer->stop();
    port->disconnect(this);
    if (port->isOpen()) {
        if (unlocked) {
            unlocked = false;
            send(createCommand(Lock, QStringList()));
            // The write is asynchronous; let "LOCK" leave before the close.
            port->waitForBytesWritten(500);
        }
        port->close();
    }
    // Deferred while an event loop runs (we may be inside one of the port's
    // signals); without one, nothing would ever delete it.
    if (QThread::currentThread()->loopLevel() > 0)
        port->deleteLater();
    else
        delete port;
    delete currentCommand;
    currentCommand = nullptr;
}

void Protocol::setPortLocator(std::unique_ptr<PortLocator> newLocator)
{
    locatorFromCaller = bool(newLocator);
    locator = newLocator ? std::move(newLocator) : std::make_unique<PortLocator>();
    locatorPort.clear();
}

void Protocol::followDevicePortSetting()
{
    if (locatorFromCaller)
        return;
    const QString fixedPort = ProgramSettings().devicePort();
    if (locator && fixedPort == locatorPort)
        return;
    locatorPort = fixedPort;
    if (fixedPort.isEmpty()) {
        locator = std::make_unique<PortLocator>();
    } else {
        qDebug() << "Using the port of the devicePort setting instead of a search: " << fixedPort;
        locator = std::make_unique<FixedPortLocator>(fixedPort);
    }
}

void Protocol::setInactivityTimeout(int ms)
{
    inactivityMs = ms;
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

void Protocol::connectDevice()
{
    if (port->isOpen() && unlocked && locator->isPresent(*port)) {
        qDebug() << "Device was connected. Cntinue ...";
        emit connectionDone(true);
        return;
    }
    if (port->isOpen())
        closePort();

    // Checked before the search and before anything is sent: without a
    // usable key and passphrase no badge can be unlocked, and a settings file
    // that is missing has lost devicePort too, which would otherwise show as
    // a badge that is not there.
    QString problem;
    if (!unlockSettingsUsable(&problem)) {
        reportSettingsProblem(problem);
        return;
    }
    // The settings file may have changed since the last connection.
    followDevicePortSetting();
    const PortDescription found = findDevice();
    if (found.isNull()) {
        qDebug() << "Device not connected";
        emit connectionDone(false);
        return;
    }

    unlocked = false;
    port->setPortName(found.portName);
    if (!port->open(QIODevice::ReadWrite)) {
        qDebug() << "Could not open device!";
        emit connectionDone(false);
        return;
    }
    qDebug() << "Device open";

    const qint32 rate = baudRateFor(QOperatingSystemVersion::current());
    if (rate == QSerialPort::Baud19200)
        qDebug() << "Windows 8 detected. Baud rate: " << QSerialPort::BaudRate(rate);
    else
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

    send(createCommand(Auth, QStringList()));

    auto *probeTimer = new QTimer(this);
    probeTimer->setSingleShot(true);
    connect(
        probeTimer, &QTimer::timeout, this,
        [this, probeTimer] {
            probeTimer->deleteLater();
            if (currentCommand && currentCommand->type == Auth) {
                qWarning() << "\"a\" command timeout";
                startUnlock();
            }
        },
        Qt::DirectConnection);
    probeTimer->start(Wire::probeTimeoutMs);

    emit connectionDone(true);
}

void Protocol::readFlash()
{
    if (!port->isOpen() || !unlocked)
        return;
    send(createCommand(ReadFlash, QStringList()));
    startAwaiting();
}

void Protocol::dumpConfig()
{
    if (!port->isOpen() || !unlocked)
        return;
    send(createCommand(DumpCfg, QStringList()));
    startAwaiting();
}

void Protocol::saveConfig(const QStringList &lines)
{
    if (!port->isOpen() || !unlocked)
        return;
    send(createCommand(SaveCfg, lines));
}

void Protocol::send(Command *command)
{
    delete currentCommand;
    currentCommand = command;
    buffer.clear();
    tracker.reset();
    redactState = AppKeyRedactor::State();
    stopAwaiting();
    writeBytes(currentCommand->data());
}

void Protocol::writeBytes(const QByteArray &bytes)
{
    if (currentCommand && currentCommand->type == Passphrase)
        qDebug() << "Writing" << bytes.size();
    else
        qDebug() << "Writing" << bytes << bytes.size();
    if (!port->isOpen() || port->write(bytes) < 0)
        qWarning() << "write failed";
}

void Protocol::onReadyRead()
{
    log.recheckHandler();
    logCommand();
    respond(readChunk());
}

void Protocol::handleChunk(const QByteArray &chunk)
{
    log.recheckHandler();
    logCommand();
    logReading(chunk);
    respond(chunk);
}

QByteArray Protocol::readChunk()
{
    const QByteArray chunk = port->readAll();
    logReading(chunk);
    return chunk;
}

void Protocol::logCommand()
{
    if (!LinkLog::enabled())
        return;
    log.start("Command: ");
    if (currentCommand && currentCommand->type == Passphrase) {
        log.write(); // never its bytes
        return;
    }
    const QByteArray bytes = currentCommand ? currentCommand->data() : QByteArray();
    if (log.appendQuoted(bytes.constData(), bytes.size()))
        log.write();
    else
        qDebug() << "Command: " << bytes;
}

void Protocol::logReading(const QByteArray &chunk)
{
    redactNext = redactState;
    const QByteArray shown = AppKeyRedactor::redact(chunk, &redactNext);
    if (!LinkLog::enabled())
        return;
    if (log.start("Reading").appendQuoted(shown.constData(), shown.size())) {
        log.append(' ').appendNumber(chunk.size()).write();
    } else {
        qDebug() << "Reading" << shown << chunk.size();
    }
}

void Protocol::respond(const QByteArray &chunk)
{
    const QByteArray text = textOf(chunk);
    if (LinkLog::enabled()) {
        AppKeyRedactor::State state = redactState;
        const QByteArray shown = AppKeyRedactor::redact(text, &state);
        if (log.start("Response: ").appendQuoted(shown.constData(), shown.size()))
            log.write();
        else
            qDebug() << "Response: " << QString::fromUtf8(shown);
    }
    redactState = redactNext;

    if (!currentCommand)
        return;
    switch (currentCommand->type) {
    case Auth:
        if (contains(text, Wire::ok))
            startUnlock();
        break;
    case Unlock:
        qDebug() << "Unlock case command ... ";
        if (contains(text, Wire::cmdError)) {
            send(createCommand(Unlock, QStringList()));
        } else if (contains(text, Wire::unlocked)) {
            unlocked = true;
            emit connectionDone(true);
        } else {
            qDebug() << "Can't unlock";
            unlocked = false;
            closePort();
            emit connectionDone(false);
        }
        break;
    case ReadFlash:
    case DumpCfg:
        collect(chunk);
        break;
    case SaveCfg:
        saveStep(text);
        break;
    default: // Passphrase, Lock: nothing to judge
        break;
    }
}

void Protocol::collect(const QByteArray &chunk)
{
    buffer.append(chunk);
    const bool flash = currentCommand->type == ReadFlash;
    if (awaitingReply) {
        sinceLastByte.restart();
        if (flash)
            emit readProgress(buffer.size());
    }
    if (!tracker.appended(buffer))
        return;
    stopAwaiting();
    if (flash)
        parseRecords();
    else
        completeConfig();
}

void Protocol::parseRecords()
{
    const QList<Record> records = parseFlashReply(buffer);
    QPointer<Protocol> self(this);
    emit readFlashDone(records);
    if (!self)
        return;
    buffer.clear();
    tracker.reset();
}

void Protocol::completeConfig()
{
    QStringList lines =
        QString::fromUtf8(buffer.constData(), int(tracker.textSize(buffer))).split(QLatin1Char('\n'));
    // The "OK" line and what follows its line feed.
    lines.removeLast();
    if (!lines.isEmpty())
        lines.removeLast();
    QPointer<Protocol> self(this);
    emit dumpConfigDone(lines);
    if (!self)
        return;
    buffer.clear();
    tracker.reset();
}

void Protocol::saveStep(const QByteArray &response)
{
    buffer.clear();
    tracker.reset();
    qDebug() << saveSeparator;
    auto *save = dynamic_cast<SaveCfgCmd *>(currentCommand);
    if (!save || save->data().isEmpty())
        return;
    // A line is refused with "!CMD ERRER" and a line feed; anything else
    // accepts it.
    const bool accepted = !contains(response, "!CMD ERRER\n");
    save->advance(accepted);
    writeBytes(save->data());
}

void Protocol::startUnlock()
{
    auto *passphrase = static_cast<PassphraseCmd *>(createCommand(Passphrase, QStringList()));
    if (!passphrase->isValid()) {
        const QString problem = passphrase->error();
        delete passphrase;
        reportSettingsProblem(problem);
        return;
    }
    send(passphrase);
    send(createCommand(Unlock, QStringList()));
}

void Protocol::reportSettingsProblem(const QString &message)
{
    qDebug() << "Can't unlock, settings problem: " << message;
    unlocked = false;
    if (port->isOpen())
        closePort();
    dropCommand();
    QPointer<Protocol> self(this);
    emit settingsProblem(message);
    if (self)
        emit connectionDone(false);
}

void Protocol::startAwaiting()
{
    awaitingReply = true;
    sinceLastByte.start();
    inactivityTimer->start(inactivityMs);
}

void Protocol::stopAwaiting()
{
    awaitingReply = false;
    inactivityTimer->stop();
}

bool Protocol::operationUnderway()
{
    if (awaitingReply)
        return true;
    auto *save = dynamic_cast<SaveCfgCmd *>(currentCommand);
    return save && !save->data().isEmpty();
}

void Protocol::closePort()
{
    stopAwaiting();
    port->close();
}

void Protocol::dropCommand()
{
    delete currentCommand;
    currentCommand = nullptr;
    buffer.clear();
    tracker.reset();
    redactState = AppKeyRedactor::State();
    stopAwaiting();
}

void Protocol::abandon()
{
    const QString reason = QString::fromLatin1(noAnswer);
    qDebug() << "Operation abandoned: " << reason;
    dropCommand();
    emit operationAbandoned(reason);
}

void Protocol::onInactivity()
{
    if (!awaitingReply)
        return;
    const qint64 quiet = sinceLastByte.elapsed();
    if (quiet < inactivityMs) {
        inactivityTimer->start(int(inactivityMs - quiet));
        return;
    }
    qDebug() << "No reply for ms: " << quiet;
    abandon();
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
    const bool underway = operationUnderway();
    const bool unlocking = !unlocked && currentCommand &&
                           (currentCommand->type == Auth || currentCommand->type == Passphrase ||
                            currentCommand->type == Unlock);
    qDebug() << "Device gone, port closed";
    unlocked = false;
    closePort();
    if (underway) {
        abandon();
    } else if (unlocking) {
        dropCommand();
        emit connectionDone(false);
    }
}
