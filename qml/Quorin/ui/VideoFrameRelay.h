#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

// The media player's one video sink, which passes each frame on to whichever output shows the
// picture now (a VideoOutput item or a video sink). Moving the picture between the player page and
// the picture-in-picture window then never touches the media pipeline: on Qt 6.4 a sink changed
// under a playing GStreamer pipeline could stall its picture for good, or block the GUI thread
// while the new sink waited for that same thread to start. Frames are handed on from the GUI
// thread, the latest one only.
//
// The sink lives on a thread of its own. Qt 6.4's GStreamer sink hands each frame to the thread of
// its QVideoSink and waits for that thread to take it (up to 300 ms, a second for the first
// frame's format); with the sink on the GUI thread, a stop of the player, which waits on that same
// thread for the pipeline to pause on a frame, held the interface a third of a second on every
// leave of a lecture, and up to a second when the first frame was still on its way. On its own
// thread the sink takes every frame at once, whatever the GUI thread is doing.
//
// The sink and its thread are made when a player first asks for the sink: a sink starts Qt
// Multimedia's backend, and with it GStreamer and its plugin registry, which the window's first
// pages must not wait for (on a first start the registry is built, seconds long, and a quit asked
// for meanwhile waits as long).
class VideoFrameRelay : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVideoSink *sink READ sink CONSTANT)
    Q_PROPERTY(QObject *output READ output WRITE setOutput NOTIFY outputChanged)

public:
    explicit VideoFrameRelay(QObject *parent = nullptr);
    ~VideoFrameRelay() override;
    VideoFrameRelay(const VideoFrameRelay &) = delete;
    VideoFrameRelay &operator=(const VideoFrameRelay &) = delete;

    [[nodiscard]] QVideoSink *sink();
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

    QThread m_sinkThread;
    // Lives on m_sinkThread, so it has no parent; deleted once that thread has ended. Made by the
    // first sink().
    QVideoSink *m_sink = nullptr;
    QPointer<QObject> m_output;
    mutable QMutex m_mutex;
    QVideoFrame m_latest;
    bool m_deliveryPending = false;
};
