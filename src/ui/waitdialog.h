#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class WaitDialog;
}

// A frameless yellow square reading "Please wait...". Its owner shows it
// while the badge is being talked to and hides it when the answer arrives;
// being application-modal, it keeps the user out of the other windows
// meanwhile.
class WaitDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WaitDialog(QWidget *parent = nullptr);
    ~WaitDialog() override;

private:
    std::unique_ptr<Ui::WaitDialog> ui;
};
