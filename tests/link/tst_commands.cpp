/*
 * Checks how createCommand turns a numeric code into a command object, and which bytes that object
 * then offers through data(). The table-driven slots compare type, bytes and class for each code.
 * The save command is then walked line by line: data() shows the current line and advance()
 * decides whether to move on. main sets up a TestEnvironment before the application object and
 * returns the result of QTest as the exit code.
 */
#include "link/command.h"
#include "link/passphrase.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    // Codes 1 and 6 have no row here, since their commands depend on secrets or on the given list
    // and are tested in slots of their own.
    void factory_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("0 probe") << 0 << int(Auth) << QByteArray("a");
        QTest::newRow("2 unlock") << 2 << int(Unlock) << QByteArray("\r\nUNLOCK\r\n");
        QTest::newRow("3 lock") << 3 << int(Lock) << QByteArray("\r\nLOCK\r\n");
        QTest::newRow("4 read flash") << 4 << int(ReadFlash) << QByteArray("READFLASH\r\n");
        QTest::newRow("5 dump config") << 5 << int(DumpCfg) << QByteArray("CONFIG?\r\n");
        // -1 and 7 lie just outside the range 0 to 6. Their type is Auth as for code 0, but they
        // carry no bytes, so the type alone cannot tell a probe from a plain command.
        QTest::newRow("-1 plain") << -1 << int(Auth) << QByteArray();
        QTest::newRow("7 plain") << 7 << int(Auth) << QByteArray();
    }

    void factory()
    {
        QFETCH(int, code);
        QFETCH(int, type);
        QFETCH(QByteArray, bytes);
        // The list is ignored for these codes.
        std::unique_ptr<Command> command(createCommand(code, {QStringLiteral("ignored\r\n")}));
        QCOMPARE(command->type, type);
        QCOMPARE(command->data(), bytes);
        const bool plain = code < 0 || code > 6;
        // Checks both directions: code 0 must give an AuthCmd, and code 7 must not, although its
        // type is Auth too.
        QCOMPARE(dynamic_cast<AuthCmd *>(command.get()) != nullptr, code == 0);
        // typeid of the dereferenced pointer gives the exact class, whereas a dynamic_cast to
        // Command would succeed for every subclass as well.
        QCOMPARE(typeid(*command) == typeid(Command), plain);
    }

    // The factory has no secrets: its passphrase command carries nothing,
    // so nothing half-made can reach the badge.
    void passphraseFromFactory()
    {
        std::unique_ptr<Command> a(createCommand(1, {}));
        QCOMPARE(a->type, int(Passphrase));
        auto *passphrase = dynamic_cast<PassphraseCmd *>(a.get());
        QVERIFY(passphrase);
        QVERIFY(!passphrase->isValid());
        QVERIFY(a->data().isEmpty());
    }

    void saveAppendsConfigSave_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QStringList() << QStringList{"CONFIG:SAVE\r\n"};
        QTest::newRow("two") << QStringList{"PERIPH:BUZZER 1\r\n", "MEAS:MAXDIST 150\r\n"}
                             << QStringList{"PERIPH:BUZZER 1\r\n", "MEAS:MAXDIST 150\r\n", "CONFIG:SAVE\r\n"};
    }

    void saveAppendsConfigSave()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, lines);
        std::unique_ptr<Command> command(createCommand(6, given));
        auto *save = dynamic_cast<SaveCfgCmd *>(command.get());
        QVERIFY(save);
        QCOMPARE(save->type, int(SaveCfg));
        QCOMPARE(save->lines, lines);
    }

    void saveWalk()
    {
        SaveCfgCmd save({QStringLiteral("A 1\r\n"), QStringLiteral("B 2\r\n")});
        QCOMPARE(save.data(), QByteArray("A 1\r\n"));
        QCOMPARE(save.data(), QByteArray("A 1\r\n")); // data() does not consume
        // A false result keeps the position, so the same line is offered again.
        save.advance(false);
        QCOMPARE(save.data(), QByteArray("A 1\r\n"));
        save.advance(true);
        QCOMPARE(save.data(), QByteArray("B 2\r\n"));
        save.advance(true);
        // Nothing follows B 2: the closing CONFIG:SAVE is added by the factory, not by the
        // constructor used here.
        QCOMPARE(save.data(), QByteArray());
        save.advance(true); // harmless once used up
        QCOMPARE(save.data(), QByteArray());
    }

    void saveLineBytes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QStringLiteral("MEAS:PERIOD 900\r\n") << QByteArray("MEAS:PERIOD 900\r\n");
        QTest::newRow("non-ascii as UTF-8")
            << QStringLiteral("X \u00e9\u20ac\r\n") << QByteArray("X \xC3\xA9\xE2\x82\xAC\r\n");
        // The length 7 counts the NUL; without it the string would already end at AB and the row
        // would prove nothing. The line end after the NUL is dropped as well.
        QTest::newRow("cut at NUL") << QString::fromLatin1("AB\0CD\r\n", 7) << QByteArray("AB");
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void saveLineBytes()
    {
        QFETCH(QString, line);
        QFETCH(QByteArray, bytes);
        SaveCfgCmd save({line});
        QCOMPARE(save.data(), bytes);
    }
};

int main(int argc, char **argv)
{
    TestEnvironment env;
    QCoreApplication app(argc, argv);
    TestCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commands.moc"
