/*
 * Decrypts with AES-128-CTR and compares byte strings without stopping at the first difference; no
 * state is kept between calls.
 */
#include "unlockcipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

QByteArray UnlockCipher::decrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &cipher)
{
    // OpenSSL gets bare pointers to key and IV, so their lengths are checked here. Refusing empty
    // input keeps an empty result meaning failure.
    if (key.size() != 16 || iv.size() != 16 || cipher.isEmpty())
        return QByteArray();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx)
        return QByteArray();
    QByteArray plain(cipher.size() + 16, 0);
    int n = 0, tail = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    auto *p = reinterpret_cast<unsigned char *>(plain.data());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, k, v) != 1 ||
        EVP_DecryptUpdate(ctx.get(), p, &n, reinterpret_cast<const unsigned char *>(cipher.constData()),
                          int(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), p + n, &tail) != 1)
        return QByteArray();
    // CTR gives one byte for one byte: 20 cipher bytes make n = 20 and tail = 0, and the 36-byte
    // buffer is cut to 20.
    plain.resize(n + tail);
    return plain;
}

bool UnlockCipher::equal(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}
