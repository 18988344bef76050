#include "ui/passworddialog.h"

#include "base/programsettings.h"
#include "ui_passworddialog.h"

#include <QDebug>
#include <QMessageBox>

PasswordDialog::PasswordDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::PasswordDialog>())
{
    // The form connects OK and Cancel, selects the first mode and then
    // connects slots by name.
    ui->setupUi(this);
}

PasswordDialog::~PasswordDialog() = default;

void PasswordDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Every showing starts at the mode, so the same keys (a mode, Tab, the
    // password, Enter) always do the same.
    ui->cbMode->setFocus(Qt::OtherFocusReason);
}

void PasswordDialog::clearPassword()
{
    ui->tePassword->clear();
}

void PasswordDialog::accept()
{
    const int row = ui->cbMode->currentIndex();
    if (row < Administrator || row > EndUser)
        return;
    const AccessMode mode = AccessMode(row);

    QString problem;
    if (ProgramSettings().checkPassword(mode, ui->tePassword->text(), &problem)) {
        // The password is not kept once it has served.
        ui->tePassword->clear();
        // Hidden and told to end first, so the operation that the signal
        // starts runs with the dialog out of the way.
        QDialog::done(Accepted);
        emit correctPassword(mode);
        return;
    }

    if (!problem.isEmpty()) {
        // The installation is at fault, not the user: say which setting.
        qDebug() << "Password setting: " << problem;
        QMessageBox box(QMessageBox::Warning, windowTitle(), problem);
        box.exec();
        return;
    }

    ui->tePassword->clear();
    QMessageBox box;
    box.setWindowTitle(windowTitle());
    box.setText(ProgramSettings::wrongPasswordMessage(mode));
    box.exec();
}
