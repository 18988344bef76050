#pragma once

#include <QMainWindow>

#include <memory>

class AboutDialog;
class Protocol;
class WaitDialog;

namespace Ui {
class MainWindow;
}

// The program's only main window: the logo, the operation to perform and
// the button that performs it. It owns the device link and the dialogs of
// the operation flow.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private:
    std::unique_ptr<Ui::MainWindow> ui;
    // The device link; destroying it locks the badge and closes the port.
    std::unique_ptr<Protocol> protocol;
    // Top-level dialogs without a parent, owned here.
    std::unique_ptr<WaitDialog> waitDialog;
    std::unique_ptr<AboutDialog> aboutDialog;
    // "Send to HR" rather than "Download": where the downloaded records go.
    bool sendToHr = false;
};
