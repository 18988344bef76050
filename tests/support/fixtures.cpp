/*
 * Reads test fixtures whole from the directory compiled in as KINETRACE_FIXTURES_DIR, and ends the
 * test program through qFatal() when one cannot be opened.
 */
#include "fixtures.h"

#include <QFile>

namespace Fixtures {

const char appKey[] = "2B96DC16D895EAC5D16AA9E46EF442DD";

namespace {

QByteArray read(const char *name)
{
    QFile file(QStringLiteral(KINETRACE_FIXTURES_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture file %s missing", name);
    return file.readAll();
}

} // namespace

QByteArray configReply()
{
    return read("config-reply.txt");
}

QStringList configReplyLines()
{
    // Splitting "a\r\nb\r\n" gives "a\r", "b\r" and an empty string, which is dropped.
    QStringList lines = QString::fromLatin1(configReply()).split(QLatin1Char('\n'));
    lines.removeLast(); // after the last line feed
    return lines;
}

QByteArray configDump(const QString &portName)
{
    return read("config-dump.txt").replace("@PORT@", portName.toLocal8Bit());
}

QByteArray contactsEdges()
{
    return read("contacts-edges.csv");
}

} // namespace Fixtures
