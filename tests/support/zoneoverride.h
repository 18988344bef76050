#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// Sets the process's time zone (TZ) for a scope and restores it after.
class ZoneOverride
{
public:
    explicit ZoneOverride(const QByteArray &zone)
        : had(qEnvironmentVariableIsSet("TZ"))
        , previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneOverride()
    {
        if (had)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneOverride(const ZoneOverride &) = delete;
    ZoneOverride &operator=(const ZoneOverride &) = delete;

private:
    bool had;
    QByteArray previous;
};
