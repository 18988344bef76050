#include "link/reply.h"

#include "link/wire.h"

#include <QChar>
#include <QString>
#include <QVector>

#include <cstring>

namespace {

// UTF-8 forms of every character that QRegExp's \s matches (QChar::isSpace).
const QVector<QByteArray> &whiteSpaceForms()
{
    static const QVector<QByteArray> forms = [] {
        QVector<QByteArray> all;
        for (uint c = 0; c <= 0xFFFF; ++c) {
            if (QChar::isSurrogate(c) || !QChar::isSpace(c))
                continue;
            all.append(QString(QChar(ushort(c))).toUtf8());
        }
        return all;
    }();
    return forms;
}

} // namespace

bool replyTextComplete(const char *text, qsizetype size)
{
    // ASCII bytes always decode to themselves and an invalid sequence never
    // swallows one, so "OK" plus a well-formed white-space character at the
    // very end of the bytes is exactly a text ending in "OK\s".
    if (size < 3)
        return false;
    const uchar last = uchar(text[size - 1]);
    if (last < 0x80)
        return text[size - 3] == 'O' && text[size - 2] == 'K' && QChar::isSpace(last);
    if (last >= 0xC0)
        return false; // a lead byte can't end a character
    for (const QByteArray &ws : whiteSpaceForms()) {
        const qsizetype n = ws.size();
        if (size < n + 2)
            continue;
        const char *tail = text + size - n;
        if (std::memcmp(tail, ws.constData(), size_t(n)) == 0 && tail[-2] == 'O' && tail[-1] == 'K')
            return true;
    }
    return false;
}

void ReplyTracker::reset()
{
    scanned = 0;
    nul = -1;
}

bool ReplyTracker::appended(const QByteArray &buffer)
{
    if (buffer.size() < scanned)
        reset(); // the buffer was emptied behind our back
    if (nul < 0 && scanned < buffer.size()) {
        const void *z = std::memchr(buffer.constData() + scanned, 0, size_t(buffer.size() - scanned));
        if (z)
            nul = static_cast<const char *>(z) - buffer.constData();
    }
    scanned = buffer.size();
    return replyTextComplete(buffer.constData(), textSize(buffer));
}

const char AppKeyRedactor::marker[] = "<redacted>";

QByteArray AppKeyRedactor::redact(const QByteArray &bytes, State *state)
{
    const char *const key = Wire::appKeyKey;
    constexpr int keyLength = int(sizeof Wire::appKeyKey) - 1;

    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    // Most chunks hold no key at all: hand them back without a copy.
    if (state->matched == 0 && !state->inValue && !std::memchr(p, key[0], size_t(n)))
        return bytes;

    QByteArray out;
    out.reserve(int(n + sizeof marker));
    bool markerWritten = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (state->inValue) {
            if (c == '\r' || c == '\n') {
                state->inValue = false;
                out.append(c);
            } else if (!markerWritten) {
                out.append(marker);
                markerWritten = true;
            }
            continue;
        }
        out.append(c);
        // The key has no proper prefix that is also its suffix, so a
        // mismatch only needs to check for a fresh start.
        if (c == key[state->matched]) {
            if (++state->matched == keyLength) {
                state->matched = 0;
                state->inValue = true;
                markerWritten = false;
            }
        } else {
            state->matched = c == key[0] ? 1 : 0;
        }
    }
    return out;
}
