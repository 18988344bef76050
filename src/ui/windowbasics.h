#pragma once

#include <QKeySequence>
#include <QList>

class QAbstractButton;
class QAction;
class QWidget;

// What every tool window of the program does alike: the keys that close it,
// keys on its buttons that their tool tips name, and a place on the screen.
namespace WindowBasics {

// Esc and the platform's Close keys (Ctrl+W, Ctrl+F4) close `window`; a
// popup (a completion list, a calendar) takes Esc first.
void closeWithKeys(QWidget *window);

// Gives the button its keys and names the first in its tool tip, after
// `tip` when given.
void giveKeys(QAbstractButton *button, const QList<QKeySequence> &keys, const QString &tip = QString());
// The same for an action, shown in menus beside its text.
void giveKeys(QAction *action, const QList<QKeySequence> &keys);

// A button's text as a sentence names it: without its mnemonic's "&".
QString plainText(const QAbstractButton *button);

// "Save the CSV (Ctrl+S)": a tip with its key as the platform writes it.
QString tipWithKey(const QString &tip, const QKeySequence &key);

// Fits a window about to be shown into the screen's available area (its
// frame included), centred over its parent window where that fits.
void placeOnScreen(QWidget *window);

} // namespace WindowBasics
