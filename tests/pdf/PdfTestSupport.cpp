/*
 * Records the signals of a PdfController for tests and offers checks on sealed memory files,
 * pooled buffers and the diagnostics log. On construction the signal log connects one lambda per
 * signal; each appends a line to a common event list, and some also keep typed data that the
 * lookup methods later filter by request id. The free functions work apart from it: a test takes a
 * position in the log file first and later reads just the records that came after it.
 */
#include "tests/pdf/PdfTestSupport.h"

#include "app/DiagnosticLogger.h"
#include "app/LargeBufferPool.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace quorin::test {

PdfSignalLog::PdfSignalLog(PdfController &controller)
{
    // The clock starts before the connections, so the failure times and elapsedMs() count from one
    // moment and can be subtracted from each other.
    m_clock.start();
    connect(&controller, &PdfController::phaseChanged, this,
            [this](const QString &id, PdfController::Phase phase) {
                m_events.append(QStringLiteral("phase:%1:%2").arg(id).arg(int(phase)));
                m_phases.append({id, phase});
            });
    connect(&controller, &PdfController::progress, this,
            [this](const QString &id, qlonglong received, qlonglong total) {
                m_events.append(QStringLiteral("progress:%1:%2:%3").arg(id).arg(received).arg(total));
                m_progress.append({id, received, total});
            });
    connect(&controller, &PdfController::ready, this, [this](const QString &id, const QString &url) {
        m_events.append(QStringLiteral("ready:%1").arg(id));
        m_readyUrls.insert(id, url);
    });
    connect(&controller, &PdfController::failed, this, [this](const QString &id, const QString &message) {
        // The two-argument form fills both places in one pass, so a percent sign and digit inside
        // the message are not taken for a place to fill.
        m_events.append(QStringLiteral("failed:%1:%2").arg(id, message));
    });
    connect(&controller, &PdfController::requestFailed, this,
            [this](const QString &id, const AppFailure &failure) {
                m_events.append(QStringLiteral("requestFailed:%1:%2").arg(id, failure.code));
                m_failures.append({id, failure, m_clock.elapsed()});
            });
    connect(&controller, &PdfController::exportProgress, this,
            [this](const QString &id, qlonglong received, qlonglong total) {
                m_events.append(QStringLiteral("exportProgress:%1:%2:%3").arg(id).arg(received).arg(total));
            });
    connect(&controller, &PdfController::exportCompleted, this,
            [this](const QString &id, const QString &destination) {
                m_events.append(QStringLiteral("exportCompleted:%1").arg(id));
                m_completed.insert(id, destination);
            });
    connect(&controller, &PdfController::exportFailed, this,
            [this](const QString &id, const AppFailure &failure) {
                m_events.append(QStringLiteral("exportFailed:%1:%2").arg(id, failure.code));
                m_exportFailures.append({id, failure, m_clock.elapsed()});
            });
}

QStringList PdfSignalLog::eventsOf(const QString &id) const
{
    QStringList events;
    // For the id "abc", "phase:abc:2" has the marker at 5: the 5 characters before it and the rest
    // from 9 on give "phase:2".
    const QString marker = QLatin1Char(':') + id;
    for (const QString &event : m_events) {
        const qsizetype at = event.indexOf(marker);
        if (at >= 0)
            events.append(event.left(at) + event.mid(at + marker.size()));
    }
    return events;
}

QList<PdfController::Phase> PdfSignalLog::phasesOf(const QString &id) const
{
    QList<PdfController::Phase> phases;
    for (const auto &[requestId, phase] : m_phases) {
        if (requestId == id)
            phases.append(phase);
    }
    return phases;
}

QList<QPair<qint64, qint64>> PdfSignalLog::progressOf(const QString &id) const
{
    QList<QPair<qint64, qint64>> progress;
    for (const auto &[requestId, received, total] : m_progress) {
        if (requestId == id)
            progress.append({received, total});
    }
    return progress;
}

std::optional<PdfSignalLog::Failure> PdfSignalLog::failureOf(const QString &id) const
{
    // The first failure of the id is returned; a test that must rule out a second one checks the
    // number of failures itself.
    for (const Failure &failure : m_failures) {
        if (failure.requestId == id)
            return failure;
    }
    return std::nullopt;
}

std::optional<PdfSignalLog::Failure> PdfSignalLog::exportFailureOf(const QString &id) const
{
    for (const Failure &failure : m_exportFailures) {
        if (failure.requestId == id)
            return failure;
    }
    return std::nullopt;
}

void PdfSignalLog::clear()
{
    // The clock is left running, so times taken before and after a clear still compare.
    m_events.clear();
    m_phases.clear();
    m_progress.clear();
    m_readyUrls.clear();
    m_completed.clear();
    m_failures.clear();
    m_exportFailures.clear();
}

bool isPrivateAndSealed(int descriptor)
{
    struct stat status = {};
    // The mask takes in the set-user, set-group and sticky bits as well, so the mode must be
    // exactly 0600.
    if (::fstat(descriptor, &status) != 0 || (status.st_mode & 07777) != 0600)
        return false;
    const int seals = ::fcntl(descriptor, F_GET_SEALS);
    const int wanted = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
    // On failure fcntl gives -1, which has all bits set and would pass the mask alone; hence the
    // sign is tested first.
    return seals >= 0 && (seals & wanted) == wanted;
}

bool poolKeepsZeroedRoom(const char *where, qsizetype size)
{
    quorin::LargeBufferPool &pool = quorin::LargeBufferPool::shared();
    QByteArray room = pool.take(size);
    // The order matters: the capacity is tested before the scan, so that no byte beyond the room
    // is read.
    const bool zeroed =
        room.constData() == where && room.capacity() >= size &&
        std::all_of(room.constData(), room.constData() + size, [](char byte) { return byte == 0; });
    // Given back whatever the outcome, so that asking does not take the room from the pool.
    pool.give(std::move(room));
    return zeroed;
}

// With 40 records in the file now, pdfRecords(40) begins at the 41st. Waiting first keeps lines
// still on their way from being counted as later ones.
qsizetype logMark()
{
    (void)DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10));
    return LogLineParser::parseFile(DiagnosticLogger::logFilePath()).size();
}

QList<LogLineParser::Record> pdfRecords(qsizetype mark, const QString &event)
{
    // A log not written within ten seconds gives an empty list, the same answer as no matching
    // record.
    if (!DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10)))
        return {};
    QList<LogLineParser::Record> records =
        LogLineParser::parseFile(DiagnosticLogger::logFilePath()).mid(mark);
    records.removeIf([&event](const LogLineParser::Record &record) {
        // Without an event name the records of the category stay, whatever their event.
        return record.value(QStringLiteral("category")) != QLatin1String("pdf") ||
               (!event.isEmpty() && record.event() != event);
    });
    return records;
}

} // namespace quorin::test
