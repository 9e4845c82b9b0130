#pragma once

#include "playback/StreamControllerSettings.h"

#include <QString>
#include <memory>

class DownloadManager;
class HeadphoneMonitor;
class QObject;
class StreamController;

namespace quorin::test {

class ScriptedAudioOutputSource;

// The real playback parts a Qt Quick test puts in place of the shell's doubles: a stream
// controller with production timeouts on the real clock (a loaded machine must not turn slow
// media into failures) and shorter sampling, seek-retry and recovery delays, which asks the given
// download manager what is downloaded; and a headphone monitor over audio outputs the test
// describes, the speakers at first.
class RealPlaybackParts
{
public:
    // outageGraceMs: how long the controller lets an outage go on once the player has played all it
    // held; the production grace unless a test's outages are to last as long as its steps.
    explicit RealPlaybackParts(int outageGraceMs = StreamControllerSettings().outageGraceMs);
    ~RealPlaybackParts();

    // Made on the first call; later calls hand back the same one.
    [[nodiscard]] StreamController *streamController(DownloadManager *downloads);
    [[nodiscard]] HeadphoneMonitor *headphoneMonitor();
    // Makes the system's default audio output one so described ("Headphones", "Speakers") and
    // announces the change; the headphone monitor has judged it when this returns.
    void setAudioRoute(const QString &description);
    // Counts the valid frames reaching the sink of a VideoOutput (its "videoSink"); the counter
    // lives as long as the output. Null when the object has no sink.
    [[nodiscard]] static QObject *countFrames(QObject *videoOutput);
    // The stream controller goes, with its proxy session and player, while the network layer and
    // the application still stand.
    void releaseStreamController();

private:
    const int m_outageGraceMs;
    std::unique_ptr<StreamController> m_streamController;
    std::unique_ptr<HeadphoneMonitor> m_headphoneMonitor;
    ScriptedAudioOutputSource *m_audioSource = nullptr;
};

} // namespace quorin::test
