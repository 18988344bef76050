#pragma once

#include <QString>
#include <QtGlobal>

// The link's most frequent debug lines (one per chunk, about a dozen per
// contact) built straight into a string and handed to the message handler,
// exactly as qDebug() << "label" << value would have written them. Values
// that would need escapes beyond \r, \n and \t go through the debug stream.
class LinkLog
{
public:
    LinkLog();

    static bool enabled();

    // Starts a line with a label and the stream's separating space.
    QString &start(const char *label);
    // Appends bytes quoted as the stream quotes a QByteArray, or text that
    // is plain ASCII as it quotes a QString (the same for these bytes).
    // Returns false, appending nothing, when an escape is needed that is
    // not covered here.
    static bool appendQuoted(QString &line, const char *bytes, qsizetype size);
    void write();
    void writeEmpty();

    QString line;
};
