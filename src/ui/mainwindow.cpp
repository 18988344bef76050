/*
 * Carries one operation at a time from the perform button to its result: connect to the badge, ask
 * for the password, then open the dashboard, download records or trace. The current step decides
 * what a report from the link means, and reports that no longer fit are dropped or only logged.
 * Tracing skips the connection and goes straight to the password. Downloads run as a job whose
 * records are then saved, mailed or shown, depending on the destination chosen when the job was
 * started.
 */
#include "ui/mainwindow.h"

#include "base/userpreferences.h"
#include "export/csvexport.h"
#include "ops/badgelink.h"
#include "ops/downloadjob.h"
#include "ops/rights.h"
#include "ops/wording.h"
#include "ui/aboutdialog.h"
#include "ui/contactswindow.h"
#include "ui/passworddialog.h"
#include "ui/recorddelivery.h"
#include "ui/tracewindow.h"
#include "ui/uiresources.h"
#include "ui/waitdialog.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QMessageBox>

namespace {

// The values are row numbers of the operation combo box, because its currentIndex() is stored as
// the operation unchanged. Reordering the rows in the form means changing these too.
enum Operation {
    Configuration = 0,
    Download = 1,
    SendToHr = 2,
    About = 3,
    ViewContacts = 4,
    TraceExposure = 5
};

// Tracing reads the store only: no badge is connected for it.
bool needsBadge(int operation)
{
    return operation != TraceExposure;
}

// Viewing contacts counts as well, since its window is filled from a fresh download. For these
// operations the store setting is read and checked before connecting.
bool downloads(int operation)
{
    return operation == Download || operation == SendToHr || operation == ViewContacts;
}

// Only an attempt that failed is a warning. When nothing was attempted, the message is passed on
// as a plain note.
RecordDelivery::Note noteOf(const StoreOutcome &stored)
{
    return {stored.message(), stored.attempted && !stored.ok};
}

} // namespace

MainWindow::MainWindow(std::unique_ptr<BadgeLink> badgeLink, DashboardOpener openDashboard,
                       StoreAccessSource store, QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
    , link(std::move(badgeLink))
    , openDashboard(std::move(openDashboard))
    , waitDialog(std::make_unique<WaitDialog>())
    , passwordDialog(std::make_unique<PasswordDialog>(this))
    , aboutDialog(std::make_unique<AboutDialog>())
    , storeSource(std::move(store))
{
    initUiResources();
    // The generated setupUi() also connects the button to on_bnPerform_clicked by name, so
    // renaming the button or the slot breaks the link without a compile error.
    ui->setupUi(this);
    ui->cbOperation->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    // Queued: the reports may open dialogs, never inside the port's signal.
    connect(link.get(), &BadgeLink::probed, this, &MainWindow::onProbed, Qt::QueuedConnection);
    connect(link.get(), &BadgeLink::failed, this, &MainWindow::onConnectionFailed, Qt::QueuedConnection);
    connect(passwordDialog.get(), &PasswordDialog::correctPassword, this, &MainWindow::onCorrectPassword);
}

// The download job was built on a reference to the link, so it has to be gone before the link is.
MainWindow::~MainWindow()
{
    // An import under way ends first; its result is no one's to show.
    download.reset();
    ui.reset();
    // Locks the badge and closes the port.
    link.reset();
    waitDialog.reset();
    aboutDialog.reset();
    passwordDialog.reset();
}

// Starts the operation in the selected row. The wait dialog is opened with show(), which returns
// at once, so the step and not a blocked call is what keeps a second press from starting another
// operation.
void MainWindow::on_bnPerform_clicked()
{
    if (step != Step::Idle)
        return;
    operation = ui->cbOperation->currentIndex();
    if (!needsBadge(operation)) {
        askForPassword();
        return;
    }
    // What is read here stays in operationStore for the whole operation, so the job and the
    // delivery work with the settings that were checked.
    if (downloads(operation)) {
        // A malformed store setting is told before the badge is touched.
        operationStore = storeSource();
        const Outcome settings = DownloadJob::checkSettings(operationStore);
        if (!settings.ok()) {
            qDebug() << "Store setting: " << settings.detail;
            tell(settings.detail, true);
            return;
        }
    }
    // Set before connecting, because onProbed drops a report that finds any other step.
    step = Step::Connecting;
    waitDialog->clearReceived();
    waitDialog->show();
    link->connectDevice();
}

void MainWindow::onProbed()
{
    if (step != Step::Connecting)
        return;
    waitDialog->hide();
    if (operation == About) {
        step = Step::Idle;
        aboutDialog->exec();
        return;
    }
    askForPassword();
}

// What a failure means depends on the step: while connecting it ends the operation, during the
// password it closes the dialog, and later it is only logged.
void MainWindow::onConnectionFailed(LinkFailure failure, const QString &settingsMessage)
{
    Outcome outcome = Outcome::linkFailed(failure);
    outcome.detail = settingsMessage;
    const Wording::Message problem = Wording::connectionFailed(outcome);
    switch (step) {
    case Step::Connecting:
        waitDialog->hide();
        // About opens whether or not a badge answered, so the failure is not told here.
        if (operation == About) {
            step = Step::Idle;
            aboutDialog->exec();
            return;
        }
        step = Step::Idle;
        tell(problem.text, problem.warning);
        return;
    case Step::Password:
        // The unlock failed while the password is being typed: the dialog
        // closes and says why once it is gone. An operation without a badge
        // goes on regardless.
        if (needsBadge(operation)) {
            unlockProblem = problem.text;
            unlockProblemWarns = problem.warning;
            // Ends the exec() in askForPassword, which then finds no accepted password and tells
            // the stored problem. A plain cancel leaves that text empty and ends silently.
            passwordDialog->reject();
        }
        return;
    case Step::Running:
    case Step::Idle:
        // A request waiting for the unlock hears of a failure itself.
        qDebug() << "Connection ended: " << problem.text;
        return;
    }
}

// Blocks in the dialog's own event loop, during which onCorrectPassword and onConnectionFailed may
// run. They leave their results in members, which is why those are reset before exec() and read
// after it.
void MainWindow::askForPassword()
{
    step = Step::Password;
    passwordAccepted = false;
    unlockProblem.clear();
    passwordDialog->clearPassword();
    inPasswordDialog = true;
    passwordDialog->exec();
    inPasswordDialog = false;
    if (passwordAccepted) {
        runOperation(acceptedMode);
        return;
    }
    // Idle before the message appears, so a further connection failure arriving while the box is
    // open is logged and not told as well.
    step = Step::Idle;
    if (!unlockProblem.isEmpty()) {
        const QString problem = unlockProblem;
        unlockProblem.clear();
        tell(problem, unlockProblemWarns);
    }
}

// The signal is connected directly, so it normally arrives while exec() is still running. Starting
// the operation here would then open its windows with the password dialog still up.
void MainWindow::onCorrectPassword(AccessMode mode)
{
    if (inPasswordDialog) {
        // Run once the dialog's own loop has ended.
        passwordAccepted = true;
        acceptedMode = mode;
        return;
    }
    runOperation(mode);
}

// Dispatches on the row stored when the button was pressed. A download that starts leaves the step
// at Running until its result has been handled; the other branches return to Idle here.
void MainWindow::runOperation(AccessMode mode)
{
    step = Step::Running;
    operationMode = mode;
    switch (operation) {
    case Configuration:
        openDashboard(this, *link, mode);
        step = Step::Idle;
        break;
    case Download:
        startDownload(Destination::File);
        break;
    case ViewContacts:
        startDownload(Destination::Viewer);
        break;
    case SendToHr:
        // Checked before a job exists, so a refused user does not cause a download.
        if (!Rights::allows(mode, Rights::Operation::SendToHr)) {
            step = Step::Idle;
            refuseUser();
            break;
        }
        startDownload(Destination::Mail);
        break;
    case TraceExposure:
        step = Step::Idle;
        openTraceWindow(mode);
        break;
    default:
        step = Step::Idle;
        break;
    }
}

void MainWindow::refuseUser()
{
    // A box of its own, without the window as parent, as it always was.
    QMessageBox box;
    box.setWindowTitle(windowTitle());
    box.setText(Wording::notAllowed());
    box.exec();
}

// The first reason that applies wins: the access mode, then a faulty store setting, then no store
// set. It judges operationStore as it stands, so that must already be loaded, as it is for
// downloads.
QString MainWindow::whyNoTracing(AccessMode mode) const
{
    if (!Rights::allows(mode, Rights::Operation::TraceExposure))
        return tr("The End User may not trace exposure.");
    if (!operationStore.problem.isEmpty())
        return operationStore.problem;
    if (!operationStore.settings.enabled())
        return storeSetupHelp(operationStore.settingsPath);
    return QString();
}

void MainWindow::openTraceWindow(AccessMode mode)
{
    // Refused as Send to HR is.
    if (!Rights::allows(mode, Rights::Operation::TraceExposure)) {
        refuseUser();
        return;
    }
    // The perform button loads the store only for downloads, so tracing has to read it here.
    operationStore = storeSource();
    if (!operationStore.problem.isEmpty()) {
        qDebug() << "Store setting: " << operationStore.problem;
        tell(operationStore.problem, true);
        return;
    }
    if (!operationStore.settings.enabled()) {
        qDebug() << "Trace exposure: no encounters store is set";
        tell(storeSetupHelp(operationStore.settingsPath));
        return;
    }
    // A window of its own beside this one; it deletes itself when closed.
    auto *trace = new TraceWindow(operationStore.settings, UserPreferences().decimalIds(), this);
    trace->setAccessMode(mode);
    trace->show();
}

// The signals are connected before start(), so progress and the end of the job are not missed. The
// finished signal is queued, hence isFinished() is asked directly afterwards to catch a job that
// ended within start().
void MainWindow::startDownload(Destination to)
{
    destination = to;
    download =
        std::make_unique<DownloadJob>(*link, operationStore, UserPreferences().decimalIds(), operationMode);
    DownloadJob *const job = download.get();
    connect(job, &Job::progress, this, [this](qint64 done, qint64 total, Job::Stage stage) {
        switch (stage) {
        case Job::Stage::Receiving:
            waitDialog->showReceived(done);
            break;
        case Job::Stage::Decoding:
            waitDialog->showDecoding(done, total);
            break;
        case Job::Stage::Storing:
        case Job::Stage::Working:
            // The wait dialog stays up while the contacts go into the store.
            waitDialog->clearReceived();
            break;
        }
    });
    connect(job, &Job::finished, this, &MainWindow::onDownloadFinished, Qt::QueuedConnection);
    job->start();
    if (job->isFinished()) {
        // Refused at once: no wait dialog for what did not start.
        step = Step::Idle;
        job->disconnect(this);
        const Wording::Message refused = Wording::downloadFailed(job->outcome());
        // Dropped before the box opens: its event loop may still deliver a finished signal that
        // was queued earlier, and onDownloadFinished ignores it when there is no job.
        download.reset();
        tell(refused.text);
        return;
    }
    waitDialog->clearReceived();
    waitDialog->show();
}

void MainWindow::onDownloadFinished(const Outcome &outcome)
{
    if (!download)
        return;
    // Taking the job out of the member leaves `download` empty while dialogs run, yet keeps the
    // job alive until deliver() has returned. As the slot is queued, the job is not destroyed
    // inside its own signal.
    const std::unique_ptr<DownloadJob> job = std::move(download);
    if (!outcome.ok()) {
        step = Step::Idle;
        waitDialog->hide();
        const Wording::Message failed = Wording::downloadFailed(outcome);
        tell(failed.text, failed.warning);
        return;
    }
    deliver(job->records(), job->decimalIds(), job->stored());
}

// The step stays Running until the end, so the perform button does nothing while a save or mail
// dialog is open. Each destination has its own way of showing the store's note.
void MainWindow::deliver(const RecordList &records, bool decimal, const StoreOutcome &stored)
{
    waitDialog->hide();
    const RecordDelivery::Note note = noteOf(stored);
    bool cancelled = false;
    switch (destination) {
    case Destination::Mail:
        // A message handed on shows nothing; the store's outcome then alone.
        if (RecordDelivery::mail(this, CsvExport::build(records, decimal), note))
            RecordDelivery::tell(this, note);
        break;
    case Destination::File:
        RecordDelivery::saveAs(this, records, decimal, &cancelled, note);
        // A cancelled save does not undo what went into the store, so the note is told on its own.
        if (cancelled)
            RecordDelivery::tell(this, note);
        break;
    case Destination::Viewer: {
        // A window of its own beside this one; it deletes itself when closed.
        auto *contacts = new ContactsWindow(records, decimal, operationMode, this);
        contacts->setStoreNote(note.text, note.warning);
        contacts->showNamesFrom(operationStore.settings);
        const QString whyNot = whyNoTracing(operationMode);
        if (whyNot.isEmpty()) {
            const StoreSettings settings = operationStore.settings;
            // Settings, number format and mode are captured by value: the contacts window stays
            // open while later operations overwrite the members.
            contacts->setTracing(
                [this, settings, decimal, mode = operationMode](quint16 tag) {
                    auto *trace = new TraceWindow(settings, decimal, this);
                    trace->setAccessMode(mode);
                    trace->show();
                    trace->traceTag(tag);
                },
                QString());
        } else {
            contacts->setTracing(nullptr, whyNot);
        }
        contacts->show();
        break;
    }
    }
    step = Step::Idle;
    if (cancelled)
        return;
    qDebug() << "onReadFlashDone";
    qDebug() << "Records count: " << records.size();
}

// exec() runs a nested event loop, so callers have the step back at Idle before they call this.
void MainWindow::tell(const QString &text, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, windowTitle(), text,
                    QMessageBox::Ok, this);
    box.exec();
}
