#pragma once

#include "testsupport/RealPlaybackParts.h"
#include "testsupport/ShellTestSetup.h"

#include <QString>

namespace quorin::test {

// The set-up of the Qt Quick tests of video playback: the shell's, with the real playback parts.
// - The fixture server serves the generated media below "/media/": "master/master.m3u8" (6 s
//   with sound) and "playback/master/master.m3u8" (12 s, video only), among others; Fixture
//   scripts still override single paths.
// - The offline vault is ready with a fixed test key before the first test, so the proxy can
//   re-key every stream.
// - StreamController is a real one of its own, through its settings seam: production timeouts on
//   the real clock (a loaded machine must not turn slow media into failures), with shorter
//   sampling, seek-retry and recovery delays. HeadphoneMonitor is a real one too, over audio
//   outputs the tests describe with setAudioRoute(); the default output is the speakers.
// - LearningProgress is the shell's real one, for the learner "u1".
// GStreamer takes its media from the loopback proxy, never from a proxy named in the environment.
class PlayerTestSetup : public ShellTestSetup
{
    Q_OBJECT

public:
    PlayerTestSetup();
    ~PlayerTestSetup() override;

    // Makes the system's default audio output one so described ("Headphones", "Speakers") and
    // announces the change; the headphone monitor has judged it when this returns.
    Q_INVOKABLE void setAudioRoute(const QString &description);
    // Counts the valid frames reaching the sink of a VideoOutput (its "videoSink"); the counter
    // lives as long as the output. Null when the object has no sink.
    [[nodiscard]] Q_INVOKABLE QObject *countFrames(QObject *videoOutput) const;
    // The address the media player reads, as the stream controller set it: the QML player's own
    // "source" property tells only what QML assigned.
    [[nodiscard]] Q_INVOKABLE QString mediaSource(QObject *player) const;

public Q_SLOTS:
    void cleanupTestCase();

protected:
    void registerControllers() override;
    void registerStreamController() override;
    void registerHeadphoneMonitor() override;

private:
    RealPlaybackParts m_parts;
};

} // namespace quorin::test
