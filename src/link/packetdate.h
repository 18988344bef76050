#pragma once

#include "link/record.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

// The texts of a packet's local date-time (packetDateTime): "yyyy-MM-dd" and
// "hh:mm" as the system locale writes them, for the log's "Date: " line and
// the export's Date and Time columns.
//
// Building a local QDateTime asks the C library for the time zone each time,
// which would dominate a large download. On a day without a clock change the
// local date-time is exactly the packet's fields, so that is checked once per
// day and remembered (from the zone read once, and after 2037 once per day of
// the year, as Qt itself takes those days), and with Western digits the texts
// are written straight from the fields. Use one formatter per download or export: what it
// remembers is not refreshed when the time zone changes.
class PacketDateFormatter
{
public:
    PacketDateFormatter();

    enum class Form {
        None,   // not a calendar date: both texts are empty
        Fields, // the texts are the fields: putDate and putTime write them
        Locale, // the locale's own texts of `dateTime` are needed
    };

    struct Resolved
    {
        Form form = Form::None;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        QDateTime dateTime; // set for Form::Locale only
    };

    Resolved resolve(const Packet &p);

    // "yyyy-MM-dd", eleven characters with a five-digit year, and "hh:mm".
    static constexpr int maxDateLength = 11;
    static constexpr int timeLength = 5;
    static char *putDate(char *out, const Resolved &r);
    static char *putTime(char *out, const Resolved &r);
    // The locale's text of a date-time in `format`.
    QString localeText(const QDateTime &dateTime, const QString &format) const;

private:
    // Local midnight at the start of a day.
    struct Midnight
    {
        bool exact = false; // exists, on that day, at 00:00
        int offset = 0;     // from UTC, seconds
    };

    bool steadyDay(int year, int month, int day);
    Midnight midnight(qint64 julianDay);
    bool systemMidnight(qint64 julianDay, Midnight *m);

    const QLocale locale;
    const bool westernDigits;
    QHash<qint64, Midnight> midnights;
    quint32 lastDay = 0; // no valid day has key 0
    bool lastSteady = false;
    long lastOffset = 0; // of the midnight found last, a first guess for the next
};
