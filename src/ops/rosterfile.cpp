/*
 * Turns roster CSV into Person records and back. parse() cuts the bytes at line feeds, then
 * decodes, splits and checks one line at a time: the first line that is not blank has to be the
 * header, the rest are people. The first fault ends the reading and empties the list, so a caller
 * gets a whole roster or none. write() takes its order from Roster and its quoting from CsvExport.
 * Because lines are cut before quotes are looked at, a quoted field cannot span two lines.
 */
#include "ops/rosterfile.h"
#include "export/csvexport.h"

#include "ops/tracerequest.h"

#include <QSet>
#include <QStringList>

namespace RosterFile {

namespace {

// One CSV line into its fields; false on a quote that does not close or
// text after a closing quote.
bool splitLine(const QString &line, QStringList *fields)
{
    fields->clear();
    QString field;
    int i = 0;
    const int n = line.size();
    // Each pass reads one field and the comma after it. For 7,"a ""b""", the fields are 7, a "b"
    // and an empty one: the last comma leaves i at n, and the next pass appends the empty field
    // before it returns.
    while (true) {
        field.clear();
        if (i < n && line.at(i) == QLatin1Char('"')) {
            ++i;
            while (true) {
                if (i >= n)
                    return false;
                if (line.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line.at(i++);
            }
            if (i < n && line.at(i) != QLatin1Char(','))
                return false;
        } else {
            while (i < n && line.at(i) != QLatin1Char(','))
                field += line.at(i++);
        }
        fields->append(field);
        if (i >= n)
            return true;
        ++i; // the comma
    }
}

} // namespace

bool parse(const QByteArray &bytes, QVector<Person> *people, QString *error)
{
    people->clear();
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QList<QByteArray> lines = data.split('\n');
    // Clears what was gathered so far, so no half-read roster leaves parse() with an error.
    const auto bad = [&](int line, const QString &why) {
        people->clear();
        *error = QStringLiteral("line %1: %2").arg(line).arg(why);
        return false;
    };
    QSet<quint16> seen;
    bool header = false;
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray raw = lines.at(i);
        if (raw.endsWith('\r'))
            raw.chop(1);
        // Blank lines are skipped but still counted, so the number matches what an editor shows.
        const int number = i + 1;
        if (raw.trimmed().isEmpty())
            continue;
        // Strict UTF-8: a file in another encoding is refused, not misread.
        QString line = QString::fromUtf8(raw);
        // fromUtf8() puts U+FFFD where bytes do not decode. The character may also stand in the
        // file itself, so a line holding its own three bytes is not refused for it.
        if (line.contains(QChar::ReplacementCharacter) && !raw.contains("\xEF\xBF\xBD"))
            return bad(number, QStringLiteral("not UTF-8 text"));
        QStringList fields;
        if (!splitLine(line, &fields))
            return bad(number, QStringLiteral("a quoted field does not end where it should"));
        if (!header) {
            // Case and outer blanks do not matter in the header: " Tag,NAME , team" passes.
            for (QString &f : fields)
                f = f.trimmed().toLower();
            if (fields != QStringList{QStringLiteral("tag"), QStringLiteral("name"), QStringLiteral("team")})
                return bad(number, QStringLiteral("the header must be \"tag,name,team\""));
            header = true;
            continue;
        }
        if (fields.size() != 3)
            return bad(number, QStringLiteral("%1 fields where tag, name and team are 3").arg(fields.size()));
        Person person;
        if (!TraceRequest::parseTag(fields.at(0), &person.tag))
            return bad(number,
                       QStringLiteral("\"%1\" is no tag id: a number from 0 to 65535, or 0x0 to 0xFFFF")
                           .arg(fields.at(0).trimmed()));
        // simplified() also folds inner runs of blanks, and a name of blanks alone becomes empty
        // and is refused below.
        person.name = fields.at(1).simplified();
        person.team = fields.at(2).simplified();
        if (person.name.isEmpty())
            return bad(number, QStringLiteral("the name is empty"));
        // The parsed numbers are compared, so "42" and "0x2A" count as the same tag.
        if (seen.contains(person.tag))
            return bad(number, QStringLiteral("tag %1 is given a second time").arg(fields.at(0).trimmed()));
        seen.insert(person.tag);
        people->append(person);
    }
    // Reached without a header when the file is empty or holds blank lines alone.
    if (!header)
        return bad(1, QStringLiteral("the header must be \"tag,name,team\""));
    return true;
}

QByteArray write(const QVector<Person> &people)
{
    QByteArray out = "tag,name,team\n";
    // Tags go out in decimal whatever form they were read in. The one arg() call fills the three
    // places at once, so a "%1" inside a name stays as it is.
    for (const Person &person : Roster(people).people())
        out += QStringLiteral("%1,%2,%3\n")
                   .arg(QString::number(person.tag), CsvExport::field(person.name),
                        CsvExport::field(person.team))
                   .toUtf8();
    return out;
}

} // namespace RosterFile
