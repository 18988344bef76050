#pragma once

#include <QtGlobal>

// Processor time (user and system) this process has used so far, seconds.
double cpuSeconds();
// The same for another process, from /proc/<pid>/stat; -1 when unknown.
double cpuSecondsOf(qint64 pid);
