#pragma once

#include <QString>

// The command line's exit codes, as --help and the man page list them.
namespace CliExit {

enum Code {
    Ok = 0,
    Usage = 2,          // bad options, keys, values or profile
    NoBadge = 3,        // no badge found, its port could not be opened, or it went away
    UnlockRefused = 4,  // the badge refused the unlock
    NoAnswer = 5,       // the badge did not answer
    AccessRefused = 6,  // wrong password, or the mode may not do this
    FileError = 7,      // a file (output, profile, log, settings) could not be read or written
    SettingRefused = 8, // the badge refused a setting, or read back another value
    StoreError = 9,     // no encounters store is set, or it could not be opened, read or written
                        // (a download's CSV is written all the same)
    Interrupted = 130,  // SIGINT or SIGTERM: the program ends as the signal would
    ReaderGone = 141,   // the reader of standard output left: the program ends as SIGPIPE would
};

// Every failure of a command: one line for standard error and its code.
struct Failure
{
    Code code = Ok;
    QString message;
};

} // namespace CliExit
