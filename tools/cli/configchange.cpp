/*
 * Turns what "config set" is given, KEY=VALUE arguments or a JSON profile, into a checked request,
 * then into a plan against the values a badge reported, and shows that plan as text or JSON.
 * fromArguments() or fromJson() fills the Request, plan() has ConfigRules judge it and keeps both
 * the verdicts and the changes to write, and the two dry-run functions read that Plan along with a
 * prepared Save. Arguments have their rights checked at once, while a profile's wait for plan().
 * Failures come back as false with an exit code and message in Failure; a Request or Plan left by
 * a failed call may be half filled.
 */
#include "configchange.h"

#include "ops/rights.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using CliExit::Failure;
using ConfigKeys::Key;
using ConfigKeys::ValueKind;

namespace {

// Returns false in every case, so that a caller can fill in the failure and leave with a single
// return statement.
bool fail(Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

// One key and value of "config set", checked; every key was asked for by
// name, so a read-only one or one the mode may not change is refused.
bool add(const QString &name, const QString &value, AccessMode mode, ConfigChange::Request *request,
         Failure *failure)
{
    const Key *key = ConfigKeys::find(name);
    if (!key)
        return fail(failure, CliExit::Usage, QStringLiteral("unknown key \"%1\"").arg(name));
    // A Time key gets its own message, since it does change at a save, just not to a value the
    // user picks.
    if (!ConfigRules::isSettable(*key))
        return fail(failure, CliExit::Usage,
                    key->kind == ValueKind::Time
                        ? QStringLiteral("%1 is set from the computer's clock at every save").arg(name)
                        : QStringLiteral("%1 is read-only").arg(name));
    if (!ConfigRules::fits(*key, value))
        return fail(
            failure, CliExit::Usage,
            QStringLiteral("%1=%2: the value must be %3").arg(name, value, ConfigChange::rangeText(*key)));
    // Checked after the range, so a value out of range ends with the Usage code even for a key
    // that this mode may not change.
    if (!ConfigRules::mayChange(*key, mode))
        return fail(failure, CliExit::AccessRefused,
                    QStringLiteral("%1 may not be changed in %2 mode").arg(name, Rights::modeName(mode)));
    // As a profile: a key given twice is a mistake, not a choice of the last.
    for (const ConfigChange::Change &change : qAsConst(request->changes)) {
        // Compares pointers, not names: this relies on find() giving the same Key object for the
        // same name.
        if (change.key == key)
            return fail(failure, CliExit::Usage, QStringLiteral("the key %1 is given twice").arg(name));
    }
    request->changes.append({key, value});
    return true;
}

// The keys of a JSON object's top level, in the order written, duplicates
// kept (QJsonDocument keeps only the last). `json` is a valid object.
QStringList topLevelKeys(const QByteArray &json)
{
    QStringList keys;
    int depth = 0;
    // True from the opening brace or a comma of the outermost object until the next string, which
    // is then a key; a string met while it is false is a value. In {"a":{"b":1},"c":"d"} the keys
    // taken are a and c: b stands at depth 2, and d comes after c has cleared the flag.
    bool expectKey = false;
    for (int i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (c == '"') {
            int end = i + 1;
            // A backslash skips the character after it too, so an escaped quote does not end the
            // string.
            while (end < json.size() && json.at(end) != '"')
                end += json.at(end) == '\\' ? 2 : 1;
            if (depth == 1 && expectKey) {
                // The token decoded by the JSON reader itself, escapes and all.
                const QByteArray token = '[' + json.mid(i, end - i + 1) + ']';
                keys << QJsonDocument::fromJson(token).array().at(0).toString();
                expectKey = false;
            }
            // Jumps to the closing quote, so braces, brackets and commas inside a string never
            // reach the depth count.
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
            expectKey = depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        }
    }
    return keys;
}

// The text a profile's value stands for, or an empty failure message.
QString valueText(const Key &key, const QJsonValue &value, QString *problem)
{
    // A number as JSON wrote it; one that is not whole, or too large for a
    // field, then fails the field's range with its own text.
    const double number = value.toDouble();
    const QString numberText = std::abs(number) < 1e15 && number == std::trunc(number)
                                   ? QString::number(qint64(number))
                                   : QString::number(number, 'g', 17);
    switch (key.kind) {
    case ValueKind::Flag:
        // true and false become the 1 and 0 that a flag is written with. A number passes as it is,
        // even 2: whether it fits is left to the caller's range check.
        if (value.isBool())
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        if (value.isDouble())
            return numberText;
        *problem = QStringLiteral("0, 1, true or false");
        return QString();
    case ValueKind::Integer:
        if (value.isDouble())
            return numberText;
        *problem = QStringLiteral("a JSON number");
        return QString();
    case ValueKind::Text:
    case ValueKind::TagId:
    case ValueKind::Time:
        break;
    }
    // An empty JSON string is returned as a valid text, so the caller has to test the problem
    // text, not the result, to see whether the type was wrong.
    if (value.isString())
        return value.toString();
    *problem = QStringLiteral("a JSON string");
    return QString();
}

// Names the offending value in the message about a wrong type. Arrays and objects are only named
// by type, to keep the message to one line. Null needs no case, as fromJson() skips it earlier;
// what remains at the end is a number.
QString jsonText(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isArray())
        return QStringLiteral("an array");
    if (value.isObject())
        return QStringLiteral("an object");
    if (value.isString())
        return QStringLiteral("\"%1\"").arg(value.toString());
    return QString::number(value.toDouble(), 'g', 17);
}

} // namespace

namespace ConfigChange {

// Shared by the refusals and by keyTable(), so that both state the same limits.
QString rangeText(const Key &key)
{
    if (key.kind == ValueKind::Flag)
        return QStringLiteral("0 or 1");
    return QStringLiteral("a number from %1 to %2").arg(key.minimum).arg(key.maximum);
}

QString keyTable()
{
    QString text = QStringLiteral("Keys that can be set, their values and the modes that may change them:\n");
    for (const Key &key : ConfigKeys::keys) {
        if (!ConfigRules::isSettable(key))
            continue;
        QStringList modes;
        for (AccessMode mode : {Administrator, SuperUser, EndUser}) {
            if (ConfigRules::mayChange(key, mode))
                modes << Rights::modeName(mode);
        }
        // A negative width pads on the right: the name fills 16 columns and the range 26. A longer
        // text is not cut but pushes the rest of its row along.
        text += QStringLiteral("  %1 %2 %3\n")
                    .arg(QLatin1String(key.name), -16)
                    .arg(rangeText(key), -26)
                    .arg(modes.join(QStringLiteral(", ")));
    }
    return text;
}

bool fromArguments(const QStringList &arguments, AccessMode mode, Request *request, Failure *failure)
{
    if (arguments.isEmpty())
        return fail(failure, CliExit::Usage, QStringLiteral("config set needs at least one KEY=VALUE"));
    for (const QString &argument : arguments) {
        const int equals = argument.indexOf(QLatin1Char('='));
        // Refuses both a missing sign (-1) and an empty key (0). The split is at the first sign,
        // so "a=b=c" sets a to "b=c", and "a=" passes an empty value on to the range check.
        if (equals <= 0)
            return fail(failure, CliExit::Usage, QStringLiteral("\"%1\" is not KEY=VALUE").arg(argument));
        if (!add(argument.left(equals), argument.mid(equals + 1), mode, request, failure))
            return false;
    }
    return true;
}

// Takes no mode: the rights to a profile's keys are judged in plan(), where the badge's own values
// are known.
bool fromJson(const QByteArray &json, const QString &fileName, Request *request, Failure *failure)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (document.isNull())
        return fail(failure, CliExit::Usage,
                    QStringLiteral("%1: malformed JSON at offset %2: %3")
                        .arg(fileName)
                        .arg(error.offset)
                        .arg(error.errorString()));
    if (!document.isObject())
        return fail(failure, CliExit::Usage,
                    QStringLiteral("%1: expected a JSON object of keys").arg(fileName));
    const QStringList keys = topLevelKeys(json);
    for (int i = 0; i < keys.size(); ++i) {
        if (keys.indexOf(keys.at(i), i + 1) > i)
            return fail(failure, CliExit::Usage,
                        QStringLiteral("%1: the key %2 is given twice").arg(fileName, keys.at(i)));
    }
    const QJsonObject profile = document.object();
    QStringList readOnly, empty;
    for (const QString &name : keys) {
        const QJsonValue value = profile.value(name);
        const Key *key = ConfigKeys::find(name);
        if (!key)
            return fail(failure, CliExit::Usage, QStringLiteral("unknown key \"%1\"").arg(name));
        // Comes before the read-only test, so a read-only key with null is noted as having no
        // value. An unknown key fails even with null.
        if (value.isNull()) {
            empty << name;
            continue;
        }
        // Unlike add(), which refuses a read-only key, this skips it with a note, so a profile
        // that lists such keys can still be applied.
        if (!ConfigRules::isSettable(*key)) {
            readOnly << name;
            continue;
        }
        QString expected;
        const QString text = valueText(*key, value, &expected);
        if (!expected.isEmpty())
            return fail(
                failure, CliExit::Usage,
                QStringLiteral("%1: %2 takes %3, not %4").arg(fileName, name, expected, jsonText(value)));
        if (!ConfigRules::fits(*key, text))
            return fail(failure, CliExit::Usage,
                        QStringLiteral("%1=%2: the value must be %3").arg(name, text, rangeText(*key)));
        request->changes.append({key, text});
    }
    if (!readOnly.isEmpty())
        request->notes << QStringLiteral("read-only, skipped: %1").arg(readOnly.join(QStringLiteral(", ")));
    if (!empty.isEmpty())
        request->notes << QStringLiteral("no value, skipped: %1").arg(empty.join(QStringLiteral(", ")));
    return true;
}

// A null string becomes JSON null. A number or flag that does not fit its key stays text, so the
// output shows what was there instead of the 0 that toInt() gives for unreadable text.
QJsonValue jsonValue(const Key &key, const QString &value)
{
    if (value.isNull())
        return QJsonValue();
    if ((key.kind == ValueKind::Integer || key.kind == ValueKind::Flag) && ConfigRules::fits(key, value))
        return value.toInt();
    return value;
}

bool plan(const QStringList &reported, const Request &request, AccessMode mode, Plan *plan, Failure *failure)
{
    // All verdicts are kept, not just the changes, because the dry run also shows the keys that
    // stay the same.
    plan->judged = ConfigRules::judge(reported, request.changes, mode);
    plan->changes.clear();
    for (const ConfigRules::Judged &judged : qAsConst(plan->judged)) {
        switch (judged.verdict) {
        case ConfigRules::Verdict::Forbidden:
            // One forbidden key refuses the whole request, so nothing is written in part. The
            // plan's changes then hold just those before it and must not be used.
            return fail(failure, CliExit::AccessRefused,
                        QStringLiteral("%1 may not be changed in %2 mode (the badge has %3, the profile %4)")
                            .arg(QLatin1String(judged.key->name), Rights::modeName(mode), judged.reported,
                                 judged.value));
        case ConfigRules::Verdict::Change:
        case ConfigRules::Verdict::NotReported:
            // A key the badge did not report is asked for all the same: the
            // read-back then names it.
            plan->changes << Change{judged.key, judged.value};
            break;
        // None of these is written. Requests from fromArguments() and fromJson() hold settable,
        // fitting values, as both check that before they append.
        case ConfigRules::Verdict::Same:
        case ConfigRules::Verdict::ReadOnly:
        case ConfigRules::Verdict::Misfit:
            break;
        }
    }
    return true;
}

namespace {

// The first Time key in the order of saving, or null if there is none.
const Key *clockKey()
{
    for (const Key *key : ConfigKeys::saveOrder()) {
        if (key->kind == ValueKind::Time)
            return key;
    }
    return nullptr;
}

// The clock value as it stands in the prepared save, so the dry run shows that text instead of
// reading the clock again. Null when there is no clock key, which is what the callers test before
// they use clockKey().
QString clockWritten(const ConfigRules::Save &save)
{
    const Key *clock = clockKey();
    return clock ? ConfigKeys::value(save.lines, *clock).trimmed() : QString();
}

} // namespace

QString dryRunText(const Plan &plan, const ConfigRules::Save &save)
{
    QString text;
    for (const ConfigRules::Judged &judged : plan.judged) {
        const QString name = QLatin1String(judged.key->name);
        switch (judged.verdict) {
        case ConfigRules::Verdict::Change:
            text += QStringLiteral("%1 %2 -> %3\n").arg(name, judged.reported, judged.value);
            break;
        case ConfigRules::Verdict::Same:
            text += QStringLiteral("%1 %2 (unchanged)\n").arg(name, judged.reported);
            break;
        case ConfigRules::Verdict::NotReported:
            text += QStringLiteral("%1 not reported by the badge -> %2\n").arg(name, judged.value);
            break;
        // A plan that succeeded has no Forbidden entry, since plan() fails on the first one.
        case ConfigRules::Verdict::Forbidden:
        case ConfigRules::Verdict::ReadOnly:
        case ConfigRules::Verdict::Misfit:
            break;
        }
    }
    const QString clock = clockWritten(save);
    // The clock is mentioned only along with another change; with an empty list of changes the
    // text ends after the unchanged keys.
    if (!plan.changes.isEmpty() && !clock.isNull())
        text += QStringLiteral("%1 set to the computer's clock (%2)\n")
                    .arg(QLatin1String(clockKey()->name), clock);
    return text;
}

QJsonObject dryRunJson(const Plan &plan, const ConfigRules::Save &save)
{
    QJsonObject keys;
    for (const ConfigRules::Judged &judged : plan.judged) {
        if (judged.verdict == ConfigRules::Verdict::ReadOnly ||
            judged.verdict == ConfigRules::Verdict::Misfit)
            continue;
        // Unchanged keys are included, with "badge" and "new" alike, so a reader should look at
        // "changed" to learn whether anything would be written.
        keys.insert(QLatin1String(judged.key->name),
                    QJsonObject{{QStringLiteral("badge"), jsonValue(*judged.key, judged.reported)},
                                {QStringLiteral("new"), jsonValue(*judged.key, judged.value)}});
    }
    const QString clock = clockWritten(save);
    // The clock has no "badge" member, just the text that the save would write.
    if (!plan.changes.isEmpty() && !clock.isNull())
        keys.insert(QLatin1String(clockKey()->name), QJsonObject{{QStringLiteral("new"), clock}});
    return QJsonObject{{QStringLiteral("dryRun"), true},
                       {QStringLiteral("changed"), !plan.changes.isEmpty()},
                       {QStringLiteral("keys"), keys}};
}

} // namespace ConfigChange
