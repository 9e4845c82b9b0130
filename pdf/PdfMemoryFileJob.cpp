#include "pdf/PdfMemoryFileJob.h"

#include "pdf/PdfMemoryFile.h"
#include "pdf/PlainDocumentBytes.h"

#include <QtConcurrent/QtConcurrentRun>
#include <utility>

// Shared by the worker and the job object: the worker alone touches it until the future finishes,
// the job's thread alone afterwards (the future's end orders the two).
struct PdfMemoryFileJob::State
{
    Source source;
    Maker maker;
    qint64 byteCount = 0;
    QString sourceError;
    std::unique_ptr<PdfMemoryFile> file;

    void run()
    {
        QByteArray data = std::exchange(source, Source())(&sourceError);
        byteCount = data.size();
        if (!data.isEmpty() && sourceError.isEmpty())
            file = maker(data);
        PlainDocumentBytes::discard(data);
    }
};

PdfMemoryFileJob::Source PdfMemoryFileJob::handingOver(QByteArray data)
{
    // Held behind a pointer so that a copy of the source shares, not copies, the one buffer, and
    // the bytes leave it moved: the job then holds them alone and can overwrite them.
    auto held = std::make_shared<QByteArray>(std::move(data));
    return [held](QString *) { return std::exchange(*held, QByteArray()); };
}

PdfMemoryFileJob::PdfMemoryFileJob(Source source, Maker maker, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
    m_state->source = std::move(source);
    m_state->maker = std::move(maker);
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &PdfMemoryFileJob::finished);
    m_watcher.setFuture(QtConcurrent::run([state = m_state] { state->run(); }));
}

PdfMemoryFileJob::~PdfMemoryFileJob() = default;

qint64 PdfMemoryFileJob::byteCount() const
{
    return m_watcher.isFinished() ? m_state->byteCount : 0;
}

QString PdfMemoryFileJob::sourceError() const
{
    return m_watcher.isFinished() ? m_state->sourceError : QString();
}

std::unique_ptr<PdfMemoryFile> PdfMemoryFileJob::takeFile()
{
    if (!m_watcher.isFinished())
        return nullptr;
    return std::move(m_state->file);
}
