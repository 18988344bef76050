#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the mail program while it lives: every mailto link the code
// under test opens is kept in `urls`. Unless `catching` is false, for a
// machine without a mail program. A test that uses it lists this header among
// its sources, so that moc sees the class.
class MailCatcher : public QObject
{
    Q_OBJECT

public:
    explicit MailCatcher(bool catching = true)
        : catching(catching)
    {
        if (catching)
            QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "handle");
    }
    ~MailCatcher() override
    {
        if (catching)
            QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    }
    MailCatcher(const MailCatcher &) = delete;
    MailCatcher &operator=(const MailCatcher &) = delete;

    QList<QUrl> urls;

public slots:
    void handle(const QUrl &url) { urls.append(url); }

private:
    const bool catching;
};
