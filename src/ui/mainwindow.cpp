#include "ui/mainwindow.h"

#include "config/configdashboard.h"
#include "export/csvexport.h"
#include "link/protocol.h"
#include "ui/aboutdialog.h"
#include "ui/passworddialog.h"
#include "ui/uiresources.h"
#include "ui/waitdialog.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

namespace {

enum Operation { Configuration = 0, Download = 1, SendToHr = 2, About = 3 };

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
    , protocol(std::make_unique<Protocol>())
    , waitDialog(std::make_unique<WaitDialog>())
    , passwordDialog(std::make_unique<PasswordDialog>(this))
    , aboutDialog(std::make_unique<AboutDialog>())
{
    initUiResources();
    ui->setupUi(this);
    ui->cbOperation->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    connect(protocol.get(), &Protocol::connectionDone, this, &MainWindow::onConnectionDone);
    connect(protocol.get(), &Protocol::readFlashDone, this, &MainWindow::onReadFlashDone);
    connect(protocol.get(), &Protocol::operationAbandoned, this, &MainWindow::onOperationAbandoned);
    connect(protocol.get(), &Protocol::settingsProblem, this, &MainWindow::onSettingsProblem);
    connect(protocol.get(), &Protocol::readProgress, this, &MainWindow::onReadProgress);
}

MainWindow::~MainWindow()
{
    ui.reset();
    // Locks the badge and closes the port.
    protocol.reset();
    waitDialog.reset();
    aboutDialog.reset();
    passwordDialog.reset();
}

void MainWindow::on_bnPerform_clicked()
{
    waitDialog->show();
    protocol->connectDevice();
}

void MainWindow::onConnectionDone(bool success)
{
    waitDialog->hide();
    const QString problem = connectionProblem;
    connectionProblem.clear();

    const int row = ui->cbOperation->currentIndex();
    if (success || row == About) {
        if (row == Configuration || row == Download || row == SendToHr)
            askForPassword();
        else if (row == About)
            aboutDialog->exec();
        return;
    }

    QMessageBox box(problem.isEmpty() ? QMessageBox::NoIcon : QMessageBox::Warning, windowTitle(),
                    problem.isEmpty() ? QStringLiteral("Device not connected") : problem, QMessageBox::Ok,
                    this);
    box.exec();
}

void MainWindow::askForPassword()
{
    // Whatever was typed before, the password field included, is dropped.
    const QList<QLineEdit *> edits = findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits)
        edit->clear();
    if (passwordDialog->isVisible())
        return;
    connect(passwordDialog.get(), &PasswordDialog::correctPassword, this, &MainWindow::onCorrectPassword);
    passwordDialog->exec();
    disconnect(passwordDialog.get(), &PasswordDialog::correctPassword, this, &MainWindow::onCorrectPassword);
}

void MainWindow::onCorrectPassword(AccessMode mode)
{
    switch (ui->cbOperation->currentIndex()) {
    case Configuration: {
        ConfigDashboard dashboard(this, protocol.get(), mode);
        dashboard.exec();
        break;
    }
    case Download:
        sendToHr = false;
        protocol->readFlash();
        waitDialog->clearReceived();
        waitDialog->show();
        break;
    case SendToHr: {
        if (mode == EndUser) {
            QMessageBox box;
            box.setWindowTitle(windowTitle());
            box.setText(QStringLiteral("User not allowed."));
            box.exec();
            break;
        }
        sendToHr = true;
        protocol->readFlash();
        waitDialog->clearReceived();
        waitDialog->open();
        break;
    }
    default:
        break;
    }
}

void MainWindow::onReadFlashDone(QList<Record> records)
{
    waitDialog->hide();
    const QByteArray csv = CsvExport::build(records, CsvExport::decimalIdsSetting());

    if (sendToHr) {
        // The mail program's answer is not ours to judge.
        QDesktopServices::openUrl(CsvExport::mailUrl(csv));
    } else {
        const QString fileName = QFileDialog::getSaveFileName(this, tr("Save records"), QString(),
                                                              tr("Comma separated values (*.csv)"));
        if (fileName.isEmpty())
            return;
        saveRecords(fileName, csv);
    }

    qDebug() << "onReadFlashDone";
    qDebug() << "Records count: " << records.size();
}

void MainWindow::saveRecords(const QString &fileName, const QByteArray &csv)
{
    QString reason;
    if (CsvExport::saveFile(fileName, csv, &reason)) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), QStringLiteral("Done"), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    qDebug() << "Records not saved: " << fileName << reason;
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("The records were not saved to \"%1\": %2")
                        .arg(QDir::toNativeSeparators(fileName), reason),
                    QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::onOperationAbandoned(const QString &reason)
{
    // Only a download of this window's own; the configuration dashboard
    // answers for its requests.
    if (!waitDialog->isVisible())
        return;
    waitDialog->hide();
    QMessageBox box(QMessageBox::Warning, windowTitle(), reason, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::onSettingsProblem(const QString &message)
{
    // The link reports the failed connection right after this.
    connectionProblem = message;
}

void MainWindow::onReadProgress(qint64 bytes)
{
    waitDialog->showReceived(bytes);
}
