#include "ops/configjobs.h"

namespace {

// A value ends before the CR of its line's CR LF.
QStringList withoutCr(QStringList lines)
{
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

} // namespace

ConfigReadJob::ConfigReadJob(BadgeLink &link, QObject *parent)
    : BadgeJob(link, parent)
{}

void ConfigReadJob::run()
{
    listen(&BadgeLink::dumpConfigDone, [this](const QStringList &lines) {
        read = withoutCr(lines);
        end(Outcome::done());
    });
    ask(&BadgeLink::dumpConfig);
}

ConfigSaveJob::ConfigSaveJob(BadgeLink &link, QStringList reported, QList<ConfigRules::Change> changes,
                             AccessMode mode, QDateTime now, QObject *parent)
    : BadgeJob(link, parent)
    , plan(ConfigRules::save(reported, changes, mode, now))
{}

void ConfigSaveJob::run()
{
    listen(&BadgeLink::saveConfigDone, [this] { saved(); });
    listen(&BadgeLink::saveConfigRefused, [this](const QString &line) {
        Outcome outcome = Outcome::of(Outcome::Kind::SettingRefused, line);
        outcome.link = LinkFailure::SettingRefused;
        end(outcome);
    });
    listen(&BadgeLink::dumpConfigDone, [this](const QStringList &lines) {
        if (readingBack)
            compare(withoutCr(lines));
    });
    askToSave(plan.lines);
}

void ConfigSaveJob::saved()
{
    readingBack = true;
    ask(&BadgeLink::dumpConfig);
}

void ConfigSaveJob::compare(const QStringList &lines)
{
    read = lines;
    // A change the save left out (a key the badge did not report) is checked
    // like the written ones: it must read back as asked.
    const ConfigRules::Mismatch mismatch = ConfigRules::firstMismatch(read, plan.written + plan.notWritten);
    if (!mismatch.key) {
        end(Outcome::done());
        return;
    }
    Outcome outcome = Outcome::of(Outcome::Kind::NotKept);
    outcome.key = QLatin1String(mismatch.key->name);
    outcome.read = mismatch.read;
    outcome.written = mismatch.written;
    end(outcome);
}
