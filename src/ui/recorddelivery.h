#pragma once

#include <QByteArray>

class QWidget;

// The two destinations of a download's CSV, shared by every window that
// delivers records.
namespace RecordDelivery {
// Asks for a file name and writes the CSV through QSaveFile; then "Done", or a message box
// naming the file and the reason. Returns true when written.
bool saveAs(QWidget *parent, const QByteArray &csv);
// Hands the CSV to the mail program ("mailto:"); a message box when the body is too long for
// the platform or no mail program took it (suggests Download). The link never reaches the log.
bool mail(QWidget *parent, const QByteArray &csv);
} // namespace RecordDelivery
