#include "commands.h"

#include "base/programsettings.h"
#include "base/userpreferences.h"
#include "export/csvexport.h"
#include "export/outputfile.h"
#include "interruption.h"
#include "jobrunner.h"
#include "link/configkeys.h"
#include "link/portlocator.h"
#include "ops/badgelink.h"
#include "ops/configjobs.h"
#include "ops/contactstore.h"
#include "ops/downloadjob.h"
#include "ops/rights.h"
#include "password.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using CliExit::Failure;

namespace {

const char mask[] = "********";

bool quietNotes = false;

// Standard output's reader left: the command ends as SIGPIPE would end it.
bool readerGone = false;

void printOut(const QByteArray &bytes)
{
    if (readerGone)
        return;
    errno = 0;
    if ((std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
         std::fflush(stdout) != 0) &&
        errno == EPIPE)
        readerGone = true;
}

void printJson(const QJsonObject &object)
{
    printOut(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO);
}

bool fail(Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

} // namespace

namespace Commands {

// Asks for the mode's password and checks it, before the badge is touched.
bool authorize(const Common &common, Failure *failure)
{
    if (!common.modeGiven) {
        failure->code = CliExit::Usage;
        failure->message = QStringLiteral("--mode is needed: %1").arg(Rights::modeOptions());
        return false;
    }
    QString password;
    bool ok = false;
    if (common.passwordRead) {
        password = QString::fromUtf8(common.passwordLine);
        ok = Password::check(common.mode, password, failure);
    } else {
        ok = Password::read(common.passwordStdin, common.mode, &password, failure) &&
             Password::check(common.mode, password, failure);
    }
    Password::wipe(&password);
    if (ok)
        qDebug() << "Access mode: " << Rights::modeName(common.mode);
    return ok;
}

bool decimalIds(Ids ids)
{
    switch (ids) {
    case Ids::Decimal:
        return true;
    case Ids::Hex:
        return false;
    case Ids::Setting:
        break;
    }
    return UserPreferences().decimalIds();
}

QString tagIdText(quint16 id, bool decimal)
{
    return decimal ? QString::number(id) : QStringLiteral("0X%1").arg(id, 8, 16, QLatin1Char('0')).toUpper();
}

void print(const QByteArray &bytes)
{
    printOut(bytes);
}

bool outputGone()
{
    return readerGone;
}

} // namespace Commands

namespace {

using Commands::authorize;
using Commands::decimalIds;
using Commands::tagIdText;

// What became of a download's contacts in the store: a note, or the error
// line and StoreError. `who` names the badge in a watch.
int tellStored(const StoreOutcome &stored, const QString &who = QString())
{
    if (!stored.attempted)
        return CliExit::Ok;
    const QString text =
        who.isEmpty() ? stored.message() : QStringLiteral("%1: %2").arg(who, stored.message());
    if (stored.ok) {
        Commands::note(text);
        return CliExit::Ok;
    }
    return Commands::report({CliExit::StoreError, text});
}

QJsonValue storedJson(const StoreOutcome &stored)
{
    if (!stored.attempted || !stored.ok)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("added"), stored.result.added},
                       {QStringLiteral("contacts"), stored.result.contacts}};
}

// A file that can't be made is found out before the badge is unlocked.
bool checkWritable(const QString &fileName, Failure *failure)
{
    QString reason;
    if (OutputFile::check(fileName, &reason))
        return true;
    return fail(failure, CliExit::FileError,
                QStringLiteral("cannot write \"%1\": %2").arg(QDir::toNativeSeparators(fileName), reason));
}

// "Received 12.3 KiB, 4.1 KiB/s" kept on one terminal line while a reply
// arrives, then "Decoding 12,000 of 50,000 records" while a large one is
// decoded; nothing when standard error is no terminal or with --quiet.
class Progress
{
public:
    Progress()
        : shown(stderrIsTerminal() && !quietNotes)
    {}
    ~Progress() { finish(); }
    // Shows what the job reports of its reply's bytes and its decoding.
    void follow(const Job &job)
    {
        if (!shown)
            return;
        clock.start();
        QObject::connect(&job, &Job::progress, &job, [this](qint64 done, qint64 total, Job::Stage stage) {
            if (stage == Job::Stage::Receiving) {
                const double seconds = qMax<qint64>(clock.elapsed(), 1) / 1000.0;
                char text[96];
                std::snprintf(text, sizeof text, "Received %.1f KiB, %.1f KiB/s", done / 1024.0,
                              done / 1024.0 / seconds);
                show(text);
            } else if (stage == Job::Stage::Decoding) {
                const QLocale locale;
                show(QStringLiteral("Decoding %1 of %2 records")
                         .arg(locale.toString(done), locale.toString(total))
                         .toLocal8Bit());
            }
        });
    }
    void finish()
    {
        if (used)
            std::fputc('\n', stderr);
        used = false;
        width = 0;
    }

private:
    // Over the line before, blanking what is left of a longer one.
    void show(const QByteArray &text)
    {
        const int pad = qMax(3, width - int(text.size()));
        std::fprintf(stderr, "\r%s%*s", text.constData(), pad, "");
        std::fflush(stderr);
        width = qMax(width, int(text.size()));
        used = true;
    }

    bool shown;
    bool used = false;
    int width = 0; // of the longest line shown
    QElapsedTimer clock;
};

QString pathOf(const QString &port)
{
    return port.contains(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
}

// The ports with the badge's USB identifiers.
QList<PortDescription> badgePorts()
{
    const PortLocator locator;
    QList<PortDescription> badges;
    const QList<PortDescription> all = locator.availablePorts();
    for (const PortDescription &port : all) {
        if (locator.isBadge(port))
            badges << port;
    }
    return badges;
}

QString describePort(const PortDescription &port)
{
    return port.serialNumber.isEmpty()
               ? port.portName
               : QStringLiteral("%1 (serial %2)").arg(port.portName, port.serialNumber);
}

// The port a command talks to: --port; the badge with the --serial USB
// serial number; else empty for the link's own choice (devicePort, or the
// one badge attached). Two badges and no choice is an error that lists them.
bool choosePort(const Commands::Common &common, QString *port, Failure *failure)
{
    *port = common.port;
    if (!common.port.isEmpty())
        return true;
    const QList<PortDescription> badges = badgePorts();
    if (!common.serial.isEmpty()) {
        for (const PortDescription &badge : badges) {
            if (badge.serialNumber == common.serial) {
                *port = badge.portName;
                return true;
            }
        }
        return fail(failure, CliExit::NoBadge,
                    QStringLiteral("No badge with the USB serial number \"%1\".").arg(common.serial));
    }
    if (badges.size() > 1 && ProgramSettings().devicePort().isEmpty()) {
        QStringList names;
        for (const PortDescription &badge : badges)
            names << describePort(badge);
        return fail(failure, CliExit::Usage,
                    QStringLiteral("%1 badges are attached; choose one with --serial or --port: %2")
                        .arg(badges.size())
                        .arg(names.join(QStringLiteral(", "))));
    }
    return true;
}

// Where a badge comes and goes: the fixed port (--port, else devicePort)
// while its device node exists, else the first port with the badge's USB
// identifiers.
class BadgeFinder
{
public:
    BadgeFinder(const QString &portOption, const QString &serialOption)
        : option(portOption)
        , serial(serialOption)
    {}

    // The port, and its USB serial number when it has one.
    QString find(QString *usbSerial = nullptr) const
    {
        QString fixed = option.isEmpty() && serial.isEmpty() ? ProgramSettings().devicePort() : option;
        if (!fixed.isEmpty())
            return QFileInfo::exists(pathOf(fixed)) ? fixed : QString();
        const QList<PortDescription> badges = badgePorts();
        for (const PortDescription &port : badges) {
            if (serial.isEmpty() || port.serialNumber == serial) {
                if (usbSerial)
                    *usbSerial = port.serialNumber;
                return port.portName;
            }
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
    QString option;
    QString serial;
};

// A name as a file name part that stays in its folder: only letters, digits,
// "-", "_" and "." kept, never a leading ".".
QString fileSafe(const QString &name)
{
    QString out;
    for (QChar c : name) {
        const bool kept = (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') ||
                          c == QLatin1Char('_') || (c == QLatin1Char('.') && !out.isEmpty());
        out += kept ? c : QLatin1Char('_');
    }
    return out.isEmpty() ? QStringLiteral("_") : out;
}

// What the jobs of a badge command need of the store: the settings of this
// run (--store and --no-store already applied and checked).
StoreAccess storeAccessOf(const Commands::Common &common)
{
    StoreAccess access;
    access.settings = common.store;
    access.settingsPath = ProgramSettings().path();
    return access;
}

// Runs a job over the link, opened when closed; false with the failure when
// it did not end Done.
bool ran(Job &job, BadgeLink &link, Failure *failure)
{
    const Outcome outcome = JobRunner::run(job, &link);
    if (outcome.ok())
        return true;
    *failure = JobRunner::failureOf(outcome);
    return false;
}

// One badge of a watch: unlock, serial number, records, its contacts into
// the store when one is set, and the file. False when no file was saved;
// *storeFailed when the file was, but not the contacts.
bool harvest(const QString &port, const QString &usbSerial, const QString &dir,
             const Commands::Common &common, Commands::Ids ids, bool *storeFailed, Failure *failure)
{
    const bool decimal = decimalIds(ids);
    BadgeLink link(JobRunner::settingsWithPort(port));
    ConfigReadJob readConfig(link);
    if (!ran(readConfig, link, failure))
        return false;
    const QStringList config = readConfig.lines();
    DownloadJob download(link, storeAccessOf(common), decimal, common.mode);
    {
        Progress progress;
        progress.follow(download);
        if (!ran(download, link, failure))
            return false;
    }
    link.closeAndWait();
    const RecordList records = download.records();
    // A badge that keeps its serial number to itself is named after its own
    // tag id, else after its port's USB serial number.
    const QString serial =
        ConfigKeys::value(config, *ConfigKeys::find(QStringLiteral("SYSTEM:SERIALID"))).trimmed();
    QString name = serial, label = serial, namedBy = QStringLiteral("serial");
    if (serial.isEmpty() && !records.isEmpty()) {
        const QString tag = tagIdText(records.first().myTagId, decimal);
        name = QStringLiteral("tag-") + tag;
        label = QStringLiteral("tag %1 (no serial number)").arg(tag);
        namedBy = QStringLiteral("tag");
    } else if (serial.isEmpty()) {
        name = QStringLiteral("usb-") + (usbSerial.isEmpty() ? QStringLiteral("unknown") : usbSerial);
        label = QStringLiteral("USB %1 (no serial number, no records)")
                    .arg(usbSerial.isEmpty() ? QStringLiteral("unknown") : usbSerial);
        namedBy = QStringLiteral("usb");
    }
    const QString fileName = QDir(dir).filePath(
        QStringLiteral("%1-%2.csv")
            .arg(fileSafe(name), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    QString reason;
    if (!CsvExport::saveFile(fileName, records, decimal, &reason))
        return fail(failure, CliExit::FileError,
                    QStringLiteral("The records of %1 were not saved to \"%2\": %3")
                        .arg(label, QDir::toNativeSeparators(fileName), reason));
    qDebug() << "Records saved: " << label << records.size() << fileName;
    const StoreOutcome &stored = download.stored();
    *storeFailed = tellStored(stored, label) != CliExit::Ok;
    if (common.json)
        printJson({{QStringLiteral("port"), port},
                   {QStringLiteral("serial"), serial.isEmpty() ? QJsonValue() : QJsonValue(serial)},
                   {QStringLiteral("namedBy"), namedBy},
                   {QStringLiteral("records"), records.size()},
                   {QStringLiteral("file"), QDir::toNativeSeparators(fileName)},
                   {QStringLiteral("stored"), storedJson(stored)}});
    else
        printOut(QStringLiteral("%1\t%2\t%3\n")
                     .arg(label)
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
    qDebug() << "Note: " << text;
    if (quietNotes)
        return;
    std::fprintf(stderr, "kinetrace-cli: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void setQuiet(bool quiet)
{
    quietNotes = quiet;
}

int ports(const Common &common)
{
    struct Row
    {
        PortDescription port;
        QString source; // "USB", "devicePort", "--port"
        bool exists;
        bool openable; // read and write permission
    };
    QList<Row> rows;
    auto add = [&rows](const PortDescription &port, const QString &source) {
        const QByteArray path = QFile::encodeName(pathOf(port.portName));
        const bool exists = ::access(path.constData(), F_OK) == 0;
        rows.append({port, source, exists, exists && ::access(path.constData(), R_OK | W_OK) == 0});
    };
    const QList<PortDescription> badges = badgePorts();
    for (const PortDescription &port : badges)
        add(port, QStringLiteral("USB"));
    const QString devicePort = ProgramSettings().devicePort();
    for (const auto &fixed : {qMakePair(devicePort, QStringLiteral("devicePort")),
                              qMakePair(common.port, QStringLiteral("--port"))}) {
        if (fixed.first.isEmpty())
            continue;
        const QList<PortDescription> listed = FixedPortLocator(fixed.first).availablePorts();
        add(listed.value(0), fixed.second);
    }

    auto state = [](const Row &row) {
        return !row.exists    ? QStringLiteral("missing")
               : row.openable ? QStringLiteral("ready")
                              : QStringLiteral("no permission");
    };
    if (common.json) {
        QJsonArray list;
        for (const Row &row : qAsConst(rows)) {
            const auto text = [](const QString &value) {
                return value.isEmpty() ? QJsonValue() : QJsonValue(value);
            };
            list.append(QJsonObject{{QStringLiteral("port"), row.port.portName},
                                    {QStringLiteral("source"), row.source},
                                    {QStringLiteral("vendorId"), row.port.vendorId},
                                    {QStringLiteral("productId"), row.port.productId},
                                    {QStringLiteral("serialNumber"), text(row.port.serialNumber)},
                                    {QStringLiteral("manufacturer"), text(row.port.manufacturer)},
                                    {QStringLiteral("exists"), row.exists},
                                    {QStringLiteral("openable"), row.openable}});
        }
        QJsonObject out{
            {QStringLiteral("ports"), list},
            {QStringLiteral("devicePort"), devicePort.isEmpty() ? QJsonValue() : QJsonValue(devicePort)}};
        printOut(QJsonDocument(out).toJson(QJsonDocument::Indented));
    } else {
        QByteArray text;
        for (const Row &row : qAsConst(rows)) {
            const QString usb = row.port.vendorId ? QStringLiteral("USB %1:%2")
                                                        .arg(row.port.vendorId, 4, 16, QLatin1Char('0'))
                                                        .arg(row.port.productId, 4, 16, QLatin1Char('0'))
                                                  : QStringLiteral("-");
            text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                        .arg(row.port.portName, row.source, usb,
                             row.port.serialNumber.isEmpty() ? QStringLiteral("-") : row.port.serialNumber,
                             row.port.manufacturer.isEmpty() ? QStringLiteral("-") : row.port.manufacturer,
                             state(row))
                        .toLocal8Bit();
        }
        printOut(text);
    }
    if (rows.isEmpty())
        return report({CliExit::NoBadge, QStringLiteral("No port carries the badge's USB identifiers.")});
    for (const Row &row : qAsConst(rows)) {
        if (row.source != QLatin1String("USB") && !row.exists)
            return report(
                {CliExit::NoBadge,
                 QStringLiteral("The %1 port \"%2\" does not exist.").arg(row.source, row.port.portName)});
    }
    return CliExit::Ok;
}

int download(const Common &common, const QString &outputFile, Ids ids)
{
    Failure failure;
    const QString target = outputFile.isEmpty() ? QStringLiteral("-") : outputFile;
    const bool toStdout = target == QLatin1String("-");
    if (common.json && toStdout)
        return report(
            {CliExit::Usage, QStringLiteral("--json prints on standard output: give the CSV -o FILE")});
    if (!toStdout && !checkWritable(target, &failure))
        return report(failure);
    QString port;
    if (!choosePort(common, &port, &failure) || !authorize(common, &failure))
        return report(failure);

    // From here a signal is taken when the badge is locked and nothing is
    // half written.
    Interruption interruption;
    const bool decimal = decimalIds(ids);
    BadgeLink link(JobRunner::settingsWithPort(port));
    DownloadJob job(link, storeAccessOf(common), decimal, common.mode);
    {
        Progress progress;
        progress.follow(job);
        if (!ran(job, link, &failure)) {
            link.closeAndWait();
            return report(failure);
        }
    }
    link.closeAndWait();
    if (Interruption::received())
        return CliExit::Interrupted;
    const RecordList records = job.records();
    const QString portName = job.portName();
    // The CSV is written as it is made, never held whole beside the records.
    OutputFile output(target);
    QString reason;
    const bool saved = output.open(&reason) && CsvExport::write(output, records, decimal, &reason) &&
                       !Interruption::received() && output.commit(&reason);
    if (Interruption::received())
        return CliExit::Interrupted;
    // The contacts went into the store whether or not the CSV could be
    // written: they were downloaded, and the badge may be wiped next.
    const StoreOutcome &stored = job.stored();
    if (!saved && output.readerGone())
        return CliExit::ReaderGone;
    if (!saved) {
        report({CliExit::FileError,
                toStdout ? QStringLiteral("cannot write the records to standard output: %1").arg(reason)
                         : QStringLiteral("The records were not saved to \"%1\": %2")
                               .arg(QDir::toNativeSeparators(outputFile), reason)});
        tellStored(stored);
        return CliExit::FileError;
    }
    qDebug() << "Records count: " << records.size();
    if (common.json)
        printJson({{QStringLiteral("port"), portName},
                   {QStringLiteral("records"), records.size()},
                   {QStringLiteral("file"), QDir::toNativeSeparators(target)},
                   {QStringLiteral("stored"), storedJson(stored)}});
    note(QStringLiteral("%1 records").arg(records.size()));
    const int storeCode = tellStored(stored);
    if (readerGone)
        return CliExit::ReaderGone;
    return storeCode;
}

int configShow(const Common &common)
{
    Failure failure;
    QString port;
    if (!choosePort(common, &port, &failure) || !authorize(common, &failure))
        return report(failure);
    Interruption interruption;
    QStringList lines;
    {
        BadgeLink link(JobRunner::settingsWithPort(port));
        ConfigReadJob job(link);
        const bool read = ran(job, link, &failure);
        link.closeAndWait();
        if (!read)
            return report(failure);
        lines = job.lines();
    }

    QJsonObject object;
    QByteArray text;
    for (const ConfigKeys::Key &key : ConfigKeys::keys) {
        const QString name = QLatin1String(key.name);
        QString value = ConfigKeys::value(lines, key);
        if (!value.isNull() && key.secret)
            value = QLatin1String(mask);
        // Typed as a profile takes it back: numbers and flags as numbers.
        object.insert(name, ConfigChange::jsonValue(key, value));
        text += (value.isNull() ? QStringLiteral("# %1 not reported by the badge\n").arg(name)
                                : QStringLiteral("%1=%2\n").arg(name, value))
                    .toUtf8();
    }
    printOut(common.json ? QJsonDocument(object).toJson(QJsonDocument::Indented) : text);
    return readerGone ? int(CliExit::ReaderGone) : int(CliExit::Ok);
}

int configChange(const Common &common, const ConfigChange::Request &request)
{
    for (const QString &text : request.notes)
        note(text);
    Failure failure;
    QString port;
    if (!choosePort(common, &port, &failure) || !authorize(common, &failure))
        return report(failure);

    Interruption interruption;
    BadgeLink link(JobRunner::settingsWithPort(port));
    ConfigReadJob read(link);
    if (!ran(read, link, &failure)) {
        link.closeAndWait();
        return report(failure);
    }
    const QStringList before = read.lines();
    ConfigChange::Plan plan;
    if (!ConfigChange::plan(before, request, common.mode, &plan, &failure))
        return report(failure);
    const QDateTime now = QDateTime::currentDateTime();
    const ConfigRules::Save save = ConfigRules::save(before, plan.changes, common.mode, now);
    if (request.dryRun) {
        if (common.json)
            printJson(ConfigChange::dryRunJson(plan, save));
        else
            printOut(ConfigChange::dryRunText(plan, save).toUtf8());
        note(plan.changes.isEmpty() ? QStringLiteral("Nothing to change")
                                    : QStringLiteral("Nothing sent (--dry-run)"));
        return CliExit::Ok;
    }
    if (plan.changes.isEmpty()) {
        if (common.json)
            printJson({{QStringLiteral("changed"), false}});
        note(QStringLiteral("Nothing to change: the badge already has these values"));
        return CliExit::Ok;
    }
    ConfigSaveJob job(link, before, plan.changes, common.mode, now);
    const bool saved = ran(job, link, &failure);
    link.closeAndWait();
    if (!saved)
        return report(failure);
    if (common.json) {
        QJsonObject changed;
        for (const ConfigChange::Change &change : qAsConst(plan.changes))
            changed.insert(QLatin1String(change.key->name),
                           ConfigChange::jsonValue(*change.key, change.value));
        printJson({{QStringLiteral("changed"), true}, {QStringLiteral("keys"), changed}});
    }
    note(QStringLiteral("Done"));
    return CliExit::Ok;
}

int watch(const Common &common, const QString &dir, int count, Ids ids)
{
    // Made with the user's umask, parents and all: a dated folder is new
    // every day.
    if (!QDir().mkpath(dir))
        return report(
            {CliExit::FileError,
             QStringLiteral("cannot make the directory \"%1\"").arg(QDir::toNativeSeparators(dir))});
    const QFileInfo info(dir);
    if (!info.isDir() || !info.isWritable())
        return report(
            {CliExit::FileError,
             QStringLiteral("\"%1\" is not a writable directory").arg(QDir::toNativeSeparators(dir))});
    Failure failure;
    if (!authorize(common, &failure))
        return report(failure);

    Interruption interruption;
    const BadgeFinder finder(common.port, common.serial);
    int saved = 0;
    int result = CliExit::Ok;
    while (count <= 0 || saved < count) {
        qDebug() << "Waiting for a badge";
        if (stderrIsTerminal())
            note(QStringLiteral("Waiting for a badge (Ctrl+C ends)"));
        QString port, usbSerial;
        if (!interruption.waitFor([&] { return !(port = finder.find(&usbSerial)).isEmpty(); }))
            break;
        const QString identity = BadgeFinder::identity(port);
        qDebug() << "Badge found: " << port;
        Failure badgeFailure;
        bool storeFailed = false;
        if (harvest(port, usbSerial, dir, common, ids, &storeFailed, &badgeFailure)) {
            ++saved;
            if (storeFailed)
                result = CliExit::StoreError;
        } else if (Interruption::received()) {
            break;
        } else {
            report({badgeFailure.code, QStringLiteral("%1: %2").arg(port, badgeFailure.message)});
            result = badgeFailure.code;
        }
        if (readerGone)
            return CliExit::ReaderGone;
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
