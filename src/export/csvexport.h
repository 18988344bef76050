#pragma once

#include "link/record.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;
class QUrl;

// The contact list as comma-separated text, and its two destinations: a file
// the user named, or the body of a new mail message.
class OutputFile;

namespace CsvExport {

// "My_tag_id,RF_tag_id,Contact_duration,Date,Time", then one line per packet
// of every record, in order; every line ends with a line feed. Tag ids in
// decimal, or as "0X" and eight upper-case hexadecimal digits.
QByteArray build(const RecordList &records, bool decimalIds);

// The same text written to `out` as it is made, a block at a time, so it is
// never held whole beside the records. False when the device took less
// than it was given.
bool write(QIODevice *out, const RecordList &records, bool decimalIds);
// The same to an opened OutputFile; false with the system's reason.
bool write(OutputFile &out, const RecordList &records, bool decimalIds, QString *error);

// Writes the whole text or nothing to a regular file (an interrupted or
// failed write leaves any earlier file untouched); a FIFO, character device
// or "-" is written directly (OutputFile's rule). Lines end as the
// platform's text files do. On failure *error holds the system's reason.
bool saveFile(const QString &fileName, const QByteArray &csv, QString *error);
// The same for the CSV of the records, written as it is made.
bool saveFile(const QString &fileName, const RecordList &records, bool decimalIds, QString *error);

// "mailto:?subject=Recent contacts&body=" and the text, parsed tolerantly.
QUrl mailUrl(const QByteArray &csv);

// A text as one CSV field: in double quotes (its own doubled) when it holds
// a comma, a quote or a line break, else as it is.
QString field(const QString &text);

} // namespace CsvExport
