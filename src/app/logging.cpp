#include "app/logging.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>
#include <mutex>

std::unique_ptr<QFile> logFile;

namespace {

// "yyyy-MM-dd hh:mm:ss." of the second last logged. Formatting a local date
// and time is far dearer than the write itself, and a long download logs
// millions of lines, so only the milliseconds are formatted per line.
struct SecondCache
{
    qint64 second = -1; // seconds since the epoch, UTC
    char text[21] = {};
};

// Plain data only: messages can still arrive during static destruction.
SecondCache cache;
std::mutex writeMutex;

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

const char *tagFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DBG ";
    case QtWarningMsg:
        return "WRN ";
    case QtCriticalMsg:
        return "CRT ";
    case QtFatalMsg:
        return "FTL ";
    case QtInfoMsg:
        return "INF ";
    }
    return "";
}

// Category names are ASCII in practice; anything else is Latin-1 text, as
// a text stream would read a char pointer, encoded in the local code page.
void appendCategory(QByteArray &line, const char *category)
{
    if (!category)
        return;
    const char *p = category;
    while (*p && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    if (!*p)
        line.append(category, int(p - category));
    else
        line.append(QString::fromLatin1(category).toLocal8Bit());
}

} // namespace

void openLogFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    file->open(QIODevice::Append | QIODevice::Text);
    std::lock_guard<std::mutex> lock(writeMutex);
    logFile = std::move(file);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = floorDiv(now, 1000);
    const int millis = int(now - second * 1000);
    const QByteArray text = message.toLocal8Bit();
    const char *tag = tagFor(type);

    std::lock_guard<std::mutex> lock(writeMutex);
    QFile *file = logFile.get();
    if (!file || !file->isOpen())
        return;

    if (second != cache.second) {
        const QByteArray stamp = QDateTime::fromMSecsSinceEpoch(second * 1000)
                                     .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss."))
                                     .toLatin1();
        const size_t n = std::min(sizeof cache.text - 1, size_t(stamp.size()));
        std::memcpy(cache.text, stamp.constData(), n);
        cache.text[n] = '\0';
        cache.second = second;
    }

    QByteArray line;
    line.reserve(int(std::strlen(cache.text)) + 9 + 32 + text.size());
    line.append(cache.text);
    const char millisText[] = {char('0' + millis / 100), char('0' + millis / 10 % 10),
                               char('0' + millis % 10), ' '};
    line.append(millisText, int(sizeof millisText));
    line.append(tag);
    appendCategory(line, context.category);
    line.append(": ", 2);
    line.append(text);
    line.append('\n');

    // One write into the file's buffer and one flush: one system call per
    // line, and the line is complete on disk before the handler returns.
    file->write(line);
    file->flush();
}
