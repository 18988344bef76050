/*
 * Tests password hashes on their own and the settings file that holds them. Each test gets a new
 * environment with a fixture file; most of those that need other content take the text from
 * settingsWith(), write it with writeRawSettings() and then ask a ProgramSettings made for that
 * path. A failing read has to name the key and the file, and several tests also check that no
 * secret is quoted in the error or the log. KINETRACE_SETTINGS holds the fixture's path for the
 * whole process, so it must be intact whenever settingsWith() runs.
 */
#include "base/passwordhash.h"
#include "base/programsettings.h"
#include "logcapture.h"
#include "testenv.h"

#include <QDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(AccessMode)

namespace {

// A valid value whose parts the malformed cases below take apart.
struct Parts
{
    QString iterations = QStringLiteral("100000");
    QString salt;
    QString hash;
    // One arg() call fills in all three parts at once, so a percent sign inside a part would not
    // be taken for a place marker.
    QString join() const { return QStringLiteral("pbkdf2-sha256$%1$%2$%3").arg(iterations, salt, hash); }
};

// Takes only well-formed values, such as those from PasswordHash::make(): field 0 is the scheme,
// and with fewer than four fields at() would be out of range.
Parts partsOf(const QString &encoded)
{
    const QStringList fields = encoded.split(QLatin1Char('$'));
    Parts p;
    p.iterations = fields.at(1);
    p.salt = fields.at(2);
    p.hash = fields.at(3);
    return p;
}

// Proper base64 for any number of bytes, so a row that uses it is wrong in length only: 16 bytes
// give 24 characters, 32 give 44.
QString base64Of(int bytes)
{
    return QString::fromLatin1(QByteArray(bytes, '\x5a').toBase64());
}

QString settingsWith(const QString &key, const QString &line)
{
    // The fixture file with one key's line replaced (or removed when line
    // is empty).
    QString fixture;
    QFile f(QString::fromLocal8Bit(qgetenv("KINETRACE_SETTINGS")));
    if (f.open(QIODevice::ReadOnly))
        fixture = QString::fromUtf8(f.readAll());
    QStringList out;
    for (const QString &l : fixture.split(QLatin1Char('\n'))) {
        // The "=" belongs to the comparison, so a longer key that starts with the same letters
        // keeps its line.
        if (l.startsWith(key + QLatin1Char('=')))
            continue;
        out << l;
    }
    // Goes in second, so the line that opens the fixture stays on top. Splitting gives at least
    // one entry even for empty text, so index 1 fits unless that first line was itself the one
    // removed.
    if (!line.isEmpty())
        out.insert(1, line);
    return out.join(QLatin1Char('\n'));
}

} // namespace

class TestProgramSettings : public QObject
{
    Q_OBJECT

private slots:
    void init() { env = std::make_unique<TestEnvironment>(); }
    void cleanup() { env.reset(); }

    void onlyTheExactPasswordMatches_data();
    void onlyTheExactPasswordMatches();
    void eachModeHasItsOwnPassword();
    void madeValuesUseTheToolsWorkFactor();
    void malformedHashIsAClearError_data();
    void malformedHashIsAClearError();
    void missingFileOrKey_data();
    void missingFileOrKey();
    void unlockSettings_data();
    void unlockSettings();
    void devicePort();
    void defaultPath();
    void looseFileIsRefused_data();
    void looseFileIsRefused();
    void weakHashIsUsedAndLogged();

private:
    std::unique_ptr<TestEnvironment> env;
};

void TestProgramSettings::onlyTheExactPasswordMatches_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("matches");

    // The other rows each change this text slightly, so that trimming, ignoring case or comparing
    // only the start would let one of them through.
    const QString right = QStringLiteral("Quill fern7");
    QTest::newRow("exact") << right << true;
    QTest::newRow("one letter in another case") << QStringLiteral("quill fern7") << false;
    QTest::newRow("all upper case") << right.toUpper() << false;
    QTest::newRow("leading space") << QLatin1Char(' ') + right << false;
    QTest::newRow("trailing space") << right + QLatin1Char(' ') << false;
    QTest::newRow("trailing newline") << right + QLatin1Char('\n') << false;
    QTest::newRow("prefix") << right.left(right.size() - 1) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("non-ASCII lookalike") << QStringLiteral("Quill f\u00e9rn7") << false;
}

void TestProgramSettings::onlyTheExactPasswordMatches()
{
    QFETCH(QString, typed);
    QFETCH(bool, matches);
    // Made once for all rows, as each derivation takes time. The salt is inside the value, so one
    // stored value serves every comparison.
    static const QString stored =
        PasswordHash::make(QStringLiteral("Quill fern7"), PasswordHash::minimumIterations);
    QCOMPARE(PasswordHash::verify(typed, stored), matches);
}

void TestProgramSettings::eachModeHasItsOwnPassword()
{
    const ProgramSettings settings(env->settingsPath());
    // All nine pairs of modes, of which only the three with equal modes may match.
    for (AccessMode selected : {Administrator, SuperUser, EndUser}) {
        for (AccessMode typedFor : {Administrator, SuperUser, EndUser}) {
            // Starts out filled, so the test sees that checkPassword() clears it. A refusal with
            // an empty error means a wrong password; one with text means unusable settings.
            QString error = QStringLiteral("stale");
            const bool ok = settings.checkPassword(selected, TestSecrets::password(typedFor), &error);
            QCOMPARE(ok, selected == typedFor);
            QVERIFY2(error.isEmpty(), qPrintable(error)); // a wrong password is no settings error
        }
    }
}

void TestProgramSettings::madeValuesUseTheToolsWorkFactor()
{
    int iterations = 0;
    QByteArray salt, hash;
    QString reason;
    QVERIFY(
        PasswordHash::parse(PasswordHash::make(QStringLiteral("same")), &iterations, &salt, &hash, &reason));
    // Made without a count, so this is the default of make(), the same 600000 that the tool's own
    // test expects in its output.
    QCOMPARE(iterations, 600000);
    QCOMPARE(salt.size(), 16);
    QCOMPARE(hash.size(), 32);

    // A fresh salt each time: equal passwords give different values.
    const QString a = PasswordHash::make(QStringLiteral("same"), PasswordHash::minimumIterations);
    const QString b = PasswordHash::make(QStringLiteral("same"), PasswordHash::minimumIterations);
    // Both values still verify, since each carries the salt it was made with.
    QVERIFY(a != b);
    QVERIFY(PasswordHash::verify(QStringLiteral("same"), a));
    QVERIFY(PasswordHash::verify(QStringLiteral("same"), b));
}

void TestProgramSettings::malformedHashIsAClearError_data()
{
    QTest::addColumn<QString>("value");

    const Parts good =
        partsOf(PasswordHash::make(QStringLiteral("irrelevant"), PasswordHash::minimumIterations));
    // Changes a copy of the good value in one part, so that part alone is the reason for the
    // refusal.
    auto with = [&](auto change) {
        Parts p = good;
        change(p);
        return p.join();
    };
    QTest::newRow("wrong scheme")
        << QString(good.join()).replace(QStringLiteral("sha256"), QStringLiteral("sha1"));
    QTest::newRow("the password itself") << QStringLiteral("Quillfern7");
    // Three fields, where a whole value has four; the next row has five.
    QTest::newRow("too few parts") << QStringLiteral("pbkdf2-sha256$100000$%1").arg(good.salt);
    QTest::newRow("too many parts") << good.join() + QStringLiteral("$x");
    // One below the lowest count allowed.
    QTest::newRow("too few iterations") << with([](Parts &p) { p.iterations = QStringLiteral("99999"); });
    // A floating-point reader would take this as a million; the count has to be written in digits.
    QTest::newRow("iterations not a number") << with([](Parts &p) { p.iterations = QStringLiteral("1e6"); });
    QTest::newRow("negative iterations") << with([](Parts &p) { p.iterations = QStringLiteral("-600000"); });
    // More than a 32-bit int can hold (2147483647), so it must be refused rather than wrapped to
    // some other number.
    QTest::newRow("absurd iterations") << with([](Parts &p) { p.iterations = QStringLiteral("4000000000"); });
    // 15 bytes give 20 characters without padding: flawless base64, one byte less than the salts
    // that make() produces.
    QTest::newRow("short salt") << with([](Parts &p) { p.salt = base64Of(15); });
    QTest::newRow("empty salt") << with([](Parts &p) { p.salt.clear(); });
    // Qt's plain fromBase64() skips characters outside the alphabet, so without a strict check
    // this would only look like an empty salt.
    QTest::newRow("salt not base64") << with(
        [](Parts &p) { p.salt = QStringLiteral("!!!!!!!!!!!!!!!!!!!!!!!!"); });
    // 17 bytes give 24 characters, the last of them "="; without it 23 are left, which is no
    // multiple of four.
    QTest::newRow("salt unpadded") << with([](Parts &p) { p.salt = base64Of(17).remove(QLatin1Char('=')); });
    QTest::newRow("hash one byte short") << with([](Parts &p) { p.hash = base64Of(31); });
    QTest::newRow("hash one byte long") << with([](Parts &p) { p.hash = base64Of(33); });
    // Bytes chosen so that the alphabets differ: three of them are "+/v7" in standard base64 and
    // "-_v7" in the URL-safe form.
    QTest::newRow("hash URL-safe base64") << with([](Parts &p) {
        p.hash = QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding));
    });
}

void TestProgramSettings::malformedHashIsAClearError()
{
    QFETCH(QString, value);

    int iterations = 0;
    QByteArray salt, hash;
    QString reason;
    QVERIFY(!PasswordHash::parse(value, &iterations, &salt, &hash, &reason));
    QVERIFY(!reason.isEmpty());
    QVERIFY(!PasswordHash::verify(QStringLiteral("irrelevant"), value));

    env->writeRawSettings(
        settingsWith(QStringLiteral("superUserPassword"), QStringLiteral("superUserPassword=") + value));
    const ProgramSettings settings(env->settingsPath());
    QString error;
    // The right password is given, so the refusal comes from the stored value alone.
    QVERIFY(!settings.checkPassword(SuperUser, TestSecrets::password(SuperUser), &error));
    QVERIFY2(error.contains(QStringLiteral("\"superUserPassword\"")), qPrintable(error));
    QVERIFY2(error.contains(env->settingsPath()), qPrintable(error));
    // No longer part of the value may show in the error, as it could be a salt, a hash or a
    // password someone typed in plain. Parts of up to six characters, such as "100000", are left
    // out because a message may well contain them.
    for (const QString &part : value.split(QLatin1Char('$'))) {
        if (part.size() > 6) // the scheme name may be quoted as the expected form
            QVERIFY2(!error.contains(part) || part.startsWith(QStringLiteral("pbkdf2")), qPrintable(error));
    }
    // The other modes' settings are untouched by the bad one.
    QVERIFY(settings.passwordHash(Administrator, &value, &error));
}

void TestProgramSettings::missingFileOrKey_data()
{
    QTest::addColumn<QString>("file"); // "none", "directory" or "ini"
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("told");
    QTest::newRow("no file") << "none" << QStringLiteral("endUserPassword") << "does not exist";
    // Root reads any file, so a directory stands for the file that can't be read.
    QTest::newRow("directory") << "directory" << QStringLiteral("endUserPassword") << "cannot be read";
    // The form of the key picks the case: a bare name removes the line, a name with "=" leaves the
    // line with nothing after it. Both have to read as missing.
    QTest::newRow("no key") << "ini" << QStringLiteral("endUserPassword") << "missing";
    QTest::newRow("empty value") << "ini" << QStringLiteral("endUserPassword=") << "missing";
}

void TestProgramSettings::missingFileOrKey()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, told);

    // Removed for the directory case too, since mkdir() needs the name to be free. For "none"
    // nothing further happens.
    if (file != QLatin1String("ini"))
        QVERIFY(QFile::remove(env->settingsPath()));
    if (file == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(env->settingsPath()));
    else if (key.endsWith(QLatin1Char('=')))
        env->writeRawSettings(settingsWith(QStringLiteral("endUserPassword"), key));
    else if (file == QLatin1String("ini"))
        env->writeRawSettings(settingsWith(key, QString()));

    const ProgramSettings settings(env->settingsPath());
    QString error;
    // Asked with the right password, so only the state of the file can make it fail.
    QVERIFY(!settings.checkPassword(EndUser, TestSecrets::password(EndUser), &error));
    QVERIFY2(error.contains(QStringLiteral("endUserPassword")), qPrintable(error));
    QVERIFY2(error.contains(env->settingsPath()), qPrintable(error));
    QVERIFY2(error.contains(told), qPrintable(error));
}

void TestProgramSettings::unlockSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");

    // 32 hex digits, which stand for 16 bytes; the rows with 31 and 33 are one off on either side.
    const QString keyHex = QString::fromLatin1(TestSecrets::unlockKeyHex);
    const QString phrase = QString::fromLatin1(TestSecrets::unlockPassphrase);
    QTest::newRow("key") << "unlockKey" << keyHex << true;
    QTest::newRow("key upper case") << "unlockKey" << keyHex.toUpper() << true;
    QTest::newRow("key 31 digits") << "unlockKey" << keyHex.left(31) << false;
    QTest::newRow("key 33 digits") << "unlockKey" << keyHex + QLatin1Char('a') << false;
    // The length stays right and only one digit is bad. QByteArray::fromHex() skips such
    // characters, so the text must be checked before it is decoded.
    QTest::newRow("key not hex") << "unlockKey" << QString(keyHex).replace(0, 1, QLatin1Char('g')) << false;
    QTest::newRow("key missing") << "unlockKey" << QString() << false;
    QTest::newRow("passphrase") << "unlockPassphrase" << phrase << true;
    QTest::newRow("passphrase 15 characters") << "unlockPassphrase" << phrase.left(15) << false;
    QTest::newRow("passphrase 17 characters") << "unlockPassphrase" << phrase + QLatin1Char('x') << false;
    // Replaces one character, so there are still 16 of them. As Latin-1 they would even be 16
    // bytes, so checking the length alone would let this pass.
    QTest::newRow("passphrase not ASCII")
        << "unlockPassphrase" << QString(phrase).replace(3, 1, QChar(0xe9)) << false;
    QTest::newRow("passphrase missing") << "unlockPassphrase" << QString() << false;
}

void TestProgramSettings::unlockSettings()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, valid);

    // An empty value stands for a missing key: its line is taken out and not left empty.
    env->writeRawSettings(settingsWith(key, value.isEmpty() ? QString() : key + QLatin1Char('=') + value));
    const ProgramSettings settings(env->settingsPath());
    QByteArray bytes;
    QString error;
    const bool ok = key == QLatin1String("unlockKey") ? settings.unlockKey(&bytes, &error)
                                                      : settings.unlockPassphrase(&bytes, &error);
    QCOMPARE(ok, valid);
    if (valid) {
        // The key arrives decoded, 32 digits as 16 bytes, while the passphrase arrives as the
        // bytes of its characters.
        QCOMPARE(bytes, key == QLatin1String("unlockKey") ? QByteArray::fromHex(value.toLatin1())
                                                          : value.toLatin1());
        return;
    }
    QVERIFY2(error.contains(QLatin1Char('"') + key + QLatin1Char('"')), qPrintable(error));
    QVERIFY2(error.contains(env->settingsPath()), qPrintable(error));
    // Even the start of the secret may not be quoted, in either case of letters. The missing rows
    // are left out because every string contains the empty one.
    if (!value.isEmpty())
        QVERIFY2(!error.contains(value.left(8), Qt::CaseInsensitive), qPrintable(error));
}

void TestProgramSettings::devicePort()
{
    // No port in the fixture is no error, just an empty string.
    QCOMPARE(ProgramSettings(env->settingsPath()).devicePort(), QString());
    env->writeSettings(QStringLiteral("devicePort=/dev/pts/5\n"));
    QCOMPARE(ProgramSettings(env->settingsPath()).devicePort(), QStringLiteral("/dev/pts/5"));
}

void TestProgramSettings::defaultPath()
{
    QCOMPARE(ProgramSettings::defaultPath(), env->settingsPath());
    // Put back before the check, so a failure here can't leave later tests without their settings
    // file.
    const QByteArray saved = qgetenv("KINETRACE_SETTINGS");
    qunsetenv("KINETRACE_SETTINGS");
    const QString system = ProgramSettings::defaultPath();
    qputenv("KINETRACE_SETTINGS", saved);
    // Only the end is compared, since the folders before it depend on the platform.
    QVERIFY2(system.endsWith(QStringLiteral("/Orvanta/Kinetrace.ini")), qPrintable(system));
}

void TestProgramSettings::looseFileIsRefused_data()
{
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("otherOwner"); // the file belongs to another user
    QTest::addColumn<QString>("told");    // empty: accepted

    // The accepted rows show where the line is drawn: others may read the file and list its
    // folder, but not write to either.
    QTest::newRow("owner only") << 0600 << 0700 << false << QString();
    QTest::newRow("read by a group") << 0640 << 0750 << false << QString();
    QTest::newRow("read by all") << 0644 << 0755 << false << QString();
    // In a sticky folder everyone may add files, but only a file's owner, the folder's owner or
    // root may rename or delete it, so others can't swap this one.
    QTest::newRow("sticky folder, as /tmp") << 0600 << 01777 << false << QString();
    QTest::newRow("written by the group") << 0660 << 0700 << false << "it can be written";
    QTest::newRow("written by all") << 0666 << 0700 << false << "it can be written";
    QTest::newRow("written by others only") << 0602 << 0700 << false << "it can be written";
    // The file's own mode is strict here, but whoever may write to the folder could put another
    // file in its place.
    QTest::newRow("folder written by the group") << 0600 << 0770 << false << "its folder";
    QTest::newRow("folder written by all") << 0600 << 0777 << false << "its folder";
    // The modes are those of the first row, so only the owner makes the difference.
    QTest::newRow("another user's file") << 0600 << 0700 << true << "belongs to another user";
}

void TestProgramSettings::looseFileIsRefused()
{
#ifdef Q_OS_UNIX
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, told);

    if (otherOwner && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    // The passwords of the fixture stay beside these two lines, as the accepted rows need both.
    env->writeSettings(QStringLiteral("devicePort=/dev/pts/5\nencounterStore=/var/lib/kinetrace/s.sqlite\n"));
    const QByteArray file = QFile::encodeName(env->settingsPath());
    const QByteArray folder = QFile::encodeName(QFileInfo(env->settingsPath()).path());
    QCOMPARE(::chmod(file.constData(), mode_t(fileMode)), 0);
    QCOMPARE(::chmod(folder.constData(), mode_t(folderMode)), 0);
    // A group of -1 leaves the group as it is. The test runs as root at this point, so the user
    // given is another one.
    if (otherOwner)
        QCOMPARE(::chown(file.constData(), 65534, gid_t(-1)), 0);

    const ProgramSettings settings(env->settingsPath());
    QString error;
    // Everything is asked first and checked later, so the folder is back at 0700 before a failed
    // check can leave the function.
    const bool checked = settings.checkPassword(EndUser, TestSecrets::password(EndUser), &error);
    QByteArray key;
    QString keyError;
    // Has an error text of its own, so a message left by checkPassword() can't pass for one from
    // here.
    const bool keyRead = settings.unlockKey(&key, &keyError);
    const QString port = settings.devicePort();
    const QString store = settings.encounterStore();
    ::chmod(folder.constData(), 0700);
    if (told.isEmpty()) {
        QVERIFY2(checked && error.isEmpty(), qPrintable(error));
        QVERIFY(keyRead);
        QCOMPARE(port, QStringLiteral("/dev/pts/5"));
        return;
    }
    // Refused as a whole, with a sentence that names the file and why.
    QVERIFY(!checked);
    QVERIFY2(error.contains(QLatin1Char('"') + env->settingsPath() + QLatin1Char('"')), qPrintable(error));
    QVERIFY2(error.contains(told), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("\"endUserPassword\"")), qPrintable(error));
    QVERIFY(!keyRead);
    QVERIFY2(keyError.contains(told), qPrintable(keyError));
    // Nothing else is taken from it either: no port, no store.
    QCOMPARE(port, QString());
    QCOMPARE(store, QString());
#else
    QSKIP("file modes are POSIX");
#endif
}

void TestProgramSettings::weakHashIsUsedAndLogged()
{
    // The fixture's hashes are all weak, for speed; the Administrator's is
    // made as the tool makes it.
    const QString weak =
        PasswordHash::make(TestSecrets::password(SuperUser), PasswordHash::minimumIterations);
    const QString strong = PasswordHash::make(TestSecrets::password(Administrator));
    QString content =
        settingsWith(QStringLiteral("superUserPassword"), QStringLiteral("superUserPassword=") + weak);
    // settingsWith() changes one key at a time and starts from the fixture again, so the second
    // key is replaced in the text it returned.
    QStringList lines = content.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.startsWith(QStringLiteral("administratorPassword=")))
            line = QStringLiteral("administratorPassword=") + strong;
    }
    env->writeRawSettings(lines.join(QLatin1Char('\n')));
    const QtMessageHandler previous = LogCapture::install();
    LogCapture::clear();
    const ProgramSettings settings(env->settingsPath());
    QString error;
    const bool strongOk = settings.checkPassword(Administrator, TestSecrets::password(Administrator), &error);
    // Taken before the weak hash is used, so a warning found here could only come from the strong
    // one.
    const QStringList strongLines = LogCapture::texts();
    const bool weakOk = settings.checkPassword(SuperUser, TestSecrets::password(SuperUser), &error);
    const QString all = LogCapture::all();
    // Back in place before the checks, so that their messages reach the test's output.
    qInstallMessageHandler(previous);

    QVERIFY(strongOk);
    QVERIFY2(strongLines.filter(QStringLiteral("Weak")).isEmpty(), qPrintable(strongLines.join('\n')));
    QVERIFY2(weakOk, qPrintable(error)); // used all the same
    QVERIFY2(all.contains(QStringLiteral("Weak password hash: ")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("\"superUserPassword\"")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("100000 iterations")), qPrintable(all));
    // mid(2) passes over the scheme and the count, which the warning may name. That leaves the
    // salt and the hash, and neither may be logged.
    for (const QString &part : weak.split(QLatin1Char('$')).mid(2))
        QVERIFY2(!all.contains(part), qPrintable(all));
}

QTEST_GUILESS_MAIN(TestProgramSettings)
#include "tst_programsettings.moc"
