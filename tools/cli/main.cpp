// kinetrace-cli: the badge's downloads and configuration from scripts, and a
// whole drawer of badges in one sitting.

#include "base/logging.h"
#include "base/secretinput.h"
#include "commands.h"
#include "interruption.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>

namespace {

using Commands::Common;
using Commands::Ids;

const char exitCodes[] = R"(
Exit codes:
  0  done
  2  usage: a bad option, command, key, value or profile (nothing was sent)
  3  no badge: none found, its port could not be opened, or it went away
  4  unlock refused by the badge
  5  the badge did not answer
  6  access refused: wrong password, or not allowed in the access mode
  7  file error: an output, profile, log or the settings file
  8  the badge refused a setting, or read back another value
  130, 143  interrupted by Ctrl+C or SIGTERM (an unlocked badge is locked first))";

const char commandList[] = R"(
Commands:
  ports                                    the badges' ports, USB serial numbers and state
  download [-o FILE|-] [--decimal|--hex]   the contact records as CSV
  config show                              the badge's configuration
  config set [--dry-run] KEY=VALUE...      change settings, then read back
  config apply [--dry-run] FILE.json|-     apply a profile (as config show --json writes)
  watch --dir DIR [--count N]              download badge after badge into DIR
Every command takes --json.
"kinetrace-cli COMMAND --help" describes a command.)";

struct Option
{
    QCommandLineOption option;
    QStringList commands; // empty: every command
};

QList<Option> allOptions()
{
    const QStringList badge{QStringLiteral("download"), QStringLiteral("config"), QStringLiteral("watch")};
    return {
        {QCommandLineOption(QStringLiteral("port"),
                            QStringLiteral("Use this serial port instead of the search and devicePort."),
                            QStringLiteral("PATH")),
         {}},
        {QCommandLineOption(QStringLiteral("serial"),
                            QStringLiteral("Use the badge with this USB serial number (see ports)."),
                            QStringLiteral("S")),
         badge},
        {QCommandLineOption({QStringLiteral("q"), QStringLiteral("quiet")},
                            QStringLiteral("No progress and no notes; errors only.")),
         {}},
        {QCommandLineOption(QStringLiteral("json"),
                            QStringLiteral("Print JSON (download and watch: one object per badge).")),
         {}},
        {QCommandLineOption(
             QStringLiteral("dry-run"),
             QStringLiteral("Show, per key, the badge's value and the new one; send no setting.")),
         {QStringLiteral("config")}},
        {QCommandLineOption(QStringLiteral("log"),
                            QStringLiteral("Append diagnostics to FILE (the lines of the window's log.txt)."),
                            QStringLiteral("FILE")),
         {}},
        {QCommandLineOption(QStringLiteral("mode"),
                            QStringLiteral("Access mode: administrator, super-user or end-user."),
                            QStringLiteral("MODE")),
         badge},
        {QCommandLineOption(QStringLiteral("password-stdin"),
                            QStringLiteral("Read the password as one line of standard input instead of "
                                           "asking on the terminal.")),
         badge},
        {QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                            QStringLiteral("Write the CSV to FILE (\"-\" or none: standard output). A "
                                           "regular file is replaced whole; a FIFO or device is written "
                                           "to."),
                            QStringLiteral("FILE")),
         {QStringLiteral("download")}},
        {QCommandLineOption(QStringLiteral("decimal"), QStringLiteral("Tag identifiers in decimal.")),
         {QStringLiteral("download"), QStringLiteral("watch")}},
        {QCommandLineOption(QStringLiteral("hex"), QStringLiteral("Tag identifiers in hexadecimal.")),
         {QStringLiteral("download"), QStringLiteral("watch")}},
        {QCommandLineOption(QStringLiteral("dir"), QStringLiteral("Save each badge's CSV in DIR."),
                            QStringLiteral("DIR")),
         {QStringLiteral("watch")}},
        {QCommandLineOption(QStringLiteral("count"), QStringLiteral("Stop after N badges were saved."),
                            QStringLiteral("N")),
         {QStringLiteral("watch")}},
    };
}

QString describe(const QString &command)
{
    if (command == QLatin1String("ports"))
        return QStringLiteral(
            "Lists the serial ports that carry the badge's USB identifiers, the devicePort setting and "
            "--port: port, source, USB identifiers, USB serial number, manufacturer and state (ready, "
            "no permission or missing). Nothing is sent to a badge.");
    if (command == QLatin1String("download"))
        return QStringLiteral("Unlocks the badge and downloads its contact records as the window's Download "
                              "writes them, to FILE "
                              "or standard output. Without --decimal or --hex the per-user choice of the "
                              "configuration dashboard "
                              "applies. \"N records\" ends on standard error.");
    if (command == QLatin1String("config"))
        return QStringLiteral(
                   "config show [--json]: the 17 keys as the badge reports them (LORA:APPKEY masked).\n"
                   "config set KEY=VALUE...: sets keys the configuration dashboard lets the access mode "
                   "change, "
                   "each "
                   "value within the range of its field. The badge's configuration is read, the values "
                   "merged and "
                   "written with the clock, saved and read back; a difference is an error.\n"
                   "config apply FILE.json (- for standard input, after the password line with "
                   "--password-stdin): the same for a JSON object of keys and values. Numbers are JSON "
                   "numbers; the flags (check boxes on the dashboard) take 0, 1, true or false. A key the "
                   "mode may not change is accepted while its value equals the badge's. Read-only keys "
                   "are skipped with one note.\n"
                   "--dry-run shows, per key, the badge's value and the new one and sends no setting. "
                   "When nothing changes nothing is written.\n"
                   "A bad key or value is named and nothing is sent.\n") +
               ConfigChange::keyTable().trimmed();
    if (command == QLatin1String("watch"))
        return QStringLiteral(
            "Waits for badges and handles them one after another: unlock, serial number, download, "
            "DIR/<serial>-<YYYYMMDD-HHMMSS>.csv, one line \"serial<TAB>records<TAB>file\" on standard "
            "output; "
            "then waits for the badge to leave and the next to come. DIR is made when missing. A badge "
            "without a serial number is named after its tag id (\"tag-ID\"), or its port's USB serial "
            "number when it has no records (\"usb-S\"), and its line says so. Ctrl+C ends it between "
            "badges.");
    return QStringLiteral(
               "Works the Kinetrace badge from the command line, with the settings file, passwords and "
               "access modes of the window.") +
           QLatin1String(commandList);
}

void makeParser(QCommandLineParser &parser, const QString &command)
{
    parser.setApplicationDescription(describe(command) + QLatin1String(exitCodes));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    for (const Option &o : allOptions()) {
        if (command.isEmpty() || o.commands.isEmpty() || o.commands.contains(command))
            parser.addOption(o.option);
    }
    if (command.isEmpty()) {
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do (see Commands)."));
    } else if (command == QLatin1String("config")) {
        parser.addPositionalArgument(QStringLiteral("config"), QString(), QStringLiteral("config"));
        parser.addPositionalArgument(QStringLiteral("show|set|apply"),
                                     QStringLiteral("The configuration step."));
        parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("KEY=VALUE... or FILE.json"),
                                     QStringLiteral("[KEY=VALUE...|FILE.json]"));
    } else {
        parser.addPositionalArgument(command, QString(), command);
    }
}

void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

int usage(const QString &message)
{
    return Commands::report({CliExit::Usage, message + QStringLiteral(" (see --help)")});
}

} // namespace

namespace {

int run(int argc, char *argv[])
{
    // Diagnostics go to the log file or nowhere: standard error carries
    // the one line of an error.
    qInstallMessageHandler(discardMessage);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kinetrace-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KINETRACE_VERSION));
    std::signal(SIGPIPE, SIG_IGN);

    // The command first (options may stand before it), then its own options.
    QString command;
    {
        QCommandLineParser first;
        makeParser(first, QString());
        first.parse(QCoreApplication::arguments());
        if (!first.positionalArguments().isEmpty())
            command = first.positionalArguments().first();
    }
    const QStringList known{QStringLiteral("ports"), QStringLiteral("download"), QStringLiteral("config"),
                            QStringLiteral("watch")};
    if (!command.isEmpty() && !known.contains(command))
        return usage(QStringLiteral("unknown command \"%1\"").arg(command));

    QCommandLineParser parser;
    makeParser(parser, command);
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        // Named as installed, not by the path it was started with.
        QString help = parser.helpText();
        help.replace(QCoreApplication::arguments().first(), QStringLiteral("kinetrace-cli"));
        std::fputs(help.toLocal8Bit().constData(), stdout);
        return CliExit::Ok;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("kinetrace-cli %s\n", KINETRACE_VERSION);
        return CliExit::Ok;
    }
    if (command.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QStringList positional = parser.positionalArguments().mid(1);

    if (parser.isSet(QStringLiteral("log"))) {
        const QString logName = parser.value(QStringLiteral("log"));
        if (!openLogFile(logName)) {
            // The reason as the system gives it, from an open of our own.
            QFile probe(logName);
            probe.open(QIODevice::Append);
            return Commands::report(
                {CliExit::FileError,
                 QStringLiteral("cannot write the log \"%1\": %2").arg(logName, probe.errorString())});
        }
        qInstallMessageHandler(logMessageHandler);
        qDebug() << "kinetrace-cli " << command << positional.value(0);
    } else {
        // The link's per-line log work is skipped when nobody reads it.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    Common common;
    common.port = parser.value(QStringLiteral("port"));
    common.serial = parser.value(QStringLiteral("serial"));
    common.passwordStdin = parser.isSet(QStringLiteral("password-stdin"));
    common.json = parser.isSet(QStringLiteral("json"));
    common.quiet = parser.isSet(QStringLiteral("quiet"));
    Commands::setQuiet(common.quiet);
    if (!common.port.isEmpty() && !common.serial.isEmpty())
        return usage(QStringLiteral("--port and --serial exclude each other"));
    if (parser.isSet(QStringLiteral("mode"))) {
        const QString mode = parser.value(QStringLiteral("mode"));
        if (mode == QLatin1String("administrator"))
            common.mode = Administrator;
        else if (mode == QLatin1String("super-user"))
            common.mode = SuperUser;
        else if (mode == QLatin1String("end-user"))
            common.mode = EndUser;
        else
            return usage(
                QStringLiteral("unknown mode \"%1\": administrator, super-user or end-user").arg(mode));
        common.modeGiven = true;
    }
    Ids ids = Ids::Setting;
    if (parser.isSet(QStringLiteral("decimal")) && parser.isSet(QStringLiteral("hex")))
        return usage(QStringLiteral("--decimal and --hex exclude each other"));
    if (parser.isSet(QStringLiteral("decimal")))
        ids = Ids::Decimal;
    else if (parser.isSet(QStringLiteral("hex")))
        ids = Ids::Hex;

    if (command == QLatin1String("ports")) {
        if (!positional.isEmpty())
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()));
        return Commands::ports(common);
    }
    if (command == QLatin1String("download")) {
        if (!positional.isEmpty())
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()));
        return Commands::download(common, parser.value(QStringLiteral("output")), ids);
    }
    if (command == QLatin1String("watch")) {
        if (!positional.isEmpty())
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()));
        if (!parser.isSet(QStringLiteral("dir")))
            return usage(QStringLiteral("watch needs --dir DIR"));
        int count = 0;
        if (parser.isSet(QStringLiteral("count"))) {
            bool ok = false;
            count = parser.value(QStringLiteral("count")).toInt(&ok);
            if (!ok || count < 1)
                return usage(QStringLiteral("--count needs a whole number of at least 1"));
        }
        return Commands::watch(common, parser.value(QStringLiteral("dir")), count, ids);
    }

    // config
    const QString step = positional.value(0);
    const QStringList rest = positional.mid(1);
    if (step == QLatin1String("show")) {
        if (!rest.isEmpty())
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(rest.first()));
        if (parser.isSet(QStringLiteral("dry-run")))
            return usage(QStringLiteral("--dry-run belongs to config set and config apply"));
        return Commands::configShow(common);
    }
    if (step != QLatin1String("set") && step != QLatin1String("apply"))
        return usage(step.isEmpty() ? QStringLiteral("config needs show, set or apply")
                                    : QStringLiteral("unknown config step \"%1\"").arg(step));
    if (!common.modeGiven)
        return usage(QStringLiteral("--mode is needed: administrator, super-user or end-user"));
    ConfigChange::Request request;
    request.dryRun = parser.isSet(QStringLiteral("dry-run"));
    CliExit::Failure failure;
    if (step == QLatin1String("set")) {
        if (!ConfigChange::fromArguments(rest, common.mode, &request, &failure))
            return Commands::report(failure);
    } else {
        if (rest.size() != 1)
            return usage(QStringLiteral("config apply needs one FILE.json (or - for standard input)"));
        QByteArray json;
        QString name = rest.first();
        if (name == QLatin1String("-")) {
            name = QStringLiteral("standard input");
            // The password, when it comes this way too, is its first line.
            if (common.passwordStdin) {
                if (!SecretInput::readLine(&common.passwordLine))
                    return Commands::report(
                        {CliExit::AccessRefused, QStringLiteral("no password on standard input")});
                common.passwordRead = true;
            }
            QFile in;
            in.open(stdin, QIODevice::ReadOnly);
            json = in.readAll();
        } else {
            QFile profile(name);
            if (!profile.open(QIODevice::ReadOnly))
                return Commands::report(
                    {CliExit::FileError,
                     QStringLiteral("cannot read \"%1\": %2").arg(name, profile.errorString())});
            json = profile.readAll();
        }
        const bool parsed = ConfigChange::fromJson(json, name, &request, &failure);
        if (!parsed) {
            SecretInput::wipe(common.passwordLine);
            return Commands::report(failure);
        }
    }
    const int code = Commands::configChange(common, request);
    SecretInput::wipe(common.passwordLine);
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    const int code = run(argc, argv);
    if (code == CliExit::Interrupted)
        Interruption::endAsSignalled();
    if (code == CliExit::ReaderGone) {
        // Quietly, as a tool the pipe's reader left ends: by SIGPIPE.
        std::fflush(stderr);
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    return code;
}
