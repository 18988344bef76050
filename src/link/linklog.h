#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <string>

// The link's most frequent debug lines (one per chunk, about a dozen per
// contact) put together as ASCII and handed to the message handler, exactly
// as qDebug() << "label" << value would have written them. Values that would
// need escapes beyond \r, \n and \t go through the debug stream.
//
// A batching log keeps the lines it writes directly to the log's handler and
// hands them over together (one clock reading and one lock for all of them)
// when it has gathered batchBytes of them and on flush(). Whoever uses one
// flushes it before anything else could log and before it waits: until
// then its lines are neither in the log nor in a crash's file.
class LinkLog
{
public:
    enum class Mode { LineByLine, Batched };
    explicit LinkLog(Mode mode = Mode::LineByLine);
    ~LinkLog();
    LinkLog(const LinkLog &) = delete;
    LinkLog &operator=(const LinkLog &) = delete;

    static constexpr std::size_t batchBytes = 16 * 1024;

    static bool enabled();

    // Starts a line with a label and the stream's separating space.
    LinkLog &start(const char *label) { return start(label, std::strlen(label)); }
    LinkLog &start(const char *label, std::size_t size);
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
    // Hands the lines gathered so far to the log; call between lines.
    void flush();
    // The next line goes through Qt's message dispatch again and finds out
    // whether the log handler's registered sink took it; call
    // wherever another handler could have been installed since the last line.
    void recheckHandler()
    {
        flush();
        direct = false;
    }

private:
    // Room for n more characters at the end of the line.
    char *room(std::size_t n);

    // Lines gathered for the log, each ended by a line feed, then the line
    // being put together from `lineStart` to `length`.
    std::string text;
    std::size_t gathered = 0;
    std::size_t lineStart = 0;
    std::size_t length = 0;
    const bool batched;
    QString line;
    // The log's own handler took the last line sent through Qt: lines go to
    // it directly.
    bool direct = false;
};
