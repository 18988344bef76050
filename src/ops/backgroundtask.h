#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QThread;

// One piece of work at a time on a thread of its own, its result handed back
// on the owner's thread, so that a long store query or import leaves the
// window painting. The work must own what it touches: a store connection
// belongs to the thread that opened it, so the work opens, uses and closes
// its own. Destroying the task waits for the work to end.
class BackgroundTask : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundTask(QObject *parent = nullptr);
    ~BackgroundTask() override;

    bool isRunning() const { return thread != nullptr; }

    // Runs `work`, then `done` with its result on this object's thread.
    // False (and nothing runs) while an earlier work is running.
    template<class Result> bool run(std::function<Result()> work, std::function<void(const Result &)> done)
    {
        auto result = std::make_shared<Result>();
        return start([work, result] { *result = work(); }, [done, result] { done(*result); });
    }

signals:
    // After `done` returned.
    void finished();

private:
    bool start(std::function<void()> work, std::function<void()> done);

    QThread *thread = nullptr;
    std::function<void()> whenDone;
};
