#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <string>

// The link's most frequent debug lines (one per chunk, about a dozen per
// contact) put together as ASCII and handed to the message handler, exactly
// as qDebug() << "label" << value would have written them. Values that would
// need escapes beyond \r, \n and \t go through the debug stream.
class LinkLog
{
public:
    LinkLog();

    static bool enabled();

    // Starts a line with a label and the stream's separating space.
    LinkLog &start(const char *label);
    LinkLog &append(const char *text, std::size_t size);
    LinkLog &append(char c);
    // A number as the stream writes it.
    LinkLog &appendNumber(qint64 value);
    // Appends bytes quoted as the stream quotes a QByteArray, or text that
    // is plain ASCII as it quotes a QString (the same for these bytes).
    // Returns false, appending nothing, when an escape is needed that is
    // not covered here.
    bool appendQuoted(const char *bytes, qsizetype size);
    static bool appendQuoted(QString &line, const char *bytes, qsizetype size);
    void write();
    void writeEmpty();
    // The next line goes through Qt's message dispatch again and finds out
    // whether the log handler's registered sink took it; call
    // wherever another handler could have been installed since the last line.
    void recheckHandler() { direct = false; }

private:
    // Room for n more characters at the end of the line.
    char *room(std::size_t n);

    std::string text; // the line's characters, `length` of them in use
    std::size_t length = 0;
    QString line;
    // The log's own handler took the last line sent through Qt: lines go to
    // it directly.
    bool direct = false;
};
