#pragma once

#include <QDate>
#include <QDateEdit>

// A day field that takes a date typed as it is shown (yyyy-MM-dd): the
// separator typed after a section that is already full is taken as read
// instead of skipping the next section, a click selects the section under
// the pointer so digits replace it, and a keystroke the field cannot take
// is marked (a red field and a tip saying what it takes) instead of being
// dropped without a word. The date is reported when the user is done with
// it (Enter, leaving the field, the arrows, the calendar), not while typing.
class DateField : public QDateEdit
{
    Q_OBJECT

public:
    explicit DateField(QWidget *parent = nullptr);

    // The days the field offers and the day it shows, without reporting a
    // change. A null `first` leaves the range as the widget allows it.
    void setDays(const QDate &first, const QDate &last, const QDate &shown);
    // True while the last keystroke was refused.
    bool isRefusing() const { return refusing; }

    // Binds a from/to pair to the days of the data they filter: both offer
    // exactly those days, "from" shows `shownFirst` and "to" `shownLast`.
    static void bind(DateField *from, DateField *to, const QDate &first, const QDate &last,
                     const QDate &shownFirst, const QDate &shownLast);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // The text is a day the field offers.
    bool typedFits() const;
    void refuse();
    void accept();

    bool refusing = false;
    QDate dateAtFocus;
};
