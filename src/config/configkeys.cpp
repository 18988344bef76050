/*
 * Describes the badge's configuration keys in one constant table and converts between the badge's
 * text lines and typed values. Reading starts with value(), which cuts a key's text out of the
 * read-back lines; toFlag(), toInteger(), toTagId() or toTime() then interprets that text. For
 * writing, saveOrder() gives the settable keys in sequence, and timeText() and setLine() produce
 * the text. The conversions report no errors, so a caller that must tell bad input from a real 0
 * has to compare texts itself.
 */
#include "config/configkeys.h"

#include <QLocale>
#include <QRegExp>

#include <algorithm>
#include <limits>

namespace ConfigKeys {

const char timeFormat[] = "yyyy-MM-ddTHH:mm:ss";

namespace {
// Matches one whitespace character, not a run: two blanks after a key leave an empty field between
// them.
constexpr char blank[] = "\\s";
// The firmware version may hold single blanks; its value ends at a pair.
constexpr char doubleBlank[] = "\\s\\s";
// Held in 64 bits because 4294967295 does not fit the int that the other limits would.
constexpr qint64 uint32Max = std::numeric_limits<quint32>::max();
} // namespace

// clang-format off
const std::array<Key, keyCount> keys = {{
    // name               split        kind                 widget            save min  max        log label                 dump label            line edit     tool tip
    {"SYSTEM:FWVS",       doubleBlank, ValueKind::Text,     "edSystemFW",     0,   0,   0,         "System FW Version: ",    "System FW: ",        nullptr,      nullptr, false},
    {"SENSOR:FWVERSION",  blank,       ValueKind::Text,     "edSensorFW",     0,   0,   0,         "Sensor FW Version: ",    "Sensor FW: ",        nullptr,      nullptr, false},
    {"SYSTEM:TIME",       blank,       ValueKind::Time,     "edSystemTime",   10,  0,   0,         "System date and time: ", "System time: ",      nullptr,      nullptr, false},
    {"SYSTEM:SERIALID",   blank,       ValueKind::Text,     "edSystemSerial", 0,   0,   0,         "System serial ID: ",     "System serial ID: ", nullptr,      nullptr, false},
    {"SENSOR:TAGID",      blank,       ValueKind::TagId,    "edSystemID",     0,   0,   uint32Max, "System ID: ",            nullptr,              nullptr,      nullptr, false},
    {"PERIPH:BUZZER",     blank,       ValueKind::Flag,     "cbBuzzer",       1,   0,   1,         "Busser: ",               "Buzzer: ",           nullptr,      nullptr, false},
    {"PERIPH:MOTOR",      blank,       ValueKind::Flag,     "cbMotor",        2,   0,   1,         "Motor: ",                "Motor: ",            nullptr,      nullptr, false},
    {"LORA:ENABLE",       blank,       ValueKind::Flag,     "cbLoRa",         3,   0,   1,         "LoRa: ",                 "LoRa: ",             nullptr,      nullptr, false},
    {"BIST:ENABLE",       blank,       ValueKind::Flag,     "cbBist",         4,   0,   1,         "Bist: ",                 "Bist: ",             nullptr,      nullptr, false},
    {"LORA:APPEUI",       blank,       ValueKind::Text,     "edAppeui",       0,   0,   0,         "APPEUI: ",               "APPEUI: ",           nullptr,      nullptr, false},
    {"LORA:DEVEUI",       blank,       ValueKind::Text,     "edDeveui",       0,   0,   0,         "DEVEUI: ",               "DEVEUI: ",           nullptr,      nullptr, false},
    {"LORA:APPKEY",       blank,       ValueKind::Text,     "edAppKey",       0,   0,   0,         nullptr,                  "APPKEY: ",           nullptr,      nullptr, true},
    {"LORA:LINKCHECK",    blank,       ValueKind::Flag,     "cbLinkCheck",    5,   0,   1,         "link check: ",           "link check: ",       nullptr,      nullptr, false},
    {"MEAS:PERIOD",       blank,       ValueKind::Integer,  "spPeriod",       6,   0,   10000,     "Period: ",               "Period: ",           "loraPeriod", "Insert a value between 1 and 9999. 900 by default", false},
    {"MEAS:MAXDIST",      blank,       ValueKind::Integer,  "sbMaxDist",      7,   1,   2000,      "Max dist: ",             "Max dist: ",         "maxDistEd",  "Insert a value between 1 and 2000", false},
    {"MEAS:MAXTIME",      blank,       ValueKind::Integer,  "sbMaxTime",      8,   1,   9999,      "Max time: ",             "Max time: ",         "maxTimeEd",  "Insert a value between 1 and 9999", false},
    {"MEAS:TIMEOUT",      blank,       ValueKind::Integer,  "sbTimeout",      9,   1,   255,       "Timeout time: ",         "Timeout time: ",     "timeoutEd",  "Insert a value between 1 and 255", false},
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

// The order is independent of the table's rows: SYSTEM:TIME is the third row but has position 10,
// so it comes last. The pointers refer into keys and stay valid.
const std::array<const Key *, saveCount> &saveOrder()
{
    static const std::array<const Key *, saveCount> order = [] {
        std::array<const Key *, saveCount> result{};
        for (const Key &key : keys) {
            // Position 0 marks a key that is never saved. The others are 1-based, so LORA:ENABLE
            // at 3 lands in index 2. Positions must be unique and without gaps up to saveCount: a
            // gap leaves a null pointer, a duplicate replaces the earlier key, and a larger one
            // writes past the array.
            if (key.savePosition > 0)
                result[size_t(key.savePosition - 1)] = &key;
        }
        return result;
    }();
    return order;
}

// A null result means the key was not reported, an empty one that it was reported without text.
// For "MEAS:PERIOD 900\r\n" the first blank is at 11, the value starts at 12 and the carriage
// return at 15 ends it, giving "900".
QString value(const QStringList &lines, const Key &key)
{
    // The badge's line is found by the anchored pattern "^KEY"; key texts are
    // letters and a colon only, so that is a plain prefix test. A longer key
    // with the same start ("LORA:ENABLED") matches as well.
    const QLatin1String name(key.name);
    // The first matching line wins; later lines for the same key are ignored.
    const auto line = std::find_if(lines.cbegin(), lines.cend(),
                                   [&](const QString &candidate) { return candidate.startsWith(name); });
    if (line == lines.cend())
        return QString();

    // Field 1 of the line split at the pattern with empty fields kept: from
    // the end of the first separator to the start of the next one.
    // Compiled once per thread: QRegExp keeps match state in the object.
    thread_local QRegExp blankSeparator{QString::fromLatin1(blank)};
    thread_local QRegExp doubleBlankSeparator{QString::fromLatin1(doubleBlank)};
    QRegExp &separator = qstrcmp(key.split, doubleBlank) == 0 ? doubleBlankSeparator : blankSeparator;
    Q_ASSERT(separator.pattern() == QLatin1String(key.split));
    const int first = separator.indexIn(*line);
    // The bare key ends here as null, and so does a firmware line that holds only single blanks.
    if (first < 0)
        return QString();
    // matchedLength() belongs to the latest search, so it is read before the next indexIn()
    // replaces it.
    const int start = first + separator.matchedLength();
    const int next = separator.indexIn(*line, start);
    const QString field = next < 0 ? line->mid(start) : line->mid(start, next - start);
    // An empty field is a value (the empty text), never "no value".
    return field.isNull() ? QString(QLatin1String("")) : field;
}

bool toFlag(const QString &value)
{
    return value == QLatin1String("1");
}

// Text that is not wholly a decimal int, such as "12a", gives 0. The key's range is not applied
// here.
int toInteger(const QString &value)
{
    bool ok = false;
    const int result = value.toInt(&ok, 10);
    return ok ? result : 0;
}

// Unsigned parsing keeps ids above 2147483647, which toInteger() would turn into 0.
quint32 toTagId(const QString &value)
{
    bool ok = false;
    const uint result = value.toUInt(&ok, 10);
    return ok ? quint32(result) : 0;
}

QDateTime toTime(const QString &value)
{
    // The C locale keeps parsing independent of the computer's language settings; text that does
    // not fit the format gives an invalid QDateTime.
    return QLocale::c().toDateTime(value, QLatin1String(timeFormat));
}

TagIdTexts tagIdTexts(quint32 tagId)
{
    TagIdTexts texts;
    // Padding to eight digits makes the cuts below fall at fixed places: 305419896 gives
    // "0x12345678", then "0x1234" and "0X5678".
    texts.hex = QStringLiteral("0x%1").arg(tagId, 8, 16, QLatin1Char('0'));
    texts.companyCodeHex = texts.hex.left(6);
    texts.uniqueIdHex = QStringLiteral("0X") + texts.hex.mid(6);
    return texts;
}

// Base 16 accepts the "0x" or "0X" prefix, so both halves from tagIdTexts() can be passed as they
// are: "0X5678" gives "22136". Unreadable text gives "0".
QString hexToDecimal(const QString &hex)
{
    bool ok = false;
    const uint result = hex.toUInt(&ok, 16);
    return QString::number(ok ? result : 0u);
}

// The value goes in unchanged, so a blank inside it would end it early when value() reads such a
// line with the single-blank separator.
QString setLine(const char *key, const QString &value)
{
    return QLatin1String(key) + QLatin1Char(' ') + value + QLatin1String("\r\n");
}

QString timeText(const QDateTime &dateTime)
{
    return QLocale::c().toString(dateTime, QLatin1String(timeFormat));
}

} // namespace ConfigKeys
