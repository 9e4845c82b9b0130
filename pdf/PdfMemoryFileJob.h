#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class PdfMemoryFile;

// Obtains one prepared document's plain bytes and writes them into its memory file on a pool
// thread, so that the window goes on while tens of MiB are decrypted and copied. The worker makes
// the file and then discards the plain bytes (PlainDocumentBytes), whether or not anyone still
// waits for the file.
//
// The worker holds only the job's own state, never this object: destroyed early (its owner went),
// the job runs to its end, and the file it made closes as that state goes. `finished` is emitted on
// this object's thread, once, while this object lives.
class PdfMemoryFileJob : public QObject
{
    Q_OBJECT

public:
    // The plain document, or no bytes and why (the reason may be empty). Called once, on a pool
    // thread, so it must not touch objects of the GUI thread.
    using Source = std::function<QByteArray(QString *errorText)>;
    // Makes the file of the given bytes; null when it cannot. Called on a pool thread, like Source.
    using Maker = std::function<std::unique_ptr<PdfMemoryFile>(const QByteArray &data)>;

    // A source that hands over bytes already at hand, without a copy.
    [[nodiscard]] static Source handingOver(QByteArray data);

    // Starts at once.
    PdfMemoryFileJob(Source source, Maker maker, QObject *parent);
    ~PdfMemoryFileJob() override;

    // After `finished`: what the source gave. No file is made when it gave no bytes or a reason.
    [[nodiscard]] qint64 byteCount() const;
    [[nodiscard]] QString sourceError() const;
    // After `finished`: the file made (null when none was), handed over once.
    [[nodiscard]] std::unique_ptr<PdfMemoryFile> takeFile();

Q_SIGNALS:
    void finished();

private:
    struct State;

    std::shared_ptr<State> m_state;
    // Declared last, so destroyed first: from then on no `finished` can reach this object.
    QFutureWatcher<void> m_watcher;
};
