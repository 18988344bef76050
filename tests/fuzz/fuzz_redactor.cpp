// The APPKEY redaction of the logged reply bytes, with every chunk boundary
// the fuzzer can think of, against a plain model over the whole stream: a
// value is everything after "LORA:APPKEY" up to CR or LF. Each chunk's
// logged form must be the chunk with every value byte gone and one marker
// where a value starts or carries on in that chunk. A value byte that
// survives would be a secret in the log.

#include "fuzzsupport.h"

#include "link/reply.h"

#include <cstring>

namespace {

const QByteArray key = "LORA:APPKEY";

// Whether each byte of the stream belongs to an APPKEY value.
QVector<bool> valueBytes(const QByteArray &stream)
{
    QVector<bool> inValue(stream.size(), false);
    bool value = false;
    int plainStart = 0; // where the current run of logged bytes began
    for (int i = 0; i < stream.size(); ++i) {
        const char c = stream.at(i);
        if (value) {
            if (c == '\r' || c == '\n') {
                value = false;
                plainStart = i;
            } else {
                inValue[i] = true;
            }
            continue;
        }
        if (i + 1 - plainStart >= key.size() &&
            std::memcmp(stream.constData() + i + 1 - key.size(), key.constData(), size_t(key.size())) == 0)
            value = true;
    }
    return inValue;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::init();

    const QList<QByteArray> chunks = Fuzz::chunks(data, size);
    QByteArray stream;
    for (const QByteArray &chunk : chunks)
        stream.append(chunk);
    const QVector<bool> inValue = valueBytes(stream);

    AppKeyRedactor::State state;
    int at = 0;
    for (const QByteArray &chunk : chunks) {
        QByteArray expected;
        for (int i = 0; i < chunk.size(); ++i) {
            if (!inValue.at(at + i))
                expected.append(chunk.at(i));
            else if (i == 0 || !inValue.at(at + i - 1))
                expected.append(AppKeyRedactor::marker);
        }
        const QByteArray logged = AppKeyRedactor::redact(chunk, &state);
        if (logged != expected)
            Fuzz::fail("redacted chunk differs from the model",
                       chunk + "\n=> " + logged + "\n!= " + expected);
        at += chunk.size();
    }
    return 0;
}
