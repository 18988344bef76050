#include "logcapture.h"

namespace {
QStringList captured;
bool keeping = true;
qint64 total = 0;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ++total;
    if (!keeping)
        return;
    const char *tag = "";
    switch (type) {
    case QtDebugMsg:
        tag = "DBG ";
        break;
    case QtWarningMsg:
        tag = "WRN ";
        break;
    case QtCriticalMsg:
        tag = "CRT ";
        break;
    case QtFatalMsg:
        tag = "FTL ";
        break;
    case QtInfoMsg:
        tag = "INF ";
        break;
    }
    captured.append(QLatin1String(tag) + QLatin1String(context.category ? context.category : "default") +
                    QLatin1String(": ") + message);
}
} // namespace

namespace LogCapture {
void install()
{
    qInstallMessageHandler(handler);
}
void clear()
{
    captured.clear();
    total = 0;
}
QStringList lines()
{
    return captured;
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
    return captured.join(QLatin1Char('\n'));
}
} // namespace LogCapture
