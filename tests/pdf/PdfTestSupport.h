#pragma once

#include "app/AppFailure.h"
#include "pdf/PdfController.h"
#include "testsupport/LogLineParser.h"
#include "testsupport/MemoryDocuments.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>

namespace quorin::test {

// Everything a PdfController reported, in order, as its users see it.
class PdfSignalLog : public QObject
{
public:
    struct Failure
    {
        QString requestId;
        AppFailure failure;
        qint64 atMs = 0;
    };

    explicit PdfSignalLog(PdfController &controller);

    // "phase:<id>:<n>", "progress:<id>:<received>:<total>", "ready:<id>", "failed:<id>:<message>",
    // "requestFailed:<id>:<code>", and the same with "export" in front for exports.
    [[nodiscard]] QStringList events() const { return m_events; }
    // The events of one id, with the id left out ("phase:2", "ready").
    [[nodiscard]] QStringList eventsOf(const QString &id) const;
    [[nodiscard]] QList<PdfController::Phase> phasesOf(const QString &id) const;
    [[nodiscard]] QList<QPair<qint64, qint64>> progressOf(const QString &id) const;
    [[nodiscard]] QString readyUrl(const QString &id) const { return m_readyUrls.value(id); }
    [[nodiscard]] QList<Failure> failures() const { return m_failures; }
    [[nodiscard]] std::optional<Failure> failureOf(const QString &id) const;
    [[nodiscard]] std::optional<Failure> exportFailureOf(const QString &id) const;
    [[nodiscard]] QString completedDestination(const QString &id) const { return m_completed.value(id); }
    [[nodiscard]] qint64 elapsedMs() const { return m_clock.elapsed(); }
    void clear();

private:
    QStringList m_events;
    QList<QPair<QString, PdfController::Phase>> m_phases;
    QList<std::tuple<QString, qint64, qint64>> m_progress;
    QHash<QString, QString> m_readyUrls;
    QHash<QString, QString> m_completed;
    QList<Failure> m_failures;
    QList<Failure> m_exportFailures;
    QElapsedTimer m_clock;
};

// Whether the descriptor is owner read and write only and sealed against writes and resizing.
[[nodiscard]] bool isPrivateAndSealed(int descriptor);

// Whether the shared pool of large buffers keeps the room that begins at `where`, its first `size`
// bytes all zeros: where a plain document lay once it was discarded. The room stays in the pool.
[[nodiscard]] bool poolKeepsZeroedRoom(const char *where, qsizetype size);

// The diagnostics log's records of the category "pdf" since the given start (from logMark()).
[[nodiscard]] qsizetype logMark();
[[nodiscard]] QList<LogLineParser::Record> pdfRecords(qsizetype mark, const QString &event = QString());

} // namespace quorin::test
