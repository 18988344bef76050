#pragma once

#include "cliexit.h"
#include "interruption.h"
#include "link/record.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Protocol;

// One connection to a badge for the command line: each step runs the link's
// request to its end (an event loop until the link reports) and gives its
// result or the failure the user is told. Destroying it locks the badge
// (LOCK's answer awaited) and closes the port.
class BadgeSession : public QObject
{
    Q_OBJECT

public:
    // `port` (may be empty) replaces the search and the devicePort setting.
    explicit BadgeSession(const QString &port, QObject *parent = nullptr);
    ~BadgeSession() override;

    // What a download tells as it goes: the reply's bytes so far, then, for
    // a reply whose records take more than a moment, the record lines
    // decoded of all. Either may be empty.
    struct ReadProgress
    {
        std::function<void(qint64 bytes)> received;
        std::function<void(qint64 done, qint64 total)> decoded;
    };

    // Finds, opens and unlocks the badge.
    bool open(CliExit::Failure *failure);
    bool readRecords(RecordList *records, const ReadProgress &progress, CliExit::Failure *failure);
    bool readConfig(QStringList *lines, CliExit::Failure *failure);
    // The set lines, then CONFIG:SAVE.
    bool save(const QStringList &lines, CliExit::Failure *failure);

    QString portName() const;

private:
    // While a badge may be unlocked, Ctrl+C ends the wait and the session
    // locks the badge before the program ends.
    Interruption interruption;
    std::unique_ptr<Protocol> link;
};
