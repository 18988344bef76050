#pragma once

#include "store/people.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// A roster as a workplace keeps it: a CSV file with the header
// "tag,name,team", one person a line. Tags are decimal or "0x" and
// hexadecimal digits; a team may be empty; fields may be quoted as CSV
// quotes them. UTF-8, with or without a BOM, lines ending in LF or CR LF.
namespace RosterFile {

// The people of `bytes`, or false with one sentence in *error that names the
// first bad line ("line 4: ..."). A tag given twice is refused.
bool parse(const QByteArray &bytes, QVector<Person> *people, QString *error);

// The roster in the same form, by tag: what parse() reads back.
QByteArray write(const QVector<Person> &people);

} // namespace RosterFile
