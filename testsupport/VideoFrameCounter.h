#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

class QVideoSink;

namespace quorin::test {

// Counts the valid frames that reach a video sink and keeps the size it announces. Offscreen the
// software scene graph draws no video, but a VideoOutput's sink still receives every frame, so this
// is where a test sees a picture arrive.
class VideoFrameCounter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int frames READ frames NOTIFY framesChanged)
    Q_PROPERTY(QSize videoSize READ videoSize NOTIFY framesChanged)

public:
    explicit VideoFrameCounter(QVideoSink *sink, QObject *parent = nullptr);

    [[nodiscard]] int frames() const { return m_frames; }
    [[nodiscard]] QSize videoSize() const;

Q_SIGNALS:
    void framesChanged();

private:
    QPointer<QVideoSink> m_sink;
    int m_frames = 0;
};

} // namespace quorin::test
