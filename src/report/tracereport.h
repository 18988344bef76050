#pragma once

#include "ops/reportcontent.h"

#include <QByteArray>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

// The report of a trace for the case file, as a PDF (Qt's own writer): the
// traced person, the dates, onset, depth and threshold, the rule in one
// sentence, the counts per degree, the picture of who met whom, the minutes
// per day, the table with names and via, and when and by whom it was made.
// The window's Save report and the command line's --report draw it here.
namespace TraceReport {

// A ReportRenderer. Needs a QGuiApplication (fonts); any platform will do,
// the offscreen one too.
bool render(const ReportContent &content, QByteArray *pdf, QString *error);

// The per-day minutes as bars in `area`, with the first and last day and
// the largest value written beside them.
void paintDays(QPainter *painter, const QRectF &area, const TraceResult &result, const QFont &font);

} // namespace TraceReport
