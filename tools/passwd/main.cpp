// kinetrace-passwd: reads one password from standard input and prints the
// value that goes into the settings file, e.g.
//   administratorPassword=pbkdf2-sha256$600000$<salt>$<hash>
// On a terminal the password is read without echo and asked twice; from a
// pipe one line is read.

#include "base/passwordhash.h"
#include "base/secretinput.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

const char usage[] = "Usage: kinetrace-passwd [--iterations N] < password\n"
                     "Reads one password from standard input (without echo on a terminal) and prints\n"
                     "its pbkdf2-sha256 value for the Kinetrace settings file.\n"
                     "  --iterations N   work factor, at least 100000 (default 600000)\n";

int fail(const char *message)
{
    std::fprintf(stderr, "kinetrace-passwd: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    int iterations = PasswordHash::defaultIterations;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
            bool ok = false;
            iterations = QByteArray(argv[++i]).toInt(&ok);
            if (!ok || iterations < PasswordHash::minimumIterations) {
                std::fprintf(stderr, "kinetrace-passwd: --iterations needs a number of at least %d.\n",
                             PasswordHash::minimumIterations);
                return 2;
            }
            continue;
        }
        std::fputs(usage, stderr);
        return 2;
    }

    QByteArray bytes;
    if (SecretInput::stdinIsTerminal()) {
        QByteArray again;
        if (!SecretInput::prompt("Password: ", &bytes) || !SecretInput::prompt("Password again: ", &again)) {
            SecretInput::wipe(bytes);
            SecretInput::wipe(again);
            return fail("no password was given.");
        }
        const bool same = bytes == again;
        SecretInput::wipe(again);
        if (!same) {
            SecretInput::wipe(bytes);
            return fail("the two passwords differ; nothing was made.");
        }
    } else if (!SecretInput::readLine(&bytes)) {
        return fail("no password on standard input.");
    }

    if (bytes.isEmpty())
        return fail("the password is empty; the program never accepts an empty password.");

    // The program hashes the typed text as UTF-8; input in any other
    // encoding would give a value that never matches.
    QString password = QString::fromUtf8(bytes);
    const bool validUtf8 = password.toUtf8() == bytes;
    SecretInput::wipe(bytes);
    if (!validUtf8) {
        password.fill(QChar(0));
        return fail("the password is not valid UTF-8 text.");
    }

    const QByteArray value = PasswordHash::make(password, iterations).toLatin1();
    password.fill(QChar(0));
    std::printf("%s\n", value.constData());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
