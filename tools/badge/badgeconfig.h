#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>

// The badge's settings as the badge itself keeps them: every key with its
// value text. The clock runs on from the last time it was set.
class BadgeConfig
{
public:
    enum Kind { Text, Flag, Number, Clock };

    BadgeConfig();

    // The seventeen keys in the order the badge reports them.
    static const QStringList &keys();
    static Kind kind(const QString &key);
    static bool isWritable(const QString &key);
    static bool isSecret(const QString &key) { return key == QLatin1String("LORA:APPKEY"); }

    // {"KEY": "value", ...}; missing keys keep their defaults, a null value
    // leaves the key out of the badge's reply.
    bool load(const QString &path, QString *error);
    // Everything but the application key, with the clock as it reads now.
    bool save(const QString &path, QString *error) const;

    bool has(const QString &key) const { return values.contains(key) || key == clockKey(); }
    QString value(const QString &key) const;
    // Checks a set line's value against the key's form; false leaves it alone.
    bool set(const QString &key, const QString &value, QString *why);

    // "KEY VALUE" lines (two blanks after SYSTEM:FWVS), each ending with
    // lineEnd.
    QByteArray replyLines(const QByteArray &lineEnd) const;

    quint16 uniqueId() const;
    // Another badge of the same kind: its own serial number.
    void setSerialId(const QString &serial);

    static QString clockKey() { return QStringLiteral("SYSTEM:TIME"); }
    static QString clockFormat() { return QStringLiteral("yyyy-MM-ddTHH:mm:ss"); }

private:
    QMap<QString, QString> values; // all but the clock
    bool clockShown = true;
    QDateTime clockBase;
    QElapsedTimer clockRunning;
};
