#pragma once

// Drives modal dialogs from inside their nested event loops: a polling timer
// waits for the next matching modal widget and acts on it. Header-only, for
// GUI tests (they link the widgets).

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class ModalWatch
{
public:
    // Calls act(w) for the first visible active modal widget w of type T for
    // which match(w) holds, once, within timeoutMs. The watch ends when the
    // returned handle is dropped, so act may capture the caller's locals.
    template<class T>
    static std::shared_ptr<ModalWatch> when(std::function<void(T *)> act, int timeoutMs = 30000,
                                            std::function<bool(T *)> match = nullptr)
    {
        auto watch = std::shared_ptr<ModalWatch>(new ModalWatch);
        std::weak_ptr<ModalWatch> weak = watch;
        auto *timer = new QTimer(qApp);
        watch->timer = timer;
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        QObject::connect(timer, &QTimer::timeout, timer, [timer, weak, act, match, elapsed, timeoutMs]() {
            const std::shared_ptr<ModalWatch> watch = weak.lock();
            if (!watch) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            QWidget *top = QApplication::activeModalWidget();
            T *w = qobject_cast<T *>(top);
            if (w && w->isVisible() && (!match || match(w))) {
                timer->stop();
                timer->deleteLater();
                watch->done = true;
                act(w);
                return;
            }
            if (elapsed->elapsed() > timeoutMs) {
                timer->stop();
                timer->deleteLater();
                watch->timedOut = true;
            }
        });
        timer->start(10);
        return watch;
    }

    // Runs the event loop until the watch has acted or given up.
    bool wait(int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (!done && !timedOut && t.elapsed() < timeoutMs)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        return done;
    }

    ~ModalWatch()
    {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    ModalWatch(const ModalWatch &) = delete;
    ModalWatch &operator=(const ModalWatch &) = delete;

    bool done = false;
    bool timedOut = false;

private:
    ModalWatch() = default;
    QPointer<QTimer> timer;
};

// Names the file and presses Save or Open, as a user typing the path would.
// QFileDialog::selectFile is no use here: for a file that exists it selects
// through the directory model, and while the dialog still loads the folder it
// silently leaves the dialog on the folder.
inline void acceptFileDialog(QFileDialog *dialog, const QString &path)
{
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (name)
        name->setText(path);
    else
        dialog->selectFile(path);
    // accept() is protected in QFileDialog.
    static_cast<QDialog *>(dialog)->accept();
}

// True when a top-level widget of type T is shown.
template<class T> bool topLevelShown()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (qobject_cast<T *>(widget) && widget->isVisible())
            return true;
    }
    return false;
}

// Answers every message box that appears while it lives with its first
// button, and keeps the boxes' texts and titles.
class BoxAnswerer
{
public:
    BoxAnswerer()
    {
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            const QWidgetList widgets = QApplication::topLevelWidgets();
            for (QWidget *widget : widgets) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (!box || !box->isVisible())
                    continue;
                texts << box->text();
                titles << box->windowTitle();
                box->buttons().first()->click();
            }
        });
        poll.start();
    }
    BoxAnswerer(const BoxAnswerer &) = delete;
    BoxAnswerer &operator=(const BoxAnswerer &) = delete;

    QStringList texts;
    QStringList titles;

private:
    QTimer poll;
};
