#pragma once

#include "cputime.h"

#include <QObject>
#include <QTimer>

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
