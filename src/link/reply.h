#pragma once

#include <QByteArray>
#include <QtGlobal>

// The completion test of a collected reply, "OK\s$" in classic QRegExp
// terms, on the reply's text (its bytes up to the first NUL, as UTF-8): the
// text ends with "OK" and exactly one white-space character. Only the tail is
// looked at, so the cost does not depend on the size of the text.
bool replyTextComplete(const char *text, qsizetype size);

// Follows a reply buffer as chunks are appended to it: where its text ends
// (the first NUL byte) and whether that text is complete. Each call looks at
// the new bytes and the tail only.
class ReplyTracker
{
public:
    void reset();
    // Call after appending to buffer; returns whether the text is complete.
    bool appended(const QByteArray &buffer);
    // Length of the text: up to the first NUL, or the whole buffer.
    qsizetype textSize(const QByteArray &buffer) const { return nul >= 0 ? nul : buffer.size(); }

private:
    qsizetype scanned = 0;
    qsizetype nul = -1;
};

// Hides the value of LORA:APPKEY lines in reply bytes before they are
// logged. The state carries a key or value that a chunk boundary split.
class AppKeyRedactor
{
public:
    struct State
    {
        int matched = 0;      // characters of "LORA:APPKEY" matched so far
        bool inValue = false; // between the key and the end of its line
    };

    // Returns the bytes with each APPKEY value replaced by a marker, and
    // advances state past them.
    static QByteArray redact(const QByteArray &bytes, State *state);

    static const char marker[];
};
