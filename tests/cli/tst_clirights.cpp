// The command line may change exactly the keys whose dashboard field the
// access mode can change: enabled and shown, with LoRa switched on.

#include "configchange.h"
#include "testenv.h"

#include "base/programsettings.h"
#include "config/configdashboard.h"
#include "link/configkeys.h"
#include "link/protocol.h"

#include <QCheckBox>
#include <QtTest>

class TestCliRights : public QObject
{
    Q_OBJECT

private slots:
    void sameAsDashboard_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("administrator") << int(Administrator);
        QTest::newRow("super user") << int(SuperUser);
        QTest::newRow("end user") << int(EndUser);
    }

    void sameAsDashboard()
    {
        QFETCH(int, mode);
        TestEnvironment env;
        // No badge: the form as the mode leaves it, nothing read back.
        Protocol link(programLinkSettings());
        ConfigDashboard dashboard(nullptr, link, AccessMode(mode));
        dashboard.findChild<QCheckBox *>(QStringLiteral("cbLoRa"))->setChecked(true);
        int changeable = 0;
        for (const ConfigKeys::Key &key : ConfigKeys::keys) {
            QWidget *field = dashboard.findChild<QWidget *>(QLatin1String(key.widget));
            QVERIFY2(field, key.widget);
            const bool editable =
                ConfigChange::isSettable(key) && field->isEnabled() && field->isVisibleTo(&dashboard);
            QVERIFY2(ConfigChange::mayChange(key, AccessMode(mode)) == editable, key.name);
            changeable += editable;
        }
        // Every mode may change something: the check box group stays open.
        QVERIFY(changeable >= 3);
    }
};

QTEST_MAIN(TestCliRights)
#include "tst_clirights.moc"
