#pragma once

#include <QtGlobal>

#include <cstddef>
#include <memory>

class QString;
class QMessageLogContext;

// Opens the process-wide log file (the program's "./log.txt", at the very
// start of main) for appending in text mode, in place of any earlier one.
// Returns whether it opened; the program ignores that on purpose: a log that
// can't be opened only loses its lines.
bool openLogFile(const QString &path);
// The same onto a descriptor that is already open (a command line's
// standard error), left open at the end.
bool openLogDescriptor(int fd);
// Closes the log file, after writing its pending lines; later lines are
// dropped until the next openLogFile.
void closeLogFile();

// Lines are kept in memory and written in blocks: when 64 KiB are pending,
// whenever a thread's event loop is about to wait, at exit, after a fatal
// message and on a crash signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL,
// then the signal's earlier handling). The program never needs to call
// this; it is for a reader of the file that has not let the event loop
// wait since the lines were logged, such as a test.
void flushLog();

// The tag that starts a message's text in a log line ("DBG ", "WRN ", ...).
const char *logTag(QtMsgType type);

// Installed as the Qt message handler: appends one line per message.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// A way around Qt's message dispatch for code that writes very many lines in
// a row (the link's lines per chunk and per contact). It sends its first line
// through Qt as usual and asks logHandlerTook(that message): true when it
// reached logMessageHandler, so the installed handler is this one. Until
// something else could have installed another, it may then write its lines
// with logAsciiLine, exactly as logMessageHandler would have. A handler
// installed over logMessageHandler that passes messages on to it would not
// see those lines.
bool logHandlerTook(const QString &message);
// `text` must be plain ASCII.
void logAsciiLine(QtMsgType type, const QMessageLogContext &context, const char *text, std::size_t size);
// Several such lines at once, each ended by a line feed (the last may omit
// it): as many logAsciiLine calls, but with one clock reading and one lock
// for all of them, so they share a time stamp.
void logAsciiLines(QtMsgType type, const QMessageLogContext &context, const char *lines, std::size_t size);

// How code that writes very many lines reaches the handler directly: the two
// functions above (and logAsciiLines), registered by openLogFile once the log's own handler is
// in use; empty before.
struct DirectLogSink
{
    bool (*took)(const QString &message) = nullptr;
    void (*write)(QtMsgType type, const QMessageLogContext &context, const char *text,
                  std::size_t size) = nullptr;
    void (*writeLines)(QtMsgType type, const QMessageLogContext &context, const char *lines,
                       std::size_t size) = nullptr;
};
const DirectLogSink &directLogSink();
