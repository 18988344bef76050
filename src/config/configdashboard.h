#pragma once

#include "app/accessmode.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class Protocol;
class QSettings;
class WaitDialog;

namespace Ui {
class ConfigDashboard;
}

// Shows the badge's configuration as read back from it, records it in
// "./congif_dump.txt" and writes the editable part and the computer's clock
// back. Made for one use, run modally and deleted by its opener.
class ConfigDashboard : public QDialog
{
    Q_OBJECT

public:
    // link may be null: the dashboard then only serves its settings store.
    ConfigDashboard(QWidget *parent, Protocol *link, AccessMode mode);
    ~ConfigDashboard() override;

    // The per-user store holding "checkstate" (identifiers in decimal).
    QSettings *settings() const { return store; }

    // Delayed range hints after a press in a spin box's text part.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_cbLoRa_stateChanged(int val);
    void on_cbHex_stateChanged(int val);
    void on_bnSave_clicked();
    void on_bnDump_clicked();
    void onDumpConfigDone(QStringList configRecs);
    void updateTime();

private:
    bool linkReady() const;
    void askForConfiguration();
    void readTagId(const QString &value, QStringList &dump);
    void tell(const QString &text);

    Ui::ConfigDashboard *ui;
    Protocol *link;
    WaitDialog *waitDialog;
    QSettings *store;
    QString uniqueIdHex;
    QString companyCodeHex;
};
