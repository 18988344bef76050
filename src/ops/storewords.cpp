/*
 * Formats numbers and counted phrases for sentences.
 */
#include "ops/storewords.h"

#include <QLocale>

namespace StoreWords {

QString number(qint64 n)
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    // Clears options such as OmitGroupSeparator, which would leave 1234567 ungrouped.
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(n);
}

QString count(qint64 n, const QString &one, const QString &many)
{
    // Only exactly 1 takes `one`; 0 takes `many`.
    return (n == 1 ? one : many).arg(number(n));
}

} // namespace StoreWords
