// The reply collector's completion test against the classic pattern it
// stands for: the tracker follows a buffer that grows chunk by chunk, as the
// link's does, and must agree with QRegExp "OK\s$" on the text up to the
// first NUL after every chunk.

#include "flashoracle.h"
#include "fuzzsupport.h"

#include "link/reply.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::init();

    // The whole input as one text, without the tracker.
    const QByteArray whole(reinterpret_cast<const char *>(data), int(size));
    const int nul = whole.indexOf('\0');
    const qsizetype textSize = nul < 0 ? whole.size() : nul;
    if (replyTextComplete(whole.constData(), textSize) != FlashOracle::complete(whole))
        Fuzz::fail("replyTextComplete disagrees with OK\\s$", whole);

    ReplyTracker tracker;
    QByteArray buffer;
    for (const QByteArray &chunk : Fuzz::chunks(data, size)) {
        buffer.append(chunk);
        const bool complete = tracker.appended(buffer);
        if (complete != FlashOracle::complete(buffer))
            Fuzz::fail("ReplyTracker disagrees with OK\\s$", buffer);
        const int bufferNul = buffer.indexOf('\0');
        if (tracker.textSize(buffer) != (bufferNul < 0 ? buffer.size() : bufferNul))
            Fuzz::fail("ReplyTracker text size is not the first NUL", buffer);
        if (complete) {
            // What the link does with a completed reply.
            buffer.clear();
            tracker.reset();
        }
    }
    return 0;
}
