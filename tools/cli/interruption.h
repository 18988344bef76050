#pragma once

#include <QObject>

#include <functional>

// SIGINT and SIGTERM as events while at least one Interruption exists: a
// badge session then locks the badge before the program ends, and a watch
// ends between badges. Without one the signals keep their default action.
class Interruption : public QObject
{
    Q_OBJECT

public:
    Interruption();
    ~Interruption() override;

    // The signal received since the first Interruption was made; 0 for none.
    static int received();
    // How many signals came since then.
    static int count();
    // Ends the process as the received signal would have (exit status
    // 128 + signal), once what had to be undone is.
    static void endAsSignalled();

    // Polls `done` until it holds or an interruption comes; false for the latter.
    bool waitFor(const std::function<bool()> &done);

signals:
    void interrupted();
};
