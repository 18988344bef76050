#pragma once

#include "link/record.h"

#include <QByteArray>
#include <QDate>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QTime>
#include <QVector>

#include <limits>

class QFile;

// The contacts of a download, or of a CSV file this tool wrote, row by row.
// The texts are kept as the CSV's own bytes (one copy of the whole text) and
// cut out on demand, so that a full flash of 700,000 contacts costs a few
// numbers per row and no string of its own.
//
// A download is exported with CsvExport::build and read back: the texts are
// exactly what Download and Send to HR deliver. Each row's number is then
// the sequence number of the record it came from. A CSV has no such column,
// so a list read from a file numbers its rows by their line in the file
// (the first contact is line 2, after the header): the line an error
// message or a text editor would name.
class ContactList
{
public:
    enum Column { Number, OwnTag, ContactTag, Duration, Date, Time, ColumnCount };

    static constexpr qint32 noDay = std::numeric_limits<qint32>::min();

    struct Row
    {
        quint32 offset = 0; // of the line in csv()
        quint32 number = 0; // record sequence number, or line in the file
        quint16 ownTag = 0;
        quint16 contactTag = 0;
        quint16 duration = 0; // minutes, as in the CSV
        qint16 minuteOfDay = -1;
        qint32 day = noDay; // Julian day of the Date column
        quint8 ownLength = 0, contactLength = 0, durationLength = 0, dateLength = 0;
    };

    struct DayCount
    {
        QDate day;
        int contacts = 0;
    };

    ContactList() = default;

    // The CSV of the records as Download writes it, read back.
    static ContactList fromRecords(const RecordList &records, bool decimalIds);
    // A CSV this tool wrote, also as spreadsheet programs write it back:
    // UTF-8 with or without a byte-order mark, LF or CR LF line ends, blank
    // lines after the last contact, fields in double quotes or not, the time
    // as h:mm. The list keeps it in the tool's form. When a line does not
    // fit, returns an empty list and *error names the first such line; a
    // header alone is an empty list without an error.
    static ContactList fromCsv(const QByteArray &csv, QString *error);
    // The same from an open file, mapped where it can be and read otherwise.
    static ContactList fromFile(QFile &file, QString *error);

    // The rows' CSV in the tool's form: the header and one LF-terminated line
    // per row.
    const QByteArray &csv() const { return text; }
    bool numberedByLine() const { return byLine; }

    int size() const { return rows.size(); }
    const Row &row(int i) const { return rows.at(i); }
    // A column's text as the CSV gives it; Time without its double quotes.
    // Number has no text here (see Row::number).
    QLatin1String field(int i, Column column) const;
    // <0, 0 or >0 as row a sorts before, with or after row b by the column's
    // value: numbers as numbers, dates as dates (then times), rows without a
    // date first.
    int compare(int a, int b, Column column) const;
    // Case-insensitive: does the own or the contact tag's text contain it?
    bool tagContains(int i, const QByteArray &upperCaseText) const;

    // Records of the download (with or without contacts); -1 from a file.
    int records() const { return recordCount; }
    int undated() const { return undatedCount; }
    int distinctContactTags() const { return contactTags; }
    qint64 totalMinutes() const { return minutes; }
    // Contacts per day, for the days that have any, in date order.
    const QVector<DayCount> &days() const { return perDay; }

private:
    // `source`, when given, holds data: a text already in the tool's form
    // is then shared instead of copied.
    static ContactList parse(const char *data, int size, const QByteArray *source, QString *error);

    QByteArray text;
    QVector<Row> rows;
    QVector<DayCount> perDay;
    int recordCount = -1;
    int undatedCount = 0;
    int contactTags = 0;
    qint64 minutes = 0;
    bool byLine = true;
};
