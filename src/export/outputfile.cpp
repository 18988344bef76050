/*
 * Sends output either through a temporary file that replaces the target on commit, or straight to
 * a pipe, character device or standard output. The constructor classifies the name once, and open
 * then fills one of two pointers, whole or direct; write and commit pick their path by which one
 * is set. The calls go open, write as often as needed, commit. After a failed open or a commit
 * both pointers are empty, and a further write or commit reports "not open".
 */
#include "export/outputfile.h"

#include "base/privatefile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

enum class Kind { Regular, Stream, Other };

// The dash is tested first, so a file of that name needs a path such as ./- to be reached. stat
// follows symbolic links, so a link is judged by its target.
Kind kindOf(const QString &fileName)
{
    if (fileName == QLatin1String("-"))
        return Kind::Stream;
#ifdef Q_OS_UNIX
    struct stat node
    {};
    // Any failure of stat lands here, not just a missing file; a path that can't be used is then
    // reported by open.
    if (::stat(QFile::encodeName(fileName).constData(), &node) != 0)
        return Kind::Regular; // made anew
    if (S_ISFIFO(node.st_mode) || S_ISCHR(node.st_mode))
        return Kind::Stream;
    return S_ISREG(node.st_mode) ? Kind::Regular : Kind::Other;
#else
    const QFileInfo info(fileName);
    return !info.exists() || info.isFile() ? Kind::Regular : Kind::Other;
#endif
}

QString otherText()
{
    return QStringLiteral("not a regular file, a FIFO or a character device");
}

} // namespace

OutputFile::OutputFile(const QString &fileName)
    : name(fileName)
{
    const Kind kind = kindOf(fileName);
    stream = kind == Kind::Stream;
    refused = kind == Kind::Other;
}

OutputFile::~OutputFile()
{
    if (whole)
        whole->cancelWriting();
}

bool OutputFile::check(const QString &fileName, QString *error)
{
    switch (kindOf(fileName)) {
    case Kind::Other:
        *error = otherText();
        return false;
    case Kind::Stream:
#ifdef Q_OS_UNIX
        if (fileName != QLatin1String("-") && ::access(QFile::encodeName(fileName).constData(), W_OK) != 0) {
            *error = qt_error_string(errno);
            return false;
        }
#endif
        return true;
    case Kind::Regular:
        break;
    }
    // Opening a QSaveFile creates a temporary file beside the target, which tests the folder;
    // cancelling discards it and the target keeps its content.
    QSaveFile probe(fileName);
    if (openPrivately(probe, QIODevice::WriteOnly)) {
        probe.cancelWriting();
        return true;
    }
    *error = probe.errorString();
    return false;
}

bool OutputFile::open(QString *error)
{
    if (refused) {
        *error = otherText();
        return false;
    }
    if (!stream) {
        whole = std::make_unique<QSaveFile>(name);
        if (openPrivately(*whole, QIODevice::WriteOnly | QIODevice::Text)) {
            keepOwnerAndMode();
            return true;
        }
        *error = whole->errorString();
        whole.reset();
        return false;
    }
    // Unbuffered, so a full device or a closed pipe is found out at the
    // write, with its reason.
    direct = std::make_unique<QFile>(name);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered;
    // DontCloseHandle keeps standard output open for the rest of the process when direct is
    // destroyed.
    const bool opened = name == QLatin1String("-")
                            ? direct->open(fileno(stdout), mode, QFileDevice::DontCloseHandle)
                            : direct->open(mode);
    if (opened)
        return true;
    *error = direct->errorString();
    direct.reset();
    return false;
}

void OutputFile::keepOwnerAndMode()
{
#ifdef Q_OS_UNIX
    // QSaveFile copies the permissions as the writer may use them (root's
    // turn 0444 into 0644) and the new file is the writer's: the file that
    // is replaced keeps its exact mode, and its owner and group where the
    // system lets us (always as root).
    struct stat old
    {};
    const int fd = whole->handle();
    // A target that doesn't exist yet has no owner or mode to keep.
    if (fd < 0 || ::stat(QFile::encodeName(name).constData(), &old) != 0 || !S_ISREG(old.st_mode))
        return;
    // The second call passes -1 for the owner, which leaves it alone, and tries the group by
    // itself. The mode is set afterwards because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, uid_t(-1), old.st_gid) != 0) {
        // Not ours to give away: the file becomes the writer's, as a copy would.
    }
    ::fchmod(fd, old.st_mode & 07777);
#endif
}

bool OutputFile::write(const QByteArray &bytes, QString *error)
{
    return write(bytes.constData(), bytes.size(), error);
}

bool OutputFile::write(const char *bytes, qint64 size, QString *error)
{
    QFileDevice *device = whole ? static_cast<QFileDevice *>(whole.get()) : direct.get();
    if (!device) {
        *error = QStringLiteral("not open");
        return false;
    }
    // Cleared so that an EPIPE left from an earlier call isn't taken for this failure; errno is
    // read below before another call can change it.
    errno = 0;
    if (device->write(bytes, size) == size)
        return true;
    pipeClosed = errno == EPIPE;
    *error = device->errorString();
    return false;
}

bool OutputFile::commit(QString *error)
{
    if (whole) {
        const bool committed = whole->commit();
        if (!committed)
            *error = whole->errorString();
        // Released on success and failure alike, so a commit can't be repeated and the destructor
        // finds nothing to cancel.
        whole.reset();
        return committed;
    }
    if (!direct) {
        *error = QStringLiteral("not open");
        return false;
    }
    errno = 0;
    const bool flushed = direct->flush();
    if (!flushed) {
        pipeClosed = errno == EPIPE;
        *error = direct->errorString();
    }
    direct.reset();
    return flushed;
}

bool OutputFile::save(const QString &fileName, const QByteArray &bytes, QString *error)
{
    OutputFile file(fileName);
    return file.open(error) && file.write(bytes, error) && file.commit(error);
}
