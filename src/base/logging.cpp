#include "base/logging.h"

#include "base/asciidigits.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KINETRACE_SSE2
#endif

namespace {

std::unique_ptr<QFile> logFile;

// "yyyy-MM-dd hh:mm:ss." of the second last logged. Formatting a local date
// and time is far dearer than the write itself, and a long download logs
// millions of lines, so only the milliseconds are formatted per line.
struct SecondCache
{
    qint64 second = -1; // seconds since the epoch, UTC
    char text[21] = {};
    size_t length = 0;
};

// Plain data only: messages can still arrive during static destruction.
SecondCache cache;
std::mutex writeMutex;
// The message object the handler was given last (never dereferenced).
const QString *lastHandled = nullptr;
DirectLogSink registeredSink;

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Writes the text narrowed to bytes at `out` when it is all ASCII, which
// every local 8-bit code page encodes as itself; otherwise returns false,
// having written part of it.
bool putAscii(char *out, const QString &text)
{
    const ushort *in = reinterpret_cast<const ushort *>(text.constData());
    const size_t n = size_t(text.size());
    size_t i = 0;
#ifdef KINETRACE_SSE2
    // Eight characters at a time: all below 0x80, then narrowed.
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xFFFF)
            return false;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(v, v));
    }
#endif
    ushort all = 0;
    for (; i < n; ++i) {
        all |= in[i];
        out[i] = char(in[i]);
    }
    return all < 0x80;
}

char *put(char *out, const char *bytes, size_t n)
{
    std::memcpy(out, bytes, n);
    return out + n;
}

#ifndef Q_OS_WIN
// What an unbuffered QFile does with a write: the system may take part of
// it, or be interrupted before taking any.
void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}
#endif

} // namespace

const char *logTag(QtMsgType type)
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

bool openLogFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    QIODevice::OpenMode mode = QIODevice::Append | QIODevice::Text;
#ifndef Q_OS_WIN
    // Text mode changes nothing here, so every line can go straight to the
    // system without a copy into Qt's buffer. On Windows text mode hands the
    // file a line and its CR LF separately; the buffer makes them one write.
    mode |= QIODevice::Unbuffered;
#endif
    const bool opened = file->open(mode);
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        logFile = std::move(file);
    }
    registeredSink = {logHandlerTook, logAsciiLine};
    return opened;
}

void closeLogFile()
{
    std::lock_guard<std::mutex> lock(writeMutex);
    logFile.reset();
}

namespace {

// The message of a line: Qt's text, or text already known to be ASCII.
struct MessageText
{
    const QString *text;
    const char *ascii;
    size_t size;
};

void writeLine(QtMsgType type, const QMessageLogContext &context, const MessageText &message)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = floorDiv(now, 1000);
    const int millis = int(now - second * 1000);
    const char *tag = logTag(type);

    std::lock_guard<std::mutex> lock(writeMutex);
    if (message.text)
        lastHandled = message.text;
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
        cache.length = n;
        cache.second = second;
    }

    // Category names are ASCII in practice; anything else is Latin-1 text,
    // as a text stream would read a char pointer, encoded in the local code
    // page.
    const char *category = context.category ? context.category : "";
    size_t categoryLength = 0;
    bool asciiCategory = true;
    for (; category[categoryLength]; ++categoryLength)
        asciiCategory &= uchar(category[categoryLength]) < 0x80;
    const size_t tagLength = std::strlen(tag);
    char millisText[4];
    *putDecimal(millisText, unsigned(millis), 3) = ' ';

    // Most lines are short and plain ASCII: they are put together on the
    // stack.
    const size_t size = cache.length + sizeof millisText + tagLength + categoryLength + 2 + message.size + 1;
    char stack[512];
    const char *line = stack;
    size_t lineSize = size;
    char *text = nullptr;
    if (asciiCategory && size <= sizeof stack) {
        text = put(stack, cache.text, cache.length);
        text = put(text, millisText, sizeof millisText);
        text = put(text, tag, tagLength);
        text = put(text, category, categoryLength);
        text = put(text, ": ", 2);
        bool plain = true;
        if (message.text)
            plain = putAscii(text, *message.text);
        else
            put(text, message.ascii, message.size);
        if (plain)
            text[message.size] = '\n';
        else
            text = nullptr;
    }
    QByteArray general;
    if (!text) {
        general.reserve(int(size));
        general.append(cache.text, int(cache.length)).append(millisText, int(sizeof millisText));
        general.append(tag, int(tagLength));
        if (asciiCategory)
            general.append(category, int(categoryLength));
        else
            general.append(QString::fromLatin1(category).toLocal8Bit());
        general.append(": ", 2);
        if (message.text)
            general.append(message.text->toLocal8Bit());
        else
            general.append(message.ascii, int(message.size));
        general.append('\n');
        line = general.constData();
        lineSize = size_t(general.size());
    }

    // One system call per line (unbuffered, or written into the buffer and
    // flushed): the line is complete in the file before the handler returns.
#ifdef Q_OS_WIN
    file->write(line, qint64(lineSize));
    file->flush();
#else
    // Unbuffered, the file's own write is this call and bookkeeping that an
    // append-only log never reads.
    writeAll(file->handle(), line, lineSize);
#endif
}

} // namespace

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A mail link carries every contact of a download, and Qt names the link
    // when no mail program takes it; the log is attached to support requests.
    const int mailto = message.indexOf(QLatin1String("mailto:"), 0, Qt::CaseInsensitive);
    if (mailto >= 0) {
        const QString kept = message.left(mailto) + QLatin1String("mailto:(link left out)");
        writeLine(type, context, {&kept, nullptr, size_t(kept.size())});
        return;
    }
    writeLine(type, context, {&message, nullptr, size_t(message.size())});
}

const DirectLogSink &directLogSink()
{
    return registeredSink;
}

bool logHandlerTook(const QString &message)
{
    std::lock_guard<std::mutex> lock(writeMutex);
    // Forgotten once asked: a later question about the same object must not
    // be answered by this message.
    const bool took = lastHandled == &message;
    lastHandled = nullptr;
    return took;
}

void logAsciiLine(QtMsgType type, const QMessageLogContext &context, const char *text, size_t size)
{
    writeLine(type, context, {nullptr, text, size});
}
