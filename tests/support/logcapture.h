#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Captures every message as "<tag> <category>: <text>" (tags as in the log
// file), so tests can check the exact log lines without a file.
namespace LogCapture {
void install();
void clear();
QStringList lines();
// Messages are counted but not kept (for very chatty runs).
void setKeeping(bool keep);
qint64 count();
// All captured text in one string, for searching secrets.
QString all();
} // namespace LogCapture
