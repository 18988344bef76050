/*
 * Holds the badge's settings as text keyed by name and answers for them in three forms: reply
 * lines, a JSON file and single values. The constructor fills in defaults, load() overlays them
 * from a file without judging the values, and set() changes one key after checking it by its kind.
 * The clock is kept apart from the map: it is a base time plus a running timer, so value(), save()
 * and replyLines() each treat its key specially. A key missing from the map is left out of the
 * reply, and the clock needs its own flag for the same effect.
 */
#include "badgeconfig.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

BadgeConfig::BadgeConfig()
{
    // SYSTEM:TIME is absent on purpose, since value() computes it. A key left out here would also
    // vanish from replyLines() until something inserted it.
    values = {
        {QStringLiteral("SYSTEM:FWVS"), QStringLiteral("2.4.1 rc2")},
        {QStringLiteral("SENSOR:FWVERSION"), QStringLiteral("1.9.3")},
        {QStringLiteral("SYSTEM:SERIALID"), QStringLiteral("KT2604-001873")},
        {QStringLiteral("SENSOR:TAGID"), QStringLiteral("169280498")}, // 0x0a1703f2
        {QStringLiteral("PERIPH:BUZZER"), QStringLiteral("1")},
        {QStringLiteral("PERIPH:MOTOR"), QStringLiteral("0")},
        {QStringLiteral("LORA:ENABLE"), QStringLiteral("1")},
        {QStringLiteral("BIST:ENABLE"), QStringLiteral("0")},
        {QStringLiteral("LORA:APPEUI"), QStringLiteral("70B3D57ED0031A2B")},
        {QStringLiteral("LORA:DEVEUI"), QStringLiteral("0004A30B001C8F21")},
        {QStringLiteral("LORA:LINKCHECK"), QStringLiteral("1")},
        {QStringLiteral("MEAS:PERIOD"), QStringLiteral("900")},
        {QStringLiteral("MEAS:MAXDIST"), QStringLiteral("150")},
        {QStringLiteral("MEAS:MAXTIME"), QStringLiteral("60")},
        {QStringLiteral("MEAS:TIMEOUT"), QStringLiteral("30")},
    };
    // Each badge has its own application key; a fresh one per run.
    QByteArray appKey(16, 0);
    // Four 32-bit words fill exactly the 16 bytes allocated above, so the count and the array size
    // must change together. The key is then kept as 32 upper-case hex digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(appKey.data()), 4);
    values.insert(QStringLiteral("LORA:APPKEY"), QString::fromLatin1(appKey.toHex().toUpper()));
    // Base and timer are set together here and wherever the clock is changed, because value() adds
    // one to the other.
    clockBase = QDateTime::currentDateTime();
    clockRunning.start();
}

const QStringList &BadgeConfig::keys()
{
    // The order matters: replyLines() walks this list, so moving an entry changes the reply.
    // load() refuses names that are not in it.
    static const QStringList list = {
        QStringLiteral("SYSTEM:FWVS"),    QStringLiteral("SENSOR:FWVERSION"),
        QStringLiteral("SYSTEM:TIME"),    QStringLiteral("SYSTEM:SERIALID"),
        QStringLiteral("SENSOR:TAGID"),   QStringLiteral("PERIPH:BUZZER"),
        QStringLiteral("PERIPH:MOTOR"),   QStringLiteral("LORA:ENABLE"),
        QStringLiteral("BIST:ENABLE"),    QStringLiteral("LORA:APPEUI"),
        QStringLiteral("LORA:DEVEUI"),    QStringLiteral("LORA:APPKEY"),
        QStringLiteral("LORA:LINKCHECK"), QStringLiteral("MEAS:PERIOD"),
        QStringLiteral("MEAS:MAXDIST"),   QStringLiteral("MEAS:MAXTIME"),
        QStringLiteral("MEAS:TIMEOUT"),
    };
    return list;
}

// Decides by name how set() checks a value. Whatever matches no rule is Text, and that includes
// unknown names, while an unknown name that starts with MEAS: still counts as Number.
BadgeConfig::Kind BadgeConfig::kind(const QString &key)
{
    if (key == clockKey())
        return Clock;
    if (key == QLatin1String("PERIPH:BUZZER") || key == QLatin1String("PERIPH:MOTOR") ||
        key == QLatin1String("LORA:ENABLE") || key == QLatin1String("BIST:ENABLE") ||
        key == QLatin1String("LORA:LINKCHECK"))
        return Flag;
    if (key.startsWith(QLatin1String("MEAS:")))
        return Number;
    return Text;
}

bool BadgeConfig::isWritable(const QString &key)
{
    // The list has to be checked as well as the kind, because kind() alone would accept an
    // invented MEAS: name. Five flags, four MEAS: keys and the clock pass, ten in all.
    return keys().contains(key) && kind(key) != Text;
}

QString BadgeConfig::value(const QString &key) const
{
    // The time is worked out on each call: a base of 10:00:00 with 90000 ms elapsed reads
    // 10:01:30. For the other keys, one that is not in the map gives an empty string.
    if (key == clockKey())
        return clockBase.addMSecs(clockRunning.elapsed()).toString(clockFormat());
    return values.value(key);
}

bool BadgeConfig::set(const QString &key, const QString &value, QString *why)
{
    // Flag and Number leave the switch to be stored in the map below, while Clock and Text return
    // from inside it. Nothing is changed before the value has passed its check.
    switch (kind(key)) {
    case Flag:
        if (value != QLatin1String("0") && value != QLatin1String("1")) {
            *why = QStringLiteral("a flag must be 0 or 1");
            return false;
        }
        break;
    case Number: {
        // Only the number of digits is limited, not the range: 99999 passes, 100000 does not, and
        // leading zeros are stored as they came.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        if (!digits.match(value).hasMatch()) {
            *why = QStringLiteral("not a decimal number");
            return false;
        }
        break;
    }
    case Clock: {
        const QDateTime t = QDateTime::fromString(value, clockFormat());
        if (!t.isValid() || value.size() != 19) {
            *why = QStringLiteral("not a time of the form yyyy-MM-ddTHH:mm:ss");
            return false;
        }
        clockBase = t;
        clockRunning.restart();
        // Setting the clock brings it back into the reply even if the configuration file had
        // hidden it with null.
        clockShown = true;
        return true;
    }
    case Text:
        *why = QStringLiteral("read-only key");
        return false;
    }
    values.insert(key, value);
    return true;
}

bool BadgeConfig::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(path, doc.isNull() ? parseError.errorString()
                                                                 : QStringLiteral("expected a JSON object"));
        return false;
    }
    const QJsonObject o = doc.object();
    // Entries take effect one by one, so after a false return the keys handled before the bad one
    // are already changed. The caller should give up the object then, as main() does by exiting.
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!keys().contains(it.key())) {
            *error = QStringLiteral("%1: unknown key %2").arg(path, it.key());
            return false;
        }
        if (it.value().isNull()) {
            // The clock has no entry in the map that could be removed, so hiding it takes the
            // flag.
            if (it.key() == clockKey())
                clockShown = false;
            values.remove(it.key());
            continue;
        }
        // Numbers may stand without quotes: 900 becomes "900", with no decimals or exponent.
        const QString text =
            it.value().isDouble() ? QString::number(it.value().toDouble(), 'f', 0) : it.value().toString();
        if (it.key() == clockKey()) {
            const QDateTime t = QDateTime::fromString(text, clockFormat());
            if (!t.isValid()) {
                *error = QStringLiteral("%1: SYSTEM:TIME must read yyyy-MM-ddTHH:mm:ss").arg(path);
                return false;
            }
            clockBase = t;
            clockRunning.restart();
            continue;
        }
        // As given, even when the badge itself would refuse it as a set line:
        // a test may want a badge that reports odd values.
        values.insert(it.key(), text);
    }
    return true;
}

bool BadgeConfig::save(const QString &path, QString *error) const
{
    QJsonObject o;
    for (const QString &key : keys()) {
        // has() is true for the clock even when it is hidden, hence the extra test of clockShown.
        if (!isSecret(key) && has(key) && (key != clockKey() || clockShown))
            o.insert(key, value(key));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(QJsonDocument(o).toJson());
    // QSaveFile writes to a temporary file and replaces the target only here, so a failure leaves
    // the old file intact. A failed write() is remembered and makes commit() fail, which is why
    // its result is not tested above.
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QByteArray BadgeConfig::replyLines(const QByteArray &lineEnd) const
{
    QByteArray out;
    for (const QString &key : keys()) {
        if (key == clockKey() ? !clockShown : !values.contains(key))
            continue;
        const QByteArray separator = key == QLatin1String("SYSTEM:FWVS") ? "  " : " ";
        out += key.toLatin1() + separator + value(key).toUtf8() + lineEnd;
    }
    return out;
}

quint16 BadgeConfig::uniqueId() const
{
    // The low 16 bits of the tag number: the default 169280498 is 0x0A1703F2, which gives 0x03F2,
    // or 1010. Text that is not an unsigned 32-bit number gives 0.
    return quint16(values.value(QStringLiteral("SENSOR:TAGID")).toUInt() & 0xFFFF);
}

void BadgeConfig::setSerialId(const QString &serial)
{
    values.insert(QStringLiteral("SYSTEM:SERIALID"), serial);
}
