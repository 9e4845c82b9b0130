#include "pdf/PdfMemoryFileJob.h"

#include "pdf/PdfMemoryFile.h"
#include "pdf/PlainDocumentBytes.h"

#include <QtConcurrent/QtConcurrentRun>
#include <utility>

// Shared by the worker and the job object; the worker alone touches it until the future finishes,
// the job's thread alone afterwards (the future's end orders the two).
struct PdfMemoryFileJob::State
{
    QByteArray data;
    Maker maker;
    std::unique_ptr<PdfMemoryFile> file;
};

PdfMemoryFileJob::PdfMemoryFileJob(QByteArray data, Maker maker, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
    , m_byteCount(data.size())
{
    m_state->data = std::move(data);
    m_state->maker = std::move(maker);
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &PdfMemoryFileJob::finished);
    m_watcher.setFuture(QtConcurrent::run([state = m_state] {
        state->file = state->maker(state->data);
        PlainDocumentBytes::discard(state->data);
    }));
}

// The watcher goes first (declared last): from then on no `finished` can reach this object, and
// the worker's copy of the state, if it still runs, is the last one.
PdfMemoryFileJob::~PdfMemoryFileJob() = default;

std::unique_ptr<PdfMemoryFile> PdfMemoryFileJob::takeFile()
{
    if (!m_watcher.isFinished())
        return nullptr;
    return std::move(m_state->file);
}
