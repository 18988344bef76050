/*
 * Does the calendar and axis arithmetic for a bar chart of contacts over time, and words its
 * durations and periods. A range of days is cut into slots of a day, a week or a month, numbered
 * from 0 at the slot holding the first day; bars, hit testing and date ticks share this numbering.
 * Weeks start on Monday, and a slot counts as whole even where the range covers just part of it.
 * The functions keep no state between calls, so the same first day and grouping must be passed to
 * those whose indexes are to match.
 */
#include "export/contactview.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace ContactView {

namespace {

// Months counted in one running number, so that differences cross year ends: March 2024 is 2024 *
// 12 + 2 = 24290.
qint64 monthNumber(const QDate &day)
{
    return qint64(day.year()) * 12 + day.month() - 1;
}

QDate monthStart(qint64 number)
{
    // Integer division rounds towards zero, so negative numbers are shifted by 11 to round down:
    // -1 gives year -1 and month 12, where plain division would give year 0.
    const qint64 year = number >= 0 ? number / 12 : (number - 11) / 12;
    return QDate(int(year), int(number - year * 12) + 1, 1);
}

qint64 mondayOf(const QDate &day)
{
    // dayOfWeek() is 1 for Monday, so a Thursday (4) goes back three days.
    return day.toJulianDay() - (day.dayOfWeek() - 1);
}

} // namespace

QDate periodStart(const QDate &day, Grouping grouping)
{
    switch (grouping) {
    case Grouping::Day:
        return day;
    case Grouping::Week:
        return QDate::fromJulianDay(mondayOf(day));
    case Grouping::Month:
        return QDate(day.year(), day.month(), 1);
    }
    return day;
}

QDate periodEnd(const QDate &day, Grouping grouping)
{
    switch (grouping) {
    case Grouping::Day:
        return day;
    case Grouping::Week:
        return QDate::fromJulianDay(mondayOf(day) + 6);
    case Grouping::Month:
        return QDate(day.year(), day.month(), day.daysInMonth());
    }
    return day;
}

// Counts slot boundaries crossed, not elapsed time. By weeks, Wednesday 2024-05-01 to Monday
// 2024-05-06 is index 1, though just five days apart. A day in a slot before first's gives a
// negative index.
qint64 periodIndex(const QDate &day, const QDate &first, Grouping grouping)
{
    switch (grouping) {
    case Grouping::Day:
        return first.daysTo(day);
    case Grouping::Week: {
        // Both ends are Mondays, so the difference is a multiple of 7 and divides exactly,
        // negative or not.
        const qint64 weeks = mondayOf(day) - mondayOf(first);
        return weeks / 7;
    }
    case Grouping::Month:
        return monthNumber(day) - monthNumber(first);
    }
    return 0;
}

// The inverse of periodIndex, giving a slot's first day. By week or month, index 0 may start
// before first: for 2024-05-15 by month it is 2024-05-01.
QDate periodStartAt(qint64 index, const QDate &first, Grouping grouping)
{
    switch (grouping) {
    case Grouping::Day:
        return first.addDays(index);
    case Grouping::Week:
        return QDate::fromJulianDay(mondayOf(first) + 7 * index);
    case Grouping::Month:
        return monthStart(monthNumber(first) + index);
    }
    return first;
}

qint64 periodCount(const QDate &first, const QDate &last, Grouping grouping)
{
    return periodIndex(last, first, grouping) + 1;
}

// Takes the finest grouping whose slots get at least minPixels each; months are the fallback and
// are not tested. For 2023 on 800 pixels with a minimum of 3, days need 365 * 3 = 1095 and fail,
// while 53 weeks need 159 and are chosen.
Grouping chooseGrouping(const QDate &first, const QDate &last, int pixels, int minPixels)
{
    for (const Grouping grouping : {Grouping::Day, Grouping::Week}) {
        if (periodCount(first, last, grouping) * minPixels <= pixels)
            return grouping;
    }
    return Grouping::Month;
}

// Needs days in ascending order, both for the search and because a day is merged only with the bar
// before it. Slots without contacts get no bar, so the result is sparse, with rising indexes. A
// Tuesday with 3 and a Thursday with 4 in one week become one bar of 7.
QVector<Bar> bars(const QVector<ContactList::DayCount> &days, const QDate &first, const QDate &last,
                  Grouping grouping)
{
    QVector<Bar> result;
    const auto from =
        std::lower_bound(days.cbegin(), days.cend(), first,
                         [](const ContactList::DayCount &d, const QDate &x) { return d.day < x; });
    for (auto it = from; it != days.cend() && it->day <= last; ++it) {
        const qint64 index = periodIndex(it->day, first, grouping);
        if (result.isEmpty() || result.last().index != index)
            result.append({index, 0});
        result.last().contacts += it->contacts;
    }
    return result;
}

// Gives the slot under x, or -1 outside the half-open range 0 to width. The slot returned may have
// no bar.
qint64 barAt(double x, double width, qint64 count, const QVector<Bar> &bars)
{
    if (width <= 0 || count <= 0 || x < 0 || x >= width)
        return -1;
    const double perPixel = double(count) / width;
    const qint64 under = std::min(count - 1, qint64(std::floor(x * perPixel)));
    // Slots at least two pixels wide are hit exactly.
    if (perPixel <= 0.5)
        return under;
    // Bars this narrow land on whole pixels as they are drawn, a pixel
    // either way: the slots whose middle is within a pixel of x.
    const qint64 from = std::max<qint64>(0, qint64(std::ceil((x - 1) * perPixel - 0.5)));
    // With 300 slots on 100 pixels and x = 10, from is 27 and to is 32: the slots whose middle
    // lies from pixel 9 up to, but not including, 11.
    const qint64 to = std::min(count - 1, qint64(std::ceil((x + 1) * perPixel - 0.5)) - 1);
    auto it = std::lower_bound(bars.cbegin(), bars.cend(), from,
                               [](const Bar &bar, qint64 index) { return bar.index < index; });
    qint64 best = under;
    int most = 0;
    for (; it != bars.cend() && it->index <= to; ++it) {
        // The tallest bar in reach wins, and the first one on a tie. If none is in reach, the slot
        // under x stays.
        if (it->contacts > most) {
            most = it->contacts;
            best = it->index;
        }
    }
    return best;
}

// Tries steps 1, 2, 5, 10, 20, 50 and so on, rounding the top up to a multiple of the step, until
// the intervals fit. For 37 with at most 5 intervals, step 5 needs 8, and step 10 gives a top of
// 40 with 4. maxIntervals must be at least 1, since the top is never less than one step.
CountAxis countAxis(int maximum, int maxIntervals)
{
    maximum = std::max(maximum, 1);
    for (qint64 power = 1;; power *= 10) {
        for (const int factor : {1, 2, 5}) {
            const qint64 step = power * factor;
            const qint64 top = (maximum + step - 1) / step * step;
            if (top / step <= maxIntervals)
                return {int(step), int(top)};
        }
    }
}

QStringList countLabels(const CountAxis &axis, const QLocale &locale)
{
    QStringList labels;
    // The top is a multiple of the step, so the last label is the top itself; step 10 and top 40
    // give five labels.
    for (qint64 value = 0; value <= axis.top; value += axis.step)
        labels << locale.toString(value);
    return labels;
}

QVector<DateTick> dateTicks(const QDate &first, const QDate &last, Grouping grouping, double width,
                            int labelPixels, const QLocale &locale)
{
    // The order matters: units are compared with the finest one the grouping can show.
    enum Unit { Days, Weeks, Months, Years };
    struct Step
    {
        Unit unit;
        int n;
        double days; // about
    };
    static const Step steps[] = {{Days, 1, 1},        {Days, 2, 2},         {Weeks, 1, 7},
                                 {Weeks, 2, 14},      {Months, 1, 30.44},   {Months, 2, 60.9},
                                 {Months, 3, 91.3},   {Months, 6, 182.6},   {Years, 1, 365.25},
                                 {Years, 2, 730.5},   {Years, 5, 1826},     {Years, 10, 3652},
                                 {Years, 20, 7305},   {Years, 50, 18262},   {Years, 100, 36525},
                                 {Years, 200, 73050}, {Years, 500, 182625}, {Years, 1000, 365250}};
    const qint64 count = periodCount(first, last, grouping);
    const QDate start = periodStart(first, grouping);
    const QDate end = periodEnd(last, grouping);
    // The width covers whole slots, so it is divided by the days from the first slot's start to
    // the last slot's end, not by first to last.
    const double pixelsPerDay = width / double(start.daysTo(end) + 1);
    const Unit finest = grouping == Grouping::Day ? Days : (grouping == Grouping::Week ? Weeks : Months);
    const Step *step = std::end(steps) - 1;
    for (const Step &s : steps) {
        // The table rises in length, so the first step wide enough is the densest that fits;
        // otherwise the longest one stays. At 10 pixels a day and labels of 60, two days give 20
        // and a week gives 70, so ticks are weekly.
        if (s.unit >= finest && s.days * pixelsPerDay >= labelPixels) {
            step = &s;
            break;
        }
    }

    // The first boundary on or after the first day shown; none after the
    // last, even where its period goes on.
    const QDate &from = first;
    QDate at;
    switch (step->unit) {
    case Days:
        // Rounding up to a multiple of n ties the ticks to the calendar, so they keep their dates
        // when the range moves. The cases below do the same in weeks, months and years.
        at = QDate::fromJulianDay((from.toJulianDay() + step->n - 1) / step->n * step->n);
        break;
    case Weeks: {
        const qint64 monday = mondayOf(from) + (from.dayOfWeek() == 1 ? 0 : 7);
        const qint64 week = monday / 7; // Julian day 0 is a Monday
        at = QDate::fromJulianDay((week + step->n - 1) / step->n * step->n * 7);
        break;
    }
    case Months: {
        qint64 m = monthNumber(from) + (from.day() == 1 ? 0 : 1);
        // Each year begins at a multiple of 12, so three-month steps land on January, April, July
        // and October. From 2024-02-10, m is 24290 and rounds up to 24291, April.
        m = (m + step->n - 1) / step->n * step->n;
        at = monthStart(m);
        break;
    }
    case Years: {
        int year = from.year() + (from.month() == 1 && from.day() == 1 ? 0 : 1);
        year = (year + step->n - 1) / step->n * step->n;
        at = QDate(year, 1, 1);
        break;
    }
    }

    QVector<DateTick> ticks;
    // QDate has no year 0, so the first label carries its year.
    int shownYear = 0;
    for (int guard = 0; at.isValid() && at <= last && guard < 1000; ++guard) {
        const qint64 index = periodIndex(at, first, grouping);
        // A month or year may begin inside a week slot; the tick then goes to the slot that
        // contains the boundary. A slot gets no second tick.
        if (index >= 0 && index < count && (ticks.isEmpty() || ticks.last().index != index)) {
            QString label;
            const bool withYear = at.year() != shownYear;
            switch (step->unit) {
            case Days:
            case Weeks:
                label =
                    locale.toString(at, withYear ? QStringLiteral("d MMM yyyy") : QStringLiteral("d MMM"));
                break;
            case Months:
                label = locale.toString(at, withYear ? QStringLiteral("MMM yyyy") : QStringLiteral("MMM"));
                break;
            case Years:
                label = QString::number(at.year());
                break;
            }
            shownYear = at.year();
            ticks.append({index, label});
        }
        switch (step->unit) {
        case Days:
            at = at.addDays(step->n);
            break;
        case Weeks:
            at = at.addDays(7 * step->n);
            break;
        case Months:
            at = at.addMonths(step->n);
            break;
        case Years:
            at = at.addYears(step->n);
            break;
        }
    }
    return ticks;
}

// Keeps two units at most: 59 is "59 min", 125 is "2 h 05 min", and 1500 is "1 day 1 h". From a
// day upwards the remaining minutes are cut off, not rounded.
QString durationText(qint64 minutes, const QLocale &locale)
{
    if (minutes < 60)
        return QCoreApplication::translate("ContactView", "%1 min").arg(locale.toString(minutes));
    if (minutes < 24 * 60)
        return QCoreApplication::translate("ContactView", "%1 h %2 min")
            .arg(locale.toString(minutes / 60))
            .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    const qint64 days = minutes / (24 * 60);
    return (days == 1 ? QCoreApplication::translate("ContactView", "%1 day %2 h")
                      : QCoreApplication::translate("ContactView", "%1 days %2 h"))
        .arg(locale.toString(days), locale.toString(minutes / 60 % 24));
}

// Expects the start of the period: a week is named by the date given, which is not moved to its
// Monday here.
QString periodText(const QDate &start, Grouping grouping, const QLocale &locale)
{
    switch (grouping) {
    case Grouping::Day:
        return locale.toString(start, QStringLiteral("ddd yyyy-MM-dd"));
    case Grouping::Week:
        return QCoreApplication::translate("ContactView", "week of %1")
            .arg(locale.toString(start, QStringLiteral("ddd yyyy-MM-dd")));
    case Grouping::Month:
        return locale.toString(start, QStringLiteral("MMMM yyyy"));
    }
    return QString();
}

} // namespace ContactView
