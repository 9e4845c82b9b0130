/*
 * Wraps the shell's set-up in the diagnostics logger's lifetime: the logger starts before the
 * shell registers its controllers and shuts down after the shell's clean-up, so it is there for
 * both. The folder calls forward to DownloadsFolder, while zipEntries() and diagnosticLogText()
 * report a failure as an empty result.
 */
#include "testsupport/SettingsPaneTestSetup.h"

#include "app/BuildVersion.h"
#include "app/DiagnosticLogger.h"
#include "testsupport/DownloadsFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <chrono>

namespace quorin::test {

SettingsPaneTestSetup::SettingsPaneTestSetup() = default;

SettingsPaneTestSetup::~SettingsPaneTestSetup() = default;

void SettingsPaneTestSetup::registerControllers()
{
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildVersion::applicationVersion));
    DiagnosticLogger::initialize();
    ShellTestSetup::registerControllers();
}

void SettingsPaneTestSetup::cleanupTestCase()
{
    ShellTestSetup::cleanupTestCase();
    DiagnosticLogger::shutdown();
}

QString SettingsPaneTestSetup::downloadsFolder() const
{
    return DownloadsFolder::path();
}

bool SettingsPaneTestSetup::blockDownloadsFolder() const
{
    return DownloadsFolder::block();
}

bool SettingsPaneTestSetup::unblockDownloadsFolder() const
{
    return DownloadsFolder::unblock();
}

QStringList SettingsPaneTestSetup::zipEntries(const QString &archive) const
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    // An unzip that cannot start, runs past 60 s, crashes or exits with an error gives an empty
    // list.
    if (!unzip.waitForFinished(60000) || unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
        return {};
    // With -Z1 unzip prints one name a line; the newline after the last would otherwise add an
    // empty entry.
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString SettingsPaneTestSetup::diagnosticLogText() const
{
    if (!DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10)))
        return {};
    const QString current = DiagnosticLogger::logFilePath();
    QString text;
    // Oldest rotation first, the current file last.
    for (int rotation = 4; rotation >= 0; --rotation) {
        // Reads the suffixes .4 down to .1, then the bare path; a file that cannot be opened, such
        // as a rotation not yet made, adds nothing.
        QFile file(rotation == 0 ? current : current + QLatin1Char('.') + QString::number(rotation));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

} // namespace quorin::test
