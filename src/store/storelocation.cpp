#include "store/storelocation.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

StoreLocation StoreLocation::parse(const QString &text, QString *error)
{
    StoreLocation location;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return location;
    // Anything that starts like a PostgreSQL URL is one: a mistyped URL must
    // not become a file name that messages would then repeat.
    const bool isUrl = trimmed.startsWith(QLatin1String("postgresql:"), Qt::CaseInsensitive) ||
                       trimmed.startsWith(QLatin1String("postgres:"), Qt::CaseInsensitive);
    if (!isUrl) {
        location.kind = Sqlite;
        location.path = QDir::cleanPath(trimmed);
        return location;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    // Said without the text itself: it might hold a password.
    if (!url.isValid() || !trimmed.contains(QLatin1String("://"))) {
        *error = QStringLiteral("The encounters store URL is not a valid postgresql:// URL.");
        return StoreLocation();
    }
    const QUrlQuery query(url);
    if (!url.password().isEmpty() || query.hasQueryItem(QStringLiteral("password"))) {
        *error = QStringLiteral("The encounters store URL must not contain a password: put it in the "
                                "PostgreSQL password file (~/.pgpass) or in PGPASSWORD.");
        return StoreLocation();
    }
    location.kind = Postgres;
    location.host = url.host();
    location.port = url.port(-1);
    location.user = url.userName();
    location.database = url.path().mid(1);
    QStringList options;
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("host") && location.host.isEmpty())
            location.host = item.second;
        else if (item.first == QLatin1String("dbname") && location.database.isEmpty())
            location.database = item.second;
        else if (item.first == QLatin1String("user") && location.user.isEmpty())
            location.user = item.second;
        else if (item.first.contains(QLatin1Char(';')) || item.first.contains(QLatin1Char('=')) ||
                 item.second.contains(QLatin1Char(';'))) {
            *error = QStringLiteral("The encounters store URL has an option that cannot be passed on.");
            return StoreLocation();
        } else
            options << item.first + QLatin1Char('=') + item.second;
    }
    location.options = options.join(QLatin1Char(';'));
    if (location.database.isEmpty()) {
        *error = QStringLiteral("The encounters store URL names no database.");
        return StoreLocation();
    }
    return location;
}

QString StoreLocation::display() const
{
    switch (kind) {
    case None:
        return QString();
    case Sqlite:
        return path;
    case Postgres: {
        QUrl url;
        url.setScheme(QStringLiteral("postgresql"));
        url.setUserName(user);
        if (!host.startsWith(QLatin1Char('/')))
            url.setHost(host);
        url.setPort(port);
        url.setPath(QLatin1Char('/') + database);
        if (host.startsWith(QLatin1Char('/'))) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("host"), host);
            url.setQuery(query);
        }
        return url.toString();
    }
    }
    return QString();
}
