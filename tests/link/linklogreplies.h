#pragma once

#include "flashreply.h"
#include "sessionplay.h"

#include "link/command.h"
#include "link/session.h"
#include "link/wire.h"

#include <QByteArray>
#include <QStringList>

// Replies whose log lines the log-file tests compare, shared with the
// process that crashes mid-download.
namespace LinkLogReplies {

// Records with packets, an invalid date, a value the debug stream has to
// escape (the link leaves that line to it) and a short value that is skipped.
inline QByteArray smallFlash()
{
    return recordLine(1, "07002A0015000A002E55E50704") + recordLine(2, "0100510A1500010000000000FF0D") +
           recordLine(3, "0200510A\xC3\xA9"
                         "0A000100E955E50704") +
           recordLine(4, "0102") +
           recordLine(5, "0300510A1600020041A2E60701"
                         "1700030042A2E60701") +
           "OK\n";
}

// Thousands of records, a few MB of log lines: many times the writer's block.
inline QByteArray largeFlash()
{
    QByteArray reply;
    for (int seq = 0; seq < 3000; ++seq) {
        QByteArray bytes;
        bytes.append(char(seq & 0xFF)).append(char(seq >> 8)).append('\x51').append('\x0A');
        for (int k = 0; k < 1 + seq % 3; ++k) {
            const int minute = (seq + k) % 60, hour = seq % 24, day = 1 + seq % 28;
            const int stamp = minute | (hour << 6) | (day << 11);
            bytes.append(char(k + 1)).append('\0').append(char(seq % 200)).append('\0');
            bytes.append(char(stamp & 0xFF)).append(char(stamp >> 8));
            bytes.append('\xE5').append('\x07').append(char(1 + seq % 12));
        }
        reply += recordLineOf(seq, bytes);
    }
    return reply + "OK\n";
}

// The application key, which the log shows redacted however the chunks cut
// its line.
inline QByteArray appKeyValue()
{
    return "ZQXJVWZQXJVWZQXJ";
}
inline QByteArray configWithAppKey()
{
    return "LORA:APPEUI 0011\r\nLORA:APPKEY " + appKeyValue() + "\r\nLORA:LINKCHECK 1\r\nOK\n";
}

using SessionPlay::unlock;

// Asks for the command's reply (ReadFlash or DumpCfg).
inline void request(Session &session, int command)
{
    session.request(0, command == DumpCfg ? Session::Operation::DumpConfig : Session::Operation::ReadFlash);
}

// The reply's bytes [from, to) in pieces of `size`.
inline void feed(Session &session, const QByteArray &reply, int size, int from = 0, int to = -1)
{
    const QByteArray part = reply.mid(from, to < 0 ? -1 : to - from);
    for (int at = 0; at < part.size(); at += size)
        session.received(0, part.mid(at, size));
}

// Whether a reply completed since the last look (its records decoded to
// the end first).
inline bool completed(Session &session)
{
    SessionPlay::runDue(session, 0);
    bool done = false;
    for (const Session::Event &event : session.takeEvents())
        done = done || event.kind == Session::Event::RecordsRead || event.kind == Session::Event::ConfigRead;
    return done;
}

} // namespace LinkLogReplies
