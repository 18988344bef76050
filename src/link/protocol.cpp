#include "link/protocol.h"

#include "link/passphrase.h"
#include "link/wire.h"

#include <QDebug>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <string_view>

namespace {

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

bool blank(const QByteArray &text)
{
    return text.trimmed().isEmpty();
}

} // namespace

const char Protocol::busy[] = "The badge is busy with another request.";
const char Protocol::notConnected[] = "Device not connected";
const char Protocol::noAnswer[] = "The badge did not answer.";
const char Protocol::tooLong[] = "The badge's reply grew too long; it was not read.";

qint32 baudRateFor(const QOperatingSystemVersion &os)
{
    const bool upToWindows81 = os.type() == QOperatingSystemVersion::Windows &&
                               (os.majorVersion() < 6 || (os.majorVersion() == 6 && os.minorVersion() <= 3));
    return upToWindows81 ? QSerialPort::Baud19200 : QSerialPort::Baud9600;
}

Protocol::Protocol(LinkSettingsSource settings, QObject *parent)
    : QObject(parent)
    , settingsSource(std::move(settings))
    , port(new QSerialPort)
    , locator(std::make_unique<PortLocator>())
    , inactivityTimer(new QTimer(this))
    , unlockTimer(new QTimer(this))
    , unlockRetryTimer(new QTimer(this))
    , inactivityMs(Wire::replyInactivityMs)
    , probeMs(Wire::probeTimeoutMs)
{
    qRegisterMetaType<Protocol::State>();
    qRegisterMetaType<QList<Record>>();
    connect(port, &QSerialPort::readyRead, this, &Protocol::onReadyRead);
    connect(port, &QSerialPort::errorOccurred, this, &Protocol::onPortError);
    inactivityTimer->setSingleShot(true);
    connect(inactivityTimer, &QTimer::timeout, this, &Protocol::onInactivity);
    unlockTimer->setSingleShot(true);
    unlockTimer->setInterval(Wire::unlockTimeoutMs);
    connect(unlockTimer, &QTimer::timeout, this, &Protocol::onUnlockTimeout);
    unlockRetryTimer->setSingleShot(true);
    unlockRetryTimer->setInterval(Wire::unlockRetryMs);
    connect(unlockRetryTimer, &QTimer::timeout, this, [this] {
        if (linkState == State::Unlocking && port->isOpen())
            send(createCommand(Unlock, QStringList()));
    });
}

Protocol::~Protocol()
{
    inactivityTimer->stop();
    unlockTimer->stop();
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
}

void Protocol::setState(State next)
{
    if (linkState == next)
        return;
    linkState = next;
    emit stateChanged(next);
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

void Protocol::setInactivityTimeout(int ms)
{
    inactivityMs = ms;
}

void Protocol::setProbeTimeout(int ms)
{
    probeMs = ms;
}

void Protocol::setUnlockTimeout(int ms)
{
    unlockTimer->setInterval(ms);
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
        // "Cntinue": the badge tooling's established text, kept on purpose.
        qDebug() << "Device was connected. Cntinue ...";
        emit connectionDone(true);
        return;
    }
    if (port->isOpen())
        closePort();
    unlocked = false;
    unlockTimer->stop();
    dropCommand();
    setState(State::Closed);
    if (pending) {
        // Started afresh: what waited for the old unlock ends here.
        pending.reset();
        QPointer<Protocol> self(this);
        emit operationAbandoned(QString::fromLatin1(notConnected));
        if (!self)
            return;
    }

    // Read for every connection: the settings file may have changed. Checked
    // before the search and before anything is sent: without a usable key
    // and passphrase no badge can be unlocked, and a settings file that is
    // missing has lost devicePort too, which would otherwise show as a badge
    // that is not there.
    settings = settingsSource ? settingsSource() : LinkSettings();
    if (!settings.problem.isEmpty()) {
        const QString problem = settings.problem;
        settings = LinkSettings();
        qDebug() << "Can't unlock, settings problem: " << problem;
        QPointer<Protocol> self(this);
        emit settingsProblem(problem);
        if (self)
            failConnection(problem);
        return;
    }
    followDevicePortSetting(settings.devicePort);
    const PortDescription found = findDevice();
    if (found.isNull()) {
        qDebug() << "Device not connected";
        failConnection(QString::fromLatin1(notConnected));
        return;
    }

    port->setPortName(found.portName);
    if (!port->open(QIODevice::ReadWrite)) {
        qDebug() << "Could not open device!";
        failConnection(QString::fromLatin1(notConnected));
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

    setState(State::Probing);
    send(createCommand(Auth, QStringList()));

    auto *probeTimer = new QTimer(this);
    probeTimer->setSingleShot(true);
    const QPointer<QSerialPort> probed(port);
    connect(
        probeTimer, &QTimer::timeout, this,
        [this, probeTimer] {
            probeTimer->deleteLater();
            if (linkState == State::Probing && currentCommand && currentCommand->type == Auth) {
                qWarning() << "\"a\" command timeout";
                startUnlock();
            }
        },
        Qt::DirectConnection);
    probeTimer->start(probeMs);

    emit connectionDone(true);
}

Protocol::Request Protocol::readFlash()
{
    return request(ReadFlash, QStringList());
}

Protocol::Request Protocol::dumpConfig()
{
    return request(DumpCfg, QStringList());
}

Protocol::Request Protocol::saveConfig(const QStringList &lines)
{
    return request(SaveCfg, lines);
}

Protocol::Request Protocol::request(CommandType type, const QStringList &lines)
{
    Request answer;
    switch (linkState) {
    case State::Closed:
        answer.reason = QString::fromLatin1(notConnected);
        break;
    case State::Probing:
    case State::Unlocking:
        if (pending) {
            answer.reason = QString::fromLatin1(busy);
            break;
        }
        pending = std::make_unique<Pending>(Pending{type, lines});
        answer.outcome = Outcome::AwaitingUnlock;
        qDebug() << "Request waits for the unlock: " << type;
        return answer;
    case State::Ready:
        start(Pending{type, lines});
        answer.outcome = Outcome::Started;
        return answer;
    case State::Reading:
    case State::Saving:
        answer.reason = QString::fromLatin1(busy);
        break;
    }
    qDebug() << "Request refused: " << type << answer.reason;
    return answer;
}

void Protocol::start(const Pending &what)
{
    setState(what.type == SaveCfg ? State::Saving : State::Reading);
    lineTries = 0;
    send(createCommand(what.type, what.lines));
    if (what.type == SaveCfg)
        lineTries = 1;
    startAwaiting();
}

void Protocol::send(std::unique_ptr<Command> command)
{
    currentCommand = std::move(command);
    buffer.clear();
    tracker.reset();
    partialLine.clear();
    trace.restart();
    stopAwaiting();
    writeBytes(currentCommand->data());
}

void Protocol::writeBytes(const QByteArray &bytes)
{
    trace.writing(bytes, currentCommand && currentCommand->type == Passphrase);
    if (!port->isOpen() || port->write(bytes) < 0)
        qWarning() << "write failed";
}

void Protocol::onReadyRead()
{
    const QByteArray chunk = port->readAll();
    handleChunk(chunk);
}

void Protocol::handleChunk(const QByteArray &chunk)
{
    trace.recheckHandler();
    const bool secret = currentCommand && currentCommand->type == Passphrase;
    trace.reading(secret || !currentCommand ? QByteArray() : currentCommand->data(), secret, chunk);
    respond(chunk);
}

void Protocol::respond(const QByteArray &chunk)
{
    trace.response(textOf(chunk));
    if (!currentCommand)
        return;
    switch (currentCommand->type) {
    case Auth:
    case Unlock:
    case SaveCfg:
        if (awaitingReply)
            sinceLastByte.restart();
        judgeLines(chunk);
        break;
    case ReadFlash:
    case DumpCfg:
        collect(chunk);
        break;
    default: // Passphrase, Lock: nothing to judge
        break;
    }
}

void Protocol::judgeLines(const QByteArray &chunk)
{
    // Judged once per line: bytes are gathered up to a line feed, whatever
    // way the port cut them.
    partialLine.append(chunk);
    const int end = partialLine.lastIndexOf('\n');
    if (end < 0) {
        if (partialLine.size() > Wire::maxReplyBytes)
            partialLine.clear();
        return;
    }
    const QByteArray lines = partialLine.left(end + 1);
    partialLine.remove(0, end + 1);
    judge(lines);
}

void Protocol::judge(const QByteArray &lines)
{
    // Line ends alone say nothing; a line that holds only a NUL does.
    if (blank(lines))
        return;
    const QByteArray text = textOf(lines);
    switch (currentCommand->type) {
    case Auth:
        if (contains(text, Wire::ok))
            startUnlock();
        break;
    case Unlock:
        qDebug() << "Unlock case command ... ";
        if (contains(text, Wire::cmdError)) {
            // Again after a pause: a badge that refuses every time must not
            // keep both ends busy until the unlock time-out.
            unlockRetryTimer->start();
        } else if (contains(text, Wire::unlocked)) {
            unlockSucceeded();
        } else {
            qDebug() << "Can't unlock";
            closePort();
            failConnection(QString::fromLatin1(notConnected));
        }
        break;
    case SaveCfg:
        saveStep(text);
        break;
    default:
        break;
    }
}

void Protocol::collect(const QByteArray &chunk)
{
    const qsizetype textBefore = tracker.textSize(buffer);
    const bool frozen = textBefore < buffer.size();
    buffer.append(chunk);
    const bool flash = currentCommand->type == ReadFlash;
    if (awaitingReply) {
        // Text that ended at a NUL can never complete: bytes after it are no
        // sign of life.
        if (!frozen)
            sinceLastByte.restart();
        if (flash) {
            QPointer<Protocol> self(this);
            emit readProgress(buffer.size());
            if (!self)
                return;
        }
    }
    if (buffer.size() > Wire::maxReplyBytes) {
        qDebug() << "Reply too long: " << buffer.size();
        abandon(QString::fromLatin1(tooLong));
        return;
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
    buffer.clear();
    tracker.reset();
    finishOperation();
    emit readFlashDone(records);
}

void Protocol::completeConfig()
{
    QStringList lines =
        QString::fromUtf8(buffer.constData(), int(tracker.textSize(buffer))).split(QLatin1Char('\n'));
    // The "OK" line and what follows its line feed.
    lines.removeLast();
    if (!lines.isEmpty())
        lines.removeLast();
    buffer.clear();
    tracker.reset();
    finishOperation();
    emit dumpConfigDone(lines);
}

void Protocol::saveStep(const QByteArray &answer)
{
    buffer.clear();
    tracker.reset();
    qDebug() << saveSeparator;
    auto *save = static_cast<SaveCfgCmd *>(currentCommand.get());
    // Ended, or stopped at a line with nothing to send (silence then ends it).
    if (save->lines.isEmpty() || save->data().isEmpty())
        return;
    // A line is refused with "!CMD ERRER" and a line feed; anything else
    // accepts it.
    const bool accepted = !contains(answer, Wire::cmdErrorLine);
    if (!accepted && lineTries >= Wire::setLineTries) {
        QString line = save->lines.first();
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        qDebug() << "Setting refused by the badge: " << line;
        finishOperation();
        emit saveConfigRefused(line);
        return;
    }
    save->advance(accepted);
    lineTries = accepted ? 1 : lineTries + 1;
    if (save->lines.isEmpty()) {
        qDebug() << "Configuration saved";
        finishOperation();
        emit saveConfigDone();
        return;
    }
    writeBytes(save->data());
    startAwaiting();
}

void Protocol::startUnlock()
{
    auto passphrase = std::make_unique<PassphraseCmd>(settings.unlockKey, settings.unlockPassphrase);
    // The snapshot's secrets are needed for this one command only.
    settings = LinkSettings();
    if (!passphrase->isValid()) {
        const QString problem = passphrase->error();
        qDebug() << "Can't unlock, settings problem: " << problem;
        closePort();
        QPointer<Protocol> self(this);
        emit settingsProblem(problem);
        if (self)
            failConnection(problem);
        return;
    }
    setState(State::Unlocking);
    send(std::move(passphrase));
    send(createCommand(Unlock, QStringList()));
    unlockTimer->start();
}

void Protocol::unlockSucceeded()
{
    unlockTimer->stop();
    unlocked = true;
    QPointer<Protocol> self(this);
    setState(State::Ready);
    if (!self)
        return;
    emit connectionDone(true);
    // A receiver may have deleted the link.
    if (self && pending && linkState == State::Ready) {
        const Pending what = *pending;
        pending.reset();
        start(what);
    }
}

void Protocol::failConnection(const QString &reason)
{
    unlockTimer->stop();
    unlocked = false;
    dropCommand();
    setState(State::Closed);
    const bool hadPending = bool(pending);
    pending.reset();
    QPointer<Protocol> self(this);
    if (hadPending)
        emit operationAbandoned(reason);
    if (!self)
        return;
    emit connectionFailed(reason);
    if (self)
        emit connectionDone(false);
}

void Protocol::onUnlockTimeout()
{
    if (linkState != State::Unlocking)
        return;
    qDebug() << "Not unlocked within ms: " << unlockTimer->interval();
    closePort();
    failConnection(QString::fromLatin1(noAnswer));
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

void Protocol::closePort()
{
    stopAwaiting();
    unlockRetryTimer->stop();
    port->close();
    partialLine.clear();
}

void Protocol::dropCommand()
{
    currentCommand.reset();
    buffer.clear();
    tracker.reset();
    partialLine.clear();
    trace.restart();
    stopAwaiting();
}

void Protocol::finishOperation()
{
    stopAwaiting();
    if (port->isOpen() && unlocked)
        setState(State::Ready);
}

void Protocol::abandon(const QString &reason)
{
    qDebug() << "Operation abandoned: " << reason;
    dropCommand();
    if (port->isOpen() && unlocked)
        setState(State::Ready);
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
    abandon(QString::fromLatin1(noAnswer));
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
    const State was = linkState;
    qDebug() << "Device gone, port closed";
    unlocked = false;
    closePort();
    switch (was) {
    case State::Reading:
    case State::Saving: {
        QPointer<Protocol> self(this);
        abandon(QString::fromLatin1(noAnswer));
        if (self)
            setState(State::Closed);
        break;
    }
    case State::Probing:
    case State::Unlocking:
        failConnection(QString::fromLatin1(notConnected));
        break;
    case State::Ready:
    case State::Closed:
        dropCommand();
        setState(State::Closed);
        break;
    }
}
