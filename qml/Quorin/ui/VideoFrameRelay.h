#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

// The media player's one video sink, which passes each frame on to whichever output shows the
// picture now (a VideoOutput item or a video sink). Moving the picture between the player page and
// the picture-in-picture window then never touches the media pipeline: on Qt 6.4 a sink changed
// under a playing GStreamer pipeline could stall its picture for good, or block the GUI thread
// while the new sink waited for that same thread to start. Frames may arrive on the pipeline's
// thread; they are handed on from the GUI thread, the latest one only.
class VideoFrameRelay : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVideoSink *sink READ sink CONSTANT)
    Q_PROPERTY(QObject *output READ output WRITE setOutput NOTIFY outputChanged)

public:
    explicit VideoFrameRelay(QObject *parent = nullptr);

    [[nodiscard]] QVideoSink *sink() const;
    [[nodiscard]] QObject *output() const;
    // A new output shows the latest frame at once, so a paused picture does not go blank.
    void setOutput(QObject *output);
    // Forgets the latest frame, so the next video's output never shows the last one's picture.
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void outputChanged();

private:
    void takeFrame(const QVideoFrame &frame);
    void deliverLatest();
    void showOn(QObject *output, const QVideoFrame &frame) const;
    [[nodiscard]] static QVideoSink *sinkOf(QObject *output);

    QVideoSink *m_sink = nullptr;
    QPointer<QObject> m_output;
    mutable QMutex m_mutex;
    QVideoFrame m_latest;
    bool m_deliveryPending = false;
};
