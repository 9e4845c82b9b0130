/*
 * Builds the stream controller and the headphone monitor on demand and keeps them, so the download
 * manager given to the first streamController() call stays the one asked, whatever later calls
 * pass. After releaseStreamController() the next call builds a fresh controller with its own
 * manager. Audio routes go through a scripted source handed over to the monitor and only pointed
 * to here, so setAudioRoute() does nothing until headphoneMonitor() has run.
 */
#include "testsupport/RealPlaybackParts.h"

#include "downloads/DownloadManager.h"
#include "playback/HeadphoneMonitor.h"
#include "playback/StreamController.h"
#include "testsupport/ScriptedAudioOutputSource.h"
#include "testsupport/VideoFrameCounter.h"

#include <QPointer>
#include <QVideoSink>

namespace quorin::test {

RealPlaybackParts::RealPlaybackParts(int outageGraceMs)
    : m_outageGraceMs(outageGraceMs)
{
}

RealPlaybackParts::~RealPlaybackParts() = default;

StreamController *RealPlaybackParts::streamController(DownloadManager *downloads)
{
    if (m_streamController)
        return m_streamController.get();
    StreamControllerSettings settings;
    settings.sampleIntervalMs = 50;
    settings.bufferingIndicatorMs = 100;
    settings.seekRetryMs = 200;
    settings.playerErrorDelayMs = 200;
    // Grows by 100 ms an attempt: attempt 3 waits 300 ms.
    settings.transportRecoveryDelayMs = [](int attempt) { return attempt * 100; };
    settings.outageGraceMs = m_outageGraceMs;
    // The downloads the interface sees are the test's download manager's.
    settings.downloads = [downloads = QPointer<DownloadManager>(downloads)](const QString &lectureId) {
        return StreamController::downloadFacts(downloads.data(), lectureId);
    };
    m_streamController = std::make_unique<StreamController>(settings);
    return m_streamController.get();
}

HeadphoneMonitor *RealPlaybackParts::headphoneMonitor()
{
    if (!m_headphoneMonitor) {
        auto source = std::make_unique<ScriptedAudioOutputSource>(QStringLiteral("Speakers"));
        // Taken before the move below leaves source empty.
        m_audioSource = source.get();
        m_headphoneMonitor = HeadphoneMonitor::createWithSource(std::move(source));
    }
    return m_headphoneMonitor.get();
}

void RealPlaybackParts::setAudioRoute(const QString &description)
{
    if (m_audioSource)
        m_audioSource->changeDefault(description);
}

QObject *RealPlaybackParts::countFrames(QObject *videoOutput)
{
    // A null output, a missing property and one of another type all give a null sink.
    auto *sink = videoOutput ? videoOutput->property("videoSink").value<QVideoSink *>() : nullptr;
    if (!sink)
        return nullptr;
    return new VideoFrameCounter(sink, videoOutput);
}

void RealPlaybackParts::releaseStreamController()
{
    m_streamController.reset();
}

} // namespace quorin::test
