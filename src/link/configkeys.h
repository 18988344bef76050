#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>

// The badge's configuration vocabulary: the keys the tool knows, how a key's
// value is cut out of the "CONFIG?" reply, what it means and whether the save
// writes it back. The read-back, the dump file and the save all walk the one
// table below.
namespace ConfigKeys {

enum class ValueKind {
    Text,    // shown as it stands
    Time,    // "yyyy-MM-ddTHH:mm:ss"
    Flag,    // "1" on, anything else off
    Integer, // signed 32-bit decimal, 0 when not a number
    TagId,   // unsigned 32-bit decimal, 0 when not a number
};

struct Key
{
    const char *name;  // "PERIPH:BUZZER"
    const char *split; // regular expression the key's line is cut at ("\\s" or "\\s\\s")
    ValueKind kind;
    int savePosition;      // 1..10 among the lines the save writes, 0 for never written
    qint64 minimum;        // range of the value (spin box range for integers)
    qint64 maximum;        //
    const char *logLabel;  // read-back log label; nullptr when the value is never logged
    const char *dumpLabel; // label of its line in the dump file
    const char *hint;      // integers: what the range hint adds after the range, or nullptr
    bool secret;           // never logged nor written to a file
};

constexpr int keyCount = 17;
constexpr int saveCount = 10;

// In read-back order, which is also the order of the dump file.
extern const std::array<Key, keyCount> keys;

// The row of a key, or nullptr for a key the tool does not know.
const Key *find(const QString &name);

// The keys the save writes, in the order it writes them.
const std::array<const Key *, saveCount> &saveOrder();

// The value of a key in the reply lines: field 1 of the first line that
// starts with the key text followed by white space or the line's end, with
// one trailing CR dropped, cut at the key's split pattern with empty fields
// kept. A null QString when no line holds the key or its line has no field 1.
QString value(const QStringList &lines, const Key &key);

// The hint shown after a press in an integer's field: the range the field
// takes, from the table, so the two never disagree.
QString rangeHint(const Key &key);

// Value conversions.
bool toFlag(const QString &value);
int toInteger(const QString &value);
quint32 toTagId(const QString &value);
QDateTime toTime(const QString &value); // invalid when it does not parse

// The texts of a tag identifier T.
struct TagIdTexts
{
    QString hex;            // "0x" + 8 lower-case digits, the whole identifier
    QString companyCodeHex; // first 6 characters of hex: "0x" + 4 digits
    QString uniqueIdHex;    // "0X" + the last 4 digits of hex
};
TagIdTexts tagIdTexts(quint32 tagId);

// A hexadecimal text ("0x" or "0X" prefix accepted) in decimal; "0" for text
// that is not a hexadecimal number, the empty text included.
QString hexToDecimal(const QString &hex);

// The key text, one blank, the value and CR LF.
QString setLine(const char *key, const QString &value);

// A date and time as the badge's clock takes it, whatever the system language.
QString timeText(const QDateTime &dateTime);

extern const char timeFormat[]; // "yyyy-MM-ddTHH:mm:ss"

} // namespace ConfigKeys
