/*
 * Tests the badge program from outside, through its terminal: unlocking, reading records, the
 * configuration, and the options that make it refuse, hang up or send noise. The test object
 * writes one settings file and names it in KINETRACE_SETTINGS, from which VirtualBadge::start()
 * makes the --settings option. Each test starts a badge of its own and opens a RawTerminal on its
 * path, so no lock state carries over. Commands and replies share one stream, so a test reads a
 * reply to its end before it sends the next command.
 */
#include "virtualbadge.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

namespace {

// 32 hex digits make a 16-byte AES key. The passphrase below is 16 bytes long too, though CTR mode
// would take any length.
const char unlockKeyHex[] = "3c9d1e7a55b2048f6e1d2c3b4a596877";
const char unlockPassphrase[] = "copperkettlebrim";

// The unlock bytes made with Crypto++, independently of the badge's OpenSSL.
QByteArray passphraseCommand(const QByteArray &key, const QByteArray &passphrase)
{
    QByteArray iv(16, 0);
    for (int i = 0; i < 16; ++i)
        iv[i] = char(i * 37 + 13); // fixed, with a CR (13) in it
    // CTR mode adds no padding, so the cipher text is as long as the passphrase: 16 bytes here, 32
    // with the IV in front.
    QByteArray cipher(passphrase.size(), 0);
    CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption enc(
        reinterpret_cast<const CryptoPP::byte *>(key.constData()), size_t(key.size()),
        reinterpret_cast<const CryptoPP::byte *>(iv.constData()));
    enc.ProcessData(reinterpret_cast<CryptoPP::byte *>(cipher.data()),
                    reinterpret_cast<const CryptoPP::byte *>(passphrase.constData()),
                    size_t(passphrase.size()));
    return iv + cipher;
}

QByteArray fixtureKey()
{
    return QByteArray::fromHex(unlockKeyHex);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // On failure QVERIFY marks the running test as failed but returns only from this helper, not
    // from its caller.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestBadge : public QObject
{
    Q_OBJECT

private:
    // The badge needs only the unlock key and passphrase of the settings file.
    struct Files
    {
        // Declared first, because the constructor already needs the directory. It is removed with
        // the test object, after the last test.
        QTemporaryDir dir;
        Files()
        {
            writeFile(filePath("kinetrace.ini"), QByteArray("[General]\nunlockKey=") + unlockKeyHex +
                                                     "\nunlockPassphrase=" + unlockPassphrase + "\n");
            // Set for the whole process, so the badges of all tests find the same settings without
            // passing --settings themselves.
            qputenv("KINETRACE_SETTINGS", QFile::encodeName(filePath("kinetrace.ini")));
        }
        QString filePath(const QString &name) const { return dir.filePath(name); }
    } env;

    // Probe and unlock with the given passphrase bytes; returns the reply.
    static QByteArray unlock(RawTerminal &t, const QByteArray &passphraseBytes)
    {
        // The probe is a single byte without a line end, and is answered at once.
        t.write("a");
        if (t.readUntilEnd("OK\r\n") != "OK\r\n")
            return "no probe answer";
        // The bytes go out as they are, CR included, so the badge cannot simply take the first CR
        // as their end.
        t.write(passphraseBytes + "\r\nUNLOCK\r\n");
        // Reads to LF alone, because a success ends in CR LF but "!CMD ERRER" in a bare LF.
        return t.readUntilEnd("\n");
    }

private slots:
    void servesRecordsAfterUnlock()
    {
        writeFile(env.filePath("records.json"), R"({"records": [
            {"seq": 7, "myTag": 42, "packets": [{"rfTag": 21, "duration": 10, "year": 2021, "month": 4,
                                                 "day": 10, "hour": 20, "minute": 46}]},
            {"seq": 8, "myTag": 42, "packets": [{"rfTag": 300, "duration": 65535, "year": 2026,
                                                 "month": 12, "timestamp1": 65019}]},
            {"hex": "0900 2A00 ffff"}]})");
        VirtualBadge badge;
        QVERIFY(badge.start({"--records", env.filePath("records.json")}));
        RawTerminal t(badge.slavePath());
        QVERIFY(t.isOpen());

        QCOMPARE(unlock(t, passphraseCommand(fixtureKey(), unlockPassphrase)),
                 QByteArray("BOARD RozAvi\r\n"));
        t.write("READFLASH\r\n");
        // Fields are little-endian hex: sequence 7 is 0700, tag 42 is 2A00, contact tag 21 is
        // 1500, duration 10 is 0A00. The time packs day << 11 | hour << 6 | minute: 10, 20 and 46
        // give 0x552E, sent as 2E55. Year 2021 (0x07E5) is E507 and the month one byte, 04. Record
        // 1 takes timestamp1 as given: 65019 is 0xFDFB, sent as FBFD. Record 2 is the raw hex,
        // without its blanks and in capitals.
        QCOMPARE(t.readUntilEnd("OK\n"), QByteArray("Record 0: 07002A0015000A002E55E50704\r\n"
                                                    "Record 1: 08002A002C01FFFFFBFDEA070C\r\n"
                                                    "Record 2: 09002A00FFFF\r\n"
                                                    "OK\n"));
        t.write("\r\nLOCK\r\n");
        QCOMPARE(t.readUntilEnd("\r\n"), QByteArray("OK\r\n"));
        // The command that worked a moment ago must be refused after LOCK.
        t.write("READFLASH\r\n");
        QCOMPARE(t.readUntilEnd("\n"), QByteArray("!CMD ERRER\n"));
        // Zero means that the badge ended by itself on SIGTERM; a killed one would give -1.
        QCOMPARE(badge.stop(), 0);
    }

    void refusesWrongPassphrase_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // As long as the right passphrase, so the content alone decides.
        QTest::newRow("other passphrase") << passphraseCommand(fixtureKey(), "lanternwhistlepO");
        QTest::newRow("other key") << passphraseCommand(QByteArray(16, 'k'), unlockPassphrase);
        // 20 bytes are the whole IV and only 4 of the 16 cipher bytes.
        QTest::newRow("too short") << passphraseCommand(fixtureKey(), unlockPassphrase).left(20);
        QTest::newRow("none") << QByteArray();
    }

    void refusesWrongPassphrase()
    {
        QFETCH(QByteArray, bytes);
        VirtualBadge badge;
        QVERIFY(badge.start({"--count", "3"}));
        RawTerminal t(badge.slavePath());
        QCOMPARE(unlock(t, bytes), QByteArray("UNLOCK FAILED\r\n"));
        // A failed unlock must leave the other commands closed as well.
        t.write("CONFIG?\r\n");
        QCOMPARE(t.readUntilEnd("\n"), QByteArray("!CMD ERRER\n"));
    }

    void errerBeforeUnlockThenAccepts()
    {
        VirtualBadge badge;
        // The first two UNLOCK commands are refused, whatever the passphrase, and the third is
        // judged normally.
        QVERIFY(badge.start({"--errer", "2", "--count", "1"}));
        RawTerminal t(badge.slavePath());
        QCOMPARE(unlock(t, passphraseCommand(fixtureKey(), unlockPassphrase)), QByteArray("!CMD ERRER\n"));
        // Only the command is repeated, without the passphrase: the badge has to keep the bytes
        // sent before the first refusal. The leading CR LF ends any line still open.
        t.write("\r\nUNLOCK\r\n");
        QCOMPARE(t.readUntilEnd("\n"), QByteArray("!CMD ERRER\n"));
        t.write("\r\nUNLOCK\r\n");
        QCOMPARE(t.readUntilEnd("\r\n"), QByteArray("BOARD RozAvi\r\n"));
    }

    void configurationReadAndWritten()
    {
        const QByteArray appKey = "00112233445566778899AABBCCDDEEFF";
        writeFile(env.filePath("config.json"), R"({"SYSTEM:FWVS": "2.1 beta", "SENSOR:TAGID": "305419896",
            "MEAS:MAXDIST": "5000", "SYSTEM:TIME": "2026-03-04T10:15:02", "LORA:APPKEY": ")" +
                                                   appKey + R"("})");
        const QString out = env.filePath("saved.json");
        VirtualBadge badge;
        QVERIFY(badge.start({"--config", env.filePath("config.json"), "--config-out", out, "--count", "0"}));
        RawTerminal t(badge.slavePath());
        QCOMPARE(unlock(t, passphraseCommand(fixtureKey(), unlockPassphrase)),
                 QByteArray("BOARD RozAvi\r\n"));

        t.write("CONFIG?\r\n");
        const QByteArray reply = t.readUntilEnd("OK\n");
        // Fixes the order of all the lines and the two blanks after SYSTEM:FWVS. The badge's clock
        // runs on from the configured 10:15:02, so the pattern accepts seconds 02 to 09.
        const QRegularExpression expected(
            "^SYSTEM:FWVS  2\\.1 beta\r\nSENSOR:FWVERSION \\S+\r\nSYSTEM:TIME 2026-03-04T10:15:0[2-9]\r\n"
            "SYSTEM:SERIALID \\S+\r\nSENSOR:TAGID 305419896\r\nPERIPH:BUZZER [01]\r\nPERIPH:MOTOR [01]\r\n"
            "LORA:ENABLE [01]\r\nBIST:ENABLE [01]\r\nLORA:APPEUI \\S+\r\nLORA:DEVEUI \\S+\r\n"
            "LORA:APPKEY 00112233445566778899AABBCCDDEEFF\r\nLORA:LINKCHECK [01]\r\nMEAS:PERIOD \\d+\r\n"
            "MEAS:MAXDIST 5000\r\nMEAS:MAXTIME \\d+\r\nMEAS:TIMEOUT \\d+\r\nOK\n$");
        QVERIFY2(expected.match(QString::fromLatin1(reply)).hasMatch(), reply.constData());

        // Each set line gets its own answer; a refused one changes nothing.
        const QList<QPair<QByteArray, QByteArray>> lines = {
            {"PERIPH:BUZZER 0", "OK\r\n"},
            {"PERIPH:MOTOR 1", "OK\r\n"},
            {"LORA:ENABLE 0", "OK\r\n"},
            {"BIST:ENABLE 1", "OK\r\n"},
            {"LORA:LINKCHECK 0", "OK\r\n"},
            {"MEAS:PERIOD 600", "OK\r\n"},
            {"MEAS:MAXDIST 2000", "OK\r\n"},
            {"MEAS:MAXTIME 90", "OK\r\n"},
            {"MEAS:TIMEOUT 45", "OK\r\n"},
            {"SYSTEM:TIME 2026-12-16T08:30:00", "OK\r\n"},
            {"PERIPH:BUZZER on", "!CMD ERRER\n"},
            {"MEAS:TIMEOUT -1", "!CMD ERRER\n"},
            {"SYSTEM:TIME 2026-12-16 08:30", "!CMD ERRER\n"},
            {"LORA:APPKEY 00", "!CMD ERRER\n"},
            {"SENSOR:TAGID 1", "!CMD ERRER\n"},
            {"MEAS:NOSUCH 1", "!CMD ERRER\n"},
            {"CONFIG:SAVE", "OK\r\n"},
        };
        // Sent one at a time, so each answer is matched to its own line. The refused lines come
        // after the accepted ones and before CONFIG:SAVE, so a wrongly applied value would show up
        // in the saved file.
        for (const auto &line : lines) {
            t.write(line.first + "\r\n");
            QCOMPARE(t.readUntilEnd("\n"), line.second);
        }
        QFile saved(out);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(saved.readAll()).object();
        // Still 0 from the accepted line, not touched by the refused "on"; likewise the timeout
        // below stays 45 after the refused -1.
        QCOMPARE(o.value("PERIPH:BUZZER").toString(), QString("0"));
        QCOMPARE(o.value("BIST:ENABLE").toString(), QString("1"));
        QCOMPARE(o.value("MEAS:MAXDIST").toString(), QString("2000"));
        QCOMPARE(o.value("MEAS:TIMEOUT").toString(), QString("45"));
        QCOMPARE(o.value("SENSOR:TAGID").toString(), QString("305419896"));
        // The last digit is left open because the clock runs on between setting and saving.
        QVERIFY(o.value("SYSTEM:TIME").toString().startsWith("2026-12-16T08:30:0"));
        QVERIFY(!o.contains("LORA:APPKEY"));
        // Stopped before the log is read, so the log also holds what the badge writes while
        // ending.
        QCOMPARE(badge.stop(), 0);
        QVERIFY(!badge.log().contains(appKey));
        QVERIFY(!badge.log().contains(unlockPassphrase));
    }

    void hangsUpMidReply()
    {
        VirtualBadge badge;
        QVERIFY(badge.start({"--count", "50", "--hangup-on", "READFLASH", "--hangup-after", "10"}));
        RawTerminal t(badge.slavePath());
        QCOMPARE(unlock(t, passphraseCommand(fixtureKey(), unlockPassphrase)),
                 QByteArray("BOARD RozAvi\r\n"));
        t.write("READFLASH\r\n");
        // "Record 0: " is exactly the 10 bytes allowed by --hangup-after. The read returns before
        // its 2000 ms are over once it sees the hang-up.
        QCOMPARE(t.readFor(2000), QByteArray("Record 0: "));
        QVERIFY(t.hungUp());
    }

    void garbageKeepsRepliesParseable()
    {
        VirtualBadge badge;
        QVERIFY(badge.start({"--count", "40", "--garbage", "--chunk", "7", "--chunk-delay", "0"}));
        RawTerminal t(badge.slavePath());
        t.write("a");
        // unlock() is no use here: it wants the probe's answer to be exactly "OK", with no noise
        // before it.
        QVERIFY(t.readUntilEnd("OK\r\n").endsWith("\r\nOK\r\n")); // after a noise line
        t.write(passphraseCommand(fixtureKey(), unlockPassphrase) + "\r\nUNLOCK\r\n");
        QVERIFY(t.readUntilEnd("BOARD RozAvi\r\n").endsWith("\r\nBOARD RozAvi\r\n"));
        t.write("READFLASH\r\n");
        const QByteArray reply = t.readUntilEnd("OK\n");
        // The CR LF before the final OK shows that the noise left it on a line of its own.
        QVERIFY(reply.endsWith("\r\nOK\n"));
        const QList<QByteArray> lines = reply.split('\n');
        int records = 0, noise = 0;
        // Splitting at LF leaves an empty last piece, which is not counted. The closing "OK" has
        // no CR, so it compares equal; whatever else is not a record counts as noise.
        for (const QByteArray &line : lines) {
            if (line.startsWith("Record "))
                ++records;
            else if (line != "OK" && !line.isEmpty())
                ++noise;
        }
        // All 40 records of --count must start their own line, although the reply came in pieces
        // of 7 with noise between.
        QCOMPARE(records, 40);
        QVERIFY(noise > 0);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestBadge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_badge.moc"
