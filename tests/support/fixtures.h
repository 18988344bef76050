#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Shared fixture files (tests/support/fixtures), byte for byte.
namespace Fixtures {
// The LoRa application key in the reply below (a test value).
extern const char appKey[];
// The badge's seventeen-line CONFIG? reply (CR LF lines, no final "OK").
QByteArray configReply();
// The same lines as the link delivers them: CR kept, line feed gone.
QStringList configReplyLines();
// The dump file that reply gives, with the port name the dashboard was on.
QByteArray configDump(const QString &portName);
// The CSV (hexadecimal ids) of the contacts' edge cases: a record without
// packets, invalid dates, the hour skipped by the clock change in
// Europe/Berlin, the largest duration, a year past 9999.
QByteArray contactsEdges();
} // namespace Fixtures
