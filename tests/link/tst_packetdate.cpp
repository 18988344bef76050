// The one formatter of a packet's local date-time texts, shared by the log's
// "Date: " line and the export's Date and Time columns.
#include "link/packetdate.h"
#include "zoneoverride.h"

#include <QLocale>
#include <QTest>

#include <ctime>

namespace {

// Packs minute, hour and day into one 16-bit stamp: minute in bits 0 to 5, hour in bits 6 to 10,
// day in bits 11 to 15. Day 10, 20:46 gives 20480 + 1280 + 46 = 21806, or 0x552E. The masks cut
// larger values, so rows can ask for hour 31 or minute 63, but hour 32 would turn into 0.
Packet packet(int year, int month, int day, int hour, int minute)
{
    Packet p;
    p.year = quint16(year);
    p.month = quint8(month);
    p.timestamp1 = quint16((minute & 0x3F) | ((hour & 0x1F) << 6) | ((day & 0x1F) << 11));
    return p;
}

// "yyyy-MM-dd hh:mm" as the formatter gives it, whichever way it takes.
QString formatted(PacketDateFormatter &dates, const Packet &p)
{
    // The resolved form decides who writes the text: None has no valid date, Locale needs Qt's
    // formatting, and Fields is written by putDate and putTime below.
    const PacketDateFormatter::Resolved when = dates.resolve(p);
    switch (when.form) {
    case PacketDateFormatter::Form::None:
        return QString();
    case PacketDateFormatter::Form::Locale:
        return dates.localeText(when.dateTime, QStringLiteral("yyyy-MM-dd hh:mm"));
    case PacketDateFormatter::Form::Fields:
        break;
    }
    // Room for the longest date, one space and the time, with no terminating NUL. putDate and
    // putTime return the position after their last character, so the length comes from out - text.
    char text[PacketDateFormatter::maxDateLength + 1 + PacketDateFormatter::timeLength];
    char *out = PacketDateFormatter::putDate(text, when);
    *out++ = ' ';
    out = PacketDateFormatter::putTime(out, when);
    return QString::fromLatin1(text, int(out - text));
}

// The same text by the plain route, through packetDateTime and QLocale. An invalid date gives an
// empty string, which is also what formatted() returns for Form::None, so the two can be compared
// directly.
QString reference(const Packet &p)
{
    const QDateTime when = packetDateTime(p);
    return when.isValid() ? QLocale::system().toString(when, QStringLiteral("yyyy-MM-dd hh:mm")) : QString();
}

} // namespace

class TestPacketDate : public QObject
{
    Q_OBJECT

private slots:
    void edgeCases_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("text");

        QTest::newRow("worked example") << 2021 << 4 << 10 << 20 << 46 << "2021-04-10 20:46";
        QTest::newRow("first minute") << 2026 << 1 << 1 << 0 << 0 << "2026-01-01 00:00";
        QTest::newRow("last minute") << 2026 << 12 << 31 << 23 << 59 << "2026-12-31 23:59";
        // Hour 24 fits the five bits but is no time of day. The date is kept and the whole time
        // falls back to 00:00, so the valid minute 10 is lost too.
        QTest::newRow("hour 24: midnight") << 2026 << 5 << 6 << 24 << 10 << "2026-05-06 00:00";
        QTest::newRow("hour 31: midnight") << 2026 << 5 << 6 << 31 << 0 << "2026-05-06 00:00";
        QTest::newRow("minute 60: midnight") << 2026 << 5 << 6 << 12 << 60 << "2026-05-06 00:00";
        QTest::newRow("minute 63: midnight") << 2026 << 5 << 6 << 12 << 63 << "2026-05-06 00:00";
        QTest::newRow("leap day") << 2024 << 2 << 29 << 9 << 5 << "2024-02-29 09:05";
        // An impossible date gives no text at all, unlike an impossible time, which still shows
        // its day.
        QTest::newRow("no leap day") << 2023 << 2 << 29 << 9 << 5 << "";
        QTest::newRow("2000 leap") << 2000 << 2 << 29 << 9 << 5 << "2000-02-29 09:05";
        QTest::newRow("2100 not leap") << 2100 << 2 << 29 << 9 << 5 << "";
        QTest::newRow("day 31 of a 30-day month") << 2026 << 4 << 31 << 9 << 5 << "";
        QTest::newRow("month 0") << 2026 << 0 << 10 << 9 << 5 << "";
        QTest::newRow("month 13") << 2026 << 13 << 10 << 9 << 5 << "";
        QTest::newRow("month 255") << 2026 << 255 << 10 << 9 << 5 << "";
        QTest::newRow("day 0") << 2026 << 4 << 0 << 9 << 5 << "";
        QTest::newRow("year 0") << 0 << 4 << 10 << 9 << 5 << "";
        QTest::newRow("year 1, padded") << 1 << 1 << 1 << 0 << 0 << "0001-01-01 00:00";
        QTest::newRow("year 999, padded") << 999 << 6 << 1 << 12 << 0 << "0999-06-01 12:00";
        // The largest year 16 bits can hold. It takes five digits, so the date part is one
        // character longer than usual.
        QTest::newRow("five-digit year") << 65535 << 12 << 31 << 23 << 59 << "65535-12-31 23:59";
        // All bits set: 31, 31 and 63 fill the stamp to 0xFFFF. Year 65535 alone would be
        // accepted, as the row above shows; month 255 makes the date invalid.
        QTest::newRow("erased flash") << 65535 << 255 << 31 << 31 << 63 << "";
    }

    void edgeCases()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, text);
        // UTC has no clock changes, so the expected texts hold whatever zone the machine is set
        // to.
        ZoneOverride utc("UTC");
        const Packet p = packet(year, month, day, hour, minute);
        PacketDateFormatter dates;
        // Both routes are held to the written text, because comparing them only with each other
        // would miss a mistake they share.
        QCOMPARE(formatted(dates, p), text);
        QCOMPARE(reference(p), text);
    }

    // The remembered days must not leak from one day into another: days are
    // visited forwards, backwards and again, around clock changes (Santiago
    // changes at midnight, so the day before has no 24 hours either).
    void daysInAnyOrder_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("change");
        // Clocks jump from 02:00 to 03:00 on this day, so 02:15 does not exist and the formatter
        // has to settle on the same text as Qt.
        QTest::newRow("Berlin, spring") << QByteArray("Europe/Berlin") << QDate(2026, 3, 29);
        QTest::newRow("Berlin, autumn") << QByteArray("Europe/Berlin") << QDate(2026, 10, 25);
        QTest::newRow("Santiago, at midnight") << QByteArray("America/Santiago") << QDate(2026, 9, 6);
        QTest::newRow("Lord Howe, half an hour") << QByteArray("Australia/Lord_Howe") << QDate(2026, 4, 5);
        // After 2037 Qt takes the day as the same day of 2037: that year's
        // change days, not the year's own, and the 29th of February.
        QTest::newRow("Berlin, 2037's change in 2041") << QByteArray("Europe/Berlin") << QDate(2041, 3, 29);
        QTest::newRow("Berlin, 2041's own change") << QByteArray("Europe/Berlin") << QDate(2041, 3, 31);
        QTest::newRow("Berlin, leap day 2040") << QByteArray("Europe/Berlin") << QDate(2040, 2, 29);
        QTest::newRow("Santiago, at midnight, 2042") << QByteArray("America/Santiago") << QDate(2042, 9, 6);
        // Two days either side run from 29 December 2037 to 2 January 2038, so the visits cross
        // the year boundary in both directions.
        QTest::newRow("Berlin, the end of 2037") << QByteArray("Europe/Berlin") << QDate(2037, 12, 31);
    }

    void daysInAnyOrder()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, change);
        // Without the zone's data the clock changes would not take place, and the comparison would
        // say nothing about them.
        if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
            QSKIP("time zone data not installed");
        ZoneOverride override(zone);

        QList<QDate> days;
        for (int d = -2; d <= 2; ++d)
            days << change.addDays(d);
        // Starts with the day the first loop ended on, so one day is also visited twice in a row.
        for (int d = 2; d >= -2; --d)
            days << change.addDays(d);
        days << change << change.addDays(-1) << change.addDays(1) << change;

        // One formatter serves all 14 visits. A new one for each packet would start with nothing
        // remembered and could not show a leak between days.
        PacketDateFormatter dates;
        for (const QDate &day : qAsConst(days)) {
            // Hour 24 is included on purpose, so every day also ends with times that fall back to
            // midnight. With four quarter hours each, that makes 100 packets a visit.
            for (int hour = 0; hour < 25; ++hour) {
                for (int minute = 0; minute < 60; minute += 15) {
                    const Packet p = packet(day.year(), day.month(), day.day(), hour, minute);
                    const QString mine = formatted(dates, p);
                    // Compared by hand so that the failure names the day and time; QFAIL leaves
                    // the slot at the first mismatch.
                    if (mine != reference(p))
                        QFAIL(qPrintable(QStringLiteral("%1 %2:%3: \"%4\", expected \"%5\"")
                                             .arg(day.toString(Qt::ISODate))
                                             .arg(hour)
                                             .arg(minute)
                                             .arg(mine, reference(p))));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestPacketDate)
#include "tst_packetdate.moc"
