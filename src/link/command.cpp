/*
 * Builds the requests to the badge. The simple ones pair a type code with fixed bytes, while a
 * configuration save holds a queue of lines and changes its bytes as replies come in. For a save,
 * data gives the front line and advance, told whether that line was accepted, moves the queue on.
 */
#include "link/command.h"

#include "link/passphrase.h"
#include "link/wire.h"

Command::Command(qint32 type, const QByteArray &bytes)
    : type(type)
    , bytes(bytes)
{}

Command::~Command() = default;

const QByteArray &Command::data()
{
    return bytes;
}

AuthCmd::AuthCmd()
    : Command(Auth, QByteArray(Wire::probe))
{}

UnlockCmd::UnlockCmd()
    : Command(Unlock, QByteArray(Wire::unlock))
{}

LockCmd::LockCmd()
    : Command(Lock, QByteArray(Wire::lock))
{}

ReadFlashCmd::ReadFlashCmd()
    : Command(ReadFlash, QByteArray(Wire::readFlash))
{}

DumpCfgCmd::DumpCfgCmd()
    : Command(DumpCfg, QByteArray(Wire::dumpConfig))
{}

SaveCfgCmd::SaveCfgCmd(const QStringList &lines)
    : Command(SaveCfg)
    , lines(lines)
{}

const QByteArray &SaveCfgCmd::data()
{
    // Rebuilt from the front line at each call, so a reference returned earlier shows the new
    // content. An empty queue gives empty bytes.
    bytes.clear();
    if (!lines.isEmpty()) {
        bytes = lines.first().toUtf8();
        // The badge firmware takes each line as a C string.
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
    }
    return bytes;
}

void SaveCfgCmd::advance(bool accepted)
{
    // A refused line stays in front, and data gives it again.
    if (accepted && !lines.isEmpty())
        lines.removeFirst();
}

std::unique_ptr<Command> createCommand(int type, const QStringList &list)
{
    switch (type) {
    case Auth:
        return std::make_unique<AuthCmd>();
    case Passphrase:
        return std::make_unique<PassphraseCmd>(QByteArray(), QByteArray());
    case Unlock:
        return std::make_unique<UnlockCmd>();
    case Lock:
        return std::make_unique<LockCmd>();
    case ReadFlash:
        return std::make_unique<ReadFlashCmd>();
    case DumpCfg:
        return std::make_unique<DumpCfgCmd>();
    case SaveCfg:
        // The save request goes last, so it is reached only after the lines of list were accepted.
        return std::make_unique<SaveCfgCmd>(list + QStringList{QString::fromLatin1(Wire::saveConfig)});
    default:
        return std::make_unique<Command>(Auth);
    }
}
