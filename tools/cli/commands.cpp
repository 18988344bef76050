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
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using CliExit::Failure;

namespace {

const char mask[] = "********";

bool quietNotes = false;

// Standard output's reader left: the command ends as SIGPIPE would end it.
bool readerGone = false;
// Standard output took less than it was given (a full disk): why.
QString outputProblem;

void printOut(const QByteArray &bytes)
{
    if (readerGone || !outputProblem.isNull())
        return;
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) &&
        std::fflush(stdout) == 0)
        return;
    if (errno == EPIPE)
        readerGone = true;
    else
        outputProblem = errno ? qt_error_string(errno) : QStringLiteral("the output was cut short");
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

bool outputLost(QString *reason)
{
    // What is still buffered counts too.
    if (!readerGone && outputProblem.isNull() && std::fflush(stdout) != 0) {
        if (errno == EPIPE)
            readerGone = true;
        else
            outputProblem = qt_error_string(errno);
    }
    *reason = outputProblem;
    return !outputProblem.isNull();
}

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if ((u >= 0x80 && u < 0xa0) || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) ||
                 (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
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
// decoded. With --json and no terminal, one JSON line per update
// ({"bytes":...,"records":...}, a few a second, and the last figures at
// the end) for the program reading it. Nothing with --quiet.
class Progress
{
public:
    explicit Progress(bool json)
        : shown(stderrIsTerminal() && !quietNotes)
        , lines(json && !stderrIsTerminal() && !quietNotes)
    {}
    ~Progress() { finish(); }
    // Shows what the job reports of its reply's bytes and its decoding.
    void follow(const Job &job)
    {
        if (!shown && !lines)
            return;
        clock.start();
        QObject::connect(&job, &Job::progress, &job, [this](qint64 done, qint64 total, Job::Stage stage) {
            if (stage == Job::Stage::Receiving)
                bytes = done;
            else if (stage == Job::Stage::Decoding)
                records = done;
            else
                return;
            if (lines) {
                // At most a few lines a second; the last one whatever the time.
                if (!sinceLine.isValid() || sinceLine.elapsed() >= 250 ||
                    (stage == Job::Stage::Decoding && done == total))
                    line();
                return;
            }
            if (stage == Job::Stage::Receiving) {
                const double seconds = qMax<qint64>(clock.elapsed(), 1) / 1000.0;
                char text[96];
                std::snprintf(text, sizeof text, "Received %.1f KiB, %.1f KiB/s", done / 1024.0,
                              done / 1024.0 / seconds);
                show(text);
            } else {
                const QLocale locale;
                show(QStringLiteral("Decoding %1 of %2 records")
                         .arg(locale.toString(done), locale.toString(total))
                         .toLocal8Bit());
            }
        });
    }
    // The job brought `all` records: the last JSON line says so.
    void done(qint64 all)
    {
        if (lines && (records != all || !written)) {
            records = all;
            line();
        }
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
    void line()
    {
        std::fprintf(stderr, "{\"bytes\":%lld,\"records\":%lld}\n", static_cast<long long>(bytes),
                     static_cast<long long>(records));
        std::fflush(stderr);
        sinceLine.start();
        written = true;
    }

    bool shown;
    bool lines;
    bool used = false;
    bool written = false;
    int width = 0; // of the longest line shown
    qint64 bytes = 0;
    qint64 records = 0;
    QElapsedTimer clock;
    QElapsedTimer sinceLine;
};

bool isFifo(const QString &fileName)
{
    struct stat node
    {};
    return fileName != QLatin1String("-") && ::stat(QFile::encodeName(fileName).constData(), &node) == 0 &&
           S_ISFIFO(node.st_mode);
}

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

// Text of several lines, each made printable.
QString printableLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = Commands::printable(line);
    return lines.join(QLatin1Char('\n'));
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
bool ran(Job &job, BadgeLink &link, Failure *failure,
         JobRunner::OnSignal onSignal = JobRunner::OnSignal::Cancel)
{
    const Outcome outcome = JobRunner::run(job, &link, onSignal);
    if (outcome.ok())
        return true;
    *failure = JobRunner::failureOf(outcome);
    return false;
}

// A watch's file, made where no name is yet: written under a private
// temporary name in its folder, then given its name only while nothing (no
// file, no symbolic link) has it, so nothing planted there is written
// through or replaced. A failure or an interruption leaves nothing behind.
bool saveNewFile(const QString &fileName, const RecordList &records, bool decimal, QString *reason)
{
    const QByteArray target = QFile::encodeName(fileName);
    QByteArray temporary = QFile::encodeName(QFileInfo(fileName).absolutePath()) + "/.kinetrace-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // 0600, made exclusively
    if (fd < 0) {
        *reason = qt_error_string(errno);
        return false;
    }
    bool ok = false;
    {
        QFile file;
        ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) &&
             CsvExport::write(&file, records, decimal) && file.flush();
        if (!ok)
            *reason = file.errorString();
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        *reason = qt_error_string(errno);
    }
    ::close(fd);
    if (ok &&
        ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (ok) {
        int error = errno;
        // A file system without it: a hard link never replaces a name either.
        if ((error == EINVAL || error == ENOSYS) && ::link(temporary.constData(), target.constData()) == 0)
            error = 0;
        else if (error == EINVAL || error == ENOSYS)
            error = errno;
        ok = error == 0;
        if (!ok)
            *reason = error == EEXIST ? QStringLiteral("a file or link of that name is there already")
                                      : qt_error_string(error);
    }
    ::unlink(temporary.constData());
    return ok;
}

// The watch's folder and those above it that are missing, each made 0700:
// they will hold contacts.
bool makeFolders(const QString &dir)
{
    const QString path = QDir::cleanPath(QDir(dir).absolutePath());
    const QStringList parts = path.split(QLatin1Char('/'));
    QString made;
    for (const QString &part : parts) {
        if (part.isEmpty())
            continue;
        made += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(made).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// One badge of a watch: unlock, serial number, records, its contacts into
// the store when one is set, and the file. False when no file was saved;
// *storeFailed when the file was, but not the contacts.
bool harvest(const QString &port, const QString &usbSerial, const QString &dir,
             const Commands::Common &common, Commands::Ids ids, bool *storeFailed, Failure *failure)
{
    // A first Ctrl+C lets this badge finish; a second one abandons it.
    const JobRunner::OnSignal onSignal = JobRunner::OnSignal::FinishFirst;
    const bool decimal = decimalIds(ids);
    BadgeLink link(JobRunner::settingsWithPort(port), JobRunner::silence());
    ConfigReadJob readConfig(link);
    if (!ran(readConfig, link, failure, onSignal))
        return false;
    const QStringList config = readConfig.lines();
    DownloadJob download(link, storeAccessOf(common), decimal, common.mode);
    {
        Progress progress(common.json);
        progress.follow(download);
        if (!ran(download, link, failure, onSignal))
            return false;
        progress.done(download.records().size());
    }
    link.closeAndWait();
    if (JobRunner::abandoned(onSignal))
        return fail(failure, CliExit::Interrupted, QStringLiteral("Interrupted"));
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
    if (!saveNewFile(fileName, records, decimal, &reason))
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
                     .arg(Commands::printable(label))
                     .arg(records.size())
                     .arg(Commands::printable(QDir::toNativeSeparators(fileName)))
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
    line = printable(line);
    std::fprintf(stderr, "kinetrace-cli: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    return failure.code;
}

void note(const QString &text)
{
    qDebug() << "Note: " << text;
    if (quietNotes)
        return;
    std::fprintf(stderr, "kinetrace-cli: %s\n", printable(text).toLocal8Bit().constData());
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
            // USB descriptors are the device's own texts: no control character
            // of theirs reaches the terminal.
            text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                        .arg(printable(row.port.portName), row.source, usb,
                             row.port.serialNumber.isEmpty() ? QStringLiteral("-")
                                                             : printable(row.port.serialNumber),
                             row.port.manufacturer.isEmpty() ? QStringLiteral("-")
                                                             : printable(row.port.manufacturer),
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

// Waits for a reader of a FIFO as long as it takes, but not past a signal.
// False when interrupted; `held` is then -1, else a descriptor of the
// FIFO's writing end to close once the output has its own.
bool awaitReader(const QString &fifo, int *held)
{
    const QByteArray path = QFile::encodeName(fifo);
    *held = -1;
    int own = -1;
    const bool reader =
        JobRunner::interruptible([&] { *held = ::open(path.constData(), O_WRONLY | O_CLOEXEC); },
                                 // A reader of our own lets the open return; kept until it has.
                                 [&] { own = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (own >= 0)
        ::close(own);
    if (!reader && *held >= 0) {
        ::close(*held);
        *held = -1;
    }
    return reader;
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
    BadgeLink link(JobRunner::settingsWithPort(port), JobRunner::silence());
    DownloadJob job(link, storeAccessOf(common), decimal, common.mode);
    {
        Progress progress(common.json);
        progress.follow(job);
        if (!ran(job, link, &failure)) {
            link.closeAndWait();
            return report(failure);
        }
        progress.done(job.records().size());
    }
    link.closeAndWait();
    if (Interruption::received())
        return report({CliExit::Interrupted, QStringLiteral("Interrupted: the records were not written")});
    const RecordList records = job.records();
    const QString portName = job.portName();
    // A FIFO is opened once it has a reader, which may take a while: a
    // signal still ends the wait, with nothing written.
    int heldFifo = -1;
    if (isFifo(target) && !awaitReader(target, &heldFifo))
        return report(
            {CliExit::Interrupted,
             QStringLiteral("Interrupted: nothing read the FIFO \"%1\"; the records were not written")
                 .arg(printable(QDir::toNativeSeparators(target)))});
    // The CSV is written as it is made, never held whole beside the records.
    OutputFile output(target);
    QString reason;
    bool saved = output.open(&reason);
    if (heldFifo >= 0)
        ::close(heldFifo);
    saved = saved && CsvExport::write(output, records, decimal, &reason) && !Interruption::received() &&
            output.commit(&reason);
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
        BadgeLink link(JobRunner::settingsWithPort(port), JobRunner::silence());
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
        // The badge's texts reach a terminal: no control character of theirs.
        text += (value.isNull() ? QStringLiteral("# %1 not reported by the badge\n").arg(name)
                                : QStringLiteral("%1=%2\n").arg(name, printable(value)))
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
    BadgeLink link(JobRunner::settingsWithPort(port), JobRunner::silence());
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
            printOut(printableLines(ConfigChange::dryRunText(plan, save)).toUtf8());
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
    // Parents and all: a dated folder is new every day.
    if (!makeFolders(dir))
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
    bool underWay = false;
    QObject::connect(&interruption, &Interruption::interrupted, [&underWay] {
        if (underWay && !JobRunner::abandoned(JobRunner::OnSignal::FinishFirst))
            note(QStringLiteral("Finishing the badge under way; Ctrl+C again abandons it"));
    });
    const BadgeFinder finder(common.port, common.serial);
    int saved = 0;
    int result = CliExit::Ok;
    QString lost;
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
        underWay = true;
        const bool harvested = harvest(port, usbSerial, dir, common, ids, &storeFailed, &badgeFailure);
        underWay = false;
        if (harvested) {
            ++saved;
            if (storeFailed)
                result = CliExit::StoreError;
        } else if (JobRunner::abandoned(JobRunner::OnSignal::FinishFirst)) {
            // The badge under way was abandoned (and locked): no file.
            return CliExit::Interrupted;
        } else {
            report({badgeFailure.code, QStringLiteral("%1: %2").arg(port, badgeFailure.message)});
            result = badgeFailure.code;
        }
        if (readerGone)
            return CliExit::ReaderGone;
        // Lines nobody gets: the main program says so, and the watch ends.
        if (outputLost(&lost))
            break;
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
