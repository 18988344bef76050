#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutDialog;
}

// The product logo, the application's name, its version and the maker's
// notice, with an OK button.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::AboutDialog> ui;
};
