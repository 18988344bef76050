// Cost of finding every known key in a CONFIG? reply: a badge's usual reply
// and a long one made mostly of lines no key matches.
#include "link/configkeys.h"

#include <QtTest>

class BenchConfigKeys : public QObject
{
    Q_OBJECT

private slots:
    void readAllKeys_data();
    void readAllKeys();
};

void BenchConfigKeys::readAllKeys_data()
{
    QTest::addColumn<QStringList>("reply");
    QStringList usual;
    for (const ConfigKeys::Key &key : ConfigKeys::keys)
        usual << QLatin1String(key.name) +
                     QLatin1String(key.kind == ConfigKeys::ValueKind::Text ? "  v 1\r" : " 1\r");
    QTest::newRow("usual") << usual;
    QStringList noisy;
    for (int i = 0; i < 10000; ++i)
        noisy << QStringLiteral("NOISE:LINE%1 %1\r").arg(i);
    QTest::newRow("10000 unknown lines first") << noisy + usual;
}

void BenchConfigKeys::readAllKeys()
{
    QFETCH(QStringList, reply);
    int found = 0;
    QBENCHMARK
    {
        found = 0;
        for (const ConfigKeys::Key &key : ConfigKeys::keys)
            found += ConfigKeys::value(reply, key).isNull() ? 0 : 1;
    }
    QCOMPARE(found, ConfigKeys::keyCount);
}

QTEST_GUILESS_MAIN(BenchConfigKeys)
#include "bench_configkeys.moc"
