#include "ui/mainwindow.h"

#include "link/protocol.h"
#include "ui/aboutdialog.h"
#include "ui/uiresources.h"
#include "ui/waitdialog.h"
#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
    , protocol(std::make_unique<Protocol>())
    , waitDialog(std::make_unique<WaitDialog>())
    , aboutDialog(std::make_unique<AboutDialog>())
{
    initUiResources();
    ui->setupUi(this);
    ui->cbOperation->setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

MainWindow::~MainWindow()
{
    ui.reset();
    protocol.reset();
    waitDialog.reset();
    aboutDialog.reset();
}
