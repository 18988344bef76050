#pragma once

#include "base/accessmode.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "link/portlocator.h"

// Fixture values of the test settings file. They exist only in tests.
namespace TestSecrets {
extern const char administratorPassword[]; // 9 lower-case letters
extern const char superUserPassword[];     // 8
extern const char endUserPassword[];       // 10
extern const char unlockKeyHex[];          // 32 hex digits
extern const char unlockPassphrase[];      // 16 characters
QString password(AccessMode mode);
} // namespace TestSecrets

// Gives a test its own working directory (for ./log.txt and
// ./congif_dump.txt), its own settings file (KINETRACE_SETTINGS) and its own
// per-user settings (QStandardPaths test mode, XDG_CONFIG_HOME for child
// processes, QSettings' user-scope path for this one).
// Create it before the QApplication when possible (main of the test).
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    QString dir() const { return tmp.path(); }
    QString settingsPath() const;
    QString filePath(const QString &name) const;

    // Rewrites the settings file with the fixture values, plus extra lines
    // (e.g. "devicePort=/dev/pts/3") or with one key replaced or removed.
    void writeSettings(const QString &extraLines = QString());
    void writeRawSettings(const QString &content);

    QString readLog() const;

private:
    QTemporaryDir tmp;
    QString previousDir;
};

// Port list and presence under the test's control.
class TestPortLocator : public PortLocator
{
public:
    explicit TestPortLocator(QList<PortDescription> ports, bool present = true);
    QList<PortDescription> availablePorts() const override { return list; }
    bool isPresent(QSerialPort &) const override { return *presentFlag; }
    // Shared so the test can flip it after handing the locator to Protocol.
    std::shared_ptr<bool> presentFlag;

private:
    QList<PortDescription> list;
};
