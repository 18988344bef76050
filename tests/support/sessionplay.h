#pragma once

#include "link/session.h"
#include "link/wire.h"

#include <QByteArray>

// A session driven by hand, the test playing the badge's answers.
namespace SessionPlay {

// Made-up unlock secrets: a session only encrypts with them.
inline LinkSettings secrets()
{
    LinkSettings settings;
    settings.unlockKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    settings.unlockPassphrase = "0123456789abcdef";
    return settings;
}

// The badge's answers to the probe and the unlock, all at time 0; true once
// the session is unlocked. Its writes and events so far are dropped.
inline bool unlock(Session &session)
{
    session.start(0, secrets());
    session.received(0, QByteArray(Wire::ok) + "\r\n");
    session.received(0, QByteArray(Wire::unlocked) + "\r\n" + Wire::ok + "\r\n");
    session.takeWrites();
    session.takeEvents();
    return session.state() == Session::State::Ready;
}

// Wakes the session for what is due by `now`, as the transport's timer
// would: a large READFLASH reply's records are decoded a slice at a time,
// each slice due at once.
inline void runDue(Session &session, qint64 now)
{
    for (qint64 at = session.wakeAt(); at >= 0 && at <= now; at = session.wakeAt())
        session.tick(now);
}

// Unlocked, with a READFLASH under way; false when it did not start.
inline bool startReading(Session &session)
{
    const bool started =
        unlock(session) && session.request(0, Session::Operation::ReadFlash) == Session::Outcome::Started;
    session.takeWrites();
    session.takeEvents();
    return started;
}

} // namespace SessionPlay
