#include "base/privatefile.h"

#include <mutex>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

bool openPrivately(QIODevice &file, QIODevice::OpenMode mode)
{
#ifdef Q_OS_UNIX
    // The umask is the process's: a file created by another thread in the
    // meantime is only ever made more private by it. One open at a time, so
    // the mask put back is always the program's own.
    static std::mutex maskMutex;
    std::lock_guard<std::mutex> lock(maskMutex);
    const mode_t previous = ::umask(0077);
    const bool opened = file.open(mode);
    ::umask(previous);
    return opened;
#else
    return file.open(mode);
#endif
}
