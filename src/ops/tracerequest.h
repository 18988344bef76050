#pragma once

#include "store/trace.h"

#include <QString>

// What a trace asks, read and checked once for the window and the command
// line alike.
namespace TraceRequest {

// A tag as typed: decimal digits, or "0x"/"0X" and hexadecimal digits
// (leading zeros too, as the CSV writes them); surrounding blanks ignored.
// False outside 0 to 65535.
bool parseTag(const QString &text, quint16 *tag);

// The tag as the trace's sentences show it: "0x2A", or "42" with decimal ids.
QString tagText(quint16 tag, bool decimalIds);

// Empty when the query can run; otherwise the one sentence that says why
// (a first day after the last one is refused, never swapped).
QString problem(const TraceQuery &query);

// "Tag 0x2A is not in the store." or "No exposed tags between 2026-03-01 and
// 2026-03-07." (the range as given): what an empty answer means.
QString emptyAnswer(const TraceQuery &query, const TraceResult &result, bool decimalIds);

// "6 first degree (4 close), 4 second degree (3 close)": the rows counted
// per degree, the second only when the trace went that deep.
QString degreeCounts(const TraceResult &result, int depth);

// The rule the trace applied, in one sentence for people.
QString ruleSentence(const TraceQuery &query);

} // namespace TraceRequest
