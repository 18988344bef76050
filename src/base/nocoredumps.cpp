#include "base/nocoredumps.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

bool disableCoreDumps()
{
    bool done = true;
#ifdef Q_OS_UNIX
    // No core file, whatever the shell's limit; a later raise of the soft
    // limit is refused too, as the hard limit is zero.
    const struct rlimit none = {0, 0};
    done = ::setrlimit(RLIMIT_CORE, &none) == 0;
#endif
#ifdef Q_OS_LINUX
    // Also no core through a pipe in core_pattern (systemd-coredump, apport),
    // which ignores the limit, and no ptrace by other processes of the user.
    done = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && done;
#endif
    return done;
}
