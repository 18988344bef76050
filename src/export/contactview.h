#pragma once

#include "export/contactlist.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVector>

// The arithmetic and texts of the Contacts window's chart and summary,
// without a widget: which periods the bars stand for, which bar is under the
// pointer, the axes' ticks and labels, durations as people read them.
//
// A chart shows the periods (days, weeks from Monday, or months) from the
// one holding its first day to the one holding its last; period 0 is the
// first. Each period has a slot of equal width, its bar drawn within it.
namespace ContactView {

enum class Grouping { Day, Week, Month };

// The first and last day of the period holding `day`.
QDate periodStart(const QDate &day, Grouping grouping);
QDate periodEnd(const QDate &day, Grouping grouping);
// The period holding `day`, counted from the one holding `first`.
qint64 periodIndex(const QDate &day, const QDate &first, Grouping grouping);
QDate periodStartAt(qint64 index, const QDate &first, Grouping grouping);
// Periods from the one holding `first` to the one holding `last`.
qint64 periodCount(const QDate &first, const QDate &last, Grouping grouping);

// The finest grouping that gives each period of these days at least
// `minPixels` of a plot `pixels` wide; months when none does.
Grouping chooseGrouping(const QDate &first, const QDate &last, int pixels, int minPixels = 5);

struct Bar
{
    qint64 index = 0; // period
    int contacts = 0;
};
// The contacts of the days from `first` to `last` per period, for the
// periods that have any, in order.
QVector<Bar> bars(const QVector<ContactList::DayCount> &days, const QDate &first, const QDate &last,
                  Grouping grouping);

// The period under a pointer `x` pixels from the left edge of a plot `width`
// pixels wide showing `count` periods: the one whose slot holds x. Where
// slots are narrower than two pixels, several share a pixel and bars land on
// whole pixels as drawn, so the tallest bar within a pixel of x is the one
// seen there and meant; the slot under x when there is none. -1 when x is
// outside the plot.
qint64 barAt(double x, double width, qint64 count, const QVector<Bar> &bars);

// The count axis: whole numbers from 0 to top in steps of 1, 2 or 5 times a
// power of ten, at most maxIntervals of them, top >= maximum.
struct CountAxis
{
    int step = 1;
    int top = 1;
};
CountAxis countAxis(int maximum, int maxIntervals = 5);
QStringList countLabels(const CountAxis &axis, const QLocale &locale);

// Date labels under the periods: calendar boundaries (days, Mondays, first
// of a month, of a quarter, of a year, ...) spaced at least `labelPixels`
// apart, each on the period holding it. The year is written on the first
// label and where it changes.
struct DateTick
{
    qint64 index = 0;
    QString label;
};
QVector<DateTick> dateTicks(const QDate &first, const QDate &last, Grouping grouping, double width,
                            int labelPixels, const QLocale &locale);

// "45 min", "5 h 04 min", "3 days 7 h", numbers in the locale's form.
QString durationText(qint64 minutes, const QLocale &locale);
// "Fri 2026-03-13", "week of Mon 2026-03-09", "March 2026".
QString periodText(const QDate &start, Grouping grouping, const QLocale &locale);

} // namespace ContactView
