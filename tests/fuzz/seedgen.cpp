// Writes the seed corpora from real replies: the virtual badge's protocol
// side (no terminal involved) answers the tool's own commands. Run it after
// a change of the reply formats:
//   build/tests/fuzz/fuzz_seedgen tests/fuzz/corpus

#include "badge.h"
#include "link/passphrase.h"
#include "link/wire.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray passphrase = "fuzzphrase-16chr";

struct Replies
{
    QByteArray probe, unlock, flash, config, setLine, save, refused;
};

Replies talk(const Badge::Faults &faults, int records)
{
    Badge badge(key, passphrase, BadgeConfig(), BadgeRecords::generate(records, 7, 0x1234), faults, 7,
                [](const QString &) {});
    auto ask = [&badge](const QByteArray &bytes) {
        QByteArray out;
        for (const Badge::Reply &r : badge.feed(bytes))
            out += r.bytes;
        return out;
    };
    Replies r;
    r.probe = ask(Wire::probe);
    r.unlock = ask(PassphraseCmd(key, passphrase).data() + Wire::unlock);
    r.flash = ask(Wire::readFlash);
    r.config = ask(Wire::dumpConfig);
    r.setLine = ask("PERIPH:BUZZER 1\r\n");
    r.save = ask(Wire::saveConfig);
    r.refused = ask("NOT:A:KEY 1\r\n");
    return r;
}

// The chunk form of the fuzz targets: a length byte, then the bytes.
QByteArray chunked(const QByteArray &bytes, int size)
{
    QByteArray out;
    for (int at = 0; at < bytes.size(); at += size) {
        const QByteArray piece = bytes.mid(at, size);
        out += char(piece.size());
        out += piece;
    }
    return out;
}

QDir root;

void put(const char *target, const char *name, const QByteArray &bytes)
{
    root.mkpath(QString::fromLatin1(target));
    QFile file(root.filePath(QStringLiteral("%1/%2").arg(QLatin1String(target), QLatin1String(name))));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

QByteArray withType(CommandType type, const QByteArray &chunks)
{
    return char(type) + chunks;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    root = QDir(QFile::decodeName(argv[1]));

    const Replies plain = talk(Badge::Faults(), 6);
    Badge::Faults noisy;
    noisy.garbage = true;
    const Replies garbage = talk(noisy, 6);
    Badge::Faults nul;
    nul.nul = true;
    const Replies withNul = talk(nul, 3);

    put("reply", "flash-64", chunked(plain.flash, 64));
    put("reply", "config-1", chunked(plain.config.right(120), 1));
    put("reply", "config-garbage-32", chunked(garbage.config, 32));
    put("reply", "ack-crlf", chunked(plain.setLine, 255));
    put("reply", "ok-nbsp", chunked("Record 1: 00\r\nOK\xc2\xa0", 7));
    put("reply", "ok-nul", chunked(withNul.config, 200));

    put("redactor", "config-whole", chunked(plain.config, 255));
    put("redactor", "config-1", chunked(plain.config, 1));
    put("redactor", "config-5", chunked(plain.config, 5));
    put("redactor", "config-garbage-9", chunked(garbage.config, 9));

    put("records", "flash", plain.flash);
    put("records", "flash-garbage", garbage.flash);
    put("records", "flash-nul", withNul.flash);
    put("records", "worked-example", "Record 7: 07002A0015000A002E55E50704\r\nOK\n");
    put("records", "short-and-odd", "Records: 070\r\nRecord:\r\nRecord 2: 07 00 2a 00 15\r\nOK\n");

    // The configuration lines as the link hands them on: the reply cut at
    // line feeds, the "OK" line and what follows it dropped.
    const QByteArray lines = plain.config.left(plain.config.lastIndexOf("OK\n"));
    put("configkeys", "config", lines);
    put("configkeys", "config-garbage", garbage.config.left(garbage.config.lastIndexOf("OK\n")));
    put("configkeys", "odd-lines",
        "SYSTEM:FWVS  2.1 beta\r\nSYSTEM:FWVS 9\nMEAS:PERIOD  900\nLORA:ENABLED 1\nLORA:ENABLE 0\n"
        "SENSOR:TAGID 4294967296\nSENSOR:TAGID 1\nPERIPH:BUZZER\nSYSTEM:TIME 2026-02-30T25:61:00\n");

    put("link", "auth-ok", withType(Auth, chunked(plain.probe, 255)));
    put("link", "auth-noise", withType(Auth, chunked(garbage.probe, 3)));
    put("link", "unlock-board", withType(Unlock, chunked(plain.unlock, 255)));
    put("link", "unlock-errer", withType(Unlock, chunked(plain.refused + plain.unlock, 11)));
    put("link", "unlock-nul", withType(Unlock, chunked(QByteArray(1, '\0') + plain.unlock, 255)));
    put("link", "flash-16", withType(ReadFlash, chunked(plain.flash, 16)));
    put("link", "flash-twice", withType(ReadFlash, chunked(withNul.flash + withNul.flash, 200)));
    put("link", "flash-destroy", char(ReadFlash | 8) + chunked(plain.flash.right(200), 50));
    put("link", "config-13", withType(DumpCfg, chunked(plain.config, 13)));
    put("link", "config-garbage", withType(DumpCfg, chunked(garbage.config, 100)));
    put("link", "config-destroy", char(DumpCfg | 8) + chunked(plain.config, 255));
    put("link", "save",
        withType(SaveCfg,
                 chunked(plain.setLine + plain.refused + plain.setLine + plain.save + plain.save, 4)));
    put("link", "lock", withType(Lock, chunked(plain.save, 255)));
    put("link", "none", char(7) + chunked(plain.config.left(100), 255));
    return 0;
}
