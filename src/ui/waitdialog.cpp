#include "ui/waitdialog.h"

#include "ui_waitdialog.h"

WaitDialog::WaitDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::WaitDialog>())
{
    // Frameless only: no title bar, border or close button.
    setWindowFlags(Qt::FramelessWindowHint);
    ui->setupUi(this);
    setStyleSheet(QStringLiteral("background-color: yellow;"));
}

WaitDialog::~WaitDialog() = default;
