/*
 * Gathers a short system description and masked copies of the diagnostics logs into one ZIP in
 * memory, then writes it to a user folder. save() drives the work: build() takes the paths from
 * logFiles(), passes them to systemDescription() for the log period, and sends each file it can
 * open through maskedLog() into the archive. Only then is a folder chosen and the finished archive
 * handed to AtomicFileWriter. Nothing is kept between calls; the running log's state is read
 * through DiagnosticLogger, so the values are those of the moment of the call.
 */
#include "app/DiagnosticBundle.h"

#include "app/AtomicFileWriter.h"
#include "app/BuildVersion.h"
#include "app/DiagnosticLogger.h"
#include "app/StoredZipWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorin {
namespace {

// Has to match kRotations in DiagnosticLogger.cpp: with a smaller number here the oldest rotations
// would be missing from the bundle.
constexpr int kLogRotations = 4;

QString utcSeconds(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

// The kind is set along with the folder, so it reads "documents" even when that folder is empty
// too; save() tests the folder itself before using it.
void chooseFolder(DiagnosticBundle::Saved &saved)
{
    saved.folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    saved.folderKind = QStringLiteral("downloads");
    if (!saved.folder.isEmpty())
        return;
    saved.folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    saved.folderKind = QStringLiteral("documents");
}

// The line end of a line as read, "\r\n", "\n" or none (the last line of a file still written).
qsizetype lineEndLength(const QByteArray &line)
{
    // Tested before the bare "\n", which a line ending in "\r\n" also ends with; the other order
    // would leave the "\r" in the masked text.
    if (line.endsWith("\r\n"))
        return 2;
    return line.endsWith('\n') ? 1 : 0;
}

} // namespace

QStringList DiagnosticBundle::logFiles()
{
    const QString current = DiagnosticLogger::logFilePath();
    QStringList files{current};
    for (int rotation = 1; rotation <= kLogRotations; ++rotation)
        files.append(current + QLatin1Char('.') + QString::number(rotation));
    return files;
}

QString DiagnosticBundle::fileName(const QDateTime &time)
{
    // 7:08:09 UTC on 5 March 2024 gives "quorin-diagnostics-20240305-070809.zip", so names sort by
    // time whatever the user's time zone.
    return QStringLiteral("quorin-diagnostics-%1.zip")
        .arg(time.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QString DiagnosticBundle::systemDescription(const QString &failureCode, float animationSpeed,
                                            const QStringList &logFiles)
{
    // Both stay invalid when no file exists, and the two log times are then written empty.
    // Otherwise they are the oldest and newest modification times among the files, not times read
    // from the records.
    QDateTime logStart;
    QDateTime logEnd;
    for (const QString &path : logFiles) {
        const QFileInfo file(path);
        if (!file.exists())
            continue;
        const QDateTime modified = file.lastModified().toUTC();
        if (!logStart.isValid() || modified < logStart)
            logStart = modified;
        if (!logEnd.isValid() || modified > logEnd)
            logEnd = modified;
    }
    const QList<QPair<const char *, QString>> items = {
        {"app_version", QCoreApplication::applicationVersion()},
        {"build_number", QString::fromLatin1(quorin::BuildVersion::buildNumber)},
        {"source_commit", QStringLiteral(QUORIN_SOURCE_COMMIT)},
        {"qt_version", QString::fromLatin1(qVersion())},
        {"media_backend", qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")
                              ? qEnvironmentVariable("QT_MEDIA_BACKEND")
                              : QStringLiteral("default")},
        {"render_backend", QString::number(int(QQuickWindow::graphicsApi()))},
        {"platform_plugin", QGuiApplication::platformName()},
        {"os", QSysInfo::prettyProductName()},
        {"architecture", QSysInfo::currentCpuArchitecture()},
        {"locale", QLocale().name()},
        {"layout_direction", QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                                   : QStringLiteral("ltr")},
        {"animation_speed", QString::number(double(animationSpeed), 'g', 6)},
        {"detailed_diagnostics", DiagnosticLogger::detailed() ? QStringLiteral("1") : QStringLiteral("0")},
        {"detailed_expiry_utc", utcSeconds(DiagnosticLogger::detailedUntil())},
        {"log_time_start_utc", logStart.isValid() ? utcSeconds(logStart) : QString()},
        {"log_time_end_utc", logEnd.isValid() ? utcSeconds(logEnd) : QString()},
        {"dropped_events", QString::number(DiagnosticLogger::droppedCount())},
        // Only the fingerprint: the code itself may name what the user was doing.
        {"failure_code",
         failureCode.isEmpty() ? QStringLiteral("none") : DiagnosticLogger::fingerprint(failureCode)},
    };
    QString text = QStringLiteral("Quorin desktop diagnostic bundle\n");
    // Values are written as they are, one "key=value" to a line, without the quoting that log
    // records get.
    for (const auto &[key, value] : items)
        text += QLatin1String(key) + QLatin1Char('=') + value + QLatin1Char('\n');
    return text;
}

QByteArray DiagnosticBundle::maskedLog(QIODevice &log)
{
    QByteArray masked;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        const qsizetype endLength = lineEndLength(line);
        // For "abc\r\n", five bytes with an end of two, the text to mask is "abc". The mask's
        // length limit thus cuts only the text, and the two end bytes are appended afterwards
        // unchanged.
        const QString text = QString::fromUtf8(line.left(line.size() - endLength));
        // The empty key leaves out the rules that go by a field's name, so the line is masked by
        // its content alone.
        masked += DiagnosticLogger::redact(text, QString()).toUtf8();
        masked += line.right(endLength);
    }
    return masked;
}

QByteArray DiagnosticBundle::build(const QString &failureCode, float animationSpeed)
{
    const QStringList files = logFiles();
    StoredZipWriter archive;
    archive.addEntry("system.txt", systemDescription(failureCode, animationSpeed, files).toUtf8());
    for (const QString &path : files) {
        QFile log(path);
        // A file that is missing or cannot be read is left out without notice.
        if (!log.open(QIODevice::ReadOnly))
            continue;
        archive.addEntry("logs/" + QFileInfo(path).fileName().toUtf8(), maskedLog(log));
    }
    return archive.archive();
}

DiagnosticBundle::Saved DiagnosticBundle::save(const QString &failureCode, float animationSpeed)
{
    // The archive is complete in memory before any folder is touched, so its size there is that of
    // all the masked logs together.
    const QByteArray archive = build(failureCode, animationSpeed);
    Saved saved;
    chooseFolder(saved);
    if (saved.folder.isEmpty()) {
        saved.error = QStringLiteral("no downloads or documents folder");
        return saved;
    }
    if (!QDir().mkpath(saved.folder)) {
        saved.error = QString::fromLocal8Bit(std::strerror(errno));
        return saved;
    }
    const QString path = QDir(saved.folder).filePath(fileName(QDateTime::currentDateTimeUtc()));
    // It holds the log's contents, which only the owner may read; the folder is the user's own.
    if (!AtomicFileWriter::write(path, archive, &saved.error, AtomicFileWriter::Access::OwnerOnlyFile))
        return saved;
    // Set only after the write succeeded: an empty path is how the caller tells a failed save,
    // while folder and folderKind may be filled in either case.
    saved.path = path;
    return saved;
}

} // namespace quorin
