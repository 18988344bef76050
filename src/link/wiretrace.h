#pragma once

#include "link/linklog.h"
#include "link/reply.h"

#include <QByteArray>

// The link's wire lines in the log: "Writing" for bytes sent, "Command: "
// and "Reading" for each chunk received, "Response: " for its text. The value
// of a LORA:APPKEY line is redacted, also when a chunk boundary splits it, and
// the passphrase command's bytes never appear.
class WireTrace
{
public:
    // A new command was sent: the redaction starts afresh.
    void restart() { redactState = AppKeyRedactor::State(); }

    void writing(const QByteArray &bytes, bool secret);
    // One chunk as it arrived: the "Command: " and "Reading" lines.
    void reading(const QByteArray &command, bool secretCommand, const QByteArray &chunk);
    // The chunk's text: the "Response: " line; then the redaction moves past
    // the chunk.
    void response(const QByteArray &text);
    // Lines may have to go through Qt again (another handler could be in place).
    void recheckHandler() { log.recheckHandler(); }

private:
    LinkLog log;
    AppKeyRedactor::State redactState;
    // The state after the chunk being handled.
    AppKeyRedactor::State redactNext;
};
