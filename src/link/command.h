#pragma once

#include <QByteArray>
#include <QStringList>

#include <memory>

enum CommandType : qint32 {
    Auth = 0,
    Passphrase = 1,
    Unlock = 2,
    Lock = 3,
    ReadFlash = 4,
    DumpCfg = 5,
    SaveCfg = 6,
};

// One request to the badge: its type code and the bytes to write now.
class Command
{
public:
    explicit Command(qint32 type = Auth, const QByteArray &bytes = QByteArray());
    virtual ~Command();
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    virtual const QByteArray &data();

    qint32 type;

protected:
    QByteArray bytes;
};

class AuthCmd : public Command
{
public:
    AuthCmd();
};

class UnlockCmd : public Command
{
public:
    UnlockCmd();
};

class LockCmd : public Command
{
public:
    LockCmd();
};

class ReadFlashCmd : public Command
{
public:
    ReadFlashCmd();
};

class DumpCfgCmd : public Command
{
public:
    DumpCfgCmd();
};

// The lines of a configuration save, written one per accepted reply.
class SaveCfgCmd : public Command
{
public:
    explicit SaveCfgCmd(const QStringList &lines);
    const QByteArray &data() override;
    void advance(bool accepted);

    QStringList lines;
};

// Codes 0..6 give their command (6 appends "CONFIG:SAVE\r\n" to the list);
// any other code gives a plain Command of type 0 with no bytes. The
// passphrase command needs the unlock secrets: code 1 gives one without
// bytes; make it with PassphraseCmd(key, passphrase).
std::unique_ptr<Command> createCommand(int type, const QStringList &list);
