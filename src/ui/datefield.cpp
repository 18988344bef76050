#include "ui/datefield.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolTip>

#include <algorithm>

namespace {

const QString shownFormat = QStringLiteral("yyyy-MM-dd");

} // namespace

DateField::DateField(QWidget *parent)
    : QDateEdit(parent)
{
    setDisplayFormat(shownFormat);
    setCalendarPopup(true);
    // A half-typed date is no filter to apply.
    setKeyboardTracking(false);
    // A click lands in the text field inside.
    lineEdit()->installEventFilter(this);
}

void DateField::setDays(const QDate &first, const QDate &last, const QDate &shown)
{
    const QSignalBlocker blocker(this);
    // The widget's own limits, not the range a previous file left.
    const QDate lowest(100, 1, 1);
    const QDate highest(9999, 12, 31);
    if (first.isValid() && last.isValid())
        setDateRange(std::clamp(first, lowest, highest), std::clamp(last, lowest, highest));
    else
        setDateRange(QDate(1752, 9, 14), highest);
    if (shown.isValid())
        setDate(std::clamp(shown, minimumDate(), maximumDate()));
    accept();
}

void DateField::bind(DateField *from, DateField *to, const QDate &first, const QDate &last,
                     const QDate &shownFirst, const QDate &shownLast)
{
    from->setDays(first, last, shownFirst);
    to->setDays(first, last, shownLast);
}

void DateField::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint() && !typed.at(0).isSpace();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Taken as typed, or refused: not quietly put back or moved into range.
        // Not a day offered: the text stays for the user to mend.
        if (!typedFits()) {
            refuse();
            event->accept();
            return;
        }
        QDateEdit::keyPressEvent(event);
        return;
    }
    if (!printable || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QDateEdit::keyPressEvent(event);
        return;
    }
    QLineEdit *edit = lineEdit();
    const int cursor = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const QString text = edit->text();
    // "2030-" moved on to the month by itself; the dash is then the one
    // already there.
    if (typed == QLatin1String("-") && cursor > 0 && text.at(cursor - 1) == QLatin1Char('-')) {
        accept();
        event->accept();
        return;
    }
    QDateEdit::keyPressEvent(event);
    // Refused, or taken as another digit (a day past the month's end put
    // back to its last day).
    const QString after = lineEdit()->text();
    if (after == text || cursor >= after.size() || after.at(cursor) != typed.at(0))
        refuse();
    else
        accept();
}

bool DateField::eventFilter(QObject *watched, QEvent *event)
{
    // Digits then replace the section clicked instead of being refused by a
    // full one. The click has placed the cursor by its release.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease && isEnabled() &&
        !lineEdit()->hasSelectedText() && currentSection() != NoSection)
        setSelectedSection(currentSection());
    return QDateEdit::eventFilter(watched, event);
}

bool DateField::typedFits() const
{
    const QDate typed = QDate::fromString(lineEdit()->text(), QStringLiteral("yyyy-M-d"));
    return typed.isValid() && typed >= minimumDate() && typed <= maximumDate();
}

void DateField::focusInEvent(QFocusEvent *event)
{
    dateAtFocus = date();
    QDateEdit::focusInEvent(event);
}

void DateField::focusOutEvent(QFocusEvent *event)
{
    // Left with a text that is no day offered: the day it had before, not
    // one moved into range or to the month's end.
    const bool fits = typedFits();
    if (!fits) {
        const QSignalBlocker blocker(this);
        setDate(dateAtFocus);
    }
    QDateEdit::focusOutEvent(event);
    if (fits)
        accept();
    else
        refuse();
}

void DateField::refuse()
{
    const QString tip = tr("Type the day as yyyy-MM-dd, from %1 to %2.")
                            .arg(minimumDate().toString(shownFormat), maximumDate().toString(shownFormat));
    if (!refusing) {
        refusing = true;
        QPalette marked = palette();
        marked.setColor(QPalette::Base, QColor(0xf8, 0xd7, 0xd7));
        setPalette(marked);
    }
    setToolTip(tip);
    QToolTip::showText(mapToGlobal(QPoint(0, height())), tip, this);
}

void DateField::accept()
{
    if (!refusing)
        return;
    refusing = false;
    setPalette(QPalette());
    setToolTip(QString());
    QToolTip::hideText();
}
