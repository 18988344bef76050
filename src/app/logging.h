#pragma once

#include <QtGlobal>

#include <memory>

class QFile;
class QString;
class QMessageLogContext;

// The process-wide log file ("./log.txt"), opened at the very start of main.
extern std::unique_ptr<QFile> logFile;

// Opens "./log.txt" for appending in text mode and stores it in logFile.
// The result of the open is deliberately ignored: a log that can't be opened
// only loses its lines.
void openLogFile(const QString &path);

// Installed as the Qt message handler: appends one flushed line per message.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
