#include "ui/datefield.h"

#include <QCalendarWidget>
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
    const QString before = text;
    QDateEdit::keyPressEvent(event);
    if (lineEdit()->text() == before)
        refuse();
    else
        accept();
}

void DateField::mousePressEvent(QMouseEvent *event)
{
    QDateEdit::mousePressEvent(event);
    // Digits then replace the section clicked instead of being refused by a
    // full one.
    if (!calendarWidget()->isVisible() && currentSection() != NoSection)
        setSelectedSection(currentSection());
}

void DateField::focusOutEvent(QFocusEvent *event)
{
    accept();
    QDateEdit::focusOutEvent(event);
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
