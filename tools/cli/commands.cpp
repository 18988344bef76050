#include "commands.h"

#include "badgesession.h"
#include "base/programsettings.h"
#include "base/userpreferences.h"
#include "export/csvexport.h"
#include "interruption.h"
#include "link/configkeys.h"
#include "link/portlocator.h"
#include "password.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using CliExit::Failure;

namespace {

const char mask[] = "********";

void printOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO);
}

// Asks for the mode's password and checks it, before the badge is touched.
bool authorize(const Commands::Common &common, Failure *failure)
{
    if (!common.modeGiven) {
        failure->code = CliExit::Usage;
        failure->message = QStringLiteral("--mode is needed: administrator, super-user or end-user");
        return false;
    }
    QString password;
    const bool ok = Password::read(common.passwordStdin, common.mode, &password, failure) &&
                    Password::check(common.mode, password, failure);
    Password::wipe(&password);
    if (ok)
        qDebug() << "Access mode: " << ConfigChange::modeName(common.mode);
    return ok;
}

bool decimalIds(Commands::Ids ids)
{
    switch (ids) {
    case Commands::Ids::Decimal:
        return true;
    case Commands::Ids::Hex:
        return false;
    case Commands::Ids::Setting:
        break;
    }
    return UserPreferences().decimalIds();
}

// A file that can't be made is found out before the badge is unlocked.
bool checkWritable(const QString &fileName, Failure *failure)
{
    QSaveFile probe(fileName);
    if (probe.open(QIODevice::WriteOnly)) {
        probe.cancelWriting();
        return true;
    }
    failure->code = CliExit::FileError;
    failure->message = QStringLiteral("cannot write \"%1\": %2")
                           .arg(QDir::toNativeSeparators(fileName), probe.errorString());
    return false;
}

// "Received N bytes" kept on one terminal line while a reply arrives.
class Progress
{
public:
    Progress()
        : shown(stderrIsTerminal())
    {}
    ~Progress() { finish(); }
    std::function<void(qint64)> callback()
    {
        if (!shown)
            return {};
        return [this](qint64 bytes) {
            std::fprintf(stderr, "\rReceived %lld bytes", static_cast<long long>(bytes));
            std::fflush(stderr);
            used = true;
        };
    }
    void finish()
    {
        if (used)
            std::fputc('\n', stderr);
        used = false;
    }

private:
    bool shown;
    bool used = false;
};

// Where a badge comes and goes: the fixed port (--port, else devicePort)
// while its device node exists, else the first port with the badge's USB
// identifiers.
class BadgeFinder
{
public:
    explicit BadgeFinder(const QString &portOption)
        : option(portOption)
    {}

    QString find() const
    {
        QString fixed = option.isEmpty() ? ProgramSettings().devicePort() : option;
        if (!fixed.isEmpty())
            return QFileInfo::exists(pathOf(fixed)) ? fixed : QString();
        const PortLocator locator;
        const QList<PortDescription> ports = locator.availablePorts();
        for (const PortDescription &port : ports) {
            if (locator.isBadge(port))
                return port.portName;
        }
        return QString();
    }

    // The device behind a port name: a stable link points at another
    // terminal when another badge has come, and is a new link even when
    // that terminal has the number of the last one; a replugged badge's
    // node is made anew.
    static QString identity(const QString &port)
    {
        const QString path = pathOf(port);
        const QString canonical = QFileInfo(path).canonicalFilePath();
        struct stat node
        {};
        const bool made = ::lstat(QFile::encodeName(path).constData(), &node) == 0;
        return (canonical.isEmpty() ? port : canonical) + QLatin1Char('#') +
               (made ? QString::number(qulonglong(node.st_ino)) : QString());
    }

private:
    static QString pathOf(const QString &port)
    {
        return port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    }

    QString option;
};

// The serial number as a file name part.
QString fileSafe(const QString &serial)
{
    QString out;
    for (QChar c : serial)
        out += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') ||
                       c == QLatin1Char('_') || c == QLatin1Char('.')
                   ? c
                   : QLatin1Char('_');
    return out;
}

// One badge of a watch: unlock, serial number, records, file.
bool harvest(const QString &port, const QString &dir, Commands::Ids ids, Failure *failure)
{
    BadgeSession session(port);
    QStringList config;
    QList<Record> records;
    if (!session.open(failure) || !session.readConfig(&config, failure))
        return false;
    const QString serial =
        ConfigKeys::value(config, *ConfigKeys::find(QStringLiteral("SYSTEM:SERIALID"))).trimmed();
    if (serial.isEmpty()) {
        failure->code = CliExit::NoAnswer;
        failure->message = QStringLiteral("The badge did not report its serial number (SYSTEM:SERIALID).");
        return false;
    }
    {
        Progress progress;
        if (!session.readRecords(&records, progress.callback(), failure))
            return false;
    }
    const QString fileName = QDir(dir).filePath(
        QStringLiteral("%1-%2.csv")
            .arg(fileSafe(serial), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    QString reason;
    if (!CsvExport::saveFile(fileName, records, decimalIds(ids), &reason)) {
        failure->code = CliExit::FileError;
        failure->message = QStringLiteral("The records of %1 were not saved to \"%2\": %3")
                               .arg(serial, QDir::toNativeSeparators(fileName), reason);
        return false;
    }
    qDebug() << "Records saved: " << serial << records.size() << fileName;
    printOut(QStringLiteral("%1\t%2\t%3\n")
                 .arg(serial)
                 .arg(records.size())
                 .arg(QDir::toNativeSeparators(fileName))
                 .toLocal8Bit());
    return true;
}

} // namespace

namespace Commands {

int report(const Failure &failure)
{
    qDebug() << "Failed: " << failure.message;
    QString line = failure.message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "kinetrace-cli: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    return failure.code;
}

void note(const QString &text)
{
    std::fprintf(stderr, "kinetrace-cli: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

int ports(const Common &common, bool json)
{
    const PortLocator locator;
    QList<PortDescription> badges;
    const QList<PortDescription> all = locator.availablePorts();
    for (const PortDescription &port : all) {
        if (locator.isBadge(port))
            badges << port;
    }
    const QString devicePort = ProgramSettings().devicePort();

    if (json) {
        QJsonArray list;
        for (const PortDescription &port : badges)
            list.append(QJsonObject{{QStringLiteral("port"), port.portName},
                                    {QStringLiteral("vendorId"), port.vendorId},
                                    {QStringLiteral("productId"), port.productId}});
        QJsonObject out{
            {QStringLiteral("ports"), list},
            {QStringLiteral("devicePort"), devicePort.isEmpty() ? QJsonValue() : QJsonValue(devicePort)}};
        if (!common.port.isEmpty())
            out.insert(QStringLiteral("port"), common.port);
        printOut(QJsonDocument(out).toJson(QJsonDocument::Indented));
    } else {
        QByteArray text;
        for (const PortDescription &port : badges)
            text += QStringLiteral("%1\tUSB %2:%3\n")
                        .arg(port.portName)
                        .arg(port.vendorId, 4, 16, QLatin1Char('0'))
                        .arg(port.productId, 4, 16, QLatin1Char('0'))
                        .toLocal8Bit();
        if (!devicePort.isEmpty())
            text += QStringLiteral("%1\tdevicePort setting\n").arg(devicePort).toLocal8Bit();
        if (!common.port.isEmpty())
            text += QStringLiteral("%1\t--port\n").arg(common.port).toLocal8Bit();
        printOut(text);
    }
    if (badges.isEmpty() && devicePort.isEmpty() && common.port.isEmpty())
        return report({CliExit::NoBadge, QStringLiteral("No port carries the badge's USB identifiers.")});
    return CliExit::Ok;
}

int download(const Common &common, const QString &outputFile, Ids ids)
{
    Failure failure;
    if (!outputFile.isEmpty() && !checkWritable(outputFile, &failure))
        return report(failure);
    if (!authorize(common, &failure))
        return report(failure);

    BadgeSession session(common.port);
    QList<Record> records;
    {
        Progress progress;
        if (!session.open(&failure) || !session.readRecords(&records, progress.callback(), &failure))
            return report(failure);
    }
    // The CSV is written as it is made, never held whole beside the records.
    if (outputFile.isEmpty()) {
        // Through the C stream, which ends lines as the platform's text does.
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly) || !CsvExport::write(&out, records, decimalIds(ids)) ||
            !out.flush() || std::fflush(stdout) != 0)
            return report(
                {CliExit::FileError, QStringLiteral("cannot write the records to standard output")});
    } else {
        QString reason;
        if (!CsvExport::saveFile(outputFile, records, decimalIds(ids), &reason))
            return report({CliExit::FileError, QStringLiteral("The records were not saved to \"%1\": %2")
                                                   .arg(QDir::toNativeSeparators(outputFile), reason)});
    }
    qDebug() << "Records count: " << records.size();
    note(QStringLiteral("%1 records").arg(records.size()));
    return CliExit::Ok;
}

int configShow(const Common &common, bool json)
{
    Failure failure;
    if (!authorize(common, &failure))
        return report(failure);
    BadgeSession session(common.port);
    QStringList lines;
    if (!session.open(&failure) || !session.readConfig(&lines, &failure))
        return report(failure);

    QJsonObject object;
    QByteArray text;
    for (const ConfigKeys::Key &key : ConfigKeys::keys) {
        const QString name = QLatin1String(key.name);
        QString value = ConfigKeys::value(lines, key);
        if (!value.isNull() && key.secret)
            value = QLatin1String(mask);
        object.insert(name, value.isNull() ? QJsonValue() : QJsonValue(value));
        text += (value.isNull() ? QStringLiteral("# %1 not reported by the badge\n").arg(name)
                                : QStringLiteral("%1=%2\n").arg(name, value))
                    .toUtf8();
    }
    printOut(json ? QJsonDocument(object).toJson(QJsonDocument::Indented) : text);
    return CliExit::Ok;
}

int configChange(const Common &common, const ConfigChange::Request &request)
{
    for (const QString &text : request.notes)
        note(text);
    Failure failure;
    if (!authorize(common, &failure))
        return report(failure);

    BadgeSession session(common.port);
    QStringList before;
    if (!session.open(&failure) || !session.readConfig(&before, &failure))
        return report(failure);
    const ConfigRules::Save save =
        ConfigRules::save(before, request.changes, common.mode, QDateTime::currentDateTime());
    QStringList after;
    if (!session.save(save.lines, &failure) || !session.readConfig(&after, &failure))
        return report(failure);
    const QString difference = ConfigChange::difference(after, save);
    if (!difference.isEmpty())
        return report({CliExit::SettingRefused, difference});
    note(QStringLiteral("Done"));
    return CliExit::Ok;
}

int watch(const Common &common, const QString &dir, int count, Ids ids)
{
    const QFileInfo info(dir);
    if (!info.isDir() || !info.isWritable())
        return report(
            {CliExit::FileError,
             QStringLiteral("\"%1\" is not a writable directory").arg(QDir::toNativeSeparators(dir))});
    Failure failure;
    if (!authorize(common, &failure))
        return report(failure);

    Interruption interruption;
    const BadgeFinder finder(common.port);
    int saved = 0;
    int result = CliExit::Ok;
    while (count <= 0 || saved < count) {
        qDebug() << "Waiting for a badge";
        if (stderrIsTerminal())
            note(QStringLiteral("Waiting for a badge (Ctrl+C ends)"));
        QString port;
        if (!interruption.waitFor([&] { return !(port = finder.find()).isEmpty(); }))
            break;
        const QString identity = BadgeFinder::identity(port);
        qDebug() << "Badge found: " << port;
        Failure badgeFailure;
        if (harvest(port, dir, ids, &badgeFailure)) {
            ++saved;
        } else if (Interruption::received()) {
            break;
        } else {
            report({badgeFailure.code, QStringLiteral("%1: %2").arg(port, badgeFailure.message)});
            result = badgeFailure.code;
        }
        if (Interruption::received() || (count > 0 && saved >= count))
            break;
        qDebug() << "Waiting for the badge to leave: " << port;
        if (stderrIsTerminal())
            note(QStringLiteral("Unplug the badge"));
        if (!interruption.waitFor([&] {
                const QString now = finder.find();
                return now.isEmpty() || BadgeFinder::identity(now) != identity;
            }))
            break;
    }
    return result;
}

} // namespace Commands
