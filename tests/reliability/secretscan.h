#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Looks for secrets in files the program wrote, in every form a careless
// line of code could give them: the bytes themselves, hexadecimal in either
// case, base64 (standard and URL), percent-encoding, the debug stream's
// escaped forms of a byte array and of a string, and UTF-16.
struct Secret
{
    QString name;
    QByteArray bytes;
};

QList<QByteArray> secretForms(const QByteArray &secret);

// "name (form n) in what" for every secret found in content.
QStringList findSecrets(const QByteArray &content, const QList<Secret> &secrets, const QString &what);
