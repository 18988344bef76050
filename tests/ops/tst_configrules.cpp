// The configuration rules both front ends follow: the rights of each access
// mode, what a key's field accepts, the set lines of a save and the check of
// the read-back after it.
#include "ops/configrules.h"

#include <QtTest>

using ConfigKeys::Key;
using ConfigRules::Access;
using ConfigRules::Change;

// Checks the configuration rules as functions from texts to texts, with no badge or link involved.
// Tables hold key names and "KEY=VALUE" pairs; helpers turn these into Key pointers and Change
// lists, and the tests compare what ConfigRules returns after turning it back into text. Two
// baselines carry the save and read-back tables: a complete badge reply and the set lines it leads
// to. Rows alter the reply by key name but the set lines by index, so the two lists and those
// indexes have to be kept in step. The metatype declarations let both enums serve as table
// columns.
Q_DECLARE_METATYPE(AccessMode)
Q_DECLARE_METATYPE(Access)

namespace {

// A misspelt name in a table ends the whole run through qFatal, so the pointer returned is never
// null and callers dereference it unchecked.
const Key *key(const char *name)
{
    const Key *found = ConfigKeys::find(QLatin1String(name));
    if (!found)
        qFatal("no key %s", name);
    return found;
}

// "KEY=VALUE" texts, for tables.
QList<Change> changes(const QStringList &texts)
{
    QList<Change> result;
    for (const QString &text : texts) {
        // The split is at the first '=', so the colons of a key or a clock stay where they are:
        // "SYSTEM:TIME=2020-01-01T00:00:00" gives the key SYSTEM:TIME and the rest as its value.
        // Each text has to contain a '='.
        const int equals = text.indexOf(QLatin1Char('='));
        result << Change{key(qPrintable(text.left(equals))), text.mid(equals + 1)};
    }
    return result;
}

// The inverse of changes(): comparing texts instead of Change values makes a failed comparison
// readable and spares Change a comparison operator.
QStringList texts(const QList<Change> &changes)
{
    QStringList result;
    for (const Change &change : changes)
        result << QLatin1String(change.key->name) + QLatin1Char('=') + change.value;
    return result;
}

// A whole read-back, the badge's lines ending in CR as the link hands them on.
QStringList fullReply()
{
    // Each settable key appears with a value its field accepts, so an untouched reply leads to the
    // complete fullSave(). The clock stands third here but last among the set lines. A new
    // settable key needs a line in both lists.
    return {"SYSTEM:FWVS  2.4.1 rc2\r",
            "SENSOR:FWVERSION 1.9.3\r",
            "SYSTEM:TIME 2026-04-10T08:30:00\r",
            "SYSTEM:SERIALID KT2604-001873\r",
            "SENSOR:TAGID 169280498\r",
            "PERIPH:BUZZER 1\r",
            "PERIPH:MOTOR 0\r",
            "LORA:ENABLE 1\r",
            "BIST:ENABLE 1\r",
            "LORA:APPEUI 70B3D57ED0031A2B\r",
            "LORA:DEVEUI 0004A30B001C8F21\r",
            "LORA:LINKCHECK 1\r",
            "MEAS:PERIOD 900\r",
            "MEAS:MAXDIST 150\r",
            "MEAS:MAXTIME 60\r",
            "MEAS:TIMEOUT 30\r",
            "OK\r"};
}

// The reply with one key's line replaced, or left out for a null value.
QStringList replyWith(const char *name, const QString &value)
{
    QStringList reply = fullReply();
    for (int i = 0; i < reply.size(); ++i) {
        // The blank after the name keeps a key from matching a longer one that begins the same
        // way. A name that is not in the reply leaves it unchanged.
        if (!reply.at(i).startsWith(QLatin1String(name) + QLatin1Char(' ')))
            continue;
        // Null and empty differ here: QString() removes the line, while "" keeps it as the name, a
        // blank and CR, a key reported without a value.
        if (value.isNull())
            reply.removeAt(i);
        else
            reply[i] = QLatin1String(name) + QLatin1Char(' ') + value + QLatin1Char('\r');
        // One line per key is enough, and after removeAt the index i already points at the
        // following line.
        break;
    }
    return reply;
}

// A fixed time makes the expected clock line a constant. It differs from the 2026 time in
// fullReply(), so a save that merely echoed the badge's clock would fail.
const QDateTime saveClock(QDate(2021, 3, 4), QTime(10, 15, 2));
const char clockLine[] = "SYSTEM:TIME 2021-03-04T10:15:02\r\n";

// The set lines of the full reply untouched, the clock's included.
QStringList fullSave()
{
    // Rows below address these lines by position: 0 is the buzzer, 3 BIST:ENABLE, 6 MEAS:MAXDIST,
    // 7 MEAS:MAXTIME, 8 MEAS:TIMEOUT and 9 the clock. Inserting a line shifts the indexes after
    // it. The lines end in CR LF, unlike the reply's, which end in CR alone.
    return {"PERIPH:BUZZER 1\r\n",  "PERIPH:MOTOR 0\r\n",
            "LORA:ENABLE 1\r\n",    "BIST:ENABLE 1\r\n",
            "LORA:LINKCHECK 1\r\n", "MEAS:PERIOD 900\r\n",
            "MEAS:MAXDIST 150\r\n", "MEAS:MAXTIME 60\r\n",
            "MEAS:TIMEOUT 30\r\n",  clockLine};
}

// Works on its own copy, so calls can be nested to alter several lines. A null line removes the
// entry and moves the later ones up by one, which matters to an outer call's index. The index has
// to exist in the list.
QStringList replaced(QStringList lines, int index, const QString &line)
{
    if (line.isNull())
        lines.removeAt(index);
    else
        lines[index] = line;
    return lines;
}

} // namespace

// Qt Test fills the table from the slot ending in _data and then runs the slot of the same name
// once per row, so the two names have to match. A row's tag is what a failure report shows.
class TestConfigRules : public QObject
{
    Q_OBJECT

private slots:
    void rights_data();
    void rights();
    void everySettableKeyHasItsRights();
    void fits_data();
    void fits();
    void save_data();
    void save();
    void mismatch_data();
    void mismatch();
    void judge_data();
    void judge();
};

void TestConfigRules::rights_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Access>("administrator");
    QTest::addColumn<Access>("superUser");
    QTest::addColumn<Access>("endUser");

    const Access open = Access::Open;
    const Access locked = Access::Locked;
    const Access readOnly = Access::ReadOnly;
    for (const char *name : {"PERIPH:BUZZER", "PERIPH:MOTOR", "LORA:ENABLE"})
        QTest::newRow(name) << name << open << open << open;
    // Here the two lesser modes differ in kind: the super user does not get to see the key, the
    // end user sees it locked. Neither may change it.
    QTest::newRow("product configuration") << "BIST:ENABLE" << open << Access::Hidden << locked;
    // The three LORA identity keys are open to two modes although no save writes them, which is
    // what separates access() from mayChange() in the test.
    for (const char *name : {"LORA:LINKCHECK", "MEAS:PERIOD", "MEAS:MAXDIST", "MEAS:MAXTIME", "MEAS:TIMEOUT",
                             "LORA:APPEUI", "LORA:DEVEUI", "LORA:APPKEY"})
        QTest::newRow(name) << name << open << open << locked;
    for (const char *name :
         {"SYSTEM:FWVS", "SENSOR:FWVERSION", "SYSTEM:TIME", "SYSTEM:SERIALID", "SENSOR:TAGID"})
        QTest::newRow(name) << name << readOnly << readOnly << readOnly;
}

// The LoRa identity's fields open to a mode are never written all the same:
// only settable keys may be changed.
void TestConfigRules::rights()
{
    QFETCH(QString, key);
    QFETCH(Access, administrator);
    QFETCH(Access, superUser);
    QFETCH(Access, endUser);
    // The fetched variable hides the helper of the same name, so the lookup goes straight to
    // ConfigKeys::find.
    const Key &row = *ConfigKeys::find(key);
    const QList<QPair<AccessMode, Access>> modes{
        {Administrator, administrator}, {SuperUser, superUser}, {EndUser, endUser}};
    for (const auto &mode : modes) {
        QCOMPARE(ConfigRules::access(row, mode.first), mode.second);
        // Both conditions have to hold. LORA:APPEUI is Open to the administrator but not settable,
        // so the expected answer is false; BIST:ENABLE is settable but Hidden from the super user,
        // so it is false again.
        QCOMPARE(ConfigRules::mayChange(row, mode.first),
                 mode.second == Access::Open && ConfigRules::isSettable(row));
    }
}

// A key added to the table and the save is changeable by the
// administrator, or by nobody at all if it was forgotten here.
void TestConfigRules::everySettableKeyHasItsRights()
{
    // Collects the names in the order of the key table, so the comparison below pins that order as
    // well as the set. It is also the order of the set lines in fullSave(), the clock aside.
    QStringList settable;
    for (const Key &row : ConfigKeys::keys) {
        if (ConfigRules::isSettable(row)) {
            settable << QLatin1String(row.name);
            QVERIFY2(ConfigRules::mayChange(row, Administrator), row.name);
        }
    }
    QCOMPARE(settable,
             (QStringList{"PERIPH:BUZZER", "PERIPH:MOTOR", "LORA:ENABLE", "BIST:ENABLE", "LORA:LINKCHECK",
                          "MEAS:PERIOD", "MEAS:MAXDIST", "MEAS:MAXTIME", "MEAS:TIMEOUT"}));
}

// Limits are pinned from both sides where it matters: 1 and 2000 fit MEAS:MAXDIST while 0 and 2001
// do not. The other rows are about spelling, since a value has to be written exactly as the field
// itself would write it.
void TestConfigRules::fits_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");

    // A flag is the text "0" or "1" and nothing else. "01" and "+1" further down have the numeric
    // value 1 and still fail, so converting to a number first would not be enough.
    QTest::newRow("flag 1") << "PERIPH:BUZZER"
                            << "1" << true;
    QTest::newRow("flag 0") << "PERIPH:BUZZER"
                            << "0" << true;
    QTest::newRow("flag 2") << "PERIPH:BUZZER"
                            << "2" << false;
    QTest::newRow("flag on") << "LORA:LINKCHECK"
                             << "on" << false;
    QTest::newRow("flag empty") << "BIST:ENABLE"
                                << "" << false;
    QTest::newRow("flag 01") << "PERIPH:BUZZER"
                             << "01" << false;
    QTest::newRow("flag +1") << "PERIPH:BUZZER"
                             << "+1" << false;
    QTest::newRow("flag true") << "PERIPH:BUZZER"
                               << "true" << false;
    QTest::newRow("distance lowest") << "MEAS:MAXDIST"
                                     << "1" << true;
    QTest::newRow("distance highest") << "MEAS:MAXDIST"
                                      << "2000" << true;
    QTest::newRow("distance above") << "MEAS:MAXDIST"
                                    << "2001" << false;
    QTest::newRow("distance below") << "MEAS:MAXDIST"
                                    << "0" << false;
    QTest::newRow("distance negative") << "MEAS:MAXDIST"
                                       << "-5" << false;
    QTest::newRow("period 0") << "MEAS:PERIOD"
                              << "0" << true;
    // Zero is in range for this key, so it is the sign alone that makes "-0" fail.
    QTest::newRow("period -0") << "MEAS:PERIOD"
                               << "-0" << false;
    // The number 900 would be in range. The spelling counts because the read-back is compared as
    // text, where "0900" and "900" differ.
    QTest::newRow("leading zeros") << "MEAS:PERIOD"
                                   << "0900" << false;
    // The spin box writes "150" back, never "+150": one rule for the
    // read-back and for a value given on the command line.
    QTest::newRow("plus sign") << "MEAS:MAXDIST"
                               << "+150" << false;
    QTest::newRow("plus five") << "MEAS:TIMEOUT"
                               << "+5" << false;
    QTest::newRow("blank before") << "MEAS:TIMEOUT"
                                  << " 5" << false;
    QTest::newRow("blank after") << "MEAS:TIMEOUT"
                                 << "5 " << false;
    QTest::newRow("group separator") << "MEAS:PERIOD"
                                     << "1,000" << false;
    // U+0665 is the digit five in Unicode, so a test built on QChar::isDigit would let it through.
    // Just the ASCII digits may count.
    QTest::newRow("Arabic-Indic digits") << "MEAS:TIMEOUT" << QString::fromUtf8("\u0665") << false;
    QTest::newRow("period above") << "MEAS:PERIOD"
                                  << "10001" << false;
    QTest::newRow("time-out highest") << "MEAS:TIMEOUT"
                                      << "255" << true;
    QTest::newRow("time-out above") << "MEAS:TIMEOUT"
                                    << "256" << false;
    QTest::newRow("time-out not a number") << "MEAS:TIMEOUT"
                                           << "soon" << false;
    QTest::newRow("time-out empty") << "MEAS:TIMEOUT"
                                    << "" << false;
    // This is 2^32 + 1, which becomes 1 when cut down to 32 bits. The conversion has to report the
    // overflow, or a small and plausible time-out would come out of it.
    QTest::newRow("time-out beyond int") << "MEAS:TIMEOUT"
                                         << "4294967297" << false;
    QTest::newRow("clock") << "SYSTEM:TIME"
                           << "2021-03-04T10:15:02" << true;
    QTest::newRow("clock unreadable") << "SYSTEM:TIME"
                                      << "yesterday" << false;
    // The serial number's field sets no condition, so even the empty text fits, while it fails for
    // flags and numbers above.
    QTest::newRow("any text") << "SYSTEM:SERIALID"
                              << "" << true;
}

void TestConfigRules::fits()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, fits);
    // The qualified name is needed because the fetched bool hides a plain fits.
    QCOMPARE(ConfigRules::fits(*ConfigKeys::find(key), text), fits);
}

// Rows differ from the baseline in as little as possible. "lines" is the exact output in order,
// and "notWritten" lists the changes that were asked for but left out; a reported value that is
// dropped without a change does not appear there.
void TestConfigRules::save_data()
{
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<QStringList>("changes"); // KEY=VALUE
    QTest::addColumn<AccessMode>("mode");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("notWritten"); // KEY=VALUE

    const QStringList none;
    QTest::newRow("what the badge reported") << fullReply() << none << Administrator << fullSave() << none;
    // The end user may change just three of these keys and still gets the complete save: values
    // the badge reported go back whatever the mode, since rights apply to changes.
    QTest::newRow("lines without CR")
        << fullReply().replaceInStrings("\r", "") << none << EndUser << fullSave() << none;
    // The time-out is asked for first but stays at index 8, after the buzzer at index 0: set lines
    // follow the fixed order of the save, not that of the changes.
    QTest::newRow("changes in any order")
        << fullReply() << QStringList{"MEAS:TIMEOUT=45", "PERIPH:BUZZER=0"} << Administrator
        << replaced(replaced(fullSave(), 0, "PERIPH:BUZZER 0\r\n"), 8, "MEAS:TIMEOUT 45\r\n") << none;
    // 600 replaces 500 in a single line. The overridden 500 is not counted as left out, so
    // "notWritten" stays empty.
    QTest::newRow("the last change of a key")
        << fullReply() << QStringList{"MEAS:MAXDIST=500", "MEAS:MAXDIST=600"} << Administrator
        << replaced(fullSave(), 6, "MEAS:MAXDIST 600\r\n") << none;

    // A badge that does not report a key may not know it: not even a change
    // is written.
    QTest::newRow("a key not reported") << replyWith("MEAS:MAXTIME", QString()) << none << Administrator
                                        << replaced(fullSave(), 7, QString()) << none;
    QTest::newRow("a change of a key not reported")
        << replyWith("MEAS:MAXTIME", QString()) << QStringList{"MEAS:MAXTIME=75"} << Administrator
        << replaced(fullSave(), 7, QString()) << QStringList{"MEAS:MAXTIME=75"};
    QTest::newRow("no clock reported") << replyWith("SYSTEM:TIME", QString()) << none << Administrator
                                       << replaced(fullSave(), 9, QString()) << none;
    // With nothing but the closing OK there is no key the badge is known to have, so not even the
    // clock is sent.
    QTest::newRow("nothing reported") << QStringList{"OK\r"} << QStringList{"PERIPH:BUZZER=0"}
                                      << Administrator << none << QStringList{"PERIPH:BUZZER=0"};

    // A value the field cannot hold as the badge sent it goes back only as
    // the user set it.
    QTest::newRow("out of range, unchanged") << replyWith("MEAS:MAXDIST", "5000") << none << Administrator
                                             << replaced(fullSave(), 6, QString()) << none;
    // The unfit 5000 does not block the key: the requested 2000 is checked on its own and takes
    // the line's place.
    QTest::newRow("out of range, changed")
        << replyWith("MEAS:MAXDIST", "5000") << QStringList{"MEAS:MAXDIST=2000"} << Administrator
        << replaced(fullSave(), 6, "MEAS:MAXDIST 2000\r\n") << none;
    QTest::newRow("flag 2, unchanged")
        << replyWith("PERIPH:BUZZER", "2") << none << EndUser << replaced(fullSave(), 0, QString()) << none;
    // "+30" means 30, yet it is dropped just like a value out of range, because the field would
    // not write it that way.
    QTest::newRow("reported with a plus sign") << replyWith("MEAS:TIMEOUT", "+30") << none << Administrator
                                               << replaced(fullSave(), 8, QString()) << none;
    // The reported time merely shows that the badge has a clock. The line sent is made from
    // saveClock, so an unreadable value does no harm.
    QTest::newRow("the clock whatever its value")
        << replyWith("SYSTEM:TIME", "yesterday") << none << Administrator << fullSave() << none;

    // The rules leave out what the field would not take or the mode may not
    // change; the reported value stands.
    QTest::newRow("a change that does not fit")
        << fullReply() << QStringList{"MEAS:MAXDIST=+150", "PERIPH:MOTOR=2"} << Administrator << fullSave()
        << QStringList{"PERIPH:MOTOR=2", "MEAS:MAXDIST=+150"};
    // One refused change does not stop the others: the motor is set to 1 while the distance keeps
    // the reported 150.
    QTest::newRow("end user: measurement locked")
        << fullReply() << QStringList{"MEAS:MAXDIST=500", "PERIPH:MOTOR=1"} << EndUser
        << replaced(fullSave(), 1, "PERIPH:MOTOR 1\r\n") << QStringList{"MEAS:MAXDIST=500"};
    QTest::newRow("super user: product configuration hidden")
        << fullReply() << QStringList{"BIST:ENABLE=0"} << SuperUser << fullSave()
        << QStringList{"BIST:ENABLE=0"};
    QTest::newRow("administrator: product configuration")
        << fullReply() << QStringList{"BIST:ENABLE=0"} << Administrator
        << replaced(fullSave(), 3, "BIST:ENABLE 0\r\n") << none;
    // Asking for a clock value is refused as well, yet the save still carries its clock line,
    // taken from saveClock and not from the change.
    QTest::newRow("keys no save writes")
        << fullReply() << QStringList{"SYSTEM:SERIALID=X", "SYSTEM:TIME=2020-01-01T00:00:00"} << Administrator
        << fullSave() << QStringList{"SYSTEM:SERIALID=X", "SYSTEM:TIME=2020-01-01T00:00:00"};
}

void TestConfigRules::save()
{
    QFETCH(QStringList, reported);
    QFETCH(QStringList, changes);
    QFETCH(AccessMode, mode);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, notWritten);

    // The leading :: reaches the helper function, which the fetched list of the same name would
    // otherwise hide.
    const ConfigRules::Save save = ConfigRules::save(reported, ::changes(changes), mode, saveClock);
    QCOMPARE(save.lines, lines);
    // What was written is what the lines say, the clock aside.
    QStringList written;
    // Derives the expected list from the expected lines: "PERIPH:BUZZER 0\r\n" becomes
    // "PERIPH:BUZZER=0". Unchanged values that are sent back thus count as written, and the later
    // read-back check covers them.
    for (const QString &line : lines) {
        if (line != QLatin1String(clockLine))
            written
                << QString(line).replace(QLatin1Char(' '), QLatin1Char('=')).remove(QStringLiteral("\r\n"));
    }
    QCOMPARE(texts(save.written), written);
    QCOMPARE(texts(save.notWritten), notWritten);
}

void TestConfigRules::mismatch_data()
{
    QTest::addColumn<QStringList>("readBack");
    QTest::addColumn<QStringList>("written"); // KEY=VALUE
    QTest::addColumn<QString>("key");         // empty: all agree
    QTest::addColumn<QString>("read");        // null: missing

    const QStringList written{"PERIPH:MOTOR=0", "MEAS:MAXDIST=150", "MEAS:TIMEOUT=30"};
    QTest::newRow("all agree") << fullReply() << written << QString() << QString();
    // An empty read-back is no mismatch by itself; what counts is whether something was written
    // that it fails to show.
    QTest::newRow("nothing written") << QStringList() << QStringList() << QString() << QString();
    QTest::newRow("another value") << replyWith("MEAS:MAXDIST", "149") << written << "MEAS:MAXDIST"
                                   << "149";
    QTest::newRow("the same number, another text")
        << replyWith("MEAS:MAXDIST", "0150") << written << "MEAS:MAXDIST"
        << "0150";
    QTest::newRow("missing") << replyWith("MEAS:TIMEOUT", QString()) << written << "MEAS:TIMEOUT"
                             << QString();
    // Together with the row before, this separates a key that is gone (null) from one that came
    // back without a value (empty).
    QTest::newRow("empty value") << replyWith("PERIPH:MOTOR", "") << written << "PERIPH:MOTOR"
                                 << "";
    // Two keys disagree here, 151 for 150 and 31 for 30. The one earlier in the written list has
    // to be named.
    QTest::newRow("the first in written order")
        << replyWith("MEAS:TIMEOUT", "31").replaceInStrings("MEAS:MAXDIST 150", "MEAS:MAXDIST 151") << written
        << "MEAS:MAXDIST"
        << "151";
}

void TestConfigRules::mismatch()
{
    QFETCH(QStringList, readBack);
    QFETCH(QStringList, written);
    QFETCH(QString, key);
    QFETCH(QString, read);

    const ConfigRules::Mismatch got = ConfigRules::firstMismatch(readBack, changes(written));
    QCOMPARE(got.key ? QString::fromLatin1(got.key->name) : QString(), key);
    if (!got.key)
        return;
    // QString's == treats null and empty as equal, so the comparison of the texts alone could not
    // tell a missing line from an empty value.
    QCOMPARE(got.read.isNull(), read.isNull());
    QCOMPARE(got.read, read);
    // Takes the expected value from the table's own list: "MEAS:MAXDIST=150" is found by its
    // "MEAS:MAXDIST=" part, and skipping 12 characters and the '=' leaves "150".
    QCOMPARE(got.written, texts(changes(written)).filter(key + '=').first().mid(key.size() + 1));
}

// Each change set against the badge's values: a key the mode may not change
// is refused only when it would change.
void TestConfigRules::judge_data()
{
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<AccessMode>("mode");
    QTest::addColumn<QStringList>("asked");    // KEY=VALUE
    QTest::addColumn<QStringList>("verdicts"); // KEY:verdict, in the order asked

    QTest::newRow("a change and a value the badge has")
        << fullReply() << Administrator << QStringList{"MEAS:MAXDIST=500", "MEAS:TIMEOUT=30"}
        << QStringList{"MEAS:MAXDIST Change", "MEAS:TIMEOUT Same"};
    QTest::newRow("locked to the End User, but unchanged")
        << fullReply() << EndUser << QStringList{"MEAS:MAXDIST=150", "LORA:LINKCHECK=1"}
        << QStringList{"MEAS:MAXDIST Same", "LORA:LINKCHECK Same"};
    QTest::newRow("locked to the End User, changed")
        << fullReply() << EndUser << QStringList{"PERIPH:MOTOR=1", "MEAS:MAXDIST=151"}
        << QStringList{"PERIPH:MOTOR Change", "MEAS:MAXDIST Forbidden"};
    QTest::newRow("hidden from the Super user, unchanged")
        << fullReply() << SuperUser << QStringList{"BIST:ENABLE=1"} << QStringList{"BIST:ENABLE Same"};
    QTest::newRow("hidden from the Super user, changed")
        << fullReply() << SuperUser << QStringList{"BIST:ENABLE=0"} << QStringList{"BIST:ENABLE Forbidden"};
    // The second key is asked for with the very value the badge has and is still ReadOnly rather
    // than Same. Being open to the administrator does not help either, as no save writes it.
    QTest::newRow("read-only, even when it differs")
        << fullReply() << Administrator << QStringList{"SYSTEM:SERIALID=X", "LORA:APPEUI=70B3D57ED0031A2B"}
        << QStringList{"SYSTEM:SERIALID ReadOnly", "LORA:APPEUI ReadOnly"};
    // The key is also locked to the end user, so this fixes the precedence: a missing report is
    // told before a missing right.
    QTest::newRow("not reported") << replyWith("MEAS:PERIOD", QString()) << EndUser
                                  << QStringList{"MEAS:PERIOD=900"} << QStringList{"MEAS:PERIOD NotReported"};
    // "030" is the number the badge already has, but the spelling is judged first, so the verdict
    // is Misfit and not Same.
    QTest::newRow("a value the field does not hold")
        << fullReply() << Administrator << QStringList{"MEAS:TIMEOUT=030"}
        << QStringList{"MEAS:TIMEOUT Misfit"};
    // One verdict comes back for two requests. 500 would be Forbidden to the end user, but the
    // later 150 equals the badge's value and settles it.
    QTest::newRow("a key given twice: the last word")
        << fullReply() << EndUser << QStringList{"MEAS:MAXDIST=500", "MEAS:MAXDIST=150"}
        << QStringList{"MEAS:MAXDIST Same"};
}

void TestConfigRules::judge()
{
    QFETCH(QStringList, reported);
    QFETCH(AccessMode, mode);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, verdicts);

    // Words make a failed comparison readable. A verdict that is not in this map yields an empty
    // word, so the row fails instead of passing unnoticed.
    static const QMap<ConfigRules::Verdict, QString> names{
        {ConfigRules::Verdict::Change, "Change"},           {ConfigRules::Verdict::Same, "Same"},
        {ConfigRules::Verdict::Forbidden, "Forbidden"},     {ConfigRules::Verdict::ReadOnly, "ReadOnly"},
        {ConfigRules::Verdict::NotReported, "NotReported"}, {ConfigRules::Verdict::Misfit, "Misfit"}};
    QStringList got;
    const QList<ConfigRules::Judged> judged = ConfigRules::judge(reported, changes(asked), mode);
    for (const ConfigRules::Judged &j : judged)
        got << QLatin1String(j.key->name) + QLatin1Char(' ') + names.value(j.verdict);
    QCOMPARE(got, verdicts);
}

// Creates a QCoreApplication, so the tests run without a display. The moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestConfigRules)
#include "tst_configrules.moc"
