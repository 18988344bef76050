#pragma once

#include "base/accessmode.h"
#include "link/configkeys.h"
#include "ops/outcome.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class BadgeLink;
class QPushButton;
class WaitDialog;

namespace Ui {
class ConfigDashboard;
}

// Shows the badge's configuration as read back from it, records it in
// "./congif_dump.txt" and writes the editable part and the computer's clock
// back. Made for one use, run modally and deleted by its opener.
//
// It writes only what it read: Save is enabled once a read-back has filled
// the form, and a setting the badge did not report, or reported with a value
// its field cannot hold, is not written unless the user changed it. While a
// request is with the badge, Load and Save are disabled and the wait dialog
// stands over the dashboard; the badge's answer decides what the user is
// told.
class ConfigDashboard : public QDialog
{
    Q_OBJECT

public:
    // Asks the link for the configuration at once; the link outlives the
    // dashboard.
    ConfigDashboard(QWidget *parent, BadgeLink &link, AccessMode mode);
    ~ConfigDashboard() override;

    // Delayed range hints after a press in a spin box's text part.
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_cbLoRa_stateChanged(int val);
    void on_cbHex_stateChanged(int val);
    void on_bnSave_clicked();
    void on_bnDump_clicked();
    void updateTime();

private:
    enum class Pending { None, Reading, Saving };

    // What the last read-back said about one key.
    struct Field
    {
        bool reported = false; // the badge's reply held the key with a value
        bool fits = true;      // the field shows the value as the badge sent it
        bool changed = false;  // the user changed the field since
        QString value;         // the badge's own text
    };

    void askForConfiguration();
    void readTagId(const QString &value, QStringList &dump);
    void showField(const ConfigKeys::Key &key, const Field &field);
    void fieldChangedByUser(const ConfigKeys::Key &key);
    QList<QWidget *> widgetsOf(const ConfigKeys::Key &key) const;
    // A settable key's field as the save writes it.
    QString formValue(const ConfigKeys::Key &key) const;
    Field &fieldOf(const ConfigKeys::Key &key);

    // The form and the dump file from a read-back's lines.
    void fillForm(const QStringList &configRecs);
    void onReadFinished(const Outcome &outcome, bool atOnce);
    void onSaveFinished(const Outcome &outcome, const QStringList &readBack, bool atOnce);

    void setPending(Pending state);
    void tell(const QString &text);
    void showDeferred();

    std::unique_ptr<Ui::ConfigDashboard> ui;
    BadgeLink &link;
    std::unique_ptr<WaitDialog> waitDialog;
    AccessMode mode;
    QString uniqueIdHex;
    QString companyCodeHex;

    std::array<Field, ConfigKeys::keyCount> fields{};
    // The lines of the last read-back: what a save writes unless changed.
    QStringList reported;
    // Widgets the access mode disabled: a read-back never enables them.
    QList<QWidget *> lockedByMode;
    Pending pending = Pending::None;
    // A read-back completed and reported something the save writes.
    bool formFilled = false;
    // The form is being set from a reply, not by the user.
    bool fillingForm = false;
    // Load or Save, when it had the focus as a request started.
    QPushButton *buttonWithFocus = nullptr;
    // "checkstate" as it was when the save under way started.
    bool decimalAtSave = false;
    // Told once the dashboard is on screen (a refusal at construction).
    QStringList deferredMessages;
};

// Runs a dashboard modally over parent and returns once it closed: what the
// composition root hands the main window as its dashboard opener.
void openConfigDashboard(QWidget *parent, BadgeLink &link, AccessMode mode);
