// The unlock passphrase command, decrypted back with OpenSSL (not Crypto++).
#include "logcapture.h"

#include "base/programsettings.h"
#include "link/passphrase.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>

#include <openssl/evp.h>

namespace {

// Counter mode XORs the input with a key stream, so decrypting undoes what the command encrypted
// with the same key and IV. Both must be 16 bytes long: OpenSSL gets bare pointers and reads that
// many bytes whatever the arrays hold.
QByteArray opensslCtr(const QByteArray &key, const QByteArray &iv, const QByteArray &input)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // One block more than the input, as slack for the final call. Counter mode needs no padding,
    // so 16 bytes in give 16 bytes out, and the resize below trims the rest.
    QByteArray out(input.size() + 16, '\0');
    int n = 0, tail = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr,
                       reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(input.constData()), input.size());
    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n + tail);
    return out;
}

QByteArray fixtureKey()
{
    return QByteArray::fromHex(TestSecrets::unlockKeyHex);
}

} // namespace

// The slots share one environment and one log capture. init() restores both before each slot, so
// the order of the slots does not matter.
class TestPassphrase : public QObject
{
    Q_OBJECT

public:
    // The environment is borrowed: main owns it and must keep it alive for as long as the test
    // runs.
    explicit TestPassphrase(TestEnvironment *env)
        : env(env)
    {}

private slots:
    void initTestCase() { LogCapture::install(); }
    void init()
    {
        // Puts the good settings file back after badSettings has removed or overwritten it.
        env->writeSettings();
        LogCapture::clear();
    }

    // NIST SP 800-38A, F.5.1 CTR-AES128, first block.
    void knownAnswer()
    {
        const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
        const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
        const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
        QCOMPARE(encryptPassphrase(key, iv, plain).toHex(), QByteArray("87cd67e94abdef1c3bd271d2af7c9e45"));
    }

    void decryptsBackWithOpenSsl()
    {
        // Each command draws its own IV, so the repeats try different bytes in the IV and the
        // ciphertext.
        for (int i = 0; i < 50; ++i) {
            PassphraseCmd command(fixtureKey(), TestSecrets::unlockPassphrase);
            QVERIFY(command.isValid());
            const QByteArray bytes = command.data();
            // 16 bytes of IV followed by 16 of ciphertext, which is why the lines below split at
            // 16.
            QCOMPARE(bytes.size(), 32);
            QCOMPARE(opensslCtr(fixtureKey(), bytes.left(16), bytes.mid(16)),
                     QByteArray(TestSecrets::unlockPassphrase));
        }
    }

    // CR, LF and NUL in the IV or the ciphertext are carried as they are.
    void awkwardBytesKeepTheLength()
    {
        // The explicit length is needed because of the NULs: five groups of three bytes and a last
        // LF make 16. Without it the array would end after the first CR LF.
        const QByteArray iv("\r\n\0\r\n\0\r\n\0\r\n\0\r\n\0\n", 16);
        const QByteArray cipher = encryptPassphrase(fixtureKey(), iv, TestSecrets::unlockPassphrase);
        QCOMPARE(cipher.size(), 16);
        QCOMPARE(opensslCtr(fixtureKey(), iv, cipher), QByteArray(TestSecrets::unlockPassphrase));
    }

    void freshIvEachTime()
    {
        PassphraseCmd a(fixtureKey(), TestSecrets::unlockPassphrase),
            b(fixtureKey(), TestSecrets::unlockPassphrase);
        // Key and text are the same in both commands, so only the IV can make the ciphertexts
        // differ. A repeated IV would repeat the key stream and show that the same passphrase was
        // sent.
        QVERIFY(a.data().left(16) != b.data().left(16));
        QVERIFY(a.data().mid(16) != b.data().mid(16));
    }

    void randomByteCounts()
    {
        for (int n : {0, 1, 16, 100})
            QCOMPARE(randomBytes(n).size(), n);
    }

    // One line with the IV per command; no key, passphrase or ciphertext.
    void logsOnlyTheIv()
    {
        PassphraseCmd command(fixtureKey(), TestSecrets::unlockPassphrase);
        const QStringList log = LogCapture::lines();
        QCOMPARE(log.size(), 1);
        // The command is asked for its bytes after the line was logged, so this also requires
        // data() to return the IV drawn at construction and not a new one.
        QCOMPARE(log.at(0), QStringLiteral("DBG default: Random 'initialization vector':  \"%1\"")
                                .arg(QString::fromLatin1(command.data().left(16).toHex())));
        const QString all = LogCapture::all();
        // Hex digits may be logged in either case, so the ciphertext and the key are searched for
        // without regard to case.
        QVERIFY(!all.contains(QLatin1String(command.data().mid(16).toHex()), Qt::CaseInsensitive));
        QVERIFY(!all.contains(QLatin1String(TestSecrets::unlockPassphrase)));
        QVERIFY(!all.contains(QLatin1String(TestSecrets::unlockKeyHex), Qt::CaseInsensitive));
    }

    void badSettings_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("setting");
        const QString key = QStringLiteral("unlockKey=%1\n").arg(TestSecrets::unlockKeyHex);
        const QString pass = QStringLiteral("unlockPassphrase=%1\n").arg(TestSecrets::unlockPassphrase);
        // Which values are usable is tst_programsettings'; here a bad key, a
        // bad passphrase (the good key is dropped with it) and no file.
        QTest::newRow("key 31 digits")
            << "[General]\nunlockKey=" + QString(TestSecrets::unlockKeyHex).left(31) + "\n" + pass
            << "unlockKey";
        QTest::newRow("passphrase 17 characters")
            << "[General]\n" + key + "unlockPassphrase=" + TestSecrets::unlockPassphrase + "x\n"
            << "unlockPassphrase";
        // Empty content is the mark for badSettings() to delete the file instead of writing an
        // empty one.
        QTest::newRow("no settings file") << QString() << "unlockKey";
    }

    void badSettings()
    {
        QFETCH(QString, content);
        QFETCH(QString, setting);
        if (content.isEmpty())
            QFile::remove(env->settingsPath());
        else
            env->writeRawSettings(content);
        // The link's snapshot of the settings names the bad setting; the
        // command made from it carries nothing.
        const LinkSettings settings = ProgramSettings().linkSettings();
        // Both values must be empty even if just one was bad, so a good half is never used alone.
        QVERIFY(settings.unlockKey.isEmpty() && settings.unlockPassphrase.isEmpty());
        PassphraseCmd command(settings.unlockKey, settings.unlockPassphrase);
        QVERIFY(!command.isValid());
        QCOMPARE(command.type, int(Passphrase));
        QVERIFY(command.data().isEmpty());
        QVERIFY2(settings.problem.contains(setting), qPrintable(settings.problem));
        QVERIFY2(settings.problem.contains(env->settingsPath()), qPrintable(settings.problem));
        // The message may name the setting and the file but not quote the value. Searching for 15
        // characters, and below for 31 digits, also catches a shortened quote; in the first row
        // those 31 digits are all the file holds of the key.
        QVERIFY(!settings.problem.contains(QLatin1String(TestSecrets::unlockPassphrase).left(15)));
        QVERIFY(!settings.problem.contains(QLatin1String(TestSecrets::unlockKeyHex).left(31)));
        QVERIFY(LogCapture::lines().isEmpty()); // no IV drawn, nothing encrypted
    }

    void wrongKeyLengthIsRefused()
    {
        PassphraseCmd command(QByteArray(15, 'k'), TestSecrets::unlockPassphrase);
        QVERIFY(!command.isValid());
        // The IV has its proper 16 bytes, so the key, one byte short of AES-128's 16, is what gets
        // refused. The result is empty, not a partial ciphertext.
        QVERIFY(encryptPassphrase(QByteArray(15, 'k'), QByteArray(16, 'i'), "x").isEmpty());
    }

private:
    TestEnvironment *env;
};

// Written out instead of using a QTest main macro, because the test's constructor takes the
// environment. That is declared first, so it is destroyed after the test that points to it.
int main(int argc, char **argv)
{
    TestEnvironment env;
    QCoreApplication app(argc, argv);
    TestPassphrase test(&env);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_passphrase.moc"
