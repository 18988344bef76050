/*
 * Reads and checks what a trace asks and words what it found. parseTag() and problem() stand
 * before the trace and refuse bad input; the other functions turn the query and its result into
 * sentences and assume a query that passed.
 */
#include "ops/tracerequest.h"

#include "ops/storewords.h"

#include <QRegularExpression>

namespace TraceRequest {

bool parseTag(const QString &text, quint16 *tag)
{
    // Group 1 holds hexadecimal digits, group 2 decimal ones. A bare "0x", a sign, or "2A" without
    // the prefix does not match.
    static const QRegularExpression form(QStringLiteral("^(?:0[xX]([0-9A-Fa-f]+)|([0-9]+))$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return false;
    // Leading zeros do not count against the size; the rest must fit 16 bits.
    QString digits = match.capturedLength(1) > 0 ? match.captured(1) : match.captured(2);
    const int base = match.capturedLength(1) > 0 ? 16 : 10;
    // Keeps the last digit, so "000" becomes "0" and not an empty string.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    // Five digits are enough for 65535 and more than enough for FFFF. "0x00002A" shrinks to "2A"
    // and gives 42; "70000" passes here and is refused by the comparison below.
    if (digits.size() > 5)
        return false;
    bool ok = false;
    const uint value = digits.toUInt(&ok, base);
    if (!ok || value > 0xFFFF)
        return false;
    *tag = quint16(value);
    return true;
}

QString tagText(quint16 tag, bool decimalIds)
{
    // Only the digits are put in upper case, the prefix keeps its small x, and nothing is padded:
    // 10 gives "0xA".
    return decimalIds ? QString::number(tag) : QStringLiteral("0x") + QString::number(tag, 16).toUpper();
}

QString problem(const TraceQuery &query)
{
    // A range open at either end is accepted, and so is a single day, where both dates are equal.
    if (query.from.isValid() && query.to.isValid() && query.from > query.to)
        return QStringLiteral("The range ends before it begins: from %1 to %2.")
            .arg(query.from.toString(Qt::ISODate), query.to.toString(Qt::ISODate));
    if (query.depth < 1 || query.depth > 2)
        return QStringLiteral("The depth is 1 or 2.");
    if (query.minMinutes < 0)
        return QStringLiteral("The minimum of minutes is at least 0.");
    return QString();
}

QString emptyAnswer(const TraceQuery &query, const TraceResult &result, bool decimalIds)
{
    // Comes before the range, since for an unknown tag the dates explain nothing.
    if (!result.tagInStore)
        return QStringLiteral("Tag %1 is not in the store.").arg(tagText(query.tag, decimalIds));
    const QString from = query.from.toString(Qt::ISODate);
    const QString to = query.to.toString(Qt::ISODate);
    if (query.from.isValid() && query.to.isValid())
        return QStringLiteral("No exposed tags between %1 and %2.").arg(from, to);
    if (query.from.isValid())
        return QStringLiteral("No exposed tags from %1 on.").arg(from);
    if (query.to.isValid())
        return QStringLiteral("No exposed tags up to %1.").arg(to);
    return QStringLiteral("No exposed tags.");
}

QString degreeCounts(const TraceResult &result, int depth)
{
    // Index 0 counts first degree, index 1 second degree and beyond; `close` counts a part of the
    // same rows.
    qint64 rows[2] = {0, 0}, close[2] = {0, 0};
    for (const TraceRow &row : result.rows) {
        const int d = row.degree >= 2 ? 1 : 0;
        ++rows[d];
        close[d] += row.close ? 1 : 0;
    }
    QString text = QStringLiteral("%1 first degree (%2 close)")
                       .arg(StoreWords::number(rows[0]), StoreWords::number(close[0]));
    // Depth decides and not the count, so a trace of depth 2 without such rows still says "0
    // second degree (0 close)".
    if (depth >= 2)
        text += QStringLiteral(", %1 second degree (%2 close)")
                    .arg(StoreWords::number(rows[1]), StoreWords::number(close[1]));
    return text;
}

// Builds one sentence from the query's own numbers, with the full stop added last. Depth 1 and a
// minimum of 0 leave just the first clause; depth 2 and a minimum above 0 each add one after a
// semicolon.
QString ruleSentence(const TraceQuery &query)
{
    QString text = QStringLiteral("A close contact is a person whose badge and the traced person's logged at "
                                  "least %1 minutes of contact within some 24 hours")
                       .arg(query.closeMinutes);
    if (query.depth >= 2)
        text += QStringLiteral("; second degree are the people who met a first-degree person after that "
                               "person first met the traced one, judged one first-degree person at a time");
    if (query.minMinutes > 0)
        text += QStringLiteral("; people with less than %1 minutes within 24 hours are left out")
                    .arg(query.minMinutes);
    return text + QLatin1Char('.');
}

} // namespace TraceRequest
