/*
 * Sets up the process for a fuzz run, cuts raw input into chunks and turns a failed check into a
 * crash. The setup runs once and keeps its objects in statics, so later inputs find them still
 * alive. A failure prints the offending bytes and aborts, which also ends a setup that cannot
 * write its settings.
 */
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegExp>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

namespace Fuzz {

void init()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    static int argc = 1;
    static char name[] = "kinetrace-fuzz";
    // QCoreApplication keeps a reference to argc and uses argv, so both must live as long as the
    // app.
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    // Values that exist only here; the settings reader needs a file.
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/fuzz.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail("cannot write the fuzz settings file");
    file.write("[General]\n"
               "unlockKey=00112233445566778899aabbccddeeff\n"
               "unlockPassphrase=fuzzphrase-16chr\n");
    file.close();
    qputenv("KINETRACE_SETTINGS", QFile::encodeName(path));
    qInstallMessageHandler(dropMessage);
}

QList<QByteArray> chunks(const uint8_t *data, size_t size)
{
    QList<QByteArray> out;
    size_t at = 0;
    while (at < size) {
        // Input 05 61 62 gives one chunk of two bytes; a zero length byte gives an empty chunk.
        const size_t n = qMin<size_t>(data[at], size - at - 1);
        out.append(QByteArray(reinterpret_cast<const char *>(data + at + 1), int(n)));
        at += 1 + n;
    }
    return out;
}

void fail(const char *what, const QByteArray &detail)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toPercentEncoding(" :").constData());
    std::fflush(stderr);
    std::abort();
}

} // namespace Fuzz
