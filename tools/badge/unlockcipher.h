#pragma once

#include <QByteArray>

// AES-128-CTR through OpenSSL: the badge's side of the unlock, on purpose not
// the library the tool encrypts with.
namespace UnlockCipher {

// Empty on any failure (wrong key or IV length).
QByteArray decrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &cipher);
// Constant-time comparison; different lengths never match.
bool equal(const QByteArray &a, const QByteArray &b);

} // namespace UnlockCipher
