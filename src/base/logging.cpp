#include "base/logging.h"

#include "base/asciidigits.h"
#include "base/privatefile.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifndef Q_OS_WIN
#include <csignal>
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

// Lines not yet written to the file. A download logs millions of lines; one
// system call each kept the user waiting, so they are gathered here and
// written when the buffer is full, before the program waits for events, at
// exit, on a fatal message and from a crash signal. The crash handler reads
// the buffer without the mutex: the size is only raised once the bytes are
// in place.
constexpr size_t pendingCapacity = 64 * 1024;
char pending[pendingCapacity];
std::atomic<size_t> pendingSize{0};
// The open log's descriptor for the crash handler, -1 without one.
std::atomic<int> crashFd{-1};
// Set once the process is exiting: from then on every line is written at
// once, as nothing is left to flush later lines.
std::atomic<bool> exiting{false};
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
// it, or be interrupted before taking any. Async-signal-safe.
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

// Writes the pending lines to the file; with writeMutex held.
void flushLocked()
{
    const size_t size = pendingSize.load(std::memory_order_relaxed);
    if (size == 0)
        return;
    QFile *file = logFile.get();
    if (file && file->isOpen()) {
#ifdef Q_OS_WIN
        // Text mode turns each line feed into CR LF on the way.
        file->write(pending, qint64(size));
        file->flush();
#else
        writeAll(file->handle(), pending, size);
#endif
    }
    pendingSize.store(0, std::memory_order_release);
}

// Adds bytes to the pending lines, writing them out each time the buffer is
// full; with writeMutex held.
void appendLocked(const char *data, size_t size)
{
    size_t used = pendingSize.load(std::memory_order_relaxed);
    while (size > 0) {
        const size_t take = std::min(size, pendingCapacity - used);
        std::memcpy(pending + used, data, take);
        used += take;
        data += take;
        size -= take;
        pendingSize.store(used, std::memory_order_release);
        if (used == pendingCapacity) {
            flushLocked();
            used = 0;
        }
    }
}

void flushAtExit()
{
    std::lock_guard<std::mutex> lock(writeMutex);
    flushLocked();
    exiting = true;
}

// Each thread's event dispatcher flushes the log before it blocks, so the
// file is complete whenever the program is idle. A dispatcher exists only
// once the application object does, and one per thread: the main thread's is
// watched from the application's construction on, other threads' from their
// first line.
void watchDispatcher(QAbstractEventDispatcher *dispatcher)
{
    static const char watched[] = "_kinetrace_log_watched";
    if (!dispatcher || dispatcher->property(watched).toBool())
        return;
    dispatcher->setProperty(watched, true);
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, flushLog,
                     Qt::DirectConnection);
}

void watchMainDispatcher()
{
    watchDispatcher(QAbstractEventDispatcher::instance());
}

void watchThisThread()
{
    if (exiting || !QCoreApplication::instance())
        return;
    thread_local QPointer<QAbstractEventDispatcher> seen;
    thread_local bool busy = false; // a message raised by the watching itself
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || dispatcher == seen || busy)
        return;
    busy = true;
    watchDispatcher(dispatcher);
    seen = dispatcher;
    busy = false;
}

#ifndef Q_OS_WIN
const int crashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction previousActions[sizeof crashSignals / sizeof crashSignals[0]];

extern "C" void writeLogOnCrash(int signal, siginfo_t *info, void *)
{
    const int fd = crashFd.load(std::memory_order_relaxed);
    const size_t size = pendingSize.load(std::memory_order_acquire);
    if (fd >= 0 && size > 0) {
        writeAll(fd, pending, size);
        pendingSize.store(0, std::memory_order_relaxed);
    }
    // Then whatever handled the signal before (the default action, or a
    // sanitizer's report). A fault recurs when the handler returns; a
    // signal that was sent (raise, abort, kill) has to be sent again.
    for (size_t i = 0; i < sizeof crashSignals / sizeof crashSignals[0]; ++i) {
        if (crashSignals[i] != signal)
            continue;
        struct sigaction previous = previousActions[i];
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
            previous.sa_handler = SIG_DFL;
        sigaction(signal, &previous, nullptr);
    }
    if (!info || info->si_code <= 0)
        raise(signal);
}

void installCrashHandler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = writeLogOnCrash;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof crashSignals / sizeof crashSignals[0]; ++i)
        sigaction(crashSignals[i], &action, &previousActions[i]);
}
#endif

// Once per process, when the first log is opened.
void setUpWriter()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(flushAtExit);
        // Run at the application's construction, or at once when it exists.
        qAddPreRoutine(watchMainDispatcher);
#ifndef Q_OS_WIN
        installCrashHandler();
#endif
    });
}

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

namespace {

// Makes `file` the log, writing out what was pending for the one before.
bool useLogFile(std::unique_ptr<QFile> file, bool opened)
{
    setUpWriter();
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        flushLocked();
        logFile = std::move(file);
#ifndef Q_OS_WIN
        crashFd.store(opened ? logFile->handle() : -1);
#endif
    }
    registeredSink = {logHandlerTook, logAsciiLine, logAsciiLines};
    watchThisThread();
    return opened;
}

QIODevice::OpenMode logOpenMode()
{
    QIODevice::OpenMode mode = QIODevice::Append | QIODevice::Text;
#ifndef Q_OS_WIN
    // Text mode changes nothing here, so every line can go straight to the
    // system without a copy into Qt's buffer. On Windows text mode hands the
    // file a line and its CR LF separately; the buffer makes them one write.
    mode |= QIODevice::Unbuffered;
#endif
    return mode;
}

} // namespace

bool openLogFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    // The log holds every contact of a download: a new one is its owner's alone.
    const bool opened = openPrivately(*file, logOpenMode());
    return useLogFile(std::move(file), opened);
}

bool openLogDescriptor(int fd)
{
    auto file = std::make_unique<QFile>();
    // Not Append: that seeks, which a pipe refuses; the descriptor keeps
    // its own O_APPEND.
    const QIODevice::OpenMode mode = (logOpenMode() & ~QIODevice::Append) | QIODevice::WriteOnly;
    const bool opened = file->open(fd, mode, QFileDevice::DontCloseHandle);
    return useLogFile(std::move(file), opened);
}

void closeLogFile()
{
    std::lock_guard<std::mutex> lock(writeMutex);
    flushLocked();
    crashFd.store(-1);
    logFile.reset();
}

void flushLog()
{
    std::lock_guard<std::mutex> lock(writeMutex);
    flushLocked();
}

namespace {

// The message of a line: Qt's text, or text already known to be ASCII.
struct MessageText
{
    const QString *text;
    const char *ascii;
    size_t size;
};

// "yyyy-MM-dd hh:mm:ss.zzz " of a clock reading, at `out` (24 bytes); with
// writeMutex held, for the cache.
char *putStampLocked(char *out, qint64 now)
{
    const qint64 second = floorDiv(now, 1000);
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
    out = put(out, cache.text, cache.length);
    out = putDecimal(out, unsigned(now - second * 1000), 3);
    *out++ = ' ';
    return out;
}

// A line's category: ASCII in practice; anything else is Latin-1 text, as a
// text stream would read a char pointer, encoded in the local code page.
struct Category
{
    const char *name;
    size_t length = 0;
    bool ascii = true;

    explicit Category(const QMessageLogContext &context)
        : name(context.category ? context.category : "")
    {
        for (; name[length]; ++length)
            ascii &= uchar(name[length]) < 0x80;
    }
};

// What every line starts with, up to its message: the time stamp, the tag
// and the category. The one place of the line's form. Returns the end, or
// nullptr when it does not fit in `room` bytes or the category is not ASCII.
char *putPrefixLocked(char *out, size_t room, qint64 now, QtMsgType type, const Category &category)
{
    const char *tag = logTag(type);
    const size_t tagLength = std::strlen(tag);
    if (!category.ascii || sizeof cache.text + 4 + tagLength + category.length + 2 > room)
        return nullptr;
    out = putStampLocked(out, now);
    out = put(out, tag, tagLength);
    out = put(out, category.name, category.length);
    return put(out, ": ", 2);
}

void writeLine(QtMsgType type, const QMessageLogContext &context, const MessageText &message)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const Category category(context);

    watchThisThread();
    std::lock_guard<std::mutex> lock(writeMutex);
    if (message.text)
        lastHandled = message.text;
    QFile *file = logFile.get();
    if (!file || !file->isOpen())
        return;

    // Most lines are short and plain ASCII: they are put together on the
    // stack.
    char stack[512];
    const char *line = stack;
    size_t lineSize = 0;
    char *text = putPrefixLocked(stack, sizeof stack, now, type, category);
    if (text && size_t(text - stack) + message.size + 1 <= sizeof stack) {
        const bool plain =
            message.text ? putAscii(text, *message.text) : (put(text, message.ascii, message.size), true);
        if (plain) {
            text[message.size] = '\n';
            lineSize = size_t(text - stack) + message.size + 1;
        } else {
            text = nullptr;
        }
    } else {
        text = nullptr;
    }
    QByteArray general;
    if (!text) {
        char stamp[sizeof cache.text + 4];
        general.append(stamp, int(putStampLocked(stamp, now) - stamp));
        general.append(logTag(type));
        if (category.ascii)
            general.append(category.name, int(category.length));
        else
            general.append(QString::fromLatin1(category.name).toLocal8Bit());
        general.append(": ", 2);
        if (message.text)
            general.append(message.text->toLocal8Bit());
        else
            general.append(message.ascii, int(message.size));
        general.append('\n');
        line = general.constData();
        lineSize = size_t(general.size());
    }

    appendLocked(line, lineSize);
    // Qt aborts after a fatal message.
    if (type == QtFatalMsg || exiting)
        flushLocked();
}

void writeLines(QtMsgType type, const QMessageLogContext &context, const char *lines, size_t size)
{
    if (size == 0)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const Category category(context);
    char prefix[256];
    size_t prefixSize = 0;

    watchThisThread();
    std::unique_lock<std::mutex> lock(writeMutex);
    QFile *file = logFile.get();
    if (!file || !file->isOpen())
        return;
    if (const char *end = putPrefixLocked(prefix, sizeof prefix, now, type, category)) {
        prefixSize = size_t(end - prefix);
    } else {
        // A category too long or not ASCII: line by line, the general way.
        lock.unlock();
        for (const char *at = lines, *stop = lines + size; at < stop;) {
            const char *eol = static_cast<const char *>(std::memchr(at, '\n', size_t(stop - at)));
            const char *next = eol ? eol + 1 : stop;
            writeLine(type, context, {nullptr, at, size_t((eol ? eol : stop) - at)});
            at = next;
        }
        return;
    }

    // Each line whole into the pending block, its size raised only once it
    // is there, so the crash handler writes whole lines.
    size_t used = pendingSize.load(std::memory_order_relaxed);
    for (const char *at = lines, *stop = lines + size; at < stop;) {
        const char *eol = static_cast<const char *>(std::memchr(at, '\n', size_t(stop - at)));
        const size_t lineSize = eol ? size_t(eol + 1 - at) : size_t(stop - at);
        if (used + prefixSize + lineSize + 1 <= pendingCapacity) {
            char *out = put(pending + used, prefix, prefixSize);
            out = put(out, at, lineSize);
            if (!eol)
                *out++ = '\n';
            used = size_t(out - pending);
            pendingSize.store(used, std::memory_order_release);
        } else {
            appendLocked(prefix, prefixSize);
            appendLocked(at, lineSize);
            if (!eol)
                appendLocked("\n", 1);
            used = pendingSize.load(std::memory_order_relaxed);
        }
        at += lineSize;
    }
    if (type == QtFatalMsg || exiting)
        flushLocked();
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

void logAsciiLines(QtMsgType type, const QMessageLogContext &context, const char *lines, size_t size)
{
    writeLines(type, context, lines, size);
}
