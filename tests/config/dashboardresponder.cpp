/*
 * Plays the badge through its responder, with one badge and one link shared by a whole suite. The
 * badge is set up once and reset before a test; a dashboard is then made on the link and given
 * replies through its Load button. Waiting is done on the Load button and the link state together,
 * and the badge's count of CONFIG? requests shows whether the dashboard really asked.
 */
#include "dashboardfixture.h"

#include "base/programsettings.h"
#include "fakebadge.h"
#include "logcapture.h"

#include <QtTest>
#include <QtWidgets>

BadgeResponder::BadgeResponder() = default;
BadgeResponder::~BadgeResponder() = default;

void BadgeResponder::setUpBadge(TestEnvironment *env)
{
    badge = std::make_unique<FakeBadge>();
    QVERIFY(badge->isValid());
    env->writeSettings(QStringLiteral("devicePort=%1\n").arg(badge->portName()));
    link = std::make_unique<BadgeLink>(programLinkSettings());
}

void BadgeResponder::resetBadge()
{
    badge->configReply.clear();
    // The hold is emptied before the release, so that requests after it are answered straight
    // away.
    badge->hold.clear();
    badge->release();
    if (link->state() == BadgeLink::State::Closed)
        link->connectDevice();
    QVERIFY(QTest::qWaitFor([&] { return link->state() == BadgeLink::State::Ready; }, 10000));
}

void BadgeResponder::checkNoKeyLeaked()
{
    const QString log = LogCapture::all();
    const QString badgeKey = badge->config.value(QStringLiteral("LORA:APPKEY"));
    QVERIFY(!log.contains(QLatin1String(appKey)) && !log.contains(badgeKey));
    QVERIFY(!readDump().contains(appKey) && !readDump().contains(badgeKey.toLatin1()));
}

std::unique_ptr<ConfigDashboard> BadgeResponder::make(AccessMode mode, bool firstReadBackHeld)
{
    if (firstReadBackHeld)
        badge->hold = {"CONFIG?"};
    // Counted before construction, because building the dashboard already sends a request.
    const int asked = badge->count("CONFIG?");
    auto dashboard = std::make_unique<ConfigDashboard>(nullptr, *link, mode);
    // A failure here fails the test; the checks that follow say what it left.
    if (firstReadBackHeld) {
        if (!QTest::qWaitFor([&] { return badge->count("CONFIG?") > asked; }, 10000))
            QTest::qFail("the badge was not asked", __FILE__, __LINE__);
    } else if (!readBackOver(*dashboard)) {
        QTest::qFail("the first read-back did not end", __FILE__, __LINE__);
    }
    return dashboard;
}

bool BadgeResponder::readBackOver(ConfigDashboard &dashboard)
{
    auto *load = child<QPushButton>(dashboard, "bnDump");
    return QTest::qWaitFor([&] { return load->isEnabled() && link->state() == BadgeLink::State::Ready; },
                           10000);
}

void BadgeResponder::finishFirstReadBack(ConfigDashboard &dashboard)
{
    badge->hold.clear();
    badge->release();
    QVERIFY(readBackOver(dashboard));
}

void BadgeResponder::readBack(ConfigDashboard &dashboard, const QStringList &reply)
{
    badge->configReply = replyBytes(reply);
    const int asked = badge->count("CONFIG?");
    auto *load = child<QPushButton>(dashboard, "bnDump");
    QVERIFY(load->isEnabled());
    load->click();
    // Load goes off within the click. Without this check the wait below could succeed at once on
    // the state from before the click.
    QVERIFY(!load->isEnabled());
    QVERIFY(readBackOver(dashboard));
    QCOMPARE(badge->count("CONFIG?"), asked + 1);
}
