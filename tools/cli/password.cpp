/*
 * Reads the access password for a mode, has it compared, and overwrites its text afterwards.
 * read() fills the caller's string, check() hands that string to ProgramSettings, and wipe() is
 * left for the caller to run last. A failure fills the Failure record and returns false.
 */
#include "password.h"

#include "base/programsettings.h"
#include "base/secretinput.h"
#include "configchange.h"
#include "ops/rights.h"

#include <QByteArray>

namespace {

bool fail(CliExit::Failure *failure, CliExit::Code code, const QString &message)
{
    failure->code = code;
    failure->message = message;
    return false;
}

} // namespace

namespace Password {

bool read(bool fromStdin, AccessMode mode, QString *password, CliExit::Failure *failure)
{
    QByteArray bytes;
    if (fromStdin) {
        if (!SecretInput::readLine(&bytes))
            return fail(failure, CliExit::AccessRefused, QStringLiteral("no password on standard input"));
    } else {
        const QByteArray prompt = Rights::modeName(mode).toLocal8Bit() + " password: ";
        bool noTerminal = false;
        const bool got = SecretInput::promptOnTerminal(prompt.constData(), &bytes, &noTerminal);
        // Tested before the result, so a missing terminal gives a usage error with a hint instead
        // of a refusal.
        if (noTerminal)
            return fail(failure, CliExit::Usage,
                        QStringLiteral("no terminal to ask the password on; give it with --password-stdin"));
        if (!got)
            return fail(failure, CliExit::AccessRefused, QStringLiteral("no password was given"));
    }
    *password = QString::fromUtf8(bytes);
    SecretInput::wipe(bytes);
    return true;
}

bool check(AccessMode mode, const QString &password, CliExit::Failure *failure)
{
    QString problem;
    if (ProgramSettings().checkPassword(mode, password, &problem))
        return true;
    // A problem text marks a file error; a plain mismatch leaves it empty.
    if (!problem.isEmpty())
        return fail(failure, CliExit::FileError, problem);
    return fail(failure, CliExit::AccessRefused, ProgramSettings::wrongPasswordMessage(mode));
}

void wipe(QString *password)
{
    // Filling comes first because it needs the old length, which clear() drops.
    password->fill(QChar(0));
    password->clear();
}

} // namespace Password
