/*
 * Logs a received chunk in two steps that share the redaction state: reading() works out the state
 * after the chunk, and response() redacts the chunk's text from the old state before moving on.
 * The two must be called in that order for a chunk.
 */
#include "link/wiretrace.h"

#include <QDebug>
#include <QString>

void WireTrace::writing(const QByteArray &bytes, bool secret)
{
    if (secret)
        qDebug() << "Writing" << bytes.size();
    else
        qDebug() << "Writing" << bytes << bytes.size();
}

void WireTrace::reading(const QByteArray &command, bool secretCommand, const QByteArray &chunk)
{
    // Runs even with the log off, so that a key line split over two chunks is still recognised
    // when logging starts in between.
    redactNext = redactState;
    const QByteArray shown = AppKeyRedactor::redact(chunk, &redactNext);
    if (!LinkLog::enabled())
        return;
    log.start("Command: ");
    if (secretCommand) {
        log.write(); // never its bytes
    } else if (log.appendQuoted(command.constData(), command.size())) {
        log.write();
    } else {
        qDebug() << "Command: " << command;
    }
    if (log.start("Reading").appendQuoted(shown.constData(), shown.size())) {
        log.append(' ').appendNumber(chunk.size()).write();
    } else {
        qDebug() << "Reading" << shown << chunk.size();
    }
}

void WireTrace::response(const QByteArray &text)
{
    if (LinkLog::enabled()) {
        AppKeyRedactor::State state = redactState;
        const QByteArray shown = AppKeyRedactor::redact(text, &state);
        if (log.start("Response: ").appendQuoted(shown.constData(), shown.size()))
            log.write();
        else
            qDebug() << "Response: " << QString::fromUtf8(shown);
    }
    redactState = redactNext;
}
