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
    // How lines can bypass Qt's message dispatch: registered by the log
    // handler that can take them. `took` tells whether a message that went
    // through Qt reached that handler; `write` writes one plain ASCII line as
    // it would have.
    struct DirectSink
    {
        bool (*took)(const QString &message) = nullptr;
        void (*write)(QtMsgType type, const QMessageLogContext &context, const char *text,
                      std::size_t size) = nullptr;
    };
    static void setDirectSink(const DirectSink &sink);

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
    // whether the registered sink's handler is installed; call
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
