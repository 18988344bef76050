/*
 * Looks up settings in an INI file, checks their form and reports what is wrong as a sentence for
 * the user. Getters of mandatory settings go through required(), which asks fileProblem() about
 * the file before it fetches the text with value(). Optional ones call value() directly, which is
 * why value() repeats the ownership check itself. Nothing is cached: an object holds only the
 * path, and each lookup opens the file again.
 */
#include "base/programsettings.h"

#include "base/passwordhash.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString problem(const QString &key, const QString &file, const QString &what)
{
    // The three-argument arg() substitutes in one pass, so a "%1" inside a path or a reason stays
    // as it is.
    return QStringLiteral("The setting \"%1\" in the settings file \"%2\" %3.").arg(key, file, what);
}

// Needed before QByteArray::fromHex(), which skips characters that are not hexadecimal digits
// instead of failing, so a typing error would give a shorter key. An empty text passes here; the
// caller's length check rules it out.
bool isHexDigits(const QString &text)
{
    for (QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

// Why the file may not be trusted, empty when only root and its owner can
// change what it says. As ssh asks of a key: the file and every folder up to
// the root belong to root or to the user running the program, and none of
// them can be written by anyone else (a sticky folder, as /tmp, lets others
// replace only their own files). Whoever can change the file chooses the
// passwords, the unlock key and where contacts are stored.
QString looseness(const QString &file)
{
#ifdef Q_OS_UNIX
    const uid_t self = ::geteuid();
    const QFileInfo info(file);
    struct stat link
    {};
    if (::lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &link) == 0 &&
        S_ISLNK(link.st_mode) && link.st_uid != 0 && link.st_uid != self)
        return QStringLiteral("it is a link that belongs to another user");
    // Where the file really is, a link followed.
    QString at = info.canonicalFilePath();
    if (at.isEmpty())
        return QString(); // missing: said as such
    // Starts at the file and climbs one folder a round: for /etc/xdg/a.ini it looks at that file,
    // then /etc/xdg, /etc and finally / itself.
    for (bool isFile = true;; isFile = false) {
        struct stat node
        {};
        if (::stat(QFile::encodeName(at).constData(), &node) != 0)
            return QString(); // missing or unreadable: said as such
        const QString what = isFile ? QStringLiteral("it")
                                    : QStringLiteral("its folder \"%1\"").arg(QDir::toNativeSeparators(at));
        if (node.st_uid != 0 && node.st_uid != self)
            return QStringLiteral("%1 belongs to another user").arg(what);
        const bool othersWrite = (node.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // Group write counts too: a file of mode 0664 is refused, as is a folder of 0775, while a
        // folder of 1777 passes for its sticky bit.
        if (othersWrite && (isFile || !(node.st_mode & S_ISVTX)))
            return QStringLiteral("%1 can be written by users other than root and its owner").arg(what);
        const QString up = QFileInfo(at).path();
        if (up == at || at == QLatin1String("/"))
            return QString();
        at = up;
    }
#else
    Q_UNUSED(file)
    return QString();
#endif
}

QString refusal(const QString &file, const QString &why, const QString &key)
{
    return QStringLiteral(
               "The settings file \"%1\" is refused because %2, so the setting \"%3\" is not read.")
        .arg(file, why, key);
}

} // namespace

QString ProgramSettings::defaultPath()
{
    const QByteArray fromEnv = qgetenv("KINETRACE_SETTINGS");
    if (!fromEnv.isEmpty())
        return QString::fromLocal8Bit(fromEnv);
    QSettings system(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Orvanta"),
                     QStringLiteral("Kinetrace"));
    return system.fileName();
}

ProgramSettings::ProgramSettings(const QString &path)
    : filePath(path)
{}

QString ProgramSettings::value(const QString &key, bool *present) const
{
    if (!looseness(filePath).isEmpty()) {
        *present = false;
        return QString();
    }
    QSettings ini(filePath, QSettings::IniFormat);
    // Set before the first lookup, as QSettings asks, so that non-ASCII text, such as a path in
    // encounterStore, is decoded as UTF-8.
    ini.setIniCodec("UTF-8");
    *present = ini.contains(key);
    return ini.value(key).toString();
}

namespace {

// Per access mode, in AccessMode's order: its setting and what a wrong
// password is answered with.
struct ModeTexts
{
    const char *passwordKey;
    const char *wrongPassword;
};
constexpr ModeTexts modeTexts[] = {
    {"administratorPassword", "Invalid administrator password"},
    {"superUserPassword", "Invalid super user password"},
    {"endUserPassword", "Invalid end user password"},
};

const ModeTexts *textsOf(AccessMode mode)
{
    // The enumerator's value is the table index; a mode outside the range gives nullptr, which
    // both callers turn into a null string.
    return mode >= Administrator && mode <= EndUser ? &modeTexts[mode] : nullptr;
}

} // namespace

QString ProgramSettings::passwordKey(AccessMode mode)
{
    const ModeTexts *texts = textsOf(mode);
    return texts ? QLatin1String(texts->passwordKey) : QString();
}

QString ProgramSettings::wrongPasswordMessage(AccessMode mode)
{
    const ModeTexts *texts = textsOf(mode);
    return texts ? QLatin1String(texts->wrongPassword) : QString();
}

// True means there is a problem, the reverse of the getters. Existence and readability come first
// because looseness() answers with an empty text for a file it cannot find, which here would pass
// for no objection.
static bool fileProblem(const QString &key, const QString &file, QString *error)
{
    const QFileInfo info(file);
    if (!info.exists()) {
        *error = QStringLiteral("The settings file \"%1\" does not exist, so the setting \"%2\" is missing.")
                     .arg(file, key);
        return true;
    }
    if (!info.isFile() || !info.isReadable()) {
        *error = QStringLiteral("The settings file \"%1\" cannot be read, so the setting \"%2\" is missing.")
                     .arg(file, key);
        return true;
    }
    const QString loose = looseness(file);
    if (!loose.isEmpty()) {
        *error = refusal(file, loose, key);
        return true;
    }
    return false;
}

bool ProgramSettings::required(const QString &name, Spaces spaces, QString *text, QString *error) const
{
    if (fileProblem(name, filePath, error))
        return false;
    bool present = false;
    *text = value(name, &present);
    // Trimming before the emptiness test makes a text of blanks alone count as missing; with
    // Spaces::Kept it goes on to the caller's own checks.
    if (spaces == Spaces::Trimmed)
        *text = text->trimmed();
    if (!present || text->isEmpty()) {
        *error = problem(name, filePath, QStringLiteral("is missing"));
        return false;
    }
    return true;
}

bool ProgramSettings::unlockKey(QByteArray *key, QString *error) const
{
    const QString name = QStringLiteral("unlockKey");
    QString text;
    if (!required(name, Spaces::Trimmed, &text, error))
        return false;
    if (text.size() != 32 || !isHexDigits(text)) {
        *error = problem(name, filePath, QStringLiteral("must be 32 hexadecimal digits"));
        return false;
    }
    *key = QByteArray::fromHex(text.toLatin1());
    return true;
}

bool ProgramSettings::unlockPassphrase(QByteArray *passphrase, QString *error) const
{
    const QString name = QStringLiteral("unlockPassphrase");
    QString text;
    if (!required(name, Spaces::Kept, &text, error))
        return false;
    // Space (0x20) to tilde (0x7E) is allowed. toLatin1() then gives one byte a character, so 16
    // characters make 16 bytes; "é" has a Latin-1 byte but is refused.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (text.size() != 16 || !ascii) {
        *error = problem(name, filePath, QStringLiteral("must be 16 printable ASCII characters"));
        return false;
    }
    *passphrase = text.toLatin1();
    return true;
}

bool ProgramSettings::passwordHash(AccessMode mode, QString *encoded, QString *error) const
{
    const QString name = passwordKey(mode);
    QString text;
    if (!required(name, Spaces::Kept, &text, error))
        return false;
    int iterations = 0;
    QByteArray salt, hash;
    QString reason;
    // Parsed to check the format and learn the iteration count. Salt and hash are dropped; the
    // caller gets the encoded text whole, as verify() takes it.
    if (!PasswordHash::parse(text, &iterations, &salt, &hash, &reason)) {
        *error = problem(name, filePath, QStringLiteral("is malformed: %1").arg(reason));
        return false;
    }
    if (iterations < PasswordHash::defaultIterations) {
        // Used all the same: the installer may not be at hand. The value is
        // never logged, only its work factor.
        qDebug().noquote() << "Weak password hash: "
                           << QStringLiteral(
                                  "\"%1\" in \"%2\" has %3 iterations, fewer than %4; make a new one with "
                                  "kinetrace-passwd")
                                  .arg(name, filePath)
                                  .arg(iterations)
                                  .arg(PasswordHash::defaultIterations);
    }
    *encoded = text;
    return true;
}

bool ProgramSettings::checkPassword(AccessMode mode, const QString &password, QString *error) const
{
    // An empty *error is what tells a wrong password from an unusable setting, so text left from
    // an earlier call must go.
    error->clear();
    QString encoded;
    if (!passwordHash(mode, &encoded, error))
        return false;
    return PasswordHash::verify(password, encoded);
}

// No error is reported: a missing setting, a blank one and a refused file all give an empty
// string.
QString ProgramSettings::devicePort() const
{
    bool present = false;
    return value(QStringLiteral("devicePort"), &present).trimmed();
}

QString ProgramSettings::encounterStore() const
{
    bool present = false;
    return value(QStringLiteral("encounterStore"), &present).trimmed();
}

bool ProgramSettings::optionalNumber(const QString &name, int fallback, int minimum, int maximum, int *number,
                                     QString *error) const
{
    bool present = false;
    const QString text = value(name, &present).trimmed();
    if (!present || text.isEmpty()) {
        *number = fallback;
        return true;
    }
    bool ok = false;
    const int parsed = text.toInt(&ok);
    // toInt() also clears ok on overflow, so "99999999999" gets the same message as a word or a
    // number outside the limits.
    if (!ok || parsed < minimum || parsed > maximum) {
        *error = problem(name, filePath,
                         QStringLiteral("must be a whole number from %1 to %2").arg(minimum).arg(maximum));
        return false;
    }
    *number = parsed;
    return true;
}

bool ProgramSettings::encounterRetentionDays(int *days, QString *error) const
{
    // A written "0" is an error, since the range starts at 1; 0 comes only from the fallback.
    return optionalNumber(QStringLiteral("encounterRetentionDays"), 0, 1, 100000, days, error);
}

bool ProgramSettings::closeContactMinutes(int *minutes, QString *error) const
{
    return optionalNumber(QStringLiteral("closeContactMinutes"), 15, 1, 100000, minutes, error);
}

LinkSettings ProgramSettings::linkSettings() const
{
    LinkSettings link;
    // Both or neither: when the passphrase fails, the key already read is dropped too. The ||
    // stops at the first failure, so problem holds that one's message; devicePort is filled in
    // either way.
    if (!unlockKey(&link.unlockKey, &link.problem) ||
        !unlockPassphrase(&link.unlockPassphrase, &link.problem)) {
        link.unlockKey.clear();
        link.unlockPassphrase.clear();
    }
    link.devicePort = devicePort();
    return link;
}

LinkSettingsSource programLinkSettings()
{
    // A new object for each call also works out the default path again, so a changed file or
    // KINETRACE_SETTINGS counts from the next call on.
    return [] { return ProgramSettings().linkSettings(); };
}
