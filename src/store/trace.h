#pragma once

#include "store/people.h"

#include <QDate>
#include <QVector>
#include <QtGlobal>

// Exposure tracing over stored contacts, without any database: the store
// fetches the contacts that can matter and this computes the answer, so a
// scan of CSV files and a query of the store give the same rows by
// construction of the rule, not by two copies of it.

// Minutes on the badge's own wall clock: Julian day × 1440 + minute of the
// day. Badges keep local time without a zone, so a 24-hour window is taken
// on that clock.
using WallMinute = qint64;
constexpr WallMinute undatedMinute = -1;

inline WallMinute wallMinute(qint64 julianDay, int minuteOfDay)
{
    return julianDay * 1440 + minuteOfDay;
}

// One record in one badge's flash: `badge` logged meeting `tag` at `start`
// for `minutes` (the CSV's Contact_duration).
struct Encounter
{
    quint16 badge = 0;
    quint16 tag = 0;
    WallMinute start = undatedMinute;
    quint16 minutes = 0;
};

struct TraceQuery
{
    quint16 tag = 0;
    QDate from;            // first day included; invalid: unbounded
    QDate to;              // last day included; invalid: unbounded
    int depth = 1;         // 1 or 2
    int minMinutes = 0;    // keep rows whose peak24h is at least this
    int closeMinutes = 15; // a peak24h of at least this is a close contact

    // The inclusive wall-minute range the dates give.
    WallMinute firstMinute() const;
    WallMinute lastMinute() const;
};

struct TraceRow
{
    quint16 tag = 0;
    int degree = 1;
    int contacts = 0;     // records of both badges of a pair seen within 2 minutes count once
    qint64 minutes = 0;   // sum over contacts
    qint64 peak24h = 0;   // the largest sum of minutes of contacts starting within 24 hours
    bool close = false;   // peak24h >= closeMinutes
    WallMinute first = 0; // earliest and latest contact start
    WallMinute last = 0;
    bool seenByBoth = false; // any of its contacts was logged by both badges
    // Degree 2: the degree-1 tag through which its peak24h was reached (its
    // peak24h and close are judged per degree-1 tag: one meeting at a time).
    quint16 via = 0;
    bool hasVia = false;
};

struct TraceResult
{
    QVector<TraceRow> rows; // by degree, then peak24h, minutes (larger first), then tag
    qint64 undated = 0;     // records involving the traced tag that have no date, left out
    bool tagInStore = true; // the store knows the traced tag at all (as badge or contact)
    // Per day of the range, the traced tag's own exposure minutes (degree 1).
    struct Day
    {
        QDate day;
        qint64 minutes = 0;
    };
    QVector<Day> days;
};

// Two records of one pair logged by opposite badges whose starts lie within
// this many minutes are one contact seen by both.
constexpr int corroborationMinutes = 2;

// The trace of `query` over `encounters`, which must hold at least every
// dated record involving the traced tag in the range and, for depth 2,
// every record involving a degree-1 tag from its first meeting on; more is
// harmless. Records without a date are counted in `undated` when they
// involve the traced tag, and otherwise ignored.
TraceResult computeTrace(const QVector<Encounter> &encounters, const TraceQuery &query);

// "one" or "both": which badges logged a row's contacts.
QString seenByText(const TraceRow &row);
// The rows as CSV: "tag,degree,contacts,minutes,peak24h,close,first,last,seenBy,via,name,team",
// tags in decimal (via empty for degree 1), close as true or false, name and
// team empty for a tag `people` does not name (or when it is empty); one
// LF-terminated line each, UTF-8.
QByteArray traceCsv(const QVector<TraceRow> &rows, const Roster &people = Roster());

// "YYYY-MM-DD hh:mm"
QString wallMinuteText(WallMinute minute);
// Its date.
QDate wallMinuteDate(WallMinute minute);
