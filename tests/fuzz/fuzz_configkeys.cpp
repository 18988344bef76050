// The configuration read-back's value finding on arbitrary reply lines,
// against the classic patterns it stands for: the first line, one trailing CR
// dropped, matching QRegExp "^KEY(?=\s|$)", split at the key's pattern with
// empty parts kept, field 1.
// Then the tag identifier's texts: the decimal forms read back from the
// hexadecimal ones must be the identifier's halves.

#include "fuzzsupport.h"

#include "link/configkeys.h"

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
    return 0;
}
