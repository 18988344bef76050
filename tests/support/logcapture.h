#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The tests' one Qt message handler. It keeps every message as "<tag>
// <category>: <text>" (tags as in the log file), so tests can check the exact
// log lines without a file. With KINETRACE_TEST_SHOW_LOG set in the
// environment, every kept line is echoed to stderr as well.
namespace LogCapture {
enum class Forward {
    None,
    // Each message also goes on to logMessageHandler, so ./log.txt is written
    // as the program writes it once openLogFile has run. Lines the link then
    // writes straight to the file (see logHandlerTook) are not captured.
    ToProgramLog,
};
// Returns the handler it replaces, for tests that put it back.
QtMessageHandler install(Forward forward = Forward::None);
void clear();
QStringList lines();
// The messages' texts alone, in order.
QStringList texts();
// Messages are counted but not kept (for very chatty runs).
void setKeeping(bool keep);
qint64 count();
// All captured text in one string, for searching secrets.
QString all();
} // namespace LogCapture
