#include "logcapture.h"

#include "base/logging.h"

#include <cstdio>

namespace {
// Both kept as they arrive: tests ask for them often, long captures too.
QStringList capturedLines;
QStringList capturedTexts;
bool keeping = true;
bool forwarding = false;
bool echoing = false;
qint64 total = 0;

QString lineFor(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    return QLatin1String(logTag(type)) + QLatin1String(context.category ? context.category : "default") +
           QLatin1String(": ") + message;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ++total;
    if (keeping) {
        capturedLines.append(lineFor(type, context, message));
        capturedTexts.append(message);
        if (echoing)
            std::fprintf(stderr, "%s\n", qPrintable(capturedLines.last()));
    }
    // The same message object: the program's handler remembers which one it
    // was given last (logHandlerTook).
    if (forwarding)
        logMessageHandler(type, context, message);
}
} // namespace

namespace LogCapture {
QtMessageHandler install(Forward forward)
{
    forwarding = forward == Forward::ToProgramLog;
    echoing = qEnvironmentVariableIsSet("KINETRACE_TEST_SHOW_LOG");
    return qInstallMessageHandler(handler);
}
void clear()
{
    capturedLines.clear();
    capturedTexts.clear();
    total = 0;
}
QStringList lines()
{
    return capturedLines;
}
QStringList texts()
{
    return capturedTexts;
}
void setKeeping(bool keep)
{
    keeping = keep;
}
qint64 count()
{
    return total;
}
QString all()
{
    return capturedLines.join(QLatin1Char('\n'));
}
} // namespace LogCapture
