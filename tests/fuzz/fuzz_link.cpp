// The link's reply reader fed arbitrary chunk sequences, as the port would
// deliver them, for each current command. The first byte chooses the
// command (its low three bits: the type codes 0 to 6, 7 for none) and
// whether a receiver destroys the link from inside its signal (bit 3); the
// rest is cut into chunks. For the collected replies the signals must come
// exactly when the classic completion pattern says the accumulated reply is
// complete, with what that reply holds.

#include "flashoracle.h"
#include "fuzzsupport.h"

#include "base/programsettings.h"
#include "link/command.h"
#include "link/protocol.h"
#include "link/record.h"

#include <QPointer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::init();
    if (size == 0)
        return 0;
    const int type = data[0] & 7;
    const bool destroyInSignal = data[0] & 8;
    const QList<QByteArray> chunks = Fuzz::chunks(data + 1, size - 1);

    QPointer<Protocol> link = new Protocol(programLinkSettings());
    if (type < 7) {
        link->send(createCommand(
            type, {QStringLiteral("PERIPH:BUZZER 1\r\n"), QStringLiteral("MEAS:MAXDIST 150\r\n")}));
    }

    int flashDone = 0;
    int configDone = 0;
    QList<Record> records;
    QStringList lines;
    QObject::connect(link, &Protocol::readFlashDone, [&](const QList<Record> &r) {
        ++flashDone;
        records = r;
        if (destroyInSignal)
            delete link;
    });
    QObject::connect(link, &Protocol::dumpConfigDone, [&](const QStringList &l) {
        ++configDone;
        lines = l;
        if (destroyInSignal)
            delete link;
    });
    QObject::connect(link, &Protocol::connectionDone, [&](bool) {
        if (destroyInSignal)
            delete link;
    });

    // The collected reply as the model sees it.
    QByteArray reply;
    for (const QByteArray &chunk : chunks) {
        if (!link)
            break;
        flashDone = configDone = 0;
        link->handleChunk(chunk);
        if (type != ReadFlash && type != DumpCfg)
            continue;

        reply.append(chunk);
        const bool complete = FlashOracle::complete(reply);
        const int done = type == ReadFlash ? flashDone : configDone;
        if (done != (complete ? 1 : 0))
            Fuzz::fail("reply signalled when the pattern says otherwise", reply);
        if (!complete)
            continue;
        if (type == ReadFlash) {
            if (records.size() != parseFlashReply(reply).size())
                Fuzz::fail("readFlashDone carries other records than the reply", reply);
        } else {
            const int nul = reply.indexOf('\0');
            QStringList want = QString::fromUtf8(nul < 0 ? reply : reply.left(nul)).split(QLatin1Char('\n'));
            want.removeLast(); // after the line feed that ends the "OK" line
            if (!want.isEmpty())
                want.removeLast(); // the "OK" line
            if (lines != want)
                Fuzz::fail("dumpConfigDone carries other lines than the reply", reply);
        }
        reply.clear();
    }
    delete link;
    return 0;
}
