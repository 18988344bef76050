/*
 * Builds the bytes that unlock the badge: a fresh initialization vector followed by the encrypted
 * passphrase. build() checks its input, draws the vector from the random source, encrypts, and
 * sets the bytes last; a step that fails leaves them empty and puts the reason in `problem`.
 */
#include "link/passphrase.h"

#include <QDebug>
#include <QRandomGenerator>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <string>

namespace {
constexpr int keyBytes = 16;
constexpr int ivBytes = 16;
} // namespace

PassphraseCmd::PassphraseCmd(const QByteArray &key, const QByteArray &passphrase, const RandomSource &random)
    : Command(Passphrase)
{
    build(key, passphrase, random);
}

void PassphraseCmd::build(const QByteArray &key, const QByteArray &passphrase, const RandomSource &random)
{
    bytes.clear();
    if (key.size() != keyBytes) {
        problem = QStringLiteral("The unlock key must be %1 bytes.").arg(keyBytes);
        return;
    }
    if (passphrase.isEmpty()) {
        problem = QStringLiteral("The unlock passphrase is empty.");
        return;
    }
    const QByteArray iv = random(ivBytes);
    if (iv.size() != ivBytes) {
        problem = QStringLiteral("No random bytes for the unlock.");
        return;
    }
    qDebug() << "Random 'initialization vector': " << iv.toHex();
    const QByteArray cipher = encryptPassphrase(key, iv, passphrase);
    // Counter mode adds no padding, so both sizes must match. The empty array that stands for a
    // cipher exception fails here too, since the passphrase is not empty.
    if (cipher.size() != passphrase.size()) {
        problem = QStringLiteral("The unlock passphrase could not be encrypted.");
        return;
    }
    // A 10-byte passphrase makes a 26-byte command: 16 of vector, then 10 of ciphertext.
    bytes = iv + cipher;
}

QByteArray randomBytes(int count)
{
    // The system's generator (getrandom), never a seeded one: the unlock's
    // initialization vector must not be foreseeable.
    QByteArray out;
    out.reserve(count);
    QRandomGenerator *generator = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        out.append(char(generator->generate() & 0xFF));
    return out;
}

QByteArray encryptPassphrase(const QByteArray &key, const QByteArray &iv, const QByteArray &passphrase)
{
    try {
        CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption ctr;
        ctr.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte *>(key.constData()), size_t(key.size()),
                         reinterpret_cast<const CryptoPP::byte *>(iv.constData()), size_t(iv.size()));
        std::string out;
        // `true` pumps the whole input through during construction, so `out` is complete on the
        // next line. Each stage owns the one attached to it, which is why neither `new` has a
        // delete.
        CryptoPP::StringSource source(
            reinterpret_cast<const CryptoPP::byte *>(passphrase.constData()), size_t(passphrase.size()), true,
            new CryptoPP::StreamTransformationFilter(ctr, new CryptoPP::StringSink(out)));
        const QByteArray result(out.data(), int(out.size()));
        std::fill(out.begin(), out.end(), '\0');
        return result;
    } catch (const CryptoPP::Exception &) {
        // Wrong key or IV length; the caller reports it.
        return QByteArray();
    }
}
