#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <memory>

class QLocale;
class QTimer;

namespace Ui {
class WaitDialog;
}

// A frameless yellow square reading "Please wait...". Its owner shows it
// while the badge is being talked to and hides it when the answer arrives;
// being application-modal, it keeps the user out of the other windows
// meanwhile. Under the text a smaller line can tell how much of a long
// reply has arrived, and then how many of its records are decoded.
class WaitDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WaitDialog(QWidget *parent = nullptr);
    ~WaitDialog() override;

    // Shows "<amount> received". Called for every chunk of a long reply; the
    // line changes at most every progressInterval ms and always ends on the
    // latest amount.
    void showReceived(qint64 bytes);
    // Shows "Decoding <done> of <total> records", paced as showReceived.
    void showDecoding(qint64 done, qint64 total);
    // Empties the line, for the next operation.
    void clearReceived();

    // Esc does not hide it: it closes with its operation.
    void reject() override;

    static constexpr int progressInterval = 200;
    static QString receivedText(qint64 bytes);
    // The numbers with the locale's group separator.
    static QString decodingText(qint64 done, qint64 total, const QLocale &locale);

private:
    // The latest amount: bytes received, or record lines decoded of all.
    struct Amount
    {
        bool decoding = false;
        qint64 done = 0;
        qint64 total = 0;
    };
    void showProgress(Amount amount);
    void updateProgress();

    std::unique_ptr<Ui::WaitDialog> ui;
    QTimer *progressTimer;
    QElapsedTimer sinceProgressShown;
    Amount latest;
};
