#pragma once

#include <QByteArray>
#include <QString>

// A symbolic link kept pointing at the badge's current terminal, so that a
// tool can be given one path (devicePort=, --port) for badge after badge.
// Gone again when the badge stops: a badge that left is a port that is gone.
class StableLink
{
public:
    StableLink() = default;
    ~StableLink();
    StableLink(const StableLink &) = delete;
    StableLink &operator=(const StableLink &) = delete;

    // Points `path` at `target`, replacing whatever link was there in one
    // step. False with *error when it could not.
    bool point(const QString &path, const QByteArray &target, QString *error);
    // Removes the link, unless another badge has taken it over since.
    void remove();

private:
    QByteArray linkPath;
    QByteArray targetPath;
};
