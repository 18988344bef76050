#pragma once

#include "link/command.h"

#include <QByteArray>
#include <QString>

#include <functional>

// count random bytes for the unlock's initialization vector.
using RandomSource = std::function<QByteArray(int count)>;
QByteArray randomBytes(int count);

// The unlock command: 16 random IV bytes, then the AES-128-CTR ciphertext of
// the passphrase under the unlock key with the IV as initial counter block.
class PassphraseCmd : public Command
{
public:
    // When the key or passphrase is unusable the command carries no bytes
    // and error() says why.
    PassphraseCmd(const QByteArray &key, const QByteArray &passphrase,
                  const RandomSource &random = randomBytes);

    bool isValid() const { return !bytes.isEmpty(); }
    QString error() const { return problem; }

private:
    void build(const QByteArray &key, const QByteArray &passphrase, const RandomSource &random);
    QString problem;
};

QByteArray encryptPassphrase(const QByteArray &key, const QByteArray &iv, const QByteArray &passphrase);
