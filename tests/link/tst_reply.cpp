// The reply collector's completion test, the record parser and the APPKEY
// redaction, each checked against a plain reference built the obvious way.
#include "flashoracle.h"
#include "logcapture.h"

#include "link/linklog.h"
#include "link/record.h"
#include "link/reply.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Cuts at the first NUL, which is where the rules tested here say a reply's text ends. indexOf
// gives -1 when there is no NUL, and the bytes then come back whole.
QByteArray upToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

// Bytes drawn mostly from the characters that matter to the rules, with
// multi-byte white space, broken UTF-8 and NULs among them.
QByteArray randomReply(QRandomGenerator &rng, int maxPieces)
{
    // The NUL needs the count-and-character constructor, because a literal would end at it and
    // give an empty piece. The long digit runs are whole records: the first is 13 bytes, a 4-byte
    // header and one 9-byte packet, and the last is 22 bytes, a header and two packets.
    static const QList<QByteArray> pieces = {"O",
                                             "K",
                                             "OK",
                                             " ",
                                             "\t",
                                             "\r",
                                             "\n",
                                             "\r\n",
                                             "\x0b",
                                             "\x1c",
                                             QByteArray(1, '\0'),
                                             "Record",
                                             "Records",
                                             ":",
                                             "0",
                                             "7",
                                             "a",
                                             "F",
                                             "g",
                                             " ",
                                             "\xC2\xA0",
                                             "\xC2\x85",
                                             "\xE2\x80\xA8",
                                             "\xE3\x80\x80",
                                             "\xC2",
                                             "\xE2\x80",
                                             "\xF0\x9F\x98",
                                             "\xF0\x9F\x98\x80",
                                             "\xFF",
                                             "\x80",
                                             "\xEF\xBB\xBF",
                                             "\xED\xA0\x80",
                                             "\xC0\x80",
                                             "\xE1\x9A\x80",
                                             "07002A0015000A002E55E50704",
                                             "FFFFFFFFFFFFFFFFFFFFFFFFFF",
                                             "0102030405060708090a0b0c0d0e0f10111213141516"};
    QByteArray out;
    // bounded leaves out its upper limit, so the + 1 lets maxPieces itself come up; 0 gives an
    // empty reply.
    const int n = int(rng.bounded(maxPieces + 1));
    for (int i = 0; i < n; ++i)
        out += pieces.at(int(rng.bounded(pieces.size())));
    return out;
}

// Clears the log before the run, so the lines returned belong to that run alone. The parsed
// records come back through variables the lambda captures by reference. A capture inside another
// would wipe the outer one's lines.
QStringList capture(const std::function<void()> &run)
{
    LogCapture::clear();
    run();
    return LogCapture::lines();
}

} // namespace

// Slots ending in _data fill the rows for the slot of the same name. The random tests use fixed
// seeds, so a failing round comes up again on the next run.
class TestReply : public QObject
{
    Q_OBJECT

private slots:
    // Must come before the tests, as capture reads its lines from what is installed here.
    void initTestCase() { LogCapture::install(); }

    // The rule behind the rows: cut the text at its first NUL and decode it as UTF-8; it is
    // complete when it ends in upper-case OK followed by exactly one white-space character. What
    // stands before the OK does not matter.
    void completion_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("complete");
        QTest::newRow("OK LF") << QByteArray("line\nOK\n") << true;
        // CR and LF are two characters after the OK, so this common line ending does not complete
        // a reply, while either one alone does.
        QTest::newRow("OK CR LF") << QByteArray("line\r\nOK\r\n") << false;
        QTest::newRow("OK CR") << QByteArray("OK\r") << true;
        QTest::newRow("OK space") << QByteArray("OK ") << true;
        QTest::newRow("OK tab") << QByteArray("OK\t") << true;
        QTest::newRow("OK vertical tab") << QByteArray("OK\x0b") << true;
        QTest::newRow("OK form feed") << QByteArray("OK\x0c") << true;
        QTest::newRow("OK file separator") << QByteArray("OK\x1c") << false;
        QTest::newRow("OK alone") << QByteArray("OK") << false;
        QTest::newRow("two line feeds") << QByteArray("OK\n\n") << false;
        QTest::newRow("lower case") << QByteArray("ok\n") << false;
        QTest::newRow("OK in the middle") << QByteArray("OK\nmore") << false;
        // Two bytes but one character once decoded, so it counts as the single white space. The
        // lone 0xA0 further down would be the same character in Latin-1, but it is broken UTF-8
        // and does not count.
        QTest::newRow("no-break space") << QByteArray("OK\xC2\xA0") << true;
        QTest::newRow("next line U+0085") << QByteArray("OK\xC2\x85") << true;
        QTest::newRow("line separator U+2028") << QByteArray("OK\xE2\x80\xA8") << true;
        QTest::newRow("ideographic space") << QByteArray("OK\xE3\x80\x80") << true;
        QTest::newRow("ogham space mark") << QByteArray("OK\xE1\x9A\x80") << true;
        QTest::newRow("byte order mark") << QByteArray("OK\xEF\xBB\xBF") << false;
        QTest::newRow("broken lead byte") << QByteArray("OK\xC2") << false;
        QTest::newRow("lone 0xA0") << QByteArray("OK\xA0") << false;
        QTest::newRow("lone 0x85") << QByteArray("OK\x85") << false;
        // A broken sequence must not swallow the O that follows it, or a damaged byte just before
        // the end would hide the completion.
        QTest::newRow("broken before OK") << QByteArray("\xE2OK\n") << true;
        QTest::newRow("broken 4-byte before OK") << QByteArray("\xF0\x9F\x98OK\n") << true;
        // The explicit length keeps the bytes behind the NUL in the array: 3 for the OK line, 1
        // for the NUL and 7 for the rest make 11.
        QTest::newRow("NUL after completion") << QByteArray("OK\n\0garbage", 11) << true;
        QTest::newRow("NUL before the line feed") << QByteArray("OK\0\n", 4) << false;
        QTest::newRow("NUL inside OK") << QByteArray("O\0K\n", 4) << false;
        QTest::newRow("OK after the NUL") << QByteArray("Record\r\n\0OK\n", 12) << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("white space only") << QByteArray("\n") << false;
    }

    void completion()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, complete);
        QCOMPARE(FlashOracle::complete(text), complete);
        // replyTextComplete is given text already cut at the NUL, while the reference and the
        // tracker get the raw bytes and have to find the NUL themselves.
        const QByteArray t = upToNul(text);
        QCOMPARE(replyTextComplete(t.constData(), t.size()), complete);
        ReplyTracker tracker;
        QCOMPARE(tracker.appended(text), complete);
    }

    // Chunk by chunk, the tracker agrees with the reference on the whole
    // buffer, whatever the bytes and the chunk boundaries.
    void completionMatchesReferenceByChunk()
    {
        QRandomGenerator rng(20261216);
        for (int round = 0; round < 20000; ++round) {
            const QByteArray reply = randomReply(rng, 8);
            QByteArray buffer;
            ReplyTracker tracker;
            int at = 0;
            while (at < reply.size()) {
                // Pieces of 1 to 4 bytes fall inside OK and inside multi-byte characters. The last
                // piece may ask for more than is left, and mid then returns just the rest.
                const int n = 1 + int(rng.bounded(4));
                buffer += reply.mid(at, n);
                at += n;
                // The tracker is handed the whole buffer so far, not only the new piece, and keeps
                // its own state between calls. That is why each round starts with a fresh one.
                if (tracker.appended(buffer) != FlashOracle::complete(buffer))
                    QFAIL(
                        qPrintable(QStringLiteral("differs on %1").arg(QString::fromLatin1(buffer.toHex()))));
                QCOMPARE(tracker.textSize(buffer), qsizetype(upToNul(buffer).size()));
            }
        }
    }

    // Two-byte fields are little-endian: 2E 55 is 0x552E, or 21806. Its low 6 bits give minute 46,
    // the next 5 bits hour 20 and the top 5 bits day 10. E5 07 is 0x07E5, the year 2021.
    void workedExample()
    {
        RecordList records;
        const QStringList log =
            capture([&] { records = parseFlashReply("Record 0: 07002A0015000A002E55E50704\r\nOK\n"); });
        QCOMPARE(records.size(), 1);
        const Record &r = records.at(0);
        QCOMPARE(r.seqNumber, quint16(7));
        QCOMPARE(r.myTagId, quint16(42));
        QCOMPARE(r.packets.size(), 1);
        const Packet &p = r.packets.at(0);
        QCOMPARE(p.rfTagId, quint16(21));
        QCOMPARE(p.contactDuration, quint16(10));
        QCOMPARE(p.timestamp1, quint16(0x552E));
        QCOMPARE(packetMinute(p), 46);
        QCOMPARE(packetHour(p), 20);
        QCOMPARE(packetDay(p), 10);
        QCOMPARE(p.year, quint16(2021));
        QCOMPARE(p.month, quint8(4));
        QCOMPARE(packetDateTime(p), QDateTime(QDate(2021, 4, 10), QTime(20, 46), Qt::LocalTime));
        // The Record line shows the value as received, with the space after the colon and its
        // upper-case digits. The Packet line is written from the decoded bytes, hence in lower
        // case.
        const QStringList expected = {
            "DBG default: ",
            "DBG default: Record:  \" 07002A0015000A002E55E50704\"",
            "DBG default: Seq_Number:  7",
            "DBG default: My_tag_id:  42",
            "DBG default: ",
            "DBG default: Packet:  \"15000a002e55e50704\"",
            "DBG default: RF_tag_id:  21",
            "DBG default: Contact_duration:  10",
            "DBG default: Timestamp_1:  21806",
            "DBG default: Minute:  46",
            "DBG default: Hour:  20",
            "DBG default: Day:  10",
            "DBG default: Year:  2021",
            "DBG default: Month:  4",
            "DBG default: Date:  \"2021-04-10 20:46\"",
        };
        QCOMPARE(log, expected);
    }

    // The header takes 4 bytes and each packet 9, so the packet count is (bytes - 4) / 9 rounded
    // down: 12 gives 0, 13 gives 1, 21 still gives 1 and 22 gives 2. Below 4 bytes there is no
    // record.
    void recordSizes_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("packets");
        QTest::newRow("3: no header, skipped") << 3 << 0 << 0;
        QTest::newRow("4: header only") << 4 << 1 << 0;
        QTest::newRow("12: still no packet") << 12 << 1 << 0;
        QTest::newRow("13: one packet") << 13 << 1 << 1;
        QTest::newRow("21: one, tail ignored") << 21 << 1 << 1;
        QTest::newRow("22: two") << 22 << 1 << 2;
    }

    void recordSizes()
    {
        QFETCH(int, bytes);
        QFETCH(int, records);
        QFETCH(int, packets);
        QByteArray value;
        // Padding to two digits keeps one byte per step: 10 becomes 0a. Without it the digits
        // would pair up across bytes and the length would be wrong.
        for (int i = 0; i < bytes; ++i)
            value += QByteArray::number(i % 16, 16).rightJustified(2, '0');
        const RecordList parsed = parseFlashReply("Record: " + value + "\r\nOK\n");
        QCOMPARE(parsed.size(), records);
        // A skipped line leaves the list empty, so there is no first record to look into.
        if (records)
            QCOMPARE(parsed.at(0).packets.size(), packets);
    }

    // Characters that are not hex digits are skipped, and an odd count is read as if a 0 stood in
    // front. In the row without a colon the digits ecd0200ffff become 0e cd 02 00 ff ff, so the
    // little-endian sequence number is 0xcd0e.
    void lineRules_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<quint16>>("seqNumbers");
        QTest::newRow("no record line") << QByteArray("hello\r\nOK\n") << QList<quint16>{};
        QTest::newRow("empty value") << QByteArray("Record:\r\nOK\n") << QList<quint16>{};
        QTest::newRow("value after the last colon")
            << QByteArray("Record: 9:0100ffff\r\n") << QList<quint16>{1};
        // "Record" itself holds the hex digits e, c and d.
        QTest::newRow("no colon: the line is the value")
            << QByteArray("Record 0200ffff\r\n") << QList<quint16>{0xcd0e};
        QTest::newRow("spaces and case")
            << QByteArray("Record: 03 00 Ff fF\r\nRecords: 0300fFFf\r\n") << QList<quint16>{3, 3};
        // Seven digits are read as 01 02 03 04, and the first two bytes give 0x0201.
        QTest::newRow("odd digit count") << QByteArray("Record: 1020304\r\n") << QList<quint16>{0x0201};
        QTest::newRow("Record twice") << QByteArray("Record Record: 04000000\r\n") << QList<quint16>{4};
        QTest::newRow("case-sensitive")
            << QByteArray("record: 05000000\r\nRECORD: 05000000\r\n") << QList<quint16>{};
        // The bare line feed stays inside the value and is skipped like any other non-hex
        // character, leaving 06 00 00 00.
        QTest::newRow("split at CR LF only") << QByteArray("Record: 0600\n0000\r\n") << QList<quint16>{6};
        // Each record line is 18 bytes, and with the NUL between them that makes 37. Without the
        // length the second line would not be in the test data at all.
        QTest::newRow("NUL ends the text")
            << QByteArray("Record: 07000000\r\n\0Record: 08000000\r\n", 37) << QList<quint16>{7};
        QTest::newRow("last line without CR LF") << QByteArray("OK\r\nRecord: 09000000") << QList<quint16>{9};
    }

    void lineRules()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QList<quint16>, seqNumbers);
        QList<quint16> got;
        const QStringList log = capture([&] {
            const RecordList records = parseFlashReply(reply);
            for (const Record &r : records)
                got.append(r.seqNumber);
        });
        QCOMPARE(got, seqNumbers);
        // Rows that expect no record also expect silence: neither an unmatched line nor an empty
        // value may leave a trace in the log.
        if (seqNumbers.isEmpty())
            QVERIFY2(log.isEmpty(), qPrintable(log.join('\n')));
    }

    // The date rules themselves are tst_packetdate's; here the record log's
    // "Date: " line for a valid date and for one that is not (the packet is
    // kept either way).
    void dates_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("text");
        QTest::newRow("ordinary") << 2021 << 4 << 10 << 20 << 46 << "2021-04-10 20:46";
        // These are the largest values of each field, so every date bit is set and the packed
        // timestamp is 0xFFFF. The empty text stands for an invalid date.
        QTest::newRow("erased flash") << 65535 << 255 << 31 << 31 << 63 << "";
    }

    void dates()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, text);
        Packet p;
        p.year = quint16(year);
        p.month = quint8(month);
        // The reverse of what packetMinute, packetHour and packetDay take apart: 46 + 20 * 64 + 10
        // * 2048 = 21806 for the ordinary row.
        p.timestamp1 = quint16(minute | (hour << 6) | (day << 11));
        // Four zero bytes stand in for the header, the sequence number and tag id, so that the
        // packet starts where the parser looks for it.
        QByteArray raw(4, '\0');
        // Copies the struct as it lies in memory, which works only while Packet has the layout and
        // byte order of the wire form. Padding or a reordered field would break this test.
        raw.append(reinterpret_cast<const char *>(&p), sizeof p);
        RecordList records;
        const QStringList log =
            capture([&] { records = parseFlashReply("Record: " + raw.toHex() + "\r\n"); });
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).packets.size(), 1); // kept whatever its date
        // Date is the last line logged for a packet, and this reply has just one. For an invalid
        // date the quotes are still written, with nothing between them.
        QCOMPARE(log.last(), QStringLiteral("DBG default: Date:  \"%1\"").arg(text));
        QCOMPARE(packetDateTime(p).isValid(), !text.isEmpty());
    }

    // Records and every log line agree with the obvious implementation on
    // arbitrary replies, broken UTF-8 and NULs included; also when the reply
    // is handed over alone and its records are decoded into its own bytes.
    void parseMatchesReference()
    {
        QRandomGenerator rng(1216);
        for (int round = 0; round < 5000; ++round) {
            const QByteArray reply = randomReply(rng, 14);
            RecordList mine, inPlace, theirs;
            const QStringList mineLog = capture([&] { mine = parseFlashReply(reply); });
            // This constructor copies the bytes, so the temporary is their only owner. Passing
            // reply itself would share its data, which is the case the call above covers.
            const QStringList inPlaceLog =
                capture([&] { inPlace = parseFlashReply(QByteArray(reply.constData(), reply.size())); });
            const QStringList theirLog =
                capture([&] { theirs = FlashOracle::parse(reply, FlashOracle::Log::Lines); });
            QCOMPARE(inPlaceLog, mineLog);
            QVERIFY(FlashOracle::sameRecords(inPlace, mine));
            // The logs are compared first because that failure names the differing line and leaves
            // the test. The hex dump is reached only when the logs agree and the records do not.
            if (!FlashOracle::sameRecords(mine, theirs) || mineLog != theirLog) {
                QCOMPARE(mineLog, theirLog);
                QFAIL(qPrintable(
                    QStringLiteral("records differ on %1").arg(QString::fromLatin1(reply.toHex()))));
            }
        }
    }

    // The link's hand-made log values are what the debug stream would write,
    // for byte arrays and for text alike.
    void quotedLikeTheDebugStream()
    {
        QRandomGenerator rng(77);
        // Counts the rounds in which appendQuoted took the input. When it returns false it has
        // declined, and there is nothing to compare.
        int fast = 0;
        for (int round = 0; round < 20000; ++round) {
            QByteArray bytes = randomReply(rng, 6);
            // Every third round adds one byte of any value, reaching characters the list of pieces
            // does not hold.
            if (round % 3 == 0)
                bytes += char(rng.bounded(256));
            QString line;
            if (!LinkLog::appendQuoted(line, bytes.constData(), bytes.size()))
                continue;
            ++fast;
            QString asBytes, asText;
            // The temporary QDebug is destroyed at the end of the statement, so the string is
            // complete on the next line. It leaves a space after each value, which is why one is
            // added to line below.
            QDebug(&asBytes) << bytes;
            QDebug(&asText) << QString::fromUtf8(bytes);
            QCOMPARE(line + QLatin1Char(' '), asBytes);
            QCOMPARE(line + QLatin1Char(' '), asText);
        }
        // Keeps the test from passing on nothing: if appendQuoted declined nearly everything, the
        // comparisons above would hardly run.
        QVERIFY(fast > 1000);
    }

    // Wherever the chunks split a LORA:APPKEY line, the value never shows
    // and everything else stays as it was.
    void appKeyRedactedAcrossChunks()
    {
        const QByteArray value = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
        const QByteArray reply =
            "LORA:APPEUI 0011\r\nLORA:APPKEY " + value + "\r\nLORA:LINKCHECK 1\r\nOK\r\n";
        // The expected text loses the space before the value as well, so what is left once the
        // marker is taken out must end right after LORA:APPKEY.
        QByteArray without = reply;
        without.replace(" " + value, QByteArray());
        for (int size = 1; size <= reply.size(); ++size) {
            // The first piece runs from 1 to size bytes and later ones are size bytes long, so for
            // each length the boundaries fall at every offset. With size and first both equal to
            // the reply's length it goes through in one piece.
            for (int first = 1; first <= size; ++first) {
                // The state carries an unfinished line from one piece to the next, so each way of
                // splitting needs its own.
                AppKeyRedactor::State state;
                QByteArray shown;
                int at = 0;
                int n = first;
                while (at < reply.size()) {
                    const QByteArray out = AppKeyRedactor::redact(reply.mid(at, n), &state);
                    QVERIFY(!out.contains("a1b2") && !out.contains("8f90"));
                    shown += out;
                    at += n;
                    n = size;
                }
                // Checked on the joined output, since a value leaked a character at a time would
                // pass the check on single pieces. The two characters looked for, 1b, occur
                // nowhere else in the reply.
                QVERIFY2(!shown.contains(value.mid(1, 2)), shown.constData());
                shown.replace(AppKeyRedactor::marker, QByteArray());
                QCOMPARE(shown, without);
            }
        }
    }
};

// The result of qExec becomes the exit code, 0 when no test failed, which is how a test runner
// learns the outcome.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestReply test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reply.moc"
