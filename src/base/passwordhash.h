#pragma once

#include <QByteArray>
#include <QString>

// "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>" password hashes.
namespace PasswordHash {

constexpr int minimumIterations = 100000;
constexpr int defaultIterations = 600000;

// Makes a new encoded hash with a fresh random 16-byte salt.
QString make(const QString &password, int iterations = defaultIterations);

// Parses an encoded hash. Returns false with a short reason ("unknown scheme",
// "too few iterations", ...) that never contains the value itself.
bool parse(const QString &encoded, int *iterations, QByteArray *salt, QByteArray *hash, QString *reason);

// Derives and compares in constant time. A malformed encoded value never
// matches; use parse() first to tell the user about it.
bool verify(const QString &password, const QString &encoded);

} // namespace PasswordHash
