#include "configchange.h"

#include <QJsonDocument>
#include <QJsonObject>

using CliExit::Failure;
using ConfigKeys::Key;
using ConfigKeys::ValueKind;

namespace {

bool fail(Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

// One key and value of a request, checked; `readOnlyIsNote` for profiles.
bool add(const QString &name, const QString &value, AccessMode mode, bool readOnlyIsNote,
         ConfigChange::Request *request, Failure *failure)
{
    const Key *key = ConfigKeys::find(name);
    if (!key)
        return fail(failure, CliExit::Usage, QStringLiteral("unknown key \"%1\"").arg(name));
    if (!ConfigRules::isSettable(*key)) {
        if (readOnlyIsNote) {
            request->notes << QStringLiteral("%1 is read-only: skipped").arg(name);
            return true;
        }
        return fail(failure, CliExit::Usage,
                    key->kind == ValueKind::Time
                        ? QStringLiteral("%1 is set from the computer's clock at every save").arg(name)
                        : QStringLiteral("%1 is read-only").arg(name));
    }
    if (!ConfigRules::fits(*key, value))
        return fail(
            failure, CliExit::Usage,
            QStringLiteral("%1=%2: the value must be %3").arg(name, value, ConfigChange::rangeText(*key)));
    if (!ConfigRules::mayChange(*key, mode))
        return fail(
            failure, CliExit::AccessRefused,
            QStringLiteral("%1 may not be changed in %2 mode").arg(name, ConfigChange::modeName(mode)));
    for (ConfigChange::Change &change : request->changes) {
        if (change.key == key) {
            change.value = value;
            return true;
        }
    }
    request->changes.append({key, value});
    return true;
}

} // namespace

namespace ConfigChange {

QString modeName(AccessMode mode)
{
    switch (mode) {
    case Administrator:
        return QStringLiteral("Administrator");
    case SuperUser:
        return QStringLiteral("Super user");
    case EndUser:
        return QStringLiteral("End User");
    }
    return QString();
}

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
                modes << modeName(mode);
        }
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
        if (equals <= 0)
            return fail(failure, CliExit::Usage, QStringLiteral("\"%1\" is not KEY=VALUE").arg(argument));
        if (!add(argument.left(equals), argument.mid(equals + 1), mode, false, request, failure))
            return false;
    }
    return true;
}

bool fromJson(const QByteArray &json, const QString &fileName, AccessMode mode, Request *request,
              Failure *failure)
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
    const QJsonObject profile = document.object();
    for (auto it = profile.begin(); it != profile.end(); ++it) {
        const QJsonValue value = it.value();
        QString text;
        if (value.isString()) {
            text = value.toString();
        } else if (value.isBool()) {
            text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        } else if (value.isDouble() && value.toDouble() == double(qint64(value.toDouble()))) {
            text = QString::number(qint64(value.toDouble()));
        } else if (value.isNull()) {
            if (!ConfigKeys::find(it.key()))
                return fail(failure, CliExit::Usage, QStringLiteral("unknown key \"%1\"").arg(it.key()));
            request->notes << QStringLiteral("%1 has no value: skipped").arg(it.key());
            continue;
        } else {
            return fail(failure, CliExit::Usage,
                        QStringLiteral("%1: the value of %2 must be a string or a whole number")
                            .arg(fileName, it.key()));
        }
        if (!add(it.key(), text, mode, true, request, failure))
            return false;
    }
    return true;
}

QString difference(const QStringList &readBack, const ConfigRules::Save &save)
{
    // A change the save left out (a key the badge did not report) is
    // checked like the written ones: it must read back as asked.
    const ConfigRules::Mismatch mismatch =
        ConfigRules::firstMismatch(readBack, save.written + save.notWritten);
    if (!mismatch.key)
        return QString();
    const QLatin1String name(mismatch.key->name);
    if (mismatch.read.isNull())
        return QStringLiteral("%1 is missing from the configuration read back after the save").arg(name);
    return QStringLiteral("%1 reads %2 after the save, not %3").arg(name, mismatch.read, mismatch.written);
}

} // namespace ConfigChange
