// Where the encounters store is: what a location may say, what it is shown
// as, and what is refused before anything connects or opens.
#include "store/storelocation.h"

#include <QtTest>

class TestStoreLocation : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void TestStoreLocation::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");        // -1: refused
    QTest::addColumn<QString>("shown");   // or a part of the refusal
    QTest::addColumn<QString>("options"); // what the driver is given

    // The enum values are turned into int because the kind column is declared as int, and the data
    // of a row must match the column types exactly.
    const int sqlite = StoreLocation::Sqlite, postgres = StoreLocation::Postgres;
    // Blank text is no refusal: it gives None as a refused text does, but leaves the error empty.
    QTest::newRow("nothing") << "  " << int(StoreLocation::None) << ""
                             << "";
    QTest::newRow("file") << "/var/lib/kinetrace//store.sqlite" << sqlite << "/var/lib/kinetrace/store.sqlite"
                          << "";
    QTest::newRow("relative file") << "stores/s.sqlite" << sqlite << "stores/s.sqlite"
                                   << "";
    QTest::newRow("file named file: by path") << "./file:x.sqlite" << sqlite << "./file:x.sqlite"
                                              << "";
    // Cleaning a/.. away leaves file:x.sqlite, which on its own would be refused as a URI, so the
    // path is shown with ./ in front and can be read back.
    QTest::newRow("file named file: cleaned") << "a/../file:x.sqlite" << sqlite << "./file:x.sqlite"
                                              << "";
    QTest::newRow("SQLite URI") << "file:x.sqlite?mode=memory" << -1 << "is not a file path"
                                << "";
    QTest::newRow("SQLite URI, upper case") << "FILE:x.sqlite" << -1 << "is not a file path"
                                            << "";
    QTest::newRow("memory") << ":memory:" << -1 << "is not a file path"
                            << "";

    QTest::newRow("url") << "postgresql://desk@db.example:5433/encounters" << postgres
                         << "postgresql://desk@db.example:5433/encounters"
                         << "";
    // The driver gets the same options in the same order, joined with semicolons where the URL has
    // ampersands.
    QTest::newRow("url with its options shown")
        << "postgresql://desk@db.example/encounters?sslmode=verify-full&sslrootcert=/etc/ssl/ca.pem"
           "&connect_timeout=5&application_name=desk-3&target_session_attrs=read-write"
        << postgres
        << "postgresql://desk@db.example/encounters?sslmode=verify-full&sslrootcert=/etc/ssl/ca.pem"
           "&connect_timeout=5&application_name=desk-3&target_session_attrs=read-write"
        << "sslmode=verify-full;sslrootcert=/etc/ssl/ca.pem;connect_timeout=5;application_name=desk-3;"
           "target_session_attrs=read-write";
    // The user moves from the query to the place before the @, while a socket directory stays in
    // the query, since its slashes would end the host part of a URL. Neither is repeated in the
    // driver's options.
    QTest::newRow("socket") << "postgres:///encounters?host=/run/postgresql&user=desk" << postgres
                            << "postgresql://desk@/encounters?host=/run/postgresql"
                            << "";
    // All four keywords have a place of their own in a URL, so none is left in the query or in the
    // driver's options.
    QTest::newRow("parts as keywords") << "postgresql://?host=db&port=6432&dbname=enc&user=desk" << postgres
                                       << "postgresql://desk@db:6432/enc"
                                       << "";

    // Refused: what would connect elsewhere, or otherwise, than shown.
    QTest::newRow("password in the user part")
        << "postgresql://desk:s3cret@db/encounters" << -1 << "must not contain a password"
        << "";
    QTest::newRow("password option") << "postgresql://db/encounters?password=s3cret" << -1
                                     << "must not contain a password"
                                     << "";
    // With one slash there is no user or host part, and the password sits in the path; the message
    // must not repeat it.
    QTest::newRow("one slash") << "postgresql:/desk:s3cret@db/encounters" << -1 << "not a valid"
                               << "";
    QTest::newRow("no database") << "postgresql://db" << -1 << "names no database"
                                 << "";
    // %20 decodes to a space, which separates keywords in a libpq connection string: passed on as
    // it is, this one value would also set host, port and a second sslmode.
    QTest::newRow("keywords in a value")
        << "postgresql://db/x?sslmode=require%20host=127.0.0.2%20port=6001%20sslmode=disable" << -1
        << "value of \"sslmode\""
        << "";
    QTest::newRow("password after a space")
        << "postgresql://db/x?application_name=x%20password=s3cret" << -1 << "value of \"application_name\""
        << "";
    QTest::newRow("tab") << "postgresql://db/x?application_name=a%09b" << -1 << "cannot be passed on"
                         << "";
    // Decodes to disable;password=s3cret, and the semicolon is what separates the options given to
    // the driver.
    QTest::newRow("option smuggling")
        << "postgresql://db/x?sslmode=disable%3Bpassword%3Ds3cret" << -1 << "cannot be passed on"
        << "";
    // Quotes and the backslash have a meaning of their own in a libpq connection string, so this
    // row and the next two expect a refusal.
    QTest::newRow("single quote") << "postgresql://db/x?application_name=a'b" << -1 << "cannot be passed on"
                                  << "";
    QTest::newRow("double quote") << "postgresql://db/x?application_name=a%22b" << -1 << "cannot be passed on"
                                  << "";
    QTest::newRow("backslash") << "postgresql://db/x?sslrootcert=a%5Cb" << -1 << "cannot be passed on"
                               << "";
    QTest::newRow("empty value") << "postgresql://db/x?sslmode=" << -1 << "is empty"
                                 << "";
    QTest::newRow("space in the database") << "postgresql://db/a%20b" << -1 << "value of \"dbname\""
                                           << "";
    QTest::newRow("repeated keyword")
        << "postgresql://db/x?sslmode=require&sslmode=disable" << -1 << "gives \"sslmode\" more than once"
        << "";
    // A part given before the query counts as the first mention, so the same part in the query is
    // a repeat even though the query names it once.
    QTest::newRow("host twice") << "postgresql://db/x?host=127.0.0.2" << -1 << "gives \"host\" more than once"
                                << "";
    QTest::newRow("port twice") << "postgresql://db:5432/x?port=6001" << -1 << "gives \"port\" more than once"
                                << "";
    QTest::newRow("user twice") << "postgresql://desk@db/x?user=postgres" << -1
                                << "gives \"user\" more than once"
                                << "";
    QTest::newRow("database twice") << "postgresql://db/x?dbname=y" << -1 << "gives \"dbname\" more than once"
                                    << "";
    QTest::newRow("port not a number") << "postgresql://db/x?port=5432x" << -1 << "port"
                                       << "";
    QTest::newRow("server options") << "postgresql://db/x?options=-csearch_path%3Devil" << -1
                                    << "has the option \"options\", which is not one of"
                                    << "";
    QTest::newRow("password file") << "postgresql://db/x?passfile=/tmp/p" << -1
                                   << "has the option \"passfile\""
                                   << "";
    QTest::newRow("service") << "postgresql://db/x?service=other" << -1 << "has the option \"service\""
                             << "";
    // libpq connects to hostaddr when it is given and not to host, so the host shown would not be
    // the one reached.
    QTest::newRow("host address") << "postgresql://db/x?hostaddr=127.0.0.2" << -1
                                  << "has the option \"hostaddr\""
                                  << "";
    // Here the message leaves the word out, where the rows above quote the option: the stray word
    // is the secret itself.
    QTest::newRow("keyword not named")
        << "postgresql://db/x?s3cret" << -1 << "has an option that is not one of"
        << "";
    QTest::newRow("fragment") << "postgresql://db/x#s3cret" << -1 << "after \"#\""
                              << "";
}

void TestStoreLocation::parse()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, shown);
    QFETCH(QString, options);

    QString error;
    const StoreLocation location = StoreLocation::parse(text, &error);
    if (kind < 0) {
        // None is also the kind of a blank location, so the kind alone does not prove a refusal.
        QCOMPARE(location.kind, StoreLocation::None);
        QVERIFY2(error.contains(shown), qPrintable(error));
        // The rows write s3cret wherever a text carries a secret, so one check covers them all
        // whatever the message says.
        QVERIFY2(!error.contains(QLatin1String("s3cret")), qPrintable(error));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(int(location.kind), kind);
    QCOMPARE(location.display(), shown);
    QCOMPARE(location.options, options);
    // What is shown is read back as the same location.
    if (kind == StoreLocation::Postgres) {
        // In the socket row the shown form has the user before the @ where the text had user=desk,
        // and both must give the same parts.
        const StoreLocation again = StoreLocation::parse(location.display(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(again.display(), shown);
        // The parts are compared as well as the text, since two locations could be shown alike and
        // still connect differently.
        QCOMPARE(again.host, location.host);
        QCOMPARE(again.port, location.port);
        QCOMPARE(again.user, location.user);
        QCOMPARE(again.database, location.database);
        QCOMPARE(again.options, location.options);
    }
}

QTEST_GUILESS_MAIN(TestStoreLocation)
#include "tst_storelocation.moc"
