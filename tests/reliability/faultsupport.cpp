/*
 * Counts ticks of a 20 ms timer, which needs a running event loop.
 */
#include "faultsupport.h"

#include <QFile>
#include <QStringList>

LoopTicks::LoopTicks()
{
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, [this] { ++ticks; });
    timer.start();
}
