// Send to HR without QtDBus (Windows): mailto: links only.
#include "ui/mailportal.h"

namespace MailPortal {

Outcome compose(QWidget *, const QString &, const QString &, const QString &, const QByteArray &, QString *)
{
    return Outcome::Absent;
}

} // namespace MailPortal
