#pragma once

#include "app/accessmode.h"
#include "link/record.h"

#include <QList>
#include <QMainWindow>

#include <memory>

class AboutDialog;
class PasswordDialog;
class Protocol;
class WaitDialog;

namespace Ui {
class MainWindow;
}

// The program's only main window: the logo, the operation to perform and
// the button that performs it. It owns the device link and the dialogs of
// the operation flow: perform, connect, password, then the operation.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void on_bnPerform_clicked();
    void onConnectionDone(bool success);
    void onReadFlashDone(QList<Record> records);
    void onCorrectPassword(AccessMode mode);

    void onOperationAbandoned(const QString &reason);
    void onSettingsProblem(const QString &message);
    void onReadProgress(qint64 bytes);

private:
    void askForPassword();
    void saveRecords(const QString &fileName, const QByteArray &csv);

    std::unique_ptr<Ui::MainWindow> ui;
    std::unique_ptr<Protocol> protocol;
    // Top-level dialogs without a parent, owned here; the password dialog is
    // a child of the window.
    std::unique_ptr<WaitDialog> waitDialog;
    std::unique_ptr<PasswordDialog> passwordDialog;
    std::unique_ptr<AboutDialog> aboutDialog;
    // "Send to HR" rather than "Download": where the downloaded records go.
    bool sendToHr = false;
    // Why the last connection failed, when the link could tell (a program
    // setting); shown instead of the generic message.
    QString connectionProblem;
};
