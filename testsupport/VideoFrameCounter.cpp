/*
 * Listens to a sink and announces each valid frame after updating the count and time.
 */
#include "testsupport/VideoFrameCounter.h"

#include <QVideoFrame>
#include <QVideoSink>

namespace quorin::test {

VideoFrameCounter::VideoFrameCounter(QVideoSink *sink, QObject *parent)
    : QObject(parent)
    , m_sink(sink)
{
    if (!sink)
        return;
    connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        if (!frame.isValid())
            return;
        ++m_frames;
        // Frame times are in microseconds: 40000 becomes 40, and a negative, unset time becomes
        // -1.
        m_lastFrameTimeMs = frame.startTime() >= 0 ? frame.startTime() / 1000 : -1;
        Q_EMIT framesChanged();
    });
}

QSize VideoFrameCounter::videoSize() const
{
    return m_sink ? m_sink->videoSize() : QSize();
}

} // namespace quorin::test
