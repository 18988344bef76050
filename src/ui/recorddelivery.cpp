#include "ui/recorddelivery.h"

#include "export/csvexport.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>

namespace {

QString titleOf(QWidget *parent)
{
    return parent ? parent->window()->windowTitle() : QString();
}

} // namespace

namespace RecordDelivery {

bool saveAs(QWidget *parent, const QByteArray &csv)
{
    const QString fileName = QFileDialog::getSaveFileName(parent, QObject::tr("Save records"), QString(),
                                                          QObject::tr("Comma separated values (*.csv)"));
    if (fileName.isEmpty())
        return false;
    QString reason;
    if (CsvExport::saveFile(fileName, csv, &reason)) {
        QMessageBox box(QMessageBox::NoIcon, titleOf(parent), QStringLiteral("Done"), QMessageBox::Ok,
                        parent);
        box.exec();
        return true;
    }
    qDebug() << "Records not saved: " << fileName << reason;
    QMessageBox box(QMessageBox::Warning, titleOf(parent),
                    QStringLiteral("The records were not saved to \"%1\": %2")
                        .arg(QDir::toNativeSeparators(fileName), reason),
                    QMessageBox::Ok, parent);
    box.exec();
    return false;
}

bool mail(QWidget *parent, const QByteArray &csv)
{
    if (QDesktopServices::openUrl(CsvExport::mailUrl(csv)))
        return true;
    QMessageBox box(QMessageBox::Warning, titleOf(parent),
                    QStringLiteral("No mail program took the records. Use Download to save them to a file."),
                    QMessageBox::Ok, parent);
    box.exec();
    return false;
}

} // namespace RecordDelivery
