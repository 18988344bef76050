#pragma once

// What the command line suites share: the real kinetrace-cli run to its end,
// the test's passwords, files, and the window's export of a badge's records.

#include "flashoracle.h"
#include "records.h"
#include "testenv.h"

#include "export/csvexport.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

inline QString cli()
{
    return QStringLiteral(KINETRACE_CLI_PATH);
}

// Runs it with `input` on standard input; code -1 when it did not end normally.
// `stdoutFile`: where standard output goes instead of `out`.
inline Run runCli(const QStringList &arguments, const QByteArray &input,
                  const QString &stdoutFile = QString())
{
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    process.start(cli(), arguments);
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        process.kill();
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Standard error without the JSON progress lines that --json writes there
// when it is no terminal.
inline QByteArray withoutProgress(const QByteArray &err)
{
    QByteArray kept;
    for (const QByteArray &line : err.split('\n')) {
        if (!line.startsWith("{\"bytes\":"))
            kept += line + '\n';
    }
    kept.chop(1);
    return kept;
}

inline QByteArray passwordLine(AccessMode mode)
{
    return TestSecrets::password(mode).toUtf8() + '\n';
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The window's export of the records a badge served: the bytes of its record
// file decoded by the reference reading, apart from the link's parser, and
// handed to the CSV builder.
inline QByteArray windowExport(const QString &recordsFile, bool decimal)
{
    QList<BadgeRecord> served;
    QString error;
    if (!BadgeRecords::load(recordsFile, &served, &error))
        return "cannot load " + error.toUtf8();
    RecordList records;
    for (const BadgeRecord &b : served)
        FlashOracle::record(b.bytes(), &records);
    return CsvExport::build(records, decimal);
}
