#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

class QVideoSink;

namespace quorin::test {

// Counts the valid frames that reach a video sink and keeps the size it announces and the media
// time of the picture shown last. Offscreen the software scene graph draws no video, but a
// VideoOutput's sink still receives every frame, so this is where a test sees a picture arrive, and
// which.
class VideoFrameCounter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int frames READ frames NOTIFY framesChanged)
    Q_PROPERTY(QSize videoSize READ videoSize NOTIFY framesChanged)
    // The start time of the last valid frame, in milliseconds of the stream's own timeline (the
    // player's position plus the stream's start offset); -1 before any frame.
    Q_PROPERTY(qint64 lastFrameTimeMs READ lastFrameTimeMs NOTIFY framesChanged)

public:
    explicit VideoFrameCounter(QVideoSink *sink, QObject *parent = nullptr);

    [[nodiscard]] int frames() const { return m_frames; }
    [[nodiscard]] QSize videoSize() const;
    [[nodiscard]] qint64 lastFrameTimeMs() const { return m_lastFrameTimeMs; }

Q_SIGNALS:
    void framesChanged();

private:
    QPointer<QVideoSink> m_sink;
    int m_frames = 0;
    qint64 m_lastFrameTimeMs = -1;
};

} // namespace quorin::test
