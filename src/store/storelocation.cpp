#include "store/storelocation.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The connection keywords a URL may give, each at most once. Anything else
// could choose where, how or as whom we connect behind the location that
// messages show (libpq takes the last of a repeated keyword).
const char *const knownKeywords[] = {"host",
                                     "port",
                                     "dbname",
                                     "user",
                                     "sslmode",
                                     "sslrootcert",
                                     "connect_timeout",
                                     "application_name",
                                     "target_session_attrs"};

bool isKnown(const QString &keyword)
{
    for (const char *known : knownKeywords) {
        if (keyword == QLatin1String(known))
            return true;
    }
    return false;
}

QString knownList()
{
    QStringList names;
    for (const char *known : knownKeywords)
        names << QLatin1String(known);
    return names.join(QStringLiteral(", "));
}

// A value goes into the driver's connection string as it is: nothing in it
// may end it, quote it or start another keyword.
bool plainValue(const QString &value)
{
    if (value.isEmpty())
        return false;
    for (QChar c : value) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('\'') ||
            c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char(';') || c == QLatin1Char('='))
            return false;
    }
    return true;
}

// A keyword is named in a message only when it looks like one: the text
// could be anything the user typed.
QString named(const QString &keyword)
{
    for (QChar c : keyword) {
        if (!(c.isLower() || c == QLatin1Char('_')) || c.unicode() > 0x7F || keyword.size() > 40)
            return QString();
    }
    return keyword;
}

StoreLocation refuse(QString *error, const QString &why)
{
    *error = QStringLiteral("The encounters store URL %1.").arg(why);
    return StoreLocation();
}

} // namespace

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
        // SQLite reads these as a URI ("file:x?mode=memory") or a special
        // name (":memory:"): contacts that seem stored would go nowhere.
        if (trimmed.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ||
            trimmed.startsWith(QLatin1Char(':'))) {
            *error =
                QStringLiteral("The encounters store \"%1\" is not a file path (for a file of that name, "
                               "write ./%1).")
                    .arg(trimmed);
            return StoreLocation();
        }
        location.kind = Sqlite;
        location.path = QDir::cleanPath(trimmed);
        // "./file:x" cleaned must not become the URI again.
        if (location.path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ||
            location.path.startsWith(QLatin1Char(':')))
            location.path.prepend(QStringLiteral("./"));
        return location;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    // Said without the text itself: it might hold a password.
    if (!url.isValid() || !trimmed.contains(QLatin1String("://")))
        return refuse(error, QStringLiteral("is not a valid postgresql:// URL"));
    const QUrlQuery query(url);
    if (!url.password().isEmpty() || query.hasQueryItem(QStringLiteral("password")))
        return refuse(error, QStringLiteral("must not contain a password: put it in the PostgreSQL password "
                                            "file (~/.pgpass) or in PGPASSWORD"));
    if (url.hasFragment())
        return refuse(error, QStringLiteral("has a part after \"#\""));

    // The URL's own parts count as their keywords.
    QStringList given;
    QStringList options;
    const auto take = [&](const QString &keyword, const QString &value, QString *why) {
        if (given.contains(keyword)) {
            *why = QStringLiteral("gives \"%1\" more than once").arg(keyword);
            return false;
        }
        given << keyword;
        if (!plainValue(value)) {
            *why = QStringLiteral("has an option that cannot be passed on: the value of \"%1\" is empty or "
                                  "holds a space, a quote, a backslash, a semicolon or an equals sign")
                       .arg(keyword);
            return false;
        }
        if (keyword == QLatin1String("host")) {
            location.host = value;
        } else if (keyword == QLatin1String("dbname")) {
            location.database = value;
        } else if (keyword == QLatin1String("user")) {
            location.user = value;
        } else if (keyword == QLatin1String("port")) {
            bool ok = false;
            location.port = value.toInt(&ok);
            if (!ok || location.port < 1 || location.port > 65535) {
                *why = QStringLiteral("has a port that is not a number from 1 to 65535");
                return false;
            }
        } else {
            options << keyword + QLatin1Char('=') + value;
        }
        return true;
    };
    QString why;
    const QString host = url.host(QUrl::FullyDecoded);
    const QString user = url.userName(QUrl::FullyDecoded);
    const QString database = url.path(QUrl::FullyDecoded).mid(1);
    if ((!host.isEmpty() && !take(QStringLiteral("host"), host, &why)) ||
        (url.port(-1) != -1 && !take(QStringLiteral("port"), QString::number(url.port()), &why)) ||
        (!user.isEmpty() && !take(QStringLiteral("user"), user, &why)) ||
        (!database.isEmpty() && !take(QStringLiteral("dbname"), database, &why)))
        return refuse(error, why);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (!isKnown(item.first)) {
            const QString name = named(item.first);
            return refuse(
                error,
                name.isEmpty()
                    ? QStringLiteral("has an option that is not one of %1").arg(knownList())
                    : QStringLiteral("has the option \"%1\", which is not one of %2").arg(name, knownList()));
        }
        if (!take(item.first, item.second, &why))
            return refuse(error, why);
    }
    location.kind = Postgres;
    location.options = options.join(QLatin1Char(';'));
    if (location.database.isEmpty())
        return refuse(error, QStringLiteral("names no database"));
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
        const bool socket = host.startsWith(QLatin1Char('/'));
        if (!socket)
            url.setHost(host);
        url.setPort(port);
        url.setPath(QLatin1Char('/') + database);
        // Every option the connection uses is shown: what is shown is where
        // and how it connects.
        QUrlQuery query;
        if (socket)
            query.addQueryItem(QStringLiteral("host"), host);
        for (const QString &option : options.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            query.addQueryItem(option.section(QLatin1Char('='), 0, 0), option.section(QLatin1Char('='), 1));
        if (!query.isEmpty())
            url.setQuery(query);
        return url.toString();
    }
    }
    return QString();
}
