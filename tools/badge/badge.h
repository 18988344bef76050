#pragma once

#include "badgeconfig.h"
#include "records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <random>

// The badge's side of the serial protocol, without any I/O: bytes from the
// tool go in, replies come out. Written apart from the tool's link code on
// purpose, so the two can disagree.
class Badge
{
public:
    struct Faults
    {
        bool silent = false;            // never answer
        bool silentAfterUnlock = false; // answer until the unlock succeeded
        int errer = 0;                  // "!CMD ERRER" to this many unlocks first
        bool garbage = false;           // noise lines inside replies
        bool nul = false;               // a NUL byte before every reply after the unlock
        QString hangupOn;               // command whose reply is cut off by a hang-up
        int silentAfterSets = -1;       // answer this many set lines, then nothing at all
        QString refuseKey;              // every set line of this key answered "!CMD ERRER"
        QString keepKey;                // every set line of this key answered OK, its value kept
    };

    struct Reply
    {
        QByteArray bytes;
        QByteArray command;        // what it answers: "a", "UNLOCK", "READFLASH", a set line's key
        bool hangUp = false;       // hang up within this reply (after the configured bytes)
        bool unlockStep = false;   // the answer to the probe or to an unlock
        bool unlockAnswer = false; // the answer to an unlock
        bool control = false;      // a one-line answer: probe, unlock, set line, save
    };

    using Log = std::function<void(const QString &)>;

    Badge(const QByteArray &key, const QByteArray &passphrase, const BadgeConfig &config,
          const QList<BadgeRecord> &records, const Faults &faults, quint32 seed, Log log);

    // Feeds bytes written by the tool; returns the replies, in order.
    QList<Reply> feed(const QByteArray &bytes);

    bool isUnlocked() const { return unlocked; }
    const BadgeConfig &configuration() const { return config; }
    // Called on CONFIG:SAVE.
    std::function<void(const BadgeConfig &)> onSave;
    // Called with every line received while unlocked, line end included.
    std::function<void(const QByteArray &)> onLine;

private:
    enum class Mode { Lines, Passphrase };

    void handleLine(const QByteArray &line, QList<Reply> *out);
    void handleUnlock(QList<Reply> *out);
    void reply(QList<Reply> *out, const QByteArray &command, QByteArray bytes, bool multiLine = false);
    QByteArray noiseLine();
    bool checkPassphrase(const QByteArray &ivAndCipher) const;

    QByteArray key;
    QByteArray passphrase;
    BadgeConfig config;
    QList<BadgeRecord> records;
    Faults faults;
    std::mt19937 rng;
    Log log;

    QByteArray input;
    Mode mode = Mode::Lines;
    QByteArray lastPassphrase; // the 32 bytes of the latest passphrase command
    int errersLeft = 0;
    bool unlocked = false;
    int setLinesAnswered = 0;
    bool fallenSilent = false;
};
