#pragma once

#include "ops/badgejob.h"
#include "ops/configrules.h"

#include <QDateTime>
#include <QStringList>

// Reads the badge's configuration: the CONFIG? reply's lines, each without
// its trailing CR.
class ConfigReadJob : public BadgeJob
{
    Q_OBJECT

public:
    explicit ConfigReadJob(BadgeLink &link, QObject *parent = nullptr);

    const QStringList &lines() const { return read; }

protected:
    void run() override;

private:
    QStringList read;
};

// Saves changes to the configuration the badge reported: the set lines the
// rules make of them (ConfigRules::save), CONFIG:SAVE, then a read-back
// compared with what was written. Done only when the badge holds every value
// written; SettingRefused when it refused a set line (nothing saved),
// NotKept when it answered OK but reads another value back. The read-back
// is kept whenever there was one.
class ConfigSaveJob : public BadgeJob
{
    Q_OBJECT

public:
    ConfigSaveJob(BadgeLink &link, QStringList reported, QList<ConfigRules::Change> changes, AccessMode mode,
                  QDateTime now, QObject *parent = nullptr);

    // The save as the rules make it, known before the job starts.
    const ConfigRules::Save &save() const { return plan; }
    const QStringList &readBack() const { return read; }

protected:
    void run() override;

private:
    void saved();
    void compare(const QStringList &lines);

    ConfigRules::Save plan;
    QStringList read;
    bool readingBack = false;
};
