#pragma once

#include <QIODevice>

// Files that hold contacts (the log, the configuration dump, CSV files, a
// mail's attachment) are for their owner alone: a file made new is created
// 0600, whatever the umask; an existing file keeps its mode, as the user
// chose it.
//
// Opens `file` (a QFile, QSaveFile or QTemporaryFile) with `mode`; whatever
// the open creates (a QSaveFile's temporary file too) is private from its
// first moment, so nobody can open it before its mode is set. On Windows the
// folder's permissions apply.
bool openPrivately(QIODevice &file, QIODevice::OpenMode mode);
