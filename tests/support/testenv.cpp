#include "testenv.h"

#include "base/passwordhash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

namespace TestSecrets {
const char administratorPassword[] = "quillfern";
const char superUserPassword[] = "marblejo";
const char endUserPassword[] = "tundrasilk";
const char unlockKeyHex[] = "6b1f3a90c4d2e5f708192a3b4c5d6e7f";
const char unlockPassphrase[] = "lanternwhistlepo";

QString password(AccessMode mode)
{
    switch (mode) {
    case Administrator:
        return QString::fromLatin1(administratorPassword);
    case SuperUser:
        return QString::fromLatin1(superUserPassword);
    case EndUser:
        return QString::fromLatin1(endUserPassword);
    }
    return QString();
}
} // namespace TestSecrets

namespace {
// Hashing at the minimum work factor keeps the fixture fast; computed once.
const QString &fixtureHashes()
{
    static const QString lines =
        QStringLiteral("administratorPassword=%1\nsuperUserPassword=%2\nendUserPassword=%3\n")
            .arg(PasswordHash::make(TestSecrets::password(Administrator), PasswordHash::minimumIterations),
                 PasswordHash::make(TestSecrets::password(SuperUser), PasswordHash::minimumIterations),
                 PasswordHash::make(TestSecrets::password(EndUser), PasswordHash::minimumIterations));
    return lines;
}
} // namespace

TestEnvironment::TestEnvironment()
    : previousDir(QDir::currentPath())
{
    QStandardPaths::setTestModeEnabled(true);
    const QString userConfig = tmp.path() + QStringLiteral("/xdg-config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(userConfig));
    // In test mode QSettings' per-user files would go to the one
    // ~/.qttest/config that every test process shares; keep them here.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userConfig);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, userConfig);
    qputenv("KINETRACE_SETTINGS", QFile::encodeName(settingsPath()));
    QDir::setCurrent(tmp.path());
    writeSettings();
}

TestEnvironment::~TestEnvironment()
{
    QDir::setCurrent(previousDir);
}

QString TestEnvironment::settingsPath() const
{
    return tmp.path() + QStringLiteral("/kinetrace.ini");
}

QString TestEnvironment::filePath(const QString &name) const
{
    return tmp.path() + QLatin1Char('/') + name;
}

void TestEnvironment::writeSettings(const QString &extraLines)
{
    writeRawSettings(
        QStringLiteral("[General]\n") + fixtureHashes() +
        QStringLiteral("unlockKey=%1\nunlockPassphrase=%2\n")
            .arg(QLatin1String(TestSecrets::unlockKeyHex), QLatin1String(TestSecrets::unlockPassphrase)) +
        extraLines);
}

void TestEnvironment::writeRawSettings(const QString &content)
{
    QFile f(settingsPath());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content.toUtf8());
    f.flush();
    // QSettings goes on using its copy of a file whose size and time stamp
    // (in milliseconds) are unchanged, and tests write faster than that:
    // every write gets a later stamp than the one before.
    static QDateTime lastStamp;
    QDateTime stamp = QDateTime::currentDateTimeUtc();
    if (lastStamp.isValid() && stamp <= lastStamp)
        stamp = lastStamp.addMSecs(1);
    lastStamp = stamp;
    f.setFileTime(stamp, QFileDevice::FileModificationTime);
}

QString TestEnvironment::readLog() const
{
    QFile f(filePath(QStringLiteral("log.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(f.readAll());
}
