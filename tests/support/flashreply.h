#pragma once

#include <QByteArray>

// One line of a READFLASH reply as the badge writes it: "Record <n>: " and
// the record's bytes in upper-case hex.
inline QByteArray recordLine(int seq, const QByteArray &hex)
{
    return "Record " + QByteArray::number(seq) + ": " + hex + "\r\n";
}

inline QByteArray recordLineOf(int seq, const QByteArray &bytes)
{
    return recordLine(seq, bytes.toHex().toUpper());
}
