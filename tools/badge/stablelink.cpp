/*
 * Publishes one fixed path as a symbolic link to a changing target and withdraws it when its owner
 * goes. The path and target kept from the last successful call decide whether the link is still
 * this object's to delete.
 */
#include "stablelink.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

StableLink::~StableLink()
{
    remove();
}

bool StableLink::point(const QString &path, const QByteArray &target, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    // A fresh link beside the old one, renamed over it: a tool polling the
    // path never sees it missing or half made.
    const QByteArray temporary = encoded + ".new." + QByteArray::number(qint64(::getpid()));
    ::unlink(temporary.constData());
    // A failure of either call leaves its reason in errno, read before the unlink below can
    // overwrite it.
    if (::symlink(target.constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), encoded.constData()) != 0) {
        *error = QStringLiteral("cannot make the link %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    linkPath = encoded;
    targetPath = target;
    return true;
}

void StableLink::remove()
{
    if (linkPath.isEmpty())
        return;
    char current[4096];
    const ssize_t n = ::readlink(linkPath.constData(), current, sizeof current);
    // readlink adds no terminating zero, so n sets the length compared.
    if (n >= 0 && QByteArray(current, int(n)) == targetPath)
        ::unlink(linkPath.constData());
    linkPath.clear();
}
