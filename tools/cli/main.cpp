// kinetrace-cli: the badge's downloads and configuration from scripts, and a
// whole drawer of badges in one sitting.

#include "base/logging.h"
#include "base/nocoredumps.h"
#include "base/programsettings.h"
#include "base/secretinput.h"
#include "commands.h"
#include "interruption.h"
#include "jobrunner.h"
#include "ops/rights.h"
#include "ops/tracerequest.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

using Commands::Common;
using Commands::Ids;

// makeParser() appends this to the description of each command. 130 and 143 are 128 plus the
// signal's number, 2 for SIGINT and 15 for SIGTERM, as Interruption::endAsSignalled() computes
// them.
const char exitCodes[] = R"(
Exit codes:
  0  done
  2  usage: a bad option, command, key, value or profile (nothing was sent)
  3  no badge: none found, its port could not be opened (the line says why: no
     such port, no permission, in use by which process, not a serial port), or
     it went away
  4  unlock refused by the badge
  5  the badge did not answer
  6  access refused: wrong password, or not allowed in the access mode
  7  file error: an output, profile, log or the settings file, or standard
     output that did not take the result (a full disk)
  8  the badge refused a setting, or read back another value
  9  encounters store: none is set, or it could not be opened, read or written
     (download and watch: the CSV was written all the same)
  130, 143  interrupted by Ctrl+C or SIGTERM (an unlocked badge is locked first;
     watch takes a first Ctrl+C during a badge as "stop after this one"))";

// The raw string opens with a line break, so describe() can append it straight after its last
// sentence. A new command needs a line here, a branch in describe(), a place in the list of known
// commands in run() and a branch there that returns.
const char commandList[] = R"(
Commands:
  ports                                    the badges' ports, USB serial numbers and state
  download [-o FILE|-] [--decimal|--hex]   the contact records as CSV
  config show                              the badge's configuration
  config set [--dry-run] KEY=VALUE...      change settings, then read back
  config apply [--dry-run] FILE.json|-     apply a profile (as config show --json writes)
  watch --dir DIR [--count N]              download badge after badge into DIR
  store import FILE.csv|DIR...             add CSV files this tool wrote to the encounters store
  store stats                              badges, contacts, span and last import per badge
  store prune --before DATE [--dry-run]    delete the contacts before DATE
  store audit [--since DATE]               who imported, traced and pruned (Administrator)
  store people import FILE.csv             replace the roster of names (tag,name,team)
  store people list                        the roster: tag, name and team
  trace TAG [--onset DATE] ...             the tags that met TAG, and whom they met
  trace TAG ... --report FILE.pdf          also a PDF report for the case file
download and watch add the contacts to the encounters store when one is set.
Every command takes --json.
"kinetrace-cli COMMAND --help" describes a command.)";

// Ties an option to the commands that take it. makeParser() leaves an option out of the parsers of
// other commands, so that giving it there is a parse error and not silently ignored.
struct Option
{
    QCommandLineOption option;
    QStringList commands; // empty: every command
};

// The one table behind both parses in run(): the first takes all of it, the second the rows of the
// command found. A row whose command list is empty is defined for each command, so run() may ask
// the parser for it without a check; for the others it looks at the names given on the line first,
// or asks inside the branch of a command that defines them.
QList<Option> allOptions()
{
    const QStringList badge{QStringLiteral("download"), QStringLiteral("config"), QStringLiteral("watch")};
    // The commands that ask for the mode's password.
    const QStringList access = badge + QStringList{QStringLiteral("store"), QStringLiteral("trace")};
    const QStringList trace{QStringLiteral("trace")};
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
                            QStringLiteral("Print JSON (download and watch: one object per badge; trace: "
                                           "one array of rows).")),
         {}},
        {QCommandLineOption(QStringLiteral("store"),
                            QStringLiteral("Use this encounters store instead of the encounterStore setting: "
                                           "a SQLite file or a postgresql:// URL without a password."),
                            QStringLiteral("PATH|URL")),
         {}},
        {QCommandLineOption(QStringLiteral("no-store"),
                            QStringLiteral("Use no encounters store in this run (download and watch store "
                                           "nothing).")),
         {}},
        {QCommandLineOption(QStringLiteral("dry-run"),
                            QStringLiteral("Show, per key, the badge's value and the new one; send no "
                                           "setting (store prune: say how many contacts it would delete, "
                                           "delete none).")),
         {QStringLiteral("config"), QStringLiteral("store")}},
        {QCommandLineOption(QStringLiteral("log"),
                            QStringLiteral("Append diagnostics to FILE (the lines of the window's log.txt); "
                                           "\"-\": standard error, as --verbose."),
                            QStringLiteral("FILE")),
         {}},
        {QCommandLineOption(
             {QStringLiteral("v"), QStringLiteral("verbose")},
             QStringLiteral("Write the diagnostics (the lines --log writes) to standard error.")),
         {}},
        {QCommandLineOption(QStringLiteral("timeout"),
                            QStringLiteral("Give up on a badge that stays silent this long: no byte of an "
                                           "awaited reply, or no unlock (default 15)."),
                            QStringLiteral("SECONDS")),
         badge},
        {QCommandLineOption(QStringLiteral("mode"),
                            QStringLiteral("Access mode: %1.").arg(Rights::modeOptions()),
                            QStringLiteral("MODE")),
         access},
        {QCommandLineOption(QStringLiteral("password-stdin"),
                            QStringLiteral("Read the password as one line of standard input instead of "
                                           "asking on the terminal.")),
         access},
        {QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                            QStringLiteral("Write the CSV to FILE (\"-\" or none: standard output). A "
                                           "regular file is replaced whole; a FIFO or device is written "
                                           "to."),
                            QStringLiteral("FILE")),
         {QStringLiteral("download")}},
        {QCommandLineOption(QStringLiteral("decimal"), QStringLiteral("Tag identifiers in decimal.")),
         {QStringLiteral("download"), QStringLiteral("watch"), QStringLiteral("trace")}},
        {QCommandLineOption(QStringLiteral("hex"), QStringLiteral("Tag identifiers in hexadecimal.")),
         {QStringLiteral("download"), QStringLiteral("watch"), QStringLiteral("trace")}},
        {QCommandLineOption(QStringLiteral("dir"), QStringLiteral("Save each badge's CSV in DIR."),
                            QStringLiteral("DIR")),
         {QStringLiteral("watch")}},
        {QCommandLineOption(QStringLiteral("count"), QStringLiteral("Stop after N badges were saved."),
                            QStringLiteral("N")),
         {QStringLiteral("watch")}},
        {QCommandLineOption(QStringLiteral("before"),
                            QStringLiteral("store prune: delete the dated contacts that start before DATE "
                                           "(YYYY-MM-DD)."),
                            QStringLiteral("DATE")),
         {QStringLiteral("store")}},
        {QCommandLineOption(QStringLiteral("since"),
                            QStringLiteral("store audit: the entries from DATE on (YYYY-MM-DD, UTC)."),
                            QStringLiteral("DATE")),
         {QStringLiteral("store")}},
        {QCommandLineOption(QStringLiteral("from"),
                            QStringLiteral("The first day of the contacts traced (YYYY-MM-DD)."),
                            QStringLiteral("DATE")),
         trace},
        {QCommandLineOption(QStringLiteral("to"), QStringLiteral("The last day of the contacts traced."),
                            QStringLiteral("DATE")),
         trace},
        {QCommandLineOption(QStringLiteral("onset"),
                            QStringLiteral("The day of the onset of symptoms or of the test: --from is two "
                                           "days before it."),
                            QStringLiteral("DATE")),
         trace},
        {QCommandLineOption(QStringLiteral("min-minutes"),
                            QStringLiteral("Keep the tags with at least N minutes within some 24 hours."),
                            QStringLiteral("N")),
         trace},
        {QCommandLineOption(QStringLiteral("depth"),
                            QStringLiteral("1: the tags that met TAG; 2: also the tags these met after "
                                           "(default 1)."),
                            QStringLiteral("1|2")),
         trace},
        {QCommandLineOption(QStringLiteral("csv"), QStringLiteral("Print the rows as CSV with a header.")),
         trace},
        {QCommandLineOption(QStringLiteral("report"),
                            QStringLiteral("Also write a PDF report of the trace for the case file to FILE "
                                           "(replaced whole; recorded in the store's audit)."),
                            QStringLiteral("FILE.pdf")),
         trace},
    };
}

// The help text for one command. Each command that run() knows has a branch; the text at the end
// serves the empty name, which stands for the program as a whole.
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
                              "applies. \"N records\" ends on standard error. With an encounters store "
                              "(the encounterStore setting or --store) the contacts are added to it and "
                              "standard error says how many were new; when that fails the CSV is written "
                              "all the same and the status is 9.");
    // The table of keys comes from the configuration rules and is not written out here, so the
    // help follows them. It is trimmed because the exit codes that makeParser() adds start with a
    // line break of their own.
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
            "number when it has no records (\"usb-S\"), and its line says so. DIR and the folders made "
            "for it are 0700; a file is made only where nothing (no file, no link) has its name. Ctrl+C "
            "between badges ends it with 0; a first Ctrl+C during a badge lets that badge finish (file "
            "and line) and then ends with 0; a second one, or SIGTERM, abandons it (locked, no file: "
            "130, 143). With an encounters store each badge's contacts are added to it; a badge whose "
            "contacts could not be stored keeps its file and the watch ends with 9.");
    if (command == QLatin1String("store"))
        return QStringLiteral(
            "The encounters store (the encounterStore setting or --store; a SQLite file or a "
            "postgresql:// URL whose password comes from ~/.pgpass or PGPASSWORD). No badge is needed; "
            "the Administrator and the Super user may use it, the End User is refused (6).\n"
            "store import FILE.csv|DIR...: adds CSV files this tool wrote (tag ids in hexadecimal or "
            "decimal; each row's badge is its My_tag_id); a DIR gives its *.csv files. One line per file "
            "says how many contacts were new, and one the total. Contacts already stored are not added "
            "again.\n"
            "store stats: the badges, contacts, undated contacts, the span of the dated ones and the last "
            "import of each badge.\n"
            "store prune --before DATE: deletes the dated contacts that start before DATE (YYYY-MM-DD), "
            "and the tags no contact names any more; undated contacts are kept. With --dry-run it says "
            "how many it would delete and deletes nothing.\n"
            "store audit [--since DATE]: every import, trace, prune, roster import and report with its "
            "time (UTC), the operating-system user and host, the access mode, the parameters and the "
            "rows touched; "
            "Administrator only. The retention never deletes it.\n"
            "store people import FILE.csv: replaces the roster of names as a whole from a file with the "
            "header tag,name,team (tags decimal or 0x hexadecimal, the team may be empty; UTF-8, CR LF "
            "and a BOM accepted) and says how many people were added, changed and removed. A malformed "
            "file changes nothing and names its first bad line. Every import is in the audit.\n"
            "store people list: the roster. Names are for the Administrator and the Super user only.\n"
            "A database that holds other tables, or that a newer version made, is refused and left as "
            "it is; stats and trace never create a store.");
    if (command == QLatin1String("trace"))
        return QStringLiteral(
            "Who was near TAG (decimal, or hexadecimal after 0x)? One row per exposed tag from the "
            "encounters store: its degree (1: met TAG; 2: met a degree-1 tag after that tag first met "
            "TAG in the range), contacts, minutes, the largest sum of minutes within 24 hours (peak24h), "
            "whether that makes a close contact (the closeContactMinutes setting, default 15), first and "
            "last contact, whether one badge or both logged it, and for degree 2 the degree-1 tag "
            "through which its peak24h was reached (via: peak24h and close are judged per degree-1 tag, "
            "minutes summed). Sorted by degree, peak24h and minutes. --onset DATE traces from two days "
            "before DATE (not with --from); a --from after --to is refused. Undated contacts are left "
            "out and standard error says how many. --json prints one array of objects with the keys "
            "tag, degree, contacts, minutes, peak24h, close, first, last, seenBy, via, name and team "
            "(name and team from the roster, null for a tag it does not name); --csv the same columns "
            "with a header. --report FILE.pdf also writes a report for the case file: the traced "
            "person, dates, onset, depth, threshold and rule, the counts per degree, a picture of who "
            "met whom, the minutes per day and the table with names. Every trace and report is "
            "recorded in the store's audit. Administrator and Super user only.");
    return QStringLiteral(
               "Works the Kinetrace badge from the command line, with the settings file, passwords and "
               "access modes of the window.") +
           QLatin1String(commandList);
}

// Fills a parser for one command, or for the whole program when the command is empty. It only
// defines options and texts; parsing and the checks between options are left to run(). The parser
// must be a fresh one, since an option name cannot be added twice.
void makeParser(QCommandLineParser &parser, const QString &command)
{
    parser.setApplicationDescription(describe(command) + QLatin1String(exitCodes));
    // Makes "-json" mean --json rather than the bundled letters j, s, o and n. Long names with one
    // dash are therefore valid, which is why run() looks for "-report" beside "--report" in the
    // raw arguments.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    // -v is --verbose, as device tools have it; the version is -V.
    parser.addOption(QCommandLineOption({QStringLiteral("V"), QStringLiteral("version")},
                                        QStringLiteral("Displays version information.")));
    // The empty command takes the whole table, as the first parse has to know which options carry
    // a value. In "--port PATH download" an unknown --port would leave PATH as the first
    // positional argument, and it would be taken for the command.
    for (const Option &o : allOptions()) {
        if (command.isEmpty() || o.commands.isEmpty() || o.commands.contains(command))
            parser.addOption(o.option);
    }
    // Positional arguments are declared for the usage line of the help alone; the parser does not
    // enforce them. How many there are and what they say is checked in run().
    if (command.isEmpty()) {
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do (see Commands)."));
    } else if (command == QLatin1String("config")) {
        // The third argument is the text shown in the usage line, so the command's own word stands
        // there as it is typed, not as a placeholder.
        parser.addPositionalArgument(QStringLiteral("config"), QString(), QStringLiteral("config"));
        parser.addPositionalArgument(QStringLiteral("show|set|apply"),
                                     QStringLiteral("The configuration step."));
        parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("KEY=VALUE... or FILE.json"),
                                     QStringLiteral("[KEY=VALUE...|FILE.json]"));
    } else if (command == QLatin1String("store")) {
        parser.addPositionalArgument(QStringLiteral("store"), QString(), QStringLiteral("store"));
        parser.addPositionalArgument(QStringLiteral("import|stats|prune|audit|people"),
                                     QStringLiteral("The store step."));
        parser.addPositionalArgument(
            QStringLiteral("files"),
            QStringLiteral("import: FILE.csv or DIR...; people: import FILE.csv or list"),
            QStringLiteral("[FILE.csv|DIR...]"));
    } else if (command == QLatin1String("trace")) {
        parser.addPositionalArgument(QStringLiteral("trace"), QString(), QStringLiteral("trace"));
        parser.addPositionalArgument(QStringLiteral("TAG"),
                                     QStringLiteral("The tag traced: decimal, or hexadecimal after 0x."));
    } else {
        // The commands without steps or arguments (ports, download and watch) show just their own
        // name.
        parser.addPositionalArgument(command, QString(), command);
    }
}

// Installed at the start of run(), so that Qt's default handler does not write messages to
// standard error before the log options are known, or at all when neither is given.
void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

// Words a usage error and returns what Commands::report() gives, so a check in run() can end with
// "return usage(...)". The message comes without a full stop, because the hint is added behind it.
int usage(const QString &message)
{
    return Commands::report({CliExit::Usage, message + QStringLiteral(" (see --help)")});
}

// YYYY-MM-DD, a calendar day.
bool parseDate(const QString &text, QDate *day)
{
    // Both steps are needed: "2024-2-3" fails the pattern, while "2024-02-30" passes it and is
    // turned down by the calendar. On failure the day is left invalid, whatever it held before.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    *day = form.match(text).hasMatch() ? QDate::fromString(text, QStringLiteral("yyyy-MM-dd")) : QDate();
    return day->isValid();
}

// The encounters store of this run: the settings file's, or --store's, or
// none with --no-store. A fault in the file is a file error, one in --store
// a usage error; neither repeats a password.
bool readStore(const QString &storeOption, bool noStore, StoreSettings *store, CliExit::Failure *failure)
{
    // The settings file is read in either case, so a fault found there is reported even when
    // --store or --no-store replaces its location. With --store a second read follows that is
    // given the option's text.
    const ProgramSettings settings;
    QString error;
    // True when the location is to come from the settings file, that is when neither option was
    // given. An empty --store looks the same as none here, so run() must refuse it beforehand.
    const bool fileLocation = storeOption.isEmpty() && !noStore;
    if (!StoreSettings::read(settings, store, &error, QString(), !fileLocation)) {
        failure->code = CliExit::FileError;
        failure->message = error;
        return false;
    }
    // A separate read, so that a failure can be laid to the option: it gets the "--store: " prefix
    // and the usage code, where the read above gives a file error.
    if (!storeOption.isEmpty() && !StoreSettings::read(settings, store, &error, storeOption)) {
        failure->code = CliExit::Usage;
        failure->message = QStringLiteral("--store: ") + error;
        return false;
    }
    if (store->enabled())
        qDebug() << "Encounters store: " << store->location.display();
    return true;
}

} // namespace

namespace {

// Works in a fixed order: the application object, the command, its options, the log, the options
// that commands share, then one branch per command that checks its own arguments before it calls
// into Commands. The return value is the exit code, which main() may still change. Errors in the
// arguments return before the command's function is called, so nothing has been sent to a badge by
// then.
int run(int argc, char *argv[])
{
    // Diagnostics go to the log file or nowhere: standard error carries
    // the one line of an error.
    qInstallMessageHandler(discardMessage);
    // A report needs fonts, so a graphical application, on the platform that
    // needs no display; every other run stays without one.
    bool reportAsked = false;
    // The raw arguments are searched because the application object must exist before the parser
    // can run. Both forms of giving a value count, "--report FILE" and "--report=FILE". The test
    // does not look at the command, so a match elsewhere on the line just brings up the graphical
    // application object.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--report" || arg == "-report" || arg.startsWith("--report=") ||
            arg.startsWith("-report="))
            reportAsked = true;
    }
    // Held by the base type, so the rest of run() need not know which of the two was made. It is
    // destroyed when run() returns; the code in main() after that has no application object to
    // use.
    std::unique_ptr<QCoreApplication> application;
    if (reportAsked) {
        // Has to be set before the next line, as Qt chooses its platform plugin while the
        // QGuiApplication is constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("kinetrace-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KINETRACE_VERSION));
    // With SIGPIPE ignored, a write to a pipe whose reader has left fails with an error the
    // program can handle, instead of killing it at once, perhaps with a badge still unlocked.
    // main() brings the default back when it ends for that reason.
    std::signal(SIGPIPE, SIG_IGN);

    // The command first (options may stand before it), then its own options.
    QString command;
    {
        // This parse serves to find the command and its result is dropped on purpose. A bad option
        // is reported by the second parse, which knows the command and so judges the line against
        // the right set of options.
        QCommandLineParser first;
        makeParser(first, QString());
        first.parse(QCoreApplication::arguments());
        if (!first.positionalArguments().isEmpty())
            command = first.positionalArguments().first();
    }
    const QStringList known{QStringLiteral("ports"), QStringLiteral("download"), QStringLiteral("config"),
                            QStringLiteral("watch"), QStringLiteral("store"),    QStringLiteral("trace")};
    // Comes before the second parser is filled, because describe() has no branch for an unknown
    // name and would answer with the general help.
    if (!command.isEmpty() && !known.contains(command))
        return usage(QStringLiteral("unknown command \"%1\"").arg(command));

    QCommandLineParser parser;
    makeParser(parser, command);
    // parse() and not process(), which would print errors and leave the program by itself; here an
    // error has to go through usage() to get its exit code and its single line.
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    // A line with a parse error does not get this far, so "--help" beside an unknown option
    // reports the option.
    if (parser.isSet(QStringLiteral("help"))) {
        // Named as installed, not by the path it was started with.
        QString help = parser.helpText();
        // The first argument is the path the program was started with, and Qt builds the usage
        // line from it.
        help.replace(QCoreApplication::arguments().first(), QStringLiteral("kinetrace-cli"));
        std::fputs(help.toLocal8Bit().constData(), stdout);
        return CliExit::Ok;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("kinetrace-cli %s\n", KINETRACE_VERSION);
        return CliExit::Ok;
    }
    // Asked after --help and --version, which both work without a command.
    if (command.isEmpty())
        return usage(QStringLiteral("no command given"));
    // Drops the command itself. For config and store the first entry is now the step, for trace
    // the tag: "store prune" leaves just "prune" here.
    const QStringList positional = parser.positionalArguments().mid(1);

    // "--log -" counts as --verbose, so a file of that name is not created.
    const bool verbose = parser.isSet(QStringLiteral("verbose")) ||
                         (parser.isSet(QStringLiteral("log")) && parser.value(QStringLiteral("log")) == "-");
    // There is one log destination, so two different ones are refused. "-v --log -" passes, as
    // both name standard error.
    if (parser.isSet(QStringLiteral("verbose")) && parser.isSet(QStringLiteral("log")) &&
        parser.value(QStringLiteral("log")) != QLatin1String("-"))
        return usage(QStringLiteral("--verbose and --log FILE exclude each other (--log - is --verbose)"));
    if (verbose) {
        // The destination is opened first and the handler installed second, so that the first
        // message already has somewhere to go. The branch for a log file keeps the same order.
        openLogDescriptor(STDERR_FILENO);
        qInstallMessageHandler(logMessageHandler);
        // Records the command and its first argument and leaves out the rest of the line. value(0)
        // gives an empty string when there is no argument, where at(0) would be an error.
        qDebug() << "kinetrace-cli " << command << positional.value(0);
    } else if (parser.isSet(QStringLiteral("log"))) {
        const QString logName = parser.value(QStringLiteral("log"));
        // A log that cannot be opened ends the run before anything is done, while messages are
        // still discarded, so the error is the one line on standard error.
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

    // What the command functions share: port, serial number, mode, password line, output form and
    // store. It is filled from here on, and the store is added last, by withStore.
    Common common;
    // Options some commands do not define: asked only of those on the line,
    // since the parser warns into the log about undefined ones.
    const QStringList given = parser.optionNames();
    // Defined for each command, so it can be asked without looking at the given names; it is empty
    // when the option is absent.
    common.port = parser.value(QStringLiteral("port"));
    if (given.contains(QStringLiteral("serial")))
        common.serial = parser.value(QStringLiteral("serial"));
    common.passwordStdin = given.contains(QStringLiteral("password-stdin"));
    common.json = parser.isSet(QStringLiteral("json"));
    common.quiet = parser.isSet(QStringLiteral("quiet"));
    Commands::setQuiet(common.quiet);
    // Without the option the silence stays at 0, which stands for the standard. The upper limit of
    // 3600 seconds gives 3600000 ms, well within an int. toInt() reports text such as "5s" or
    // "1.5" through ok, so it is refused and not cut short.
    if (given.contains(QStringLiteral("timeout"))) {
        bool ok = false;
        const int seconds = parser.value(QStringLiteral("timeout")).toInt(&ok);
        if (!ok || seconds < 1 || seconds > 3600)
            return usage(QStringLiteral("--timeout needs a whole number of seconds from 1 to 3600"));
        JobRunner::setSilence(seconds * 1000);
    }
    // Both choose the badge, one by its port and the other by its USB serial number, and could
    // name two different ones. An empty value counts as not given.
    if (!common.port.isEmpty() && !common.serial.isEmpty())
        return usage(QStringLiteral("--port and --serial exclude each other"));
    // modeGiven is kept apart from the mode, because the mode's value alone cannot tell a choice
    // by the user from the default. config set and config apply depend on that difference.
    if (given.contains(QStringLiteral("mode"))) {
        const QString mode = parser.value(QStringLiteral("mode"));
        if (!Rights::parseModeOption(mode, &common.mode))
            return usage(QStringLiteral("unknown mode \"%1\": %2").arg(mode, Rights::modeOptions()));
        common.modeGiven = true;
    }
    // Setting stays when neither option is on the line and leaves the form of the tag identifiers
    // to the user's stored choice.
    Ids ids = Ids::Setting;
    if (given.contains(QStringLiteral("decimal")) && given.contains(QStringLiteral("hex")))
        return usage(QStringLiteral("--decimal and --hex exclude each other"));
    if (given.contains(QStringLiteral("decimal")))
        ids = Ids::Decimal;
    else if (given.contains(QStringLiteral("hex")))
        ids = Ids::Hex;
    // Both options are defined for each command, so value() and isSet() are asked directly here.
    const QString storeOption = parser.value(QStringLiteral("store"));
    const bool noStore = parser.isSet(QStringLiteral("no-store"));
    if (noStore && parser.isSet(QStringLiteral("store")))
        return usage(QStringLiteral("--store and --no-store exclude each other"));
    // Without this test an empty --store would look to readStore() as if the option were absent,
    // and the run would use the store of the settings file instead, for example when a script
    // passes an unset variable.
    if (parser.isSet(QStringLiteral("store")) && storeOption.trimmed().isEmpty())
        return usage(QStringLiteral("--store needs a file path or a postgresql:// URL"));
    // Read where it is used, after the command's own arguments were checked;
    // any command checks a --store it was given.
    const auto withStore = [&](const std::function<int()> &command) {
        CliExit::Failure failure;
        if (!readStore(storeOption, noStore, &common.store, &failure))
            return Commands::report(failure);
        return command();
    };
    // What is left here is ports and config, which do not go through withStore. The result is
    // thrown away; the read is made for its error, so that a mistake in --store is reported with
    // these commands too.
    if ((parser.isSet(QStringLiteral("store")) || noStore) && command != QLatin1String("download") &&
        command != QLatin1String("watch") && command != QLatin1String("store") &&
        command != QLatin1String("trace")) {
        CliExit::Failure failure;
        StoreSettings unused;
        if (!readStore(storeOption, noStore, &unused, &failure))
            return Commands::report(failure);
    }

    // Takes no arguments of its own. A stray word is refused and not ignored, since it may be a
    // mistyped option, and the same holds for download and watch.
    if (command == QLatin1String("ports")) {
        if (!positional.isEmpty())
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()));
        return Commands::ports(common);
    }
    if (command == QLatin1String("download")) {
        if (!positional.isEmpty())
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()));
        // The output name is empty when -o was not given, which the option's help describes as
        // standard output.
        return withStore(
            [&] { return Commands::download(common, parser.value(QStringLiteral("output")), ids); });
    }
    if (command == QLatin1String("watch")) {
        if (!positional.isEmpty())
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(positional.first()));
        if (!parser.isSet(QStringLiteral("dir")))
            return usage(QStringLiteral("watch needs --dir DIR"));
        // Stays 0 when --count is absent. The option itself cannot give 0, as it takes 1 or more,
        // so the two cases remain distinct.
        int count = 0;
        if (parser.isSet(QStringLiteral("count"))) {
            bool ok = false;
            count = parser.value(QStringLiteral("count")).toInt(&ok);
            if (!ok || count < 1)
                return usage(QStringLiteral("--count needs a whole number of at least 1"));
        }
        return withStore(
            [&] { return Commands::watch(common, parser.value(QStringLiteral("dir")), count, ids); });
    }
    // The checks run from the step's name over the options that belong to one step to the
    // remaining arguments, and the store settings are read last. A mistake on the command line is
    // thus reported as such even when the settings file has a fault as well.
    if (command == QLatin1String("store")) {
        const QString step = positional.value(0);
        const QStringList rest = positional.mid(1);
        const bool before = parser.isSet(QStringLiteral("before"));
        const bool since = parser.isSet(QStringLiteral("since"));
        const bool dryRun = parser.isSet(QStringLiteral("dry-run"));
        // Has to come before the tests below: they compare the step with single names, and the
        // code at the end takes what is left for prune.
        if (step != QLatin1String("import") && step != QLatin1String("stats") &&
            step != QLatin1String("prune") && step != QLatin1String("audit") &&
            step != QLatin1String("people"))
            return usage(step.isEmpty() ? QStringLiteral("store needs import, stats, prune, audit or people")
                                        : QStringLiteral("unknown store step \"%1\"").arg(step));
        // The parser knows options per command and not per step, so it accepts --before with any
        // store step. Here it is refused where it would have no effect.
        if (before && step != QLatin1String("prune"))
            return usage(QStringLiteral("--before belongs to store prune"));
        // Matters most for import: "store import --dry-run FILE.csv" would otherwise add the
        // contacts although the user asked for a trial run.
        if (dryRun && step != QLatin1String("prune"))
            return usage(QStringLiteral("--dry-run belongs to store prune"));
        if (since && step != QLatin1String("audit"))
            return usage(QStringLiteral("--since belongs to store audit"));
        // One or more files or folders; the list is handed on whole and in the order given.
        if (step == QLatin1String("import")) {
            if (rest.isEmpty())
                return usage(QStringLiteral("store import needs FILE.csv or DIR"));
            return withStore([&] { return Commands::storeImport(common, rest); });
        }
        // This step has a step of its own. For "store people import FILE.csv" the rest is "import"
        // and "FILE.csv", so a size of 2 means exactly one file.
        if (step == QLatin1String("people")) {
            const QString what = rest.value(0);
            if (what == QLatin1String("import")) {
                if (rest.size() != 2)
                    return usage(QStringLiteral("store people import needs one FILE.csv"));
                return withStore([&] { return Commands::storePeopleImport(common, rest.at(1)); });
            }
            if (what == QLatin1String("list")) {
                if (rest.size() > 1)
                    return usage(QStringLiteral("unexpected argument \"%1\"").arg(rest.at(1)));
                return withStore([&] { return Commands::storePeopleList(common); });
            }
            // Reached when the word after people is missing or unknown, as both branches above
            // return.
            return usage(what.isEmpty() ? QStringLiteral("store people needs import or list")
                                        : QStringLiteral("unknown store people step \"%1\"").arg(what));
        }
        // stats, audit and prune take no further arguments; import and people have returned by
        // now.
        if (!rest.isEmpty())
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(rest.first()));
        if (step == QLatin1String("stats"))
            return withStore([&] { return Commands::storeStats(common); });
        // Starts as an invalid date. audit passes it on like that when --since is absent, so an
        // invalid day means that no starting date was asked for.
        QDate day;
        if (step == QLatin1String("audit")) {
            // The date is parsed only when the option was given, so a missing one is no error
            // while a malformed one is.
            if (since && !parseDate(parser.value(QStringLiteral("since")), &day))
                return usage(QStringLiteral("--since needs a date YYYY-MM-DD"));
            return withStore([&] { return Commands::storeAudit(common, day); });
        }
        // prune is what remains here. A missing date is an error and does not fall back to a
        // default, since the step deletes contacts.
        if (!before)
            return usage(QStringLiteral("store prune needs --before DATE"));
        if (!parseDate(parser.value(QStringLiteral("before")), &day))
            return usage(QStringLiteral("--before needs a date YYYY-MM-DD"));
        // A trial run takes the same path with the flag passed along, so its date and store
        // settings go through the same checks as a real one.
        return withStore([&] { return Commands::storePrune(common, day, dryRun); });
    }
    // Builds the query field by field, has it judged as a whole, then settles the output form and
    // the report. Fields whose option is absent keep the values TraceQuery starts with.
    if (command == QLatin1String("trace")) {
        if (positional.isEmpty())
            return usage(QStringLiteral("trace needs a TAG"));
        if (positional.size() > 1)
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(positional.at(1)));
        TraceQuery query;
        if (!TraceRequest::parseTag(positional.first(), &query.tag))
            return usage(QStringLiteral("\"%1\" is no tag id: a number from 0 to 65535, or 0x0 to 0xFFFF")
                             .arg(positional.first()));
        // Pairs each option's name with the address of the field it fills, so both dates share one
        // check and one message.
        for (const auto &date :
             {qMakePair(QStringLiteral("from"), &query.from), qMakePair(QStringLiteral("to"), &query.to)}) {
            if (parser.isSet(date.first) && !parseDate(parser.value(date.first), date.second))
                return usage(QStringLiteral("--%1 needs a date YYYY-MM-DD").arg(date.first));
        }
        // The day is kept beside the query, because the query takes just the date derived from it,
        // while Commands::trace() is given the onset as well.
        QDate onset;
        if (parser.isSet(QStringLiteral("onset"))) {
            // Both options set the first day of the range, so one would quietly overwrite the
            // other.
            if (parser.isSet(QStringLiteral("from")))
                return usage(QStringLiteral("--onset and --from exclude each other (--onset traces from two "
                                            "days before it)"));
            if (!parseDate(parser.value(QStringLiteral("onset")), &onset))
                return usage(QStringLiteral("--onset needs a date YYYY-MM-DD"));
            // An onset on 2024-03-10 gives 2024-03-08 as the first day. addDays() works on the
            // calendar and crosses the end of a month: 2024-03-01 gives 2024-02-28, as that
            // February has 29 days.
            query.from = onset.addDays(-2);
        }
        if (parser.isSet(QStringLiteral("min-minutes"))) {
            bool ok = false;
            query.minMinutes = parser.value(QStringLiteral("min-minutes")).toInt(&ok);
            // 0 is allowed, so a filter of no minutes can be asked for explicitly; a negative
            // number or text is refused.
            if (!ok || query.minMinutes < 0)
                return usage(QStringLiteral("--min-minutes needs a whole number of at least 0"));
        }
        if (parser.isSet(QStringLiteral("depth"))) {
            const QString depth = parser.value(QStringLiteral("depth"));
            // Compared as text, so forms that toInt() would also read as a number, such as "+1" or
            // "02", are refused. The conversion below can then give just 1 or 2.
            if (depth != QLatin1String("1") && depth != QLatin1String("2"))
                return usage(QStringLiteral("--depth is 1 or 2"));
            query.depth = depth.toInt();
        }
        // Must follow the options above, since it judges the fields together and needs the first
        // day that --onset may have set. An empty text means there is no objection.
        const QString problem = TraceRequest::problem(query);
        if (!problem.isEmpty())
            return usage(problem.chopped(1)); // the sentence, then " (see --help)"
        const bool csv = parser.isSet(QStringLiteral("csv"));
        if (csv && common.json)
            return usage(QStringLiteral("--json and --csv exclude each other"));
        // --json and --csv cannot both hold at this point, so the order of the two tests does not
        // matter. The table is the form when neither is given.
        const Commands::TraceFormat format = common.json ? Commands::TraceFormat::Json
                                             : csv       ? Commands::TraceFormat::Csv
                                                         : Commands::TraceFormat::Table;
        const QString reportFile = parser.value(QStringLiteral("report"));
        // An empty name is what Commands::trace() gets when no report was asked for. Without this
        // test "--report=" would pass for that, and the user would be left without the report.
        if (parser.isSet(QStringLiteral("report")) && reportFile.trimmed().isEmpty())
            return usage(QStringLiteral("--report needs a file name"));
        return withStore([&] { return Commands::trace(common, query, format, ids, onset, reportFile); });
    }

    // config
    const QString step = positional.value(0);
    // Just config gets this far, as each of the other known commands has returned. A command added
    // to the known list without a branch above would be taken for config here.
    const QStringList rest = positional.mid(1);
    // Handled before the test for --mode, so show does not need the option, unlike set and apply.
    if (step == QLatin1String("show")) {
        if (!rest.isEmpty())
            return usage(QStringLiteral("unexpected argument \"%1\"").arg(rest.first()));
        // The option is defined for config as a whole, so the parser lets it through on show,
        // where there is no change to try out.
        if (parser.isSet(QStringLiteral("dry-run")))
            return usage(QStringLiteral("--dry-run belongs to config set and config apply"));
        return Commands::configShow(common);
    }
    if (step != QLatin1String("set") && step != QLatin1String("apply"))
        return usage(step.isEmpty() ? QStringLiteral("config needs show, set or apply")
                                    : QStringLiteral("unknown config step \"%1\"").arg(step));
    // A change has to name its access mode; the default in common is not used for it. This stands
    // before the arguments are read, because fromArguments() checks the keys against the mode.
    if (!common.modeGiven)
        return usage(QStringLiteral("--mode is needed: %1").arg(Rights::modeOptions()));
    // Filled by either branch below, from arguments or from a profile, so that both steps end in
    // the same call to Commands::configChange().
    ConfigChange::Request request;
    request.dryRun = parser.isSet(QStringLiteral("dry-run"));
    CliExit::Failure failure;
    if (step == QLatin1String("set")) {
        // Works on the arguments alone, so a bad key or value is reported before the password or
        // the badge comes into play.
        if (!ConfigChange::fromArguments(rest, common.mode, &request, &failure))
            return Commands::report(failure);
    } else {
        if (rest.size() != 1)
            return usage(QStringLiteral("config apply needs one FILE.json (or - for standard input)"));
        QByteArray json;
        // Used to open the file and in messages; for "-" it is replaced by words that read well in
        // an error.
        QString name = rest.first();
        if (name == QLatin1String("-")) {
            name = QStringLiteral("standard input");
            // The password, when it comes this way too, is its first line.
            if (common.passwordStdin) {
                // Has to happen before the rest of standard input is read. readAll() below takes
                // everything up to the end, and the password line would become the start of the
                // JSON text.
                if (!SecretInput::readLine(&common.passwordLine))
                    return Commands::report(
                        {CliExit::AccessRefused, QStringLiteral("no password on standard input")});
                // Notes that the line has been taken. After readAll() standard input is at its
                // end, so the password could not be read from there a second time.
                common.passwordRead = true;
            }
            // Wraps the C stream that is already open, and readAll() returns when the writer
            // closes it. At a terminal that means when the user ends the input.
            QFile in;
            in.open(stdin, QIODevice::ReadOnly);
            json = in.readAll();
        } else {
            // The whole profile is read before it is parsed, and a file that cannot be opened
            // gives a file error with the system's reason, not a usage error.
            QFile profile(name);
            if (!profile.open(QIODevice::ReadOnly))
                return Commands::report(
                    {CliExit::FileError,
                     QStringLiteral("cannot read \"%1\": %2").arg(name, profile.errorString())});
            json = profile.readAll();
        }
        const bool parsed = ConfigChange::fromJson(json, name, &request, &failure);
        if (!parsed) {
            // The password may have been read before the profile turned out to be bad, so this way
            // out has to wipe it as well.
            SecretInput::wipe(common.passwordLine);
            return Commands::report(failure);
        }
    }
    // The code is kept in a variable so that the password line can be wiped after its last use and
    // before run() returns.
    const int code = Commands::configChange(common, request);
    SecretInput::wipe(common.passwordLine);
    return code;
}

} // namespace

// Wraps run() and turns its code into the way the process ends: a plain exit status, the status of
// an interrupted command, or death by SIGPIPE. The three tests come after run() has returned, when
// its objects are gone and an unlocked badge has been dealt with.
int main(int argc, char *argv[])
{
    // Comes first, so that it is in force before a password can be in memory.
    disableCoreDumps();
    int code = run(argc, argv);
    // A result nobody got is no success.
    QString lost;
    // Asked only after a success: a failure keeps its own code and message, and a lost output does
    // not hide it. If the report itself gives another code, the tests below see that one.
    if (code == CliExit::Ok && Commands::outputLost(&lost))
        code = Commands::report(
            {CliExit::FileError, QStringLiteral("cannot write to standard output: %1").arg(lost)});
    // Leaves the process with 128 plus the signal's number, so SIGTERM gives 143. It returns when
    // no signal was recorded, and the code is then passed on as it stands.
    if (code == CliExit::Interrupted)
        Interruption::endAsSignalled();
    if (code == CliExit::ReaderGone) {
        // Quietly, as a tool the pipe's reader left ends: by SIGPIPE.
        std::fflush(stderr);
        // run() set SIGPIPE to be ignored, so raise() would have no effect without this. Standard
        // error is flushed before it because death by a signal skips the flushing that a normal
        // exit does.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    return code;
}
