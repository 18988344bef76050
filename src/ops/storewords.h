#pragma once

#include <QString>

// Numbers and counts in the store's sentences, one way for the window and the
// command line's text output (JSON keeps plain numbers).
namespace StoreWords {

// 1234567 as "1,234,567": grouped by the user's locale, by the English
// grouping where the locale is C.
QString number(qint64 n);
// "1 new contact" / "2 new contacts": `one` and `many` hold %1.
QString count(qint64 n, const QString &one, const QString &many);

} // namespace StoreWords
