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
    if (accepted && !lines.isEmpty())
        lines.removeFirst();
}

Command *createCommand(int type, const QStringList &list)
{
    switch (type) {
    case Auth:
        return new AuthCmd;
    case Passphrase:
        return new PassphraseCmd;
    case Unlock:
        return new UnlockCmd;
    case Lock:
        return new LockCmd;
    case ReadFlash:
        return new ReadFlashCmd;
    case DumpCfg:
        return new DumpCfgCmd;
    case SaveCfg:
        return new SaveCfgCmd(list + QStringList{QString::fromLatin1(Wire::saveConfig)});
    default:
        return new Command(Auth);
    }
}
