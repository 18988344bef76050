/*
 * Turns a password into a text value that carries its own salt and iteration count, and checks
 * passwords against such values. Making and checking share one PBKDF2 derivation, so equal
 * password, salt and count give equal bytes. Checking takes the salt and count from the parsed
 * text, so values made with different counts work side by side. No state is kept between calls.
 */
#include "base/passwordhash.h"

#include <QRandomGenerator>
#include <QStringList>

#include <cctype>

#include <cryptopp/misc.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

namespace {

constexpr char scheme[] = "pbkdf2-sha256";
constexpr int hashBytes = 32;
constexpr int minimumSaltBytes = 16;
// Far above anything sensible; keeps a hostile file from stalling the check.
constexpr int maximumIterations = 100000000;

// The password is hashed as UTF-8; another encoding would stop stored hashes of non-ASCII
// passwords from matching.
QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    QByteArray secret = password.toUtf8();
    QByteArray out(hashBytes, '\0');
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
    kdf.DeriveKey(reinterpret_cast<CryptoPP::byte *>(out.data()), out.size(), 0,
                  reinterpret_cast<const CryptoPP::byte *>(secret.constData()), secret.size(),
                  reinterpret_cast<const CryptoPP::byte *>(salt.constData()), salt.size(),
                  static_cast<unsigned int>(iterations));
    // The password's bytes are not left behind in freed memory.
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte *>(secret.data()), size_t(secret.size()));
    return out;
}

bool strictBase64(const QString &text, QByteArray *out)
{
    const QByteArray raw = text.toLatin1();
    // Padding is required: 16 bytes must come as 24 characters ending in "==", so the bare 22 are
    // refused (22 % 4 = 2).
    if (raw.isEmpty() || raw.size() % 4 != 0)
        return false;
    for (char c : raw) {
        // std::isalnum is undefined for negative values, hence the cast.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return false;
    }
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    *out = *decoded;
    return true;
}

} // namespace

namespace PasswordHash {

// The count should lie within the range parse accepts, or verify will refuse the result.
QString make(const QString &password, int iterations)
{
    QByteArray salt(minimumSaltBytes, '\0');
    // Filled as 32-bit words, 16 / 4 = 4 of them, so the salt size must stay a multiple of four.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    const QByteArray hash = derive(password, salt, iterations);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(scheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

// The outputs are written only after every check has passed; on failure only the reason is set.
bool parse(const QString &encoded, int *iterations, QByteArray *salt, QByteArray *hash, QString *reason)
{
    // Base64 has no '$', so a well-formed value splits into exactly four parts.
    const QStringList parts = encoded.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != QLatin1String(scheme)) {
        *reason = QStringLiteral("it is not a \"pbkdf2-sha256$iterations$salt$hash\" value");
        return false;
    }
    bool ok = false;
    const int n = parts.at(1).toInt(&ok);
    if (!ok || n < minimumIterations || n > maximumIterations) {
        *reason = QStringLiteral("its iteration count must be a number from %1 to %2")
                      .arg(minimumIterations)
                      .arg(maximumIterations);
        return false;
    }
    QByteArray s, h;
    if (!strictBase64(parts.at(2), &s) || s.size() < minimumSaltBytes) {
        *reason = QStringLiteral("its salt must be at least %1 bytes in base64").arg(minimumSaltBytes);
        return false;
    }
    if (!strictBase64(parts.at(3), &h) || h.size() != hashBytes) {
        *reason = QStringLiteral("its hash must be %1 bytes in base64").arg(hashBytes);
        return false;
    }
    *iterations = n;
    *salt = s;
    *hash = h;
    return true;
}

bool verify(const QString &password, const QString &encoded)
{
    int iterations = 0;
    QByteArray salt, expected;
    QString reason;
    if (!parse(encoded, &iterations, &salt, &expected, &reason))
        return false;
    const QByteArray actual = derive(password, salt, iterations);
    // Both buffers hold hashBytes here: parse checked the expected one and derive sized the other.
    return CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte *>(actual.constData()),
                                     reinterpret_cast<const CryptoPP::byte *>(expected.constData()),
                                     hashBytes);
}

} // namespace PasswordHash
