#pragma once

#include "ops/outcome.h"

#include <QObject>

// One operation, whichever front end started it: started once, it reports
// progress and ends exactly once with its outcome (and the result its own
// class keeps). The order of its steps and its policies are the job's, so
// the window and the command line cannot tell two stories.
class Job : public QObject
{
    Q_OBJECT

public:
    // What progress() counts.
    enum class Stage {
        Receiving, // bytes of a reply so far (total unknown: 0)
        Decoding,  // record lines decoded, of all
        Storing,   // contacts going into the store
        Working,   // a step without figures
    };
    Q_ENUM(Stage)

    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    // Runs the job; finished() may come before start() returns.
    void start();
    // Ends the job early: what the badge may hold unlocked is locked first.
    // finished() with Cancelled follows unless the job had ended already.
    void cancel();

    bool isStarted() const { return started; }
    bool isFinished() const { return ended; }
    const Outcome &outcome() const { return result; }

signals:
    void progress(qint64 done, qint64 total, Job::Stage stage);
    // Exactly once per started job.
    void finished(const Outcome &outcome);

protected:
    virtual void run() = 0;
    // Called by cancel() while the job runs; the default ends it at once.
    virtual void abort();
    // Ends the job; later calls are ignored.
    void finish(const Outcome &outcome);

private:
    bool started = false;
    bool ended = false;
    Outcome result;
};
