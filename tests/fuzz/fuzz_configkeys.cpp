// The configuration read-back's value finding on arbitrary reply lines,
// against the classic patterns it stands for: the first line, one trailing CR
// dropped, matching QRegExp "^KEY(?=\s|$)", split at the key's pattern with
// empty parts kept, field 1.
// Then the tag identifier's texts: the decimal forms read back from the
// hexadecimal ones must be the identifier's halves.
// Then the save of those lines untouched: only keys the lines report, each
// value as its field writes it and as reported, the clock when reported,
// and nothing the save's read-back check would find different.

#include "fuzzsupport.h"

#include "link/configkeys.h"
#include "ops/configrules.h"

#include <QRegExp>
#include <QString>
#include <QStringList>

namespace {

QString referenceValue(const QStringList &lines, const ConfigKeys::Key &key)
{
    const QRegExp start(QLatin1Char('^') + QLatin1String(key.name) + QLatin1String("(?=\\s|$)"));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (start.indexIn(line) < 0)
            continue;
        const QStringList fields = line.split(QRegExp(QLatin1String(key.split)), Qt::KeepEmptyParts);
        return fields.size() > 1 ? fields.at(1) : QString();
    }
    return QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::init();

    // The lines as the link delivers them: the reply's text cut at line feeds.
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)).split(QLatin1Char('\n'));
    for (const ConfigKeys::Key &key : ConfigKeys::keys) {
        const QString got = ConfigKeys::value(lines, key);
        const QString want = referenceValue(lines, key);
        if (got.isNull() != want.isNull() || got != want)
            Fuzz::fail(key.name, (got.isNull() ? QByteArray("(none)") : got.toUtf8()) + " instead of " +
                                     (want.isNull() ? QByteArray("(none)") : want.toUtf8()));
        if (got.isNull())
            continue;

        // Every conversion takes any text.
        ConfigKeys::toFlag(got);
        ConfigKeys::toInteger(got);
        ConfigKeys::toTime(got);
        const quint32 tag = ConfigKeys::toTagId(got);
        const ConfigKeys::TagIdTexts texts = ConfigKeys::tagIdTexts(tag);
        if (texts.hex.size() != 10 || !texts.hex.startsWith(texts.companyCodeHex) ||
            ConfigKeys::hexToDecimal(texts.hex) != QString::number(tag) ||
            ConfigKeys::hexToDecimal(texts.companyCodeHex) != QString::number(tag >> 16) ||
            ConfigKeys::hexToDecimal(texts.uniqueIdHex) != QString::number(tag & 0xFFFF))
            Fuzz::fail("tag identifier texts", got.toUtf8() + " -> " + texts.hex.toUtf8());
    }

    // The save of the reply untouched: one line per reported key at most, in
    // the save's order, each a single CR LF ended line that the same reply
    // reads back as written.
    const QDateTime now(QDate(2021, 3, 4), QTime(10, 15, 2));
    const ConfigRules::Save save = ConfigRules::save(lines, {}, Administrator, now);
    int position = 0;
    for (const QString &line : save.lines) {
        const QString name = line.left(line.indexOf(QLatin1Char(' ')));
        const ConfigKeys::Key *key = ConfigKeys::find(name);
        if (!key || key->savePosition <= position || ConfigKeys::value(lines, *key).isNull() ||
            line.count(QLatin1Char('\n')) != 1 || line.count(QLatin1Char('\r')) != 1 ||
            !line.endsWith(QLatin1String("\r\n")))
            Fuzz::fail("save of the reply", save.lines.join(QString()).toUtf8());
        position = key->savePosition;
    }
    const bool clockReported =
        !ConfigKeys::value(lines, *ConfigKeys::find(QStringLiteral("SYSTEM:TIME"))).isNull();
    if (save.lines.size() != save.written.size() + int(clockReported) ||
        ConfigRules::firstMismatch(lines, save.written).key || !save.notWritten.isEmpty())
        Fuzz::fail("read-back of the save", save.lines.join(QString()).toUtf8());
    return 0;
}
