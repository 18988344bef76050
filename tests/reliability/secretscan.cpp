/*
 * Expands a secret into the byte strings it could appear as, then looks for each of them as a
 * plain substring. findSecrets asks secretForms for the list once per secret, and the helpers
 * above it render the encodings QByteArray has no method for. Nothing is kept between calls, so
 * content can be checked file by file.
 */
#include "secretscan.h"

#include <QDebug>
#include <QUrl>

namespace {

QByteArray debugForm(const QByteArray &bytes)
{
    QString text;
    QDebug(&text).nospace().noquote() << bytes;
    return text.toUtf8();
}

// The quotes are cut off so that the form also matches in the middle of a longer quoted string.
// Using noquote() instead would switch off the escaping too.
QByteArray debugStringForm(const QString &string)
{
    QString text;
    QDebug(&text).nospace() << string;
    text.chop(1); // the closing quote
    return text.mid(1).toUtf8();
}

// Qt 5's conversions of a whole QByteArray stop at its first NUL byte; a
// secret's bytes (a random ciphertext) may hold one anywhere.
QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

QString utf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

QByteArray utf16(const QByteArray &bytes)
{
    const QString s = latin1(bytes);
    // Two bytes per code unit in the machine's own order, without a byte order mark: "AB" gives
    // four bytes. The constructor copies them, so s may go away.
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

} // namespace

QList<QByteArray> secretForms(const QByteArray &secret)
{
    QList<QByteArray> forms{secret,
                            secret.toHex(),
                            secret.toHex().toUpper(),
                            secret.toBase64(),
                            secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
                            secret.toPercentEncoding(),
                            QUrl::toPercentEncoding(latin1(secret)),
                            debugForm(secret),
                            debugStringForm(utf8(secret)),
                            debugStringForm(latin1(secret)),
                            utf16(secret)};
    // Hexadecimal text (keys, the application key) is a secret as the bytes
    // it stands for, too.
    const QByteArray decoded = QByteArray::fromHex(secret);
    // fromHex skips characters that aren't hexadecimal, so only a secret made of digit pairs
    // throughout passes: 32 digits give 16 bytes, and 16 * 2 is 32 again. Shorter results than 8
    // bytes could match by chance.
    if (decoded.size() * 2 == secret.size() && decoded.size() >= 8)
        forms << decoded << decoded.toBase64() << debugForm(decoded);
    QList<QByteArray> unique;
    for (const QByteArray &form : forms) {
        // An empty form would be found in any content, and a repeated one, such as the
        // percent-encoding of plain letters, would be reported twice.
        if (!form.isEmpty() && !unique.contains(form))
            unique.append(form);
    }
    return unique;
}

QStringList findSecrets(const QByteArray &content, const QList<Secret> &secrets, const QString &what)
{
    QStringList found;
    for (const Secret &secret : secrets) {
        const QList<QByteArray> forms = secretForms(secret.bytes);
        for (int i = 0; i < forms.size(); ++i) {
            // The reported number is the place in the list without duplicates, so one number can
            // mean different encodings for two secrets.
            if (content.contains(forms.at(i)))
                found.append(QStringLiteral("%1 (form %2) in %3").arg(secret.name).arg(i).arg(what));
        }
    }
    return found;
}
