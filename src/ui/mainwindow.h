#pragma once

#include "base/accessmode.h"
#include "link/linkfailure.h"
#include "link/record.h"
#include "ops/contactstore.h"
#include "ops/outcome.h"
#include "ops/storeaccess.h"

#include <QList>
#include <QMainWindow>

#include <functional>
#include <memory>

class AboutDialog;
class BadgeLink;
class DownloadJob;
class PasswordDialog;
class WaitDialog;

namespace Ui {
class MainWindow;
}

// The program's only main window: the logo, the operation to perform and
// the button that performs it. It owns the badge link it is handed and the
// dialogs of the operation flow: perform, connect, password, then the
// operation's job.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Runs the configuration dashboard modally over parent; returns once it
    // closed. Handed in by the composition root, so that the windows do not
    // include the dashboard.
    using DashboardOpener = std::function<void(QWidget *parent, BadgeLink &link, AccessMode mode)>;

    // The window owns the link it is handed. `store` tells, for each
    // operation, whether downloaded contacts go into an encounters store and
    // where Trace exposure looks.
    MainWindow(std::unique_ptr<BadgeLink> link, DashboardOpener openDashboard, StoreAccessSource store,
               QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void on_bnPerform_clicked();
    void onProbed();
    void onConnectionFailed(LinkFailure failure, const QString &settingsMessage);
    void onCorrectPassword(AccessMode mode);
    void onDownloadFinished(const Outcome &outcome);

private:
    // Where the operation that the perform button started stands.
    enum class Step { Idle, Connecting, Password, Running };
    // Where downloaded records go.
    enum class Destination { File, Mail, Viewer };

    void askForPassword();
    void runOperation(AccessMode mode);
    void startDownload(Destination to);
    // The records to their destination, with what became of them in the store.
    void deliver(const RecordList &records, bool decimal, const StoreOutcome &stored);
    // Trace exposure: the store's Trace window, or how to set a store up.
    void openTraceWindow(AccessMode mode);
    // Why `mode` may not trace from here; empty when it may.
    QString whyNoTracing(AccessMode mode) const;
    void refuseUser();
    void tell(const QString &text, bool warning = false);

    std::unique_ptr<Ui::MainWindow> ui;
    std::unique_ptr<BadgeLink> link;
    DashboardOpener openDashboard;
    // Top-level dialogs without a parent, owned here; the password dialog is
    // a child of the window.
    std::unique_ptr<WaitDialog> waitDialog;
    std::unique_ptr<PasswordDialog> passwordDialog;
    std::unique_ptr<AboutDialog> aboutDialog;
    StoreAccessSource storeSource;
    // The store as the running operation found it.
    StoreAccess operationStore;
    // The download under way.
    std::unique_ptr<DownloadJob> download;
    Destination destination = Destination::File;
    // The access mode the running operation was granted.
    AccessMode operationMode = Administrator;
    Step step = Step::Idle;
    // The row the perform button was pressed for.
    int operation = 0;
    // The password dialog is up; the mode chosen in it, once accepted.
    bool inPasswordDialog = false;
    bool passwordAccepted = false;
    AccessMode acceptedMode = Administrator;
    // Why the unlock failed while the password dialog was up.
    QString unlockProblem;
    bool unlockProblemWarns = false;
};
