#include "ops/backgroundtask.h"

#include <QPointer>
#include <QThread>

BackgroundTask::BackgroundTask(QObject *parent)
    : QObject(parent)
{}

BackgroundTask::~BackgroundTask()
{
    if (thread) {
        thread->wait();
        delete thread;
    }
}

bool BackgroundTask::start(std::function<void()> work, std::function<void()> done)
{
    if (thread)
        return false;
    whenDone = std::move(done);
    thread = QThread::create(std::move(work));
    // Queued to this object's thread: `done` runs where the windows live.
    connect(thread, &QThread::finished, this, [this] {
        thread->wait();
        delete thread;
        thread = nullptr;
        const std::function<void()> done = std::move(whenDone);
        whenDone = nullptr;
        // `done` may end the owner, and this task with it.
        const QPointer<BackgroundTask> self(this);
        done();
        if (self)
            emit finished();
    });
    thread->start();
    return true;
}
