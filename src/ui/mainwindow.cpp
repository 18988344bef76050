#include "ui/mainwindow.h"

#include "base/userpreferences.h"
#include "export/csvexport.h"
#include "link/protocol.h"
#include "ui/aboutdialog.h"
#include "ui/backgroundtask.h"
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

RecordDelivery::Note noteOf(const StoreOutcome &stored)
{
    return {stored.message(), stored.attempted && !stored.ok};
}

} // namespace

MainWindow::MainWindow(std::unique_ptr<Protocol> link, DashboardOpener openDashboard, StoreAccessSource store,
                       QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
    , protocol(std::move(link))
    , openDashboard(std::move(openDashboard))
    , waitDialog(std::make_unique<WaitDialog>())
    , passwordDialog(std::make_unique<PasswordDialog>(this))
    , aboutDialog(std::make_unique<AboutDialog>())
    , storeSource(std::move(store))
    , storing(new BackgroundTask(this))
{
    initUiResources();
    ui->setupUi(this);
    ui->cbOperation->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    // Queued: the reports may open dialogs, never inside the port's signal.
    const auto queued = Qt::QueuedConnection;
    Protocol *const source = protocol.get();
    connect(source, &Protocol::connectionDone, this, &MainWindow::onConnectionDone, queued);
    connect(source, &Protocol::connectionFailed, this, &MainWindow::onConnectionFailed, queued);
    connect(source, &Protocol::readFlashDone, this, &MainWindow::onReadFlashDone, queued);
    connect(source, &Protocol::operationAbandoned, this, &MainWindow::onOperationAbandoned, queued);
    connect(source, &Protocol::readProgress, this, &MainWindow::onReadProgress, queued);
    connect(source, &Protocol::decodeProgress, this, &MainWindow::onDecodeProgress, queued);
    connect(
        source, &Protocol::settingsProblem, this,
        [this](const QString &message) { settingsMessage = message; }, queued);
    connect(passwordDialog.get(), &PasswordDialog::correctPassword, this, &MainWindow::onCorrectPassword);
}

MainWindow::~MainWindow()
{
    // An import under way ends first; its result is no one's to show.
    delete storing;
    ui.reset();
    // Locks the badge and closes the port.
    protocol.reset();
    waitDialog.reset();
    aboutDialog.reset();
    passwordDialog.reset();
}

void MainWindow::on_bnPerform_clicked()
{
    if (step != Step::Idle)
        return;
    operation = ui->cbOperation->currentIndex();
    if (!needsBadge(operation)) {
        askForPassword();
        return;
    }
    step = Step::Connecting;
    connectionProblem = LinkFailure::None;
    waitDialog->clearReceived();
    waitDialog->show();
    protocol->connectDevice();
}

void MainWindow::onConnectionFailed(LinkFailure failure)
{
    connectionProblem = failure;
}

MainWindow::Problem MainWindow::problemOf(LinkFailure failure) const
{
    switch (failure) {
    case LinkFailure::SettingsProblem:
        return {settingsMessage, true};
    case LinkFailure::NoAnswer:
        return {QString::fromLatin1(linkFailureText(failure)), true};
    default:
        // Not found, not opened, refused or gone: the badge is not there to use.
        return {QString::fromLatin1(linkFailureText(LinkFailure::NotConnected)), false};
    }
}

void MainWindow::onConnectionDone(bool success)
{
    const Problem problem = problemOf(connectionProblem);
    if (!success)
        connectionProblem = LinkFailure::None;

    switch (step) {
    case Step::Connecting:
        waitDialog->hide();
        if (operation == About) {
            step = Step::Idle;
            aboutDialog->exec();
            return;
        }
        if (!success) {
            step = Step::Idle;
            tell(problem.text, problem.warning);
            return;
        }
        askForPassword();
        return;
    case Step::Password:
        // The unlock failed while the password is being typed: the dialog
        // closes and says why once it is gone. An operation without a badge
        // goes on regardless.
        if (!success && needsBadge(operation)) {
            unlockProblem = problem;
            passwordDialog->reject();
        }
        return;
    case Step::Running:
    case Step::Idle:
        // A request waiting for the unlock hears of a failure itself.
        if (!success)
            qDebug() << "Connection ended: " << problem.text;
        return;
    }
}

void MainWindow::askForPassword()
{
    step = Step::Password;
    passwordAccepted = false;
    unlockProblem = Problem();
    passwordDialog->clearPassword();
    inPasswordDialog = true;
    passwordDialog->exec();
    inPasswordDialog = false;
    if (passwordAccepted) {
        runOperation(acceptedMode);
        return;
    }
    step = Step::Idle;
    if (!unlockProblem.text.isEmpty()) {
        const Problem problem = unlockProblem;
        unlockProblem = Problem();
        tell(problem.text, problem.warning);
    }
}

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

void MainWindow::runOperation(AccessMode mode)
{
    step = Step::Running;
    operationMode = mode;
    switch (operation) {
    case Configuration:
        openDashboard(this, *protocol, mode);
        step = Step::Idle;
        break;
    case Download:
        startDownload(Destination::File);
        break;
    case ViewContacts:
        startDownload(Destination::Viewer);
        break;
    case SendToHr:
        if (mode == EndUser) {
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
    box.setText(QStringLiteral("User not allowed."));
    box.exec();
}

QString MainWindow::whyNoTracing(AccessMode mode) const
{
    if (mode == EndUser)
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
    if (mode == EndUser) {
        refuseUser();
        return;
    }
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
    trace->show();
}

void MainWindow::startDownload(Destination to)
{
    operationStore = storeSource();
    const Protocol::Request request = protocol->readFlash();
    if (!request.accepted()) {
        step = Step::Idle;
        tell(QString::fromLatin1(linkFailureText(request.failure)));
        return;
    }
    destination = to;
    sendToHr = to == Destination::Mail;
    downloading = true;
    waitDialog->clearReceived();
    waitDialog->show();
}

void MainWindow::onReadFlashDone(RecordList records)
{
    if (!downloading)
        return;
    downloading = false;
    const bool decimal = UserPreferences().decimalIds();
    if (!operationStore.problem.isEmpty()) {
        // The records still go where the user asked; the store is told of.
        StoreOutcome unusable;
        unusable.attempted = true;
        unusable.error = operationStore.problem;
        deliver(records, decimal, unusable);
        return;
    }
    if (!operationStore.settings.enabled()) {
        deliver(records, decimal, StoreOutcome());
        return;
    }
    // The wait dialog stays up while the contacts go into the store.
    waitDialog->clearReceived();
    const StoreSettings settings = operationStore.settings;
    storing->run<StoreOutcome>(
        [settings, records, decimal] {
            return storeContacts(settings, ContactList::fromRecords(records, decimal));
        },
        [this, records, decimal](const StoreOutcome &stored) { deliver(records, decimal, stored); });
}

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
        if (cancelled)
            RecordDelivery::tell(this, note);
        break;
    case Destination::Viewer: {
        // A window of its own beside this one; it deletes itself when closed.
        auto *contacts = new ContactsWindow(records, decimal, operationMode, this);
        contacts->setStoreNote(note.text, note.warning);
        const QString whyNot = whyNoTracing(operationMode);
        if (whyNot.isEmpty()) {
            const StoreSettings settings = operationStore.settings;
            contacts->setTracing(
                [this, settings, decimal](quint16 tag) {
                    auto *trace = new TraceWindow(settings, decimal, this);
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

void MainWindow::onOperationAbandoned(LinkFailure failure)
{
    if (!downloading)
        return;
    downloading = false;
    step = Step::Idle;
    waitDialog->hide();
    tell(QString::fromLatin1(linkFailureText(failure)), true);
}

void MainWindow::onReadProgress(qint64 bytes)
{
    if (downloading)
        waitDialog->showReceived(bytes);
}

void MainWindow::onDecodeProgress(qint64 done, qint64 total)
{
    if (downloading)
        waitDialog->showDecoding(done, total);
}

void MainWindow::tell(const QString &text, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, windowTitle(), text,
                    QMessageBox::Ok, this);
    box.exec();
}
