#pragma once

#include "store/people.h"
#include "store/trace.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>

// What a report for the case file holds: the trace as asked and answered,
// the people behind its tags, and who made it when. The drawing is the
// report floor's; the job that writes and audits it only carries this.
struct ReportContent
{
    TraceQuery query;
    TraceResult result;
    Roster people; // empty: tags only
    QDate onset;   // invalid: no onset was given
    bool decimalIds = false;
    QString mode; // "Administrator", ...
    QString user; // the operating-system user
    QString host;
    QDateTime made; // UTC
};

// Draws the report; false with one sentence in *error.
using ReportRenderer = std::function<bool(const ReportContent &content, QByteArray *pdf, QString *error)>;
