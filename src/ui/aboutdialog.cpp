/*
 * Fills the generated form with the application's name, version and notice, and lets its button
 * accept the dialog.
 */
#include "ui/aboutdialog.h"

#include "base/version.h"
#include "ui/uiresources.h"
#include "ui_aboutdialog.h"

#include <QCoreApplication>
#include <QFont>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::AboutDialog>())
{
    initUiResources();
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("About"));

    QFont nameFont(QStringLiteral("Arial"), 10);
    nameFont.setBold(true);
    nameFont.setItalic(false);
    ui->labelAppName->setFont(nameFont);

    ui->labelVersion->setText(QStringLiteral("Version ") + QLatin1String(KINETRACE_VERSION));
    ui->labelAppName->setText(QCoreApplication::applicationName());
    ui->label->setText(QStringLiteral("\u00a9 Orvanta. All rights reserved."));

    // OK ends a running exec() with Accepted (1).
    connect(ui->pushButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Defaulted here, where ui_aboutdialog.h has made Ui::AboutDialog complete: the header only
// declares it, and unique_ptr cannot delete an incomplete type.
AboutDialog::~AboutDialog() = default;
