#include "playback/ReleasedStreams.h"

#include "playback/SecureMediaStream.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <utility>

namespace {

QMutex listLock;
QList<QPointer<SecureMediaStream>> released;

void dropDeletedLocked()
{
    released.removeIf([](const QPointer<SecureMediaStream> &stream) { return stream.isNull(); });
}

} // namespace

void ReleasedStreams::add(SecureMediaStream *stream)
{
    const QMutexLocker locker(&listLock);
    dropDeletedLocked();
    released.append(stream);
}

int ReleasedStreams::endAll(QDeadlineTimer deadline)
{
    QList<QPointer<SecureMediaStream>> ending;
    {
        const QMutexLocker locker(&listLock);
        ending = std::exchange(released, {});
    }
    QList<QPointer<SecureMediaStream>> stillRunning;
    for (const QPointer<SecureMediaStream> &stream : std::as_const(ending)) {
        if (!stream)
            continue;
        QThread *worker = stream->workerThread();
        if (worker && !worker->wait(deadline)) {
            stillRunning.append(stream);
            continue;
        }
        // Its deferred delete, posted as the thread ended, goes with it.
        delete stream.data();
    }
    const QMutexLocker locker(&listLock);
    released.append(stillRunning);
    return int(stillRunning.size());
}

int ReleasedStreams::pending()
{
    const QMutexLocker locker(&listLock);
    dropDeletedLocked();
    return int(released.size());
}
