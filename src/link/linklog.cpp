/*
 * Assembles debug lines as bytes in one reusable buffer and sends them through Qt's message
 * dispatch or straight to the registered sink. start() opens a line behind those already gathered,
 * the append calls extend it and write() ends it. The first line goes through Qt; once the sink
 * says it took that line, later ones bypass Qt, singly or, in a batching log, joined until
 * flush(). `gathered`, `lineStart` and `length` mark where finished lines end, the current one
 * begins and the next byte goes.
 */
#include "link/linklog.h"

#include "base/asciidigits.h"
#include "base/logging.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KINETRACE_SSE2
#endif

namespace {

QMessageLogContext &defaultContext()
{
    static QMessageLogContext context(nullptr, 0, nullptr,
                                      QLoggingCategory::defaultCategory()->categoryName());
    return context;
}

} // namespace

LinkLog::LinkLog(Mode mode)
    : text(mode == Mode::Batched ? batchBytes + 256 : 256, '\0')
    , batched(mode == Mode::Batched)
{
    line.reserve(256);
}

LinkLog::~LinkLog()
{
    flush();
}

bool LinkLog::enabled()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

// The pointer holds only until the next call, since growing may move the text. Advancing `length`
// is left to the caller, which lets appendQuoted() give up halfway without undoing anything.
char *LinkLog::room(std::size_t n)
{
    if (length + n > text.size())
        text.resize(std::max(2 * text.size(), length + n));
    return &text[length];
}

LinkLog &LinkLog::start(const char *label, std::size_t n)
{
    // Goes back to the end of the gathered lines, so a line begun but never written is discarded.
    length = lineStart = gathered;
    char *out = room(n + 1);
    std::memcpy(out, label, n);
    out[n] = ' ';
    length += n + 1;
    return *this;
}

LinkLog &LinkLog::append(const char *bytes, std::size_t size)
{
    std::memcpy(room(size), bytes, size);
    length += size;
    return *this;
}

LinkLog &LinkLog::append(char c)
{
    *room(1) = c;
    ++length;
    return *this;
}

LinkLog &LinkLog::appendNumber(qint64 value)
{
    char digits[24];
    char *p = digits;
    if (value < 0)
        *p++ = '-';
    // Negating as unsigned also covers the smallest qint64, whose magnitude no qint64 can hold:
    // -9223372036854775808 gives 9223372036854775808. With its sign that is 20 characters, within
    // the 24.
    p = putDecimal(p, value < 0 ? 0 - quint64(value) : quint64(value));
    return append(digits, std::size_t(p - digits));
}

bool LinkLog::appendQuoted(const char *bytes, qsizetype size)
{
    // Each byte takes at most two characters, and there are the quotes.
    char *const begin = room(std::size_t(2 * size + 2));
    char *out = begin;
    *out++ = '"';
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        const uchar u = uchar(c);
        if (u >= 0x20 && u <= 0x7E && c != '"' && c != '\\') {
            *out++ = c;
            continue;
        }
        switch (c) {
        case '\r':
            *out++ = '\\';
            *out++ = 'r';
            break;
        case '\n':
            *out++ = '\\';
            *out++ = 'n';
            break;
        case '\t':
            *out++ = '\\';
            *out++ = 't';
            break;
        default:
            return false; // the line is as it was: length is unchanged
        }
    }
    *out++ = '"';
    length += std::size_t(out - begin);
    return true;
}

bool LinkLog::appendQuoted(QString &out, const char *bytes, qsizetype size)
{
    LinkLog quoted;
    if (!quoted.appendQuoted(bytes, size))
        return false;
    out.append(QLatin1String(quoted.text.data(), int(quoted.length)));
    return true;
}

void LinkLog::write()
{
    if (direct && batched) {
        append('\n');
        // Moves the mark past the line feed: a first line of 9 characters leaves it at 10, where
        // the next start() begins.
        gathered = length;
        if (gathered >= batchBytes)
            flush();
        return;
    }
    if (direct) {
        directLogSink().write(QtDebugMsg, defaultContext(), text.data() + lineStart, length - lineStart);
        return;
    }
    // Only direct lines are gathered, and these are flushed before the
    // handler is asked again.
    Q_ASSERT(gathered == 0 && lineStart == 0);
    // The string keeps its room, so this is a copy, not an allocation,
    // unless a receiver still holds the previous line.
    line.resize(int(length));
    auto *out = reinterpret_cast<ushort *>(line.data());
    const char *in = text.data();
    std::size_t i = 0;
#ifdef KINETRACE_SSE2
    // Interleaving with zero bytes widens 16 characters to UTF-16 at once; a line of 40 takes two
    // rounds and leaves 8 for the loop below.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < length; ++i)
        out[i] = uchar(in[i]);
    qt_message_output(QtDebugMsg, defaultContext(), line);
    const DirectLogSink &sink = directLogSink();
    // Asked after the dispatch, because the sink can only confirm a line that Qt has already
    // delivered.
    direct = sink.took && sink.write && sink.took(line);
}

void LinkLog::writeEmpty()
{
    length = lineStart = gathered;
    write();
}

void LinkLog::flush()
{
    if (gathered > 0) {
        const DirectLogSink &sink = directLogSink();
        if (sink.writeLines)
            sink.writeLines(QtDebugMsg, defaultContext(), text.data(), gathered);
    }
    // This also drops a line still being put together.
    gathered = lineStart = length = 0;
}
