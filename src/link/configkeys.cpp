#include "link/configkeys.h"

#include "link/wire.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegExp>

#include <limits>

namespace ConfigKeys {

const char timeFormat[] = "yyyy-MM-ddTHH:mm:ss";

namespace {
constexpr char blank[] = "\\s";
// The firmware version may hold single blanks; its value ends at a pair.
constexpr char doubleBlank[] = "\\s\\s";
constexpr qint64 uint32Max = std::numeric_limits<quint32>::max();
} // namespace

// clang-format off
const std::array<Key, keyCount> keys = {{
    // name               split        kind                 save min max        log label                  dump label             hint                 secret
    {"SYSTEM:FWVS",       doubleBlank, ValueKind::Text,     0,   0,  0,          "System FW Version: ",     "System FW: ",         nullptr,             false},
    {"SENSOR:FWVERSION",  blank,       ValueKind::Text,     0,   0,  0,          "Sensor FW Version: ",     "Sensor FW: ",         nullptr,             false},
    {"SYSTEM:TIME",       blank,       ValueKind::Time,     10,  0,  0,          "System date and time: ",  "System time: ",       nullptr,             false},
    {"SYSTEM:SERIALID",   blank,       ValueKind::Text,     0,   0,  0,          "System serial ID: ",      "System serial ID: ",  nullptr,             false},
    {"SENSOR:TAGID",      blank,       ValueKind::TagId,    0,   0,  uint32Max,  "System ID: ",             nullptr,               nullptr,             false},
    // "Busser: " is the badge tooling's established text, kept on purpose.
    {"PERIPH:BUZZER",     blank,       ValueKind::Flag,     1,   0,  1,          "Busser: ",                "Buzzer: ",            nullptr,             false},
    {"PERIPH:MOTOR",      blank,       ValueKind::Flag,     2,   0,  1,          "Motor: ",                 "Motor: ",             nullptr,             false},
    {"LORA:ENABLE",       blank,       ValueKind::Flag,     3,   0,  1,          "LoRa: ",                  "LoRa: ",              nullptr,             false},
    {"BIST:ENABLE",       blank,       ValueKind::Flag,     4,   0,  1,          "Bist: ",                  "Bist: ",              nullptr,             false},
    {"LORA:APPEUI",       blank,       ValueKind::Text,     0,   0,  0,          "APPEUI: ",                "APPEUI: ",            nullptr,             false},
    {"LORA:DEVEUI",       blank,       ValueKind::Text,     0,   0,  0,          "DEVEUI: ",                "DEVEUI: ",            nullptr,             false},
    {Wire::appKeyKey,     blank,       ValueKind::Text,     0,   0,  0,          nullptr,                   "APPKEY: ",            nullptr,             true},
    {"LORA:LINKCHECK",    blank,       ValueKind::Flag,     5,   0,  1,          "link check: ",            "link check: ",        nullptr,             false},
    {"MEAS:PERIOD",       blank,       ValueKind::Integer,  6,   0,  10000,      "Period: ",                "Period: ",            ". 900 by default",  false},
    {"MEAS:MAXDIST",      blank,       ValueKind::Integer,  7,   1,  2000,       "Max dist: ",              "Max dist: ",          nullptr,             false},
    {"MEAS:MAXTIME",      blank,       ValueKind::Integer,  8,   1,  9999,       "Max time: ",              "Max time: ",          nullptr,             false},
    {"MEAS:TIMEOUT",      blank,       ValueKind::Integer,  9,   1,  255,        "Timeout time: ",          "Timeout time: ",      nullptr,             false},
}};
// clang-format on

const Key *find(const QString &name)
{
    for (const Key &key : keys) {
        if (name == QLatin1String(key.name))
            return &key;
    }
    return nullptr;
}

const std::array<const Key *, saveCount> &saveOrder()
{
    static const std::array<const Key *, saveCount> order = [] {
        std::array<const Key *, saveCount> result{};
        for (const Key &key : keys) {
            if (key.savePosition > 0)
                result[size_t(key.savePosition - 1)] = &key;
        }
        return result;
    }();
    return order;
}

QString value(const QStringList &lines, const Key &key)
{
    // A key matches a line that starts with its text followed by white space
    // or the line's end: "LORA:ENABLED 0" is not LORA:ENABLE. Key texts are
    // letters and a colon only, so that is a prefix test and one character.
    const QLatin1String name(key.name);
    QString line;
    for (const QString &candidate : lines) {
        if (!candidate.startsWith(name))
            continue;
        // The badge ends its lines in CR LF; the link cuts at the LF.
        const QString cut =
            candidate.endsWith(QLatin1Char('\r')) ? candidate.left(candidate.size() - 1) : candidate;
        if (cut.size() == name.size() || cut.at(name.size()).isSpace()) {
            line = cut;
            break;
        }
    }
    if (line.isNull())
        return QString();

    // Field 1 of the line split at the pattern with empty fields kept: from
    // the end of the first separator to the start of the next one.
    // Compiled once per thread: QRegExp keeps match state in the object.
    thread_local QRegExp blankSeparator{QString::fromLatin1(blank)};
    thread_local QRegExp doubleBlankSeparator{QString::fromLatin1(doubleBlank)};
    QRegExp &separator = qstrcmp(key.split, doubleBlank) == 0 ? doubleBlankSeparator : blankSeparator;
    Q_ASSERT(separator.pattern() == QLatin1String(key.split));
    const int first = separator.indexIn(line);
    if (first < 0)
        return QString();
    const int start = first + separator.matchedLength();
    const int next = separator.indexIn(line, start);
    const QString field = next < 0 ? line.mid(start) : line.mid(start, next - start);
    // An empty field is a value (the empty text), never "no value".
    return field.isNull() ? QString(QLatin1String("")) : field;
}

QString rangeHint(const Key &key)
{
    return QCoreApplication::translate("ConfigDashboard", "Insert a value between %1 and %2%3")
        .arg(key.minimum)
        .arg(key.maximum)
        .arg(key.hint ? QCoreApplication::translate("ConfigDashboard", key.hint) : QString());
}

bool toFlag(const QString &value)
{
    return value == QLatin1String("1");
}

int toInteger(const QString &value)
{
    bool ok = false;
    const int result = value.toInt(&ok, 10);
    return ok ? result : 0;
}

quint32 toTagId(const QString &value)
{
    bool ok = false;
    const uint result = value.toUInt(&ok, 10);
    return ok ? quint32(result) : 0;
}

QDateTime toTime(const QString &value)
{
    return QLocale::c().toDateTime(value, QLatin1String(timeFormat));
}

TagIdTexts tagIdTexts(quint32 tagId)
{
    TagIdTexts texts;
    texts.hex = QStringLiteral("0x%1").arg(tagId, 8, 16, QLatin1Char('0'));
    texts.companyCodeHex = texts.hex.left(6);
    texts.uniqueIdHex = QStringLiteral("0X") + texts.hex.mid(6);
    return texts;
}

QString hexToDecimal(const QString &hex)
{
    bool ok = false;
    const uint result = hex.toUInt(&ok, 16);
    return QString::number(ok ? result : 0u);
}

QString setLine(const char *key, const QString &value)
{
    return QLatin1String(key) + QLatin1Char(' ') + value + QLatin1String("\r\n");
}

QString timeText(const QDateTime &dateTime)
{
    return QLocale::c().toString(dateTime, QLatin1String(timeFormat));
}

} // namespace ConfigKeys
