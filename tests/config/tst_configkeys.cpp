/*
 * Checks how configuration lines exchanged with the badge are taken apart and put together:
 * finding a key's value in a reply, converting it to a flag, number, tag ID or time, and writing
 * set lines back. Each slot with the suffix _data fills a table, and the slot of the same name
 * then runs once per row, fetching the columns by name. One test has no expected column and works
 * out the answer with QRegExp and QString::split. Slots run in the order declared, and main must
 * set the locale before the application object exists, because timeTextIgnoresSystemLanguage
 * relies on it.
 */
#include "link/configkeys.h"

#include <QtTest>

using namespace ConfigKeys;

// Runs under an Arabic system locale, whose digits are not ASCII: nothing the
// badge reads or receives may depend on the system language.
class TestConfigKeys : public QObject
{
    Q_OBJECT

private slots:
    void valueOfKey_data();
    void valueOfKey();
    void sameAsSplittingTheLine_data();
    void sameAsSplittingTheLine();
    void flags_data();
    void flags();
    void integers_data();
    void integers();
    void tagIds_data();
    void tagIds();
    void hexToDecimal_data();
    void hexToDecimal();
    void time_data();
    void time();
    void timeTextIgnoresSystemLanguage();
    void setLines();
    void saveOrder();
    void unknownKey();
};

void TestConfigKeys::valueOfKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("expected"); // null: no value

    // QString's == treats a null and an empty string as equal, so the two are kept apart here and
    // valueOfKey compares isNull separately. Null means there is no value, while empty means the
    // value's field is there with nothing in it.
    const QString none;
    const QString empty = QLatin1String("");

    QTest::newRow("one blank") << "MEAS:PERIOD" << QStringList{"MEAS:PERIOD 900"} << "900";
    // Each blank separates for this key, so the line splits into "MEAS:PERIOD", "" and "900", and
    // field 1 is the empty one.
    QTest::newRow("two blanks give the empty field")
        << "MEAS:PERIOD" << QStringList{"MEAS:PERIOD  900"} << empty;
    QTest::newRow("tab separates") << "PERIPH:BUZZER" << QStringList{"PERIPH:BUZZER\t1"} << "1";
    QTest::newRow("CR ends the value") << "MEAS:PERIOD" << QStringList{"MEAS:PERIOD 900\r"} << "900";
    QTest::newRow("only field 1") << "MEAS:PERIOD" << QStringList{"MEAS:PERIOD 5 6"} << "5";
    QTest::newRow("separator at the end") << "MEAS:PERIOD" << QStringList{"MEAS:PERIOD "} << empty;
    QTest::newRow("no separator") << "MEAS:PERIOD" << QStringList{"MEAS:PERIOD"} << none;
    QTest::newRow("key glued to value") << "MEAS:PERIOD" << QStringList{"MEAS:PERIOD=900"} << none;
    QTest::newRow("missing key") << "MEAS:PERIOD" << QStringList{"MEAS:MAXDIST 150", "OK"} << none;
    QTest::newRow("empty reply") << "MEAS:PERIOD" << QStringList{} << none;
    QTest::newRow("start of line only")
        << "MEAS:PERIOD" << QStringList{" MEAS:PERIOD 1", "X MEAS:PERIOD 2"} << none;
    QTest::newRow("case-sensitive") << "MEAS:PERIOD" << QStringList{"meas:period 1"} << none;
    QTest::newRow("first of two lines")
        << "MEAS:MAXDIST" << QStringList{"MEAS:MAXDIST 1", "MEAS:MAXDIST 2"} << "1";
    // A key counts only when whitespace or the line's end follows it. "LORA:ENABLED 0" is
    // therefore passed over and the search goes on to the second line.
    QTest::newRow("longer key is another key")
        << "LORA:ENABLE" << QStringList{"LORA:ENABLED 0", "LORA:ENABLE 1"} << "1";
    QTest::newRow("longer key glued") << "LORA:ENABLE" << QStringList{"LORA:ENABLEX", "LORA:ENABLE 1"} << "1";
    QTest::newRow("longer key only") << "LORA:ENABLE" << QStringList{"LORA:ENABLED 0"} << none;
    // The first line that matches the key settles the result, even when it has no value. The 1 on
    // the second line is not reached.
    QTest::newRow("key alone at the line's end")
        << "PERIPH:BUZZER" << QStringList{"PERIPH:BUZZER\r", "PERIPH:BUZZER 1"} << none;
    // One CR is dropped and the other, being whitespace, separates: the fields are the key, "900"
    // and an empty one.
    QTest::newRow("one CR dropped, not two") << "MEAS:PERIOD" << QStringList{"MEAS:PERIOD 900\r\r"} << "900";

    // This key splits at two whitespace characters in a row, so the single blank inside "2.1 beta"
    // stays in the value.
    QTest::newRow("version with inner blank")
        << "SYSTEM:FWVS" << QStringList{"SYSTEM:FWVS  2.1 beta"} << "2.1 beta";
    QTest::newRow("version without the line's CR")
        << "SYSTEM:FWVS" << QStringList{"SYSTEM:FWVS  2.1 beta\r"} << "2.1 beta";
    // The CR has to go before the split. Taken whole, "\r\r" would count as a pair and the value
    // would end at "beta"; with one dropped, the other is single and stays.
    QTest::newRow("version keeps a second CR")
        << "SYSTEM:FWVS" << QStringList{"SYSTEM:FWVS  2.1 beta\r\r"} << "2.1 beta\r";
    QTest::newRow("version ends at a pair")
        << "SYSTEM:FWVS" << QStringList{"SYSTEM:FWVS  2.1 beta  rc\r"} << "2.1 beta";
    // Order matters here too: if the CR were still there, blank and CR would form a pair and the
    // trailing blank would be lost.
    QTest::newRow("version keeps a trailing blank")
        << "SYSTEM:FWVS" << QStringList{"SYSTEM:FWVS  2.1 beta \r"} << "2.1 beta ";
    // The first two blanks are the separator and the third belongs to the value.
    QTest::newRow("version after three blanks")
        << "SYSTEM:FWVS" << QStringList{"SYSTEM:FWVS   2.1"} << " 2.1";
    QTest::newRow("version needs a pair") << "SYSTEM:FWVS" << QStringList{"SYSTEM:FWVS 2.1"} << none;
}

void TestConfigKeys::valueOfKey()
{
    QFETCH(QString, key);
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);

    // A key that is not known gives a null pointer; QVERIFY leaves the slot before it could be
    // dereferenced below.
    const Key *row = find(key);
    QVERIFY(row);
    const QString got = value(lines, *row);
    QCOMPARE(got.isNull(), expected.isNull());
    QCOMPARE(got, expected);
}

void TestConfigKeys::sameAsSplittingTheLine_data()
{
    QTest::addColumn<QString>("tail"); // what follows the key text

    // QRegExp's \s also matches whitespace beyond ASCII, so the lookup has to treat these two
    // characters as separators as well.
    const QString nbsp(QChar(0x00a0));
    const QString emSpace(QChar(0x2003));
    // Every tail is tried behind both keys, so the same text meets the single and the pair
    // separator. Tails such as "X 1" and "1 2 3 4" are glued to the key and must give no value. CR
    // and tab are escaped in the row names only.
    for (const QString &tail : {QString(" 1"),       QString("  1"),
                                QString("   1"),     QString("    1"),
                                QString(" 1 "),      QString(" 1  2"),
                                QString("  a b  c"), QString("  a b \r"),
                                QString("  a\t\tb"), QString("\t\r"),
                                QString(" \r"),      QString("\v\f1"),
                                nbsp + "1",          nbsp + nbsp + "x y" + emSpace + emSpace + "z",
                                QString(" "),        QString("  "),
                                QString("   "),      QString(),
                                QString("1 2 3 4"),  QString("\r"),
                                QString(" 1\r\r"),   QString("  a\r\r"),
                                QString("X 1"),      QString(":1 2")})
        QTest::addRow("%s", qPrintable(QString(tail).replace('\r', "\\r").replace('\t', "\\t"))) << tail;
}

// The value is field 1 of the line, one trailing CR dropped, that the
// pattern "^KEY(?=\s|$)" matches, split at the key's pattern with empty
// fields kept: check against QRegExp and QString::split themselves.
void TestConfigKeys::sameAsSplittingTheLine()
{
    QFETCH(QString, tail);
    for (const char *name : {"MEAS:PERIOD", "SYSTEM:FWVS"}) {
        const Key &key = *find(QLatin1String(name));
        const QString line = QLatin1String(name) + tail;
        // Only this copy loses its CR; value() gets the line whole and must drop the CR itself.
        QString cut = line;
        if (cut.endsWith(QLatin1Char('\r')))
            cut.chop(1);
        QStringList fields;
        // Without a match the list stays empty, and the expected value is null just as it is for a
        // line with a single field.
        if (QRegExp(QStringLiteral("^%1(?=\\s|$)").arg(QLatin1String(name))).indexIn(cut) == 0)
            fields = cut.split(QRegExp(QLatin1String(key.split)), Qt::KeepEmptyParts);
        const QString expected = fields.size() > 1 ? fields.at(1) : QString();
        const QString got = value(QStringList{line}, key);
        QCOMPARE(got, expected);
        // The comparison above cannot tell null from empty. With the tail " 1", MEAS:PERIOD has
        // two fields and a value, while SYSTEM:FWVS has one field and must give null.
        QCOMPARE(got.isNull(), fields.size() < 2);
    }
}

void TestConfigKeys::flags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("on");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    // Only the exact text "1" counts as on. A conversion by number would also accept "01" and "2".
    QTest::newRow("on") << "on" << false;
    QTest::newRow("01") << "01" << false;
    QTest::newRow("true") << "true" << false;
    QTest::newRow("2") << "2" << false;
    QTest::newRow("empty") << "" << false;
}

void TestConfigKeys::flags()
{
    QFETCH(QString, text);
    QFETCH(bool, on);
    QCOMPARE(toFlag(text), on);
}

void TestConfigKeys::integers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("900") << "900" << 900;
    // The conversion knows no field ranges; a number that is too large for its field still comes
    // through unchanged.
    QTest::newRow("above a range is kept") << "5000" << 5000;
    QTest::newRow("negative") << "-5" << -5;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // Text that does not fit an int, or is not a decimal number from end to end, gives 0 and not a
    // wrapped or partial number. A caller cannot tell this 0 from a real one.
    QTest::newRow("one above int") << "2147483648" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("trailing letters") << "12ab" << 0;
    QTest::newRow("hex is not decimal") << "0x10" << 0;
}

void TestConfigKeys::integers()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QCOMPARE(toInteger(text), number);
}

void TestConfigKeys::tagIds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("companyCodeHex");
    QTest::addColumn<QString>("uniqueIdHex");
    QTest::addColumn<QString>("companyCode");
    QTest::addColumn<QString>("uniqueId");

    // 305419896 is 0x12345678. The upper 16 bits, 0x1234, are company code 4660 and the lower 16,
    // 0x5678, are unique ID 22136. The unique ID's prefix has a capital X, the other two a small
    // one.
    QTest::newRow("305419896") << "305419896"
                               << "0x12345678"
                               << "0x1234"
                               << "0X5678"
                               << "4660"
                               << "22136";
    QTest::newRow("small, zero-filled") << "171"
                                        << "0x000000ab"
                                        << "0x0000"
                                        << "0X00ab"
                                        << "0"
                                        << "171";
    QTest::newRow("largest") << "4294967295"
                             << "0xffffffff"
                             << "0xffff"
                             << "0Xffff"
                             << "65535"
                             << "65535";
    QTest::newRow("one above") << "4294967296"
                               << "0x00000000"
                               << "0x0000"
                               << "0X0000"
                               << "0"
                               << "0";
    QTest::newRow("not a number") << "badge"
                                  << "0x00000000"
                                  << "0x0000"
                                  << "0X0000"
                                  << "0"
                                  << "0";
    // Wrapping to 32 bits would give 0xffffffff, the same as the largest ID; the result must be 0.
    QTest::newRow("negative") << "-1"
                              << "0x00000000"
                              << "0x0000"
                              << "0X0000"
                              << "0"
                              << "0";
}

void TestConfigKeys::tagIds()
{
    QFETCH(QString, text);
    QFETCH(QString, hex);
    QFETCH(QString, companyCodeHex);
    QFETCH(QString, uniqueIdHex);
    QFETCH(QString, companyCode);
    QFETCH(QString, uniqueId);

    const TagIdTexts texts = tagIdTexts(toTagId(text));
    QCOMPARE(texts.hex, hex);
    QCOMPARE(texts.companyCodeHex, companyCodeHex);
    QCOMPARE(texts.uniqueIdHex, uniqueIdHex);
    // The qualifier is needed because the slot hexToDecimal hides the function of that name inside
    // this class. The same goes for saveOrder below.
    QCOMPARE(ConfigKeys::hexToDecimal(texts.companyCodeHex), companyCode);
    QCOMPARE(ConfigKeys::hexToDecimal(texts.uniqueIdHex), uniqueId);
}

void TestConfigKeys::hexToDecimal_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("decimal");
    QTest::newRow("lower prefix") << "0x1234"
                                  << "4660";
    QTest::newRow("capital prefix") << "0X5678"
                                    << "22136";
    QTest::newRow("no leading zeros") << "0x0001"
                                      << "1";
    QTest::newRow("empty") << ""
                           << "0";
    QTest::newRow("not hex") << "0xzz"
                             << "0";
}

void TestConfigKeys::hexToDecimal()
{
    QFETCH(QString, hex);
    QFETCH(QString, decimal);
    QCOMPARE(ConfigKeys::hexToDecimal(hex), decimal);
}

void TestConfigKeys::time_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: does not parse
    QTest::newRow("badge clock") << "2021-03-04T10:15:02" << QDateTime(QDate(2021, 3, 4), QTime(10, 15, 2));
    QTest::newRow("blank for T") << "2021-03-04 10:15:02" << QDateTime();
    // The form is right but February has no 30th day, so the time must come out invalid and not
    // roll over into March.
    QTest::newRow("no such day") << "2021-02-30T10:15:02" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestConfigKeys::time()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const QDateTime got = toTime(text);
    QCOMPARE(got.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(got, expected);
}

void TestConfigKeys::timeTextIgnoresSystemLanguage()
{
    // Guards the precondition: if main's setting had no effect, the checks below would pass
    // without proving anything about Arabic digits.
    QCOMPARE(QLocale::system().language(), QLocale::Arabic);
    QLocale::setDefault(QLocale(QLocale::German));
    const QString text = timeText(QDateTime(QDate(2021, 3, 4), QTime(10, 15, 2)));
    // Done before the comparison, since a failing QCOMPARE returns at once and would leave German
    // as the default for the slots that follow.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(text, QStringLiteral("2021-03-04T10:15:02"));
    // One-digit minutes and seconds must be padded with zeros.
    QCOMPARE(timeText(QDateTime(QDate(2021, 12, 31), QTime(23, 5, 9))),
             QStringLiteral("2021-12-31T23:05:09"));
}

void TestConfigKeys::setLines()
{
    QCOMPARE(setLine("MEAS:MAXDIST", QStringLiteral("150")), QStringLiteral("MEAS:MAXDIST 150\r\n"));
    QCOMPARE(setLine("SYSTEM:TIME", QStringLiteral("2021-03-04T10:15:02")),
             QStringLiteral("SYSTEM:TIME 2021-03-04T10:15:02\r\n"));
}

void TestConfigKeys::saveOrder()
{
    QStringList names;
    for (const Key *key : ConfigKeys::saveOrder())
        names << QLatin1String(key->name);
    // The clock comes last, and keys that are only read, such as SYSTEM:FWVS, are absent. The
    // dashboard test expects set lines in this same order. The extra parentheses keep the macro
    // from splitting the list at its commas.
    QCOMPARE(names,
             (QStringList{"PERIPH:BUZZER", "PERIPH:MOTOR", "LORA:ENABLE", "BIST:ENABLE", "LORA:LINKCHECK",
                          "MEAS:PERIOD", "MEAS:MAXDIST", "MEAS:MAXTIME", "MEAS:TIMEOUT", "SYSTEM:TIME"}));
}

void TestConfigKeys::unknownKey()
{
    // One letter longer than the known key LORA:ENABLE: find must compare whole names, not
    // beginnings.
    QVERIFY(!find(QStringLiteral("LORA:ENABLED")));
    QVERIFY(!find(QStringLiteral("OK")));
}

int main(int argc, char *argv[])
{
    // LC_ALL outranks LANG and the other LC_ variables, so the result does not depend on the
    // machine's own settings. It must be set before Qt first reads the system locale.
    qputenv("LC_ALL", "ar_EG.UTF-8");
    QCoreApplication app(argc, argv);
    TestConfigKeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configkeys.moc"
