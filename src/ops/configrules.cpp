/*
 * Works out which values a save sends to the badge, and judges requested changes and read-backs
 * against what the badge reported. The rights table and the key's own data feed three basic tests,
 * access(), isSettable() and fits(); mayChange() joins the first two, and save() and judge() build
 * on them all. Nothing is kept between calls: results depend on the arguments and constant tables.
 * The changes save() lists are in the form firstMismatch() takes, so a caller can check the
 * badge's later reply against them.
 */
#include "ops/configrules.h"

#include "link/wire.h"

#include <cstring>

using ConfigKeys::Key;
using ConfigKeys::ValueKind;

namespace ConfigRules {

namespace {

struct Rights
{
    // Matched by its text in access(), so it must be spelled exactly like the key's name.
    const char *key;
    Access administrator;
    Access superUser;
    Access endUser;
};

constexpr Access open = Access::Open;
constexpr Access locked = Access::Locked;

// Keys without a row are the badge's own facts. The LoRa identity's fields
// can be edited by those the table opens them to, but no save writes them.
// clang-format off
constexpr Rights rights[] = {
    // key              Administrator Super user      End User
    {"PERIPH:BUZZER",   open,         open,           open},
    {"PERIPH:MOTOR",    open,         open,           open},
    {"LORA:ENABLE",     open,         open,           open},
    // The product configuration: the Super user does not see it.
    {"BIST:ENABLE",     open,         Access::Hidden, locked},
    {"LORA:APPEUI",     open,         open,           locked},
    {"LORA:DEVEUI",     open,         open,           locked},
    {Wire::appKeyKey,   open,         open,           locked},
    {"LORA:LINKCHECK",  open,         open,           locked},
    {"MEAS:PERIOD",     open,         open,           locked},
    {"MEAS:MAXDIST",    open,         open,           locked},
    {"MEAS:MAXTIME",    open,         open,           locked},
    {"MEAS:TIMEOUT",    open,         open,           locked},
};
// clang-format on

const Change *changeOf(const QList<Change> &changes, const Key *key)
{
    // The last word counts when a key was given twice.
    const Change *found = nullptr;
    for (const Change &change : changes) {
        if (change.key == key)
            found = &change;
    }
    // Points into the caller's list, so it lasts only as long as that list stays unchanged. save()
    // and judge() also compare this address with an element's to tell the last change of a key
    // from earlier ones.
    return found;
}

} // namespace

Access access(const Key &key, AccessMode mode)
{
    for (const Rights &row : rights) {
        if (std::strcmp(row.key, key.name) == 0)
            return entryFor(row, mode);
    }
    // A key added without a row lands here, closed to every mode.
    return Access::ReadOnly;
}

bool isSettable(const Key &key)
{
    // The clock can have a place in the save order and still not be settable, as its value comes
    // from `now`.
    return key.savePosition > 0 && key.kind != ValueKind::Time;
}

bool mayChange(const Key &key, AccessMode mode)
{
    return isSettable(key) && access(key, mode) == Access::Open;
}

bool fits(const Key &key, const QString &value)
{
    switch (key.kind) {
    case ValueKind::Flag:
        return value == QLatin1String("0") || value == QLatin1String("1");
    case ValueKind::Integer: {
        // Written as the field would write it: "+5" or "007" would go back
        // as another text.
        bool ok = false;
        const int number = value.toInt(&ok, 10);
        // Empty text or a number too big for an int leaves `ok` false. The round trip also turns
        // away text that toInt() tolerates, such as " 5", which parses as 5 but is written back
        // without the space.
        return ok && number >= key.minimum && number <= key.maximum && QString::number(number) == value;
    }
    case ValueKind::Time:
        return ConfigKeys::toTime(value).isValid();
    case ValueKind::Text:
    case ValueKind::TagId:
        break;
    }
    return true;
}

Save save(const QStringList &reported, const QList<Change> &changes, AccessMode mode, const QDateTime &now)
{
    Save result;
    for (const Key *key : ConfigKeys::saveOrder()) {
        const Change *change = changeOf(changes, key);
        // A badge that does not report a key may not know it.
        const QString value = ConfigKeys::value(reported, *key);
        if (value.isNull()) {
            // A change of a key that is not settable, such as the clock, is left to the last loop,
            // which would otherwise list it a second time.
            if (change && isSettable(*key))
                result.notWritten << *change;
            continue;
        }
        // The clock stays out of `written`: it runs on after the save, so comparing it with the
        // read-back would report a false mismatch.
        if (key->kind == ValueKind::Time) {
            result.lines << ConfigKeys::setLine(key->name, ConfigKeys::timeText(now));
            continue;
        }
        QString written;
        if (change && mayChange(*key, mode) && fits(*key, change->value))
            written = change->value;
        else if (change)
            result.notWritten << *change;
        // A refused change falls back to the reported value. With "60" reported and "007" asked
        // for an integer key whose range admits 60, "007" goes to `notWritten` and "60" is sent.
        if (written.isNull() && fits(*key, value))
            written = value;
        if (written.isNull())
            continue;
        result.lines << ConfigKeys::setLine(key->name, written);
        result.written << Change{key, written};
    }
    // Changes of keys a save never writes.
    for (const Change &change : changes) {
        // The address test keeps only the last change when such a key was given twice.
        if (!isSettable(*change.key) && changeOf(changes, change.key) == &change)
            result.notWritten << change;
    }
    return result;
}

QList<Judged> judge(const QStringList &reported, const QList<Change> &changes, AccessMode mode)
{
    QList<Judged> result;
    for (const Change &change : changes) {
        // An earlier duplicate is dropped, and the last keeps its own place: A=1, B=2, A=3 gives
        // B=2, then A=3.
        if (changeOf(changes, change.key) != &change)
            continue;
        Judged judged{change.key, ConfigKeys::value(reported, *change.key), change.value, Verdict::Change};
        // The order of the tests matters. A missing value is caught before the comparison for
        // Same, because a null QString equals an empty one; Same comes before Forbidden, so
        // repeating the badge's value is no refusal.
        if (!isSettable(*change.key))
            judged.verdict = Verdict::ReadOnly;
        else if (!fits(*change.key, change.value))
            judged.verdict = Verdict::Misfit;
        else if (judged.reported.isNull())
            judged.verdict = Verdict::NotReported;
        else if (judged.reported == change.value)
            judged.verdict = Verdict::Same;
        else if (!mayChange(*change.key, mode))
            judged.verdict = Verdict::Forbidden;
        result << judged;
    }
    return result;
}

Mismatch firstMismatch(const QStringList &readBack, const QList<Change> &written)
{
    for (const Change &change : written) {
        const QString read = ConfigKeys::value(readBack, *change.key);
        // The null test is needed besides the comparison: a missing key reads as null, which would
        // equal a written empty text.
        if (read != change.value || read.isNull())
            return {change.key, read, change.value};
    }
    return {};
}

} // namespace ConfigRules
