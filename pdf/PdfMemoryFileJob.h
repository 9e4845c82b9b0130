#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <functional>
#include <memory>

class PdfMemoryFile;

// Writes one prepared document into its memory file on a pool thread, so that the window goes on
// while tens of MiB are copied. The plain bytes move into the job; the worker makes the file and
// then discards those bytes (PlainDocumentBytes), whether or not anyone still waits for the file.
//
// The worker holds only the job's own state, never this object: destroyed early (its owner went),
// the job runs to its end, and the file it made closes as that state goes. `finished` is emitted on
// this object's thread, once, while this object lives.
class PdfMemoryFileJob : public QObject
{
    Q_OBJECT

public:
    // Makes the file of the given bytes; null when it cannot. Called on a pool thread, so it must
    // not touch objects of the GUI thread.
    using Maker = std::function<std::unique_ptr<PdfMemoryFile>(const QByteArray &data)>;

    // Starts at once.
    PdfMemoryFileJob(QByteArray data, Maker maker, QObject *parent);
    ~PdfMemoryFileJob() override;

    // After `finished`: the file made (null when the maker could not), handed over once.
    [[nodiscard]] std::unique_ptr<PdfMemoryFile> takeFile();
    [[nodiscard]] qint64 byteCount() const { return m_byteCount; }

Q_SIGNALS:
    void finished();

private:
    struct State;

    std::shared_ptr<State> m_state;
    QFutureWatcher<void> m_watcher;
    qint64 m_byteCount = 0;
};
