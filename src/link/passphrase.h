#pragma once

#include "link/command.h"

#include <QByteArray>
#include <QString>

// The unlock command: 16 random IV bytes, then the AES-128-CTR ciphertext of
// the passphrase under the unlock key with the IV as initial counter block.
class PassphraseCmd : public Command
{
public:
    // When the key or passphrase is unusable the command carries no bytes
    // and error() says why.
    PassphraseCmd(const QByteArray &key, const QByteArray &passphrase);

    bool isValid() const { return !bytes.isEmpty(); }
    QString error() const { return problem; }

private:
    void build(const QByteArray &key, const QByteArray &passphrase);
    QString problem;
};

QByteArray randomBytes(int count);
QByteArray encryptPassphrase(const QByteArray &key, const QByteArray &iv, const QByteArray &passphrase);
