#pragma once

#include <QString>

// Where the encounters store lives: a SQLite file, or a PostgreSQL database
// named by a "postgresql://" (or "postgres://") URL. A URL never carries a
// password: libpq finds it in the password file or PGPASSWORD, so it stays
// out of our settings, arguments and log.
struct StoreLocation
{
    enum Kind { None, Sqlite, Postgres };
    Kind kind = None;
    QString path;                          // Sqlite
    QString host, database, user, options; // Postgres; options as QPSQL connect options ("k=v;k=v"),
                                           // only the keywords parse() lets through
    int port = -1;

    // Empty text is None. A URL with a password, or one that does not parse,
    // is refused with a sentence in *error that repeats no password.
    static StoreLocation parse(const QString &text, QString *error);
    // For messages and the log: the path, or the URL with every option the
    // connection uses (never a secret: a URL cannot hold one).
    QString display() const;
};
