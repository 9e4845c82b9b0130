#pragma once

#include "testsupport/LogRecorder.h"
#include "testsupport/RealPlaybackParts.h"
#include "testsupport/ShellTestSetup.h"

#include <QString>
#include <QVariantList>
#include <memory>

class StreamController;

namespace quorin::test {

class ThrottledRelay;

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
// - A line (ThrottledRelay) stands between the client and the fixture server for the media a test
//   asks for through lineUrl(): it can be slowed, cut and mended.
// - What the stream controller hands the diagnostics log is kept for playbackRecords().
// GStreamer takes its media from the loopback proxy, never from a proxy named in the environment.
class PlayerTestSetup : public ShellTestSetup
{
    Q_OBJECT

public:
    // outageGraceMs: the stream controller's outage grace (RealPlaybackParts).
    explicit PlayerTestSetup(int outageGraceMs = StreamControllerSettings().outageGraceMs);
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

    // The fixture server's address of a path through the line; the line's rate in bits per second
    // from the server to the client (0: at once, as it is between tests); its cut (every connection
    // reset, new ones refused) and mend. cleanupPlayerLine() mends it and lifts the rate.
    [[nodiscard]] Q_INVOKABLE QString lineUrl(const QString &path);
    Q_INVOKABLE void setLineRate(qint64 bitsPerSecond);
    Q_INVOKABLE void cutLine();
    Q_INVOKABLE void mendLine();
    Q_INVOKABLE void cleanupPlayerLine();
    // From now on (until Fixture.reset()) the fixture server's answers of the media file (a path
    // below the media folder) from before that share of its bytes stop there, sending nothing more
    // with their connection left open; one asked from there on is sent whole. However long a test
    // takes to come to its seek, the stream has fetched nothing past that share.
    Q_INVOKABLE void serveMediaUpTo(const QString &relativePath, int numerator, int denominator);

    // The records the stream controller handed the diagnostics log with this event since the last
    // clear, oldest first, each its fields as passed.
    [[nodiscard]] Q_INVOKABLE QVariantList playbackRecords(const QString &event) const;
    Q_INVOKABLE void clearPlaybackRecords();
    // Whether the stream controller would keep a seek asked of its player now rather than give it
    // (StreamController::wouldKeepASeek): a test whose case needs a seek given waits until not.
    [[nodiscard]] Q_INVOKABLE bool wouldKeepASeek() const;

public Q_SLOTS:
    void cleanupTestCase();

protected:
    void registerControllers() override;
    void registerStreamController() override;
    void registerHeadphoneMonitor() override;

private:
    RealPlaybackParts m_parts;
    StreamController *m_streamController = nullptr;
    std::unique_ptr<ThrottledRelay> m_line;
    std::unique_ptr<LogRecorder> m_log;

    ThrottledRelay &line();
};

} // namespace quorin::test
