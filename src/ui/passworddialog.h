#pragma once

#include "base/accessmode.h"

#include <QDialog>

#include <memory>

namespace Ui {
class PasswordDialog;
}

// Asks for an access mode and its password. A match closes the dialog and
// reports the mode; a mismatch says so and leaves the dialog open for
// another try.
class PasswordDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PasswordDialog(QWidget *parent = nullptr);
    ~PasswordDialog() override;

    // The password check; reached through OK.
    void accept() override;
    // Empties the password field, before the dialog is shown again.
    void clearPassword();

protected:
    void showEvent(QShowEvent *event) override;

signals:
    void correctPassword(AccessMode);

private:
    std::unique_ptr<Ui::PasswordDialog> ui;
};
