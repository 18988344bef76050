#pragma once

// What the dashboard suites share. Two ways to stand a badge behind the
// dashboard's link:
// - BadgeResponder: the virtual badge's responder played in the test on a
//   pseudo-terminal (FakeBadge), one link for the whole suite; each test
//   gives the CONFIG? reply as lines. Its code is in dashboardresponder.cpp,
//   built only with the virtual badge.
// - PtyDashboard: the link on a pseudo-terminal where the test writes the
//   badge's bytes itself and reads what the tool wrote, byte for byte.

#include "config/configdashboard.h"
#include "fixtures.h"
#include "link/protocol.h"
#include "linkfixture.h"
#include "testenv.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <memory>

class FakeBadge;

Q_DECLARE_METATYPE(AccessMode)

using Fixtures::appKey;

// A complete reply as the link delivers it: CR kept, line feed gone.
QStringList fullReply();
// The reply with the line of one key replaced, or removed when line is null.
QStringList replyWith(const QString &key, const QString &line);
// The badge's reply that the link delivers as these lines.
QByteArray replyBytes(const QStringList &lines);
// ./congif_dump.txt, empty when there is none.
QByteArray readDump();

template<class T> T *child(QWidget &parent, const char *name)
{
    T *found = parent.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

class BadgeResponder
{
protected:
    BadgeResponder();
    ~BadgeResponder();

    // In initTestCase: the played badge and the link to it, through the
    // devicePort setting.
    void setUpBadge(TestEnvironment *env);
    // In init: the badge answers from its configuration again, holds
    // nothing, and the link is unlocked.
    void resetBadge();
    // In cleanup: neither the fixture's application key nor the played
    // badge's own reached the log or the dump file.
    void checkNoKeyLeaked();

    // A dashboard whose first read-back, of the badge's own settings, is
    // over; or, with firstReadBackHeld, still waiting for the badge.
    std::unique_ptr<ConfigDashboard> make(AccessMode mode = Administrator, bool firstReadBackHeld = false);
    void finishFirstReadBack(ConfigDashboard &dashboard);
    // Load, answered with these lines.
    void readBack(ConfigDashboard &dashboard, const QStringList &reply);
    bool readBackOver(ConfigDashboard &dashboard);

    std::unique_ptr<FakeBadge> badge;
    std::unique_ptr<BadgeLink> link;
};

// An unlocked link and a dashboard that has asked for the configuration.
struct PtyDashboard
{
    LinkFixture fixture;
    std::unique_ptr<ConfigDashboard> dashboard;
};
// Null when the link did not unlock or the dashboard did not ask; with
// answer, the test's configuration reply has filled the form.
std::unique_ptr<PtyDashboard> open(AccessMode mode, bool answer = true);
void answerConfig(PtyDashboard &session);
// The same with the badge's reply bytes, "OK" line included.
void answerConfig(PtyDashboard &session, const QByteArray &reply);
// What the tool writes between the badge's acceptances, one entry each:
// the set lines and CONFIG:SAVE, each answered with OK.
QList<QByteArray> playSave(PtyDashboard &session, int lines = 11);
// In cleanup of suites on a pseudo-terminal: the application key reached
// neither the log, the dump file nor ./log.txt.
void checkKeyNotInProgramLog();
