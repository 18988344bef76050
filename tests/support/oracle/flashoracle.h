#pragma once

#include "link/record.h"

#include <QByteArray>
#include <QList>

// A READFLASH reply read the obvious way: the whole text, split into QString
// lines, with the classic pattern for its end. Slow on purpose, and written
// apart from the link's own code, so that the two can disagree.
namespace FlashOracle {

// Complete when the text up to the first NUL, decoded as UTF-8, matches the
// pattern "OK\s$".
bool complete(const QByteArray &reply);

// A record from its bytes, appended to `records`: false below the four
// header bytes.
bool record(const QByteArray &bytes, RecordList *records);

enum class Log { None, Lines };
// The records of a reply: each CR LF line holding "Record", its value the hex
// after the line's last ':'. With Log::Lines, also the lines the link logs
// for them, through the debug stream.
RecordList parse(const QByteArray &reply, Log log = Log::None);

bool sameRecord(const Record &a, const Record &b);
bool sameRecords(const RecordList &a, const RecordList &b);

} // namespace FlashOracle
