#include "qml/Quorin/ui/VideoFrameRelay.h"

#include <QMutexLocker>
#include <QVariant>

VideoFrameRelay::VideoFrameRelay(QObject *parent)
    : QObject(parent)
{
    m_sinkThread.setObjectName(QStringLiteral("VideoFrameRelay"));
}

VideoFrameRelay::~VideoFrameRelay()
{
    // The thread ends first: what GStreamer frees with the sink (its frame handler, which lives on
    // that thread) is then never freed while that thread is still inside it. A player still
    // holding a lecture then waits out Qt's own bounded wait for that thread once, as it lets go.
    m_sinkThread.quit();
    m_sinkThread.wait();
    delete m_sink;
}

QVideoSink *VideoFrameRelay::sink()
{
    if (m_sink)
        return m_sink;
    m_sink = new QVideoSink;
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoFrameRelay::takeFrame, Qt::DirectConnection);
    // Before any player has the sink: the GStreamer sink a player makes for it takes frames on the
    // thread the sink lives on then.
    m_sinkThread.start();
    m_sink->moveToThread(&m_sinkThread);
    return m_sink;
}

QObject *VideoFrameRelay::output() const
{
    return m_output;
}

void VideoFrameRelay::setOutput(QObject *output)
{
    if (m_output == output)
        return;
    m_output = output;
    QVideoFrame latest;
    {
        const QMutexLocker locker(&m_mutex);
        latest = m_latest;
    }
    if (latest.isValid())
        showOn(output, latest);
    Q_EMIT outputChanged();
}

void VideoFrameRelay::clear()
{
    const QMutexLocker locker(&m_mutex);
    m_latest = QVideoFrame();
}

void VideoFrameRelay::takeFrame(const QVideoFrame &frame)
{
    {
        const QMutexLocker locker(&m_mutex);
        m_latest = frame;
        if (m_deliveryPending)
            return;
        m_deliveryPending = true;
    }
    // One delivery in the queue at a time: a GUI thread that falls behind skips frames instead of
    // queueing them all.
    QMetaObject::invokeMethod(this, &VideoFrameRelay::deliverLatest, Qt::QueuedConnection);
}

void VideoFrameRelay::deliverLatest()
{
    QVideoFrame latest;
    {
        const QMutexLocker locker(&m_mutex);
        m_deliveryPending = false;
        latest = m_latest;
    }
    if (latest.isValid())
        showOn(m_output, latest);
}

void VideoFrameRelay::showOn(QObject *output, const QVideoFrame &frame) const
{
    if (QVideoSink *target = sinkOf(output))
        target->setVideoFrame(frame);
}

QVideoSink *VideoFrameRelay::sinkOf(QObject *output)
{
    if (output == nullptr)
        return nullptr;
    if (auto *sink = qobject_cast<QVideoSink *>(output))
        return sink;
    return output->property("videoSink").value<QVideoSink *>();
}
