// Writes the seed corpora from real replies: the virtual badge's protocol
// side (no terminal involved) answers the tool's own commands. Run it after
// a change of the reply formats:
//   build/tests/fuzz/fuzz_seedgen tests/fuzz/corpus

#include "badge.h"
#include "link/passphrase.h"
#include "link/wire.h"
#include "linksteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// The same key and passphrase that Fuzz::init() writes to its settings file; change them together.
const QByteArray key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray passphrase = "fuzzphrase-16chr";

// One session's answers, each whole; the seeds below cut them into pieces. refused is the answer
// to an unknown key.
struct Replies
{
    QByteArray probe, unlock, flash, config, setLine, save, refused, lock;
};

Replies talk(const Badge::Faults &faults, int records)
{
    // One badge answers all the commands, so their order makes a session: probe and unlock first,
    // lock last.
    Badge badge(key, passphrase, BadgeConfig(), BadgeRecords::generate(records, 7, 0x1234), faults, 7,
                [](const QString &) {});
    // Joins the pieces of the badge's answer, so its own chunk boundaries are lost and each seed
    // chooses new ones.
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
    r.lock = ask(Wire::lock);
    return r;
}

// The chunk form of the fuzz targets: a length byte, then the bytes.
QByteArray chunked(const QByteArray &bytes, int size)
{
    // size must be 1 to 255: zero would never advance the loop, and more would not fit the length
    // byte. "OK\r\n" in pieces of 3 becomes 03 4F 4B 0D 01 0A.
    QByteArray out;
    for (int at = 0; at < bytes.size(); at += size) {
        const QByteArray piece = bytes.mid(at, size);
        out += char(piece.size());
        out += piece;
    }
    return out;
}

// main() must set this before the first put(); a default QDir is the current directory.
QDir root;

void put(const char *target, const char *name, const QByteArray &bytes)
{
    // mkpath also succeeds when the directory exists, so each seed can ask for it. An existing
    // seed of the same name is overwritten.
    root.mkpath(QString::fromLatin1(target));
    QFile file(root.filePath(QStringLiteral("%1/%2").arg(QLatin1String(target), QLatin1String(name))));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// The link target's steps (linksteps.h).
namespace Link {
using Step = LinkStep;

// Bytes read, in pieces of `size`.
QByteArray bytes(const QByteArray &reply, int size)
{
    // Like chunked(), with a step code before each length byte, so size has the same bounds of 1
    // to 255. An empty reply gives no step at all.
    QByteArray out;
    for (int at = 0; at < reply.size(); at += size) {
        const QByteArray piece = reply.mid(at, size);
        out += char(Step::Bytes);
        out += char(piece.size());
        out += piece;
    }
    return out;
}

QByteArray tick(int ms)
{
    // The operand is a single byte, so ms can be at most 255; longer times need wait().
    return QByteArray(1, char(Step::Tick)) + char(ms);
}

// (tenths + 1) * 100 ms.
QByteArray wait(int tenths)
{
    // wait(10) is 1.1 s and wait(160) is 16.1 s.
    return QByteArray(1, char(Step::Wait)) + char(tenths);
}

QByteArray step(Step what)
{
    // Bytes, Tick, Wait and SaveConfig need an operand after the code; without it the next step's
    // code would be read as one.
    return QByteArray(1, char(what));
}

// A save of the first n set lines of the target's list.
QByteArray save(int lines)
{
    return step(Step::SaveConfig) + char(lines);
}

// From the probe to Ready: the probe's and the unlock's answers, and the
// settle time after "BOARD RozAvi".
QByteArray unlocked(const Replies &r)
{
    return bytes(r.probe, 255) + bytes(r.unlock, 255) + tick(100);
}
} // namespace Link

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
    // The tail of the reply keeps its end marker while the seed stays small: each byte costs two
    // here.
    put("reply", "config-1", chunked(plain.config.right(120), 1));
    put("reply", "config-garbage-32", chunked(garbage.config, 32));
    put("reply", "ack-crlf", chunked(plain.setLine, 255));
    // C2 A0 is a no-break space in UTF-8, which \s matches in decoded text. Pieces of 7 cut the 18
    // bytes into 7, 7 and 4, so it comes in one chunk with its OK.
    put("reply", "ok-nbsp", chunked("Record 1: 00\r\nOK\xc2\xa0", 7));
    put("reply", "ok-nul", chunked(withNul.config, 200));

    put("redactor", "config-whole", chunked(plain.config, 255));
    put("redactor", "config-1", chunked(plain.config, 1));
    // The 11 bytes of "LORA:APPKEY" span at least three chunks of 5, wherever they start.
    put("redactor", "config-5", chunked(plain.config, 5));
    put("redactor", "config-garbage-9", chunked(garbage.config, 9));

    // These go in without length bytes, since the target parses the input as it stands and only
    // then reads the same bytes as chunks.
    put("records", "flash", plain.flash);
    put("records", "flash-garbage", garbage.flash);
    put("records", "flash-nul", withNul.flash);
    put("records", "worked-example", "Record 7: 07002A0015000A002E55E50704\r\nOK\n");
    // "Records" holds "Record" too, so the first line counts, with an odd number of digits. The
    // second has an empty value, the third spaces between its bytes.
    put("records", "short-and-odd", "Records: 070\r\nRecord:\r\nRecord 2: 07 00 2a 00 15\r\nOK\n");

    // The configuration lines as the link hands them on: the reply cut at
    // line feeds, the "OK" line and what follows it dropped.
    const QByteArray lines = plain.config.left(plain.config.lastIndexOf("OK\n"));
    put("configkeys", "config", lines);
    put("configkeys", "config-garbage", garbage.config.left(garbage.config.lastIndexOf("OK\n")));
    // A doubled space, a repeated key, a key that is another plus one letter, 2^32 (one past 32
    // bits), a key with no value and an impossible date.
    put("configkeys", "odd-lines",
        "SYSTEM:FWVS  2.1 beta\r\nSYSTEM:FWVS 9\nMEAS:PERIOD  900\nLORA:ENABLED 1\nLORA:ENABLE 0\n"
        "SENSOR:TAGID 4294967296\nSENSOR:TAGID 1\nPERIPH:BUZZER\nSYSTEM:TIME 2026-02-30T25:61:00\n");

    using namespace Link;
    // Prefix of the seeds that start from an unlocked link.
    const QByteArray ready = unlocked(plain);
    put("link", "unlock", ready + step(Step::Close) + bytes(plain.lock, 255));
    put("link", "probe-noise", bytes(garbage.probe, 3) + bytes(plain.unlock, 5) + tick(100));
    put("link", "probe-silent", wait(10) + bytes(plain.unlock, 255) + tick(100));
    // Two refusals, then the unlock's own answer, with 150 ms after each refusal.
    put("link", "unlock-errer",
        bytes(plain.probe, 255) + bytes(plain.refused, 11) + tick(150) + bytes(plain.refused, 255) +
            tick(150) + bytes(plain.unlock, 7) + tick(100));
    put("link", "unlock-refused-ok", bytes(plain.probe, 255) + bytes("OK\r\nWHAT\r\n", 255) + tick(100));
    put("link", "unlock-silent", bytes(plain.probe, 255) + wait(160));
    put("link", "unlock-nul",
        bytes(plain.probe, 255) + bytes(QByteArray(1, '\0') + plain.unlock, 255) + tick(100));
    // Both requests come before the probe is answered, but only the flash reply is supplied.
    put("link", "request-before-unlock",
        step(Step::ReadFlash) + step(Step::DumpConfig) + bytes(plain.probe, 255) + bytes(plain.unlock, 255) +
            tick(100) + bytes(plain.flash, 64));
    put("link", "request-unlock-silent", step(Step::ReadFlash) + bytes(plain.probe, 255) + wait(160));
    put("link", "request-unplugged",
        step(Step::DumpConfig) + step(Step::PortFailed) + step(Step::Connect) + ready);
    put("link", "flash-16",
        ready + step(Step::ReadFlash) + bytes(plain.flash, 16) + step(Step::Close) + bytes(plain.lock, 255));
    // The reply text ends at the first NUL, so an OK behind it does not complete the reply. After
    // 16.1 s a second read gets a clean reply.
    put("link", "flash-twice",
        ready + step(Step::ReadFlash) + bytes(withNul.flash, 200) + wait(160) + step(Step::ReadFlash) +
            bytes(plain.flash, 200));
    // The save is asked for while the flash reply is still outstanding.
    put("link", "flash-busy", ready + step(Step::ReadFlash) + save(2) + bytes(plain.flash, 100));
    put("link", "flash-silent", ready + step(Step::ReadFlash) + bytes(plain.flash.left(300), 50) + wait(160));
    // The port fails partway through a reply; the new session then gets the full reply from its
    // first byte.
    put("link", "flash-unplugged",
        ready + step(Step::ReadFlash) + bytes(plain.flash.left(300), 50) + step(Step::PortFailed) +
            step(Step::Connect) + ready + step(Step::ReadFlash) + bytes(plain.flash, 255));
    put("link", "flash-closed",
        ready + step(Step::ReadFlash) + bytes(plain.flash.left(300), 50) + step(Step::Close) + wait(10));
    put("link", "flash-too-long",
        ready + step(Step::ReadFlash) + bytes(plain.flash.left(100), 100) + step(Step::Flood));
    put("link", "config-13", ready + step(Step::DumpConfig) + bytes(plain.config, 13));
    put("link", "config-garbage", ready + step(Step::DumpConfig) + bytes(garbage.config, 100));
    // The second dump, with a normal reply, follows one that ran past the limit.
    put("link", "config-too-long",
        ready + step(Step::DumpConfig) + step(Step::Flood) + step(Step::DumpConfig) +
            bytes(plain.config, 255));
    // Two set lines but five answers: accepted, refused, accepted, then the save's answer twice,
    // all in pieces of 4.
    put("link", "save",
        ready + save(2) + bytes(plain.setLine, 4) + tick(50) + bytes(plain.refused, 4) + tick(50) +
            bytes(plain.setLine, 4) + tick(50) + bytes(plain.save, 4) + tick(50) + bytes(plain.save, 4));
    put("link", "save-refused",
        ready + save(1) + bytes(plain.refused, 255) + tick(50) + bytes(plain.refused, 255) + tick(50) +
            bytes(plain.refused, 255) + tick(50));
    // OK\s$ wants exactly one space character at the end, so neither "OK" nor "OK\r\n" matches it;
    // 16.1 s of silence follow.
    put("link", "save-quiet", ready + save(3) + bytes("OK", 255) + tick(50) + bytes("\r\n", 255) + wait(160));
    // Connects again on an unlocked link, and floods it before the probe's answer arrives.
    put("link", "reconnect",
        ready + step(Step::Connect) + step(Step::Flood) + bytes(plain.probe, 255) + step(Step::Close));
    return 0;
}
