#pragma once

#include <QObject>
#include <QTimer>

// Processor time (user and system) this process has used so far, seconds.
double cpuSeconds();
// The same for another process, from /proc/<pid>/stat; -1 when unknown.
double cpuSecondsOf(qint64 pid);

// Counts the ticks of a 20 ms timer while a test waits: a loop that is
// blocked, or flooded with work, runs few or none.
class LoopTicks : public QObject
{
public:
    LoopTicks();
    int count() const { return ticks; }

private:
    QTimer timer;
    int ticks = 0;
};
