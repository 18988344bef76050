#pragma once

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <memory>

// Where a whole output (the CSV of a download) goes, for the window and the
// command line alike. A regular file, or a new one, is replaced at once
// through QSaveFile and keeps the permissions of the file it replaces: an
// interrupted or failed write leaves the earlier file as it was. An existing
// FIFO or character device, and "-" (standard output), are written directly
// and never replaced: a reader of the pipe gets the bytes and the device
// node stays. Anything else that exists (a directory, a block device) is
// refused.
class OutputFile
{
public:
    explicit OutputFile(const QString &fileName);
    // Whatever was not committed is dropped (a regular file stays untouched).
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Whether the output is written as it comes (a FIFO, a character device
    // or standard output) rather than replaced whole.
    bool isStream() const { return stream; }

    // Whether the output could be written, found out without writing it: a
    // FIFO is not opened (that would wait for a reader, or end its reader's
    // input), a regular file's folder is tried. False with the system's reason.
    static bool check(const QString &fileName, QString *error);

    bool open(QString *error);
    bool write(const QByteArray &bytes, QString *error);
    bool write(const char *bytes, qint64 size, QString *error);
    // Replaces the regular file, or ends the stream; false with the reason.
    bool commit(QString *error);
    // True when the last failure was the reader closing its end of a pipe.
    bool readerGone() const { return pipeClosed; }

    // open, write and commit in one.
    static bool save(const QString &fileName, const QByteArray &bytes, QString *error);

private:
    void keepOwnerAndMode();

    QString name;
    bool stream = false;
    bool refused = false; // exists, but neither a regular file nor a stream
    bool pipeClosed = false;
    std::unique_ptr<QSaveFile> whole;
    std::unique_ptr<QFile> direct;
};
