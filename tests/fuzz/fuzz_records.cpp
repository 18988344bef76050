// READFLASH reply parsing on arbitrary bytes, against a reading of the reply
// as text: the bytes up to the first NUL decoded as UTF-8, split at CR LF,
// every line holding "Record" a record whose value (after the last ':') is
// hexadecimal, its fields little-endian. Then a round trip: the fuzzer's
// chunks as record bytes, encoded by the virtual badge's own (independent)
// record lines, must come back field for field.

#include "flashoracle.h"
#include "fuzzsupport.h"

#include "link/record.h"
#include "records.h"

#include <QString>
#include <QStringList>

namespace {

void compare(const RecordList &got, const RecordList &want, const char *what, const QByteArray &input)
{
    if (got.size() != want.size())
        Fuzz::fail(what, "record count " + QByteArray::number(got.size()) + " instead of " +
                             QByteArray::number(want.size()) + " for " + input);
    for (int i = 0; i < got.size(); ++i) {
        if (!FlashOracle::sameRecord(got.at(i), want.at(i)))
            Fuzz::fail(what, "record " + QByteArray::number(i) + " differs for " + input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::init();

    const QByteArray reply(reinterpret_cast<const char *>(data), int(size));
    compare(parseFlashReply(reply), FlashOracle::parse(reply),
            "parseFlashReply differs from the text reading", reply);

    QList<BadgeRecord> sent;
    RecordList want;
    for (const QByteArray &bytes : Fuzz::chunks(data, size)) {
        if (bytes.isEmpty())
            continue; // the badge would encode its fields instead
        BadgeRecord r;
        r.rawBytes = bytes;
        sent.append(r);
        FlashOracle::record(bytes, &want);
    }
    const QByteArray lines = BadgeRecords::replyLines(sent) + "OK\n";
    compare(parseFlashReply(lines), want, "badge record lines do not round-trip", lines);
    return 0;
}
