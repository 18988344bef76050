#include "ui/windowbasics.h"

#include <QAbstractButton>
#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace WindowBasics {

void closeWithKeys(QWidget *window)
{
    auto *close = new QAction(window);
    QList<QKeySequence> keys{QKeySequence(Qt::Key_Escape)};
    keys += QKeySequence::keyBindings(QKeySequence::Close);
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
}

QString plainText(const QAbstractButton *button)
{
    QString text = button->text();
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&'))
            text.remove(i, 1); // "&&" keeps the second
    }
    return text;
}

QString tipWithKey(const QString &tip, const QKeySequence &key)
{
    const QString keyText = key.toString(QKeySequence::NativeText);
    return tip.isEmpty() ? keyText : QStringLiteral("%1 (%2)").arg(tip, keyText);
}

void giveKeys(QAbstractButton *button, const QList<QKeySequence> &keys, const QString &tip)
{
    if (keys.isEmpty())
        return;
    // A button holds one key; more go to an action of the window.
    button->setShortcut(keys.first());
    for (int i = 1; i < keys.size(); ++i) {
        auto *more = new QAction(button);
        more->setShortcut(keys.at(i));
        more->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(more, &QAction::triggered, button, &QAbstractButton::animateClick);
        button->addAction(more);
    }
    button->setToolTip(tipWithKey(tip.isEmpty() ? button->toolTip() : tip, keys.first()));
}

void giveKeys(QAction *action, const QList<QKeySequence> &keys)
{
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    action->setShortcutVisibleInContextMenu(true);
}

void placeOnScreen(QWidget *window)
{
    QWidget *over = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    QScreen *screen = over ? QGuiApplication::screenAt(over->frameGeometry().center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame is not known before the window is shown: the title bar's
    // height and a border's width as the style gives them.
    const int titleBar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    const int border = 4;
    const QSize frame(2 * border, titleBar + 2 * border);
    const QSize most = area.size() - frame;
    const QSize size = window->size().boundedTo(most).expandedTo(window->minimumSize().boundedTo(most));
    window->resize(size);
    const QPoint centre = over && over->isVisible() ? over->frameGeometry().center() : area.center();
    QRect placed(QPoint(0, 0), size + frame);
    placed.moveCenter(centre);
    // Within the area; where it is the larger, from the area's top left.
    placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())));
    placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
    // move() places the frame's top left corner.
    window->move(placed.topLeft());
}

} // namespace WindowBasics
