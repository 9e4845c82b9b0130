#pragma once

#include "app/AppFailure.h"
#include "hlsproxy/ProxyFailureRecord.h"
#include "media/HlsAdaptivePolicy.h"
#include "media/HlsBufferTracker.h"
#include "media/HlsVariant.h"
#include "media/PlaybackStallDetector.h"
#include "media/RestoreClaim.h"
#include "media/RestoreSourceReach.h"
#include "media/SeekSettleTracker.h"
#include "media/TransportOutage.h"
#include "media/TransportOutagePolicy.h"
#include "media/TransportRecoveryBudget.h"
#include "playback/StreamControllerSettings.h"
#include "playback/StreamSourceChoice.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <array>
#include <optional>

class DownloadManager;
class SecureMediaStream;

class PlayerPort;
class QNetworkAccessManager;
namespace quorin {
class MediaFetch;
}
class QTimer;

// The interface's single entry point for video playback: it attaches a lecture's stream to the
// media player (an HLS stream through the local proxy, one proxy session per stream), watches the
// player for stalls and buffered data, hands the proxy the playing state that drives its
// prefetch, restores the position, and reports failures once per stream generation.
//
// GUI thread only. The proxy's signals arrive queued; its registration calls run directly under
// its own lock.
class StreamController : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "StreamController")
    Q_CLASSINFO("QML.Singleton", "true")
    Q_PROPERTY(bool isBuffering READ buffering NOTIFY bufferingChanged)
    Q_PROPERTY(qint64 bufferedAheadMs READ bufferedAhead NOTIFY bufferTelemetryChanged)
    Q_PROPERTY(bool hasBufferedRange READ bufferedRangeKnown NOTIFY bufferTelemetryChanged)
    Q_PROPERTY(QVariantList bufferedRanges READ ranges NOTIFY bufferTelemetryChanged)
    Q_PROPERTY(bool playbackIntended READ intended NOTIFY playbackIntentChanged)
    Q_PROPERTY(bool restorationActive READ restoring NOTIFY restorationActiveChanged)
    Q_PROPERTY(QString qualityMode READ requestedQuality NOTIFY qualityStateChanged)
    Q_PROPERTY(QString activeRendition READ playingRendition NOTIFY qualityStateChanged)
    Q_PROPERTY(QString qualityDisplayLabel READ qualityDisplayLabel NOTIFY qualityStateChanged)
    // The lecture's downloaded copy plays: the quality is the one it was downloaded in, whatever
    // was asked for.
    Q_PROPERTY(bool downloadPlaying READ playsDownload NOTIFY qualityStateChanged)
    // Where the student's last seek takes the lecture while the player has not landed there (kept
    // while it settles on an earlier one, or given and settling); -1 with no seek under way. The
    // seek bar and the time show it meanwhile: the player still reads where it stood.
    Q_PROPERTY(qint64 soughtPositionMs READ soughtPosition NOTIFY soughtPositionChanged)

public:
    enum RestoreStage : qint32 {
        Readiness = 0,
        SeekIssued = 1,
        SeekConfirmed = 2,
        Advancement = 3,
        Complete = 4,
    };
    Q_ENUM(RestoreStage)

    // The process-wide controller, with production timings.
    [[nodiscard]] static StreamController *instance();
    // At a quit, before the stores' last writes: tells the interface (quitting()) while this
    // controller still plays the lecture and answers where the student is. Does nothing when no
    // controller was made.
    static void announceQuitIfCreated();
    // Runs the controller's exit steps (stop the player, end the proxy session with "shutdown", end
    // the workers of the MP4 streams let go, waiting for them up to QuitWorkerWaitMs) while the log
    // and the application still exist; does nothing when no controller was made.
    static void shutDownIfCreated();
    // Each worker ends its network manager, whose network thread Qt gives up to 5 s to stop; the
    // rest of its end takes milliseconds. One deadline for all of them: they end side by side.
    static constexpr int QuitWorkerWaitMs = 6000;

    // Public for tests, which build controllers with their own clock and timings.
    explicit StreamController(const StreamControllerSettings &settings, QObject *parent = nullptr);
    ~StreamController() override;

    [[nodiscard]] bool buffering() const { return isBuffering; }
    [[nodiscard]] qint64 bufferedAhead() const { return bufferedAheadMs; }
    [[nodiscard]] bool bufferedRangeKnown() const { return hasBufferedRange; }
    [[nodiscard]] QVariantList ranges() const { return bufferedRanges; }
    [[nodiscard]] bool intended() const { return playbackIntended; }
    [[nodiscard]] bool restoring() const { return restorationActive; }
    [[nodiscard]] QString requestedQuality() const { return qualityMode; }
    [[nodiscard]] QString playingRendition() const { return activeRendition; }
    [[nodiscard]] QString qualityDisplayLabel() const;
    [[nodiscard]] bool playsDownload() const { return downloadPlaying; }
    [[nodiscard]] qint64 soughtPosition() const { return publishedSoughtMs; }

    // Read-only views for tests and diagnostics.
    [[nodiscard]] quint64 streamGeneration() const { return generation; }
    [[nodiscard]] QString proxySessionId() const { return sessionId; }
    [[nodiscard]] QString attachedSourceUrl() const { return sourceUrl; }
    [[nodiscard]] QString bufferTimelineId() const { return timelineId; }
    [[nodiscard]] qint64 restoreTarget() const { return restoreTargetMs; }
    [[nodiscard]] bool restoreSourceWasReached() const { return restoreSource.reached(); }
    [[nodiscard]] bool sourceWasReached() const { return sourceReached; }
    [[nodiscard]] RestoreStage currentRestoreStage() const { return restoreStage; }
    [[nodiscard]] bool autoQualityOn() const { return autoQuality; }
    [[nodiscard]] bool attachedDownload() const { return downloaded; }
    [[nodiscard]] QObject *attachedPlayer() const { return player.data(); }
    // The MP4 stream built by the latest attach, whether or not its player has it yet.
    [[nodiscard]] SecureMediaStream *latestSecureStream() const;
    [[nodiscard]] QString autoMaster() const { return autoMasterUrl; }
    [[nodiscard]] bool autoStartIsPending() const { return autoStartPending; }
    [[nodiscard]] QList<HlsVariant> adaptiveRenditions() const { return adaptiveVariants; }
    [[nodiscard]] int adaptiveRenditionIndex() const { return adaptiveIndex; }
    [[nodiscard]] const HlsAdaptivePolicy &autoQualityPolicy() const { return adaptivePolicy; }
    [[nodiscard]] QString pendingRendition() const { return pendingRenditionLabel; }
    [[nodiscard]] bool playerWasStopped() const { return playerStopped; }
    // Whether a seek asked of the attached player now would be kept instead of given
    // (SeekSettleTracker::keep); false with no player attached.
    [[nodiscard]] bool wouldKeepASeek() const;

    [[nodiscard]] static QString restoreStageName(RestoreStage stage);
    // What a download manager holds of a lecture, as the controller asks the process-wide one.
    [[nodiscard]] static StreamSourceChoice::DownloadFacts downloadFacts(const DownloadManager *downloads,
                                                                         const QString &lectureId);

    Q_INVOKABLE void attachStream(QObject *qmlMediaPlayer, const QString &url,
                                  const QString &lectureId = QString(), qint64 initialPositionMs = 0);
    Q_INVOKABLE void abortStream(QObject *qmlMediaPlayer,
                                 const QString &reason = QStringLiteral("navigation"));
    Q_INVOKABLE void switchStream(QObject *qmlMediaPlayer, const QString &url,
                                  const QString &lectureId = QString());
    Q_INVOKABLE void switchStream(QObject *qmlMediaPlayer, const QString &url, const QString &lectureId,
                                  qint64 stablePositionMs);
    Q_INVOKABLE void selectQuality(QObject *qmlMediaPlayer, const QString &label, const QString &url,
                                   const QString &lectureId = QString());
    Q_INVOKABLE void selectQuality(QObject *qmlMediaPlayer, const QString &label, const QString &url,
                                   const QString &lectureId, qint64 stablePositionMs);
    Q_INVOKABLE void discoverQualities(const QString &masterUrl);
    Q_INVOKABLE void play(QObject *qmlMediaPlayer);
    Q_INVOKABLE void pause(QObject *qmlMediaPlayer);
    Q_INVOKABLE void togglePlayback(QObject *qmlMediaPlayer);
    Q_INVOKABLE void seek(QObject *qmlMediaPlayer, qint64 positionMs);
    Q_INVOKABLE void setBuffering(bool buffering);
    Q_INVOKABLE void retryStream(QObject *qmlMediaPlayer, qint64 positionMs = -1);
    // Where a checkpoint of the lecture on the player puts the student (CheckpointPositionPolicy):
    // the seek they asked last while the player has not landed there, kept or given, the target of
    // a restore under way, the place a failed stream keeps for its retry, else where the player
    // stands. Every checkpoint of the interface writes this, the one a leave writes among them. -1
    // when the controller plays no lecture on the player: it was never given one, or its lecture
    // was let go.
    [[nodiscard]] Q_INVOKABLE qint64 checkpointPosition(QObject *qmlMediaPlayer) const;

    void cancelAutomaticRecovery();
    void setSwitchInProgress(bool active);
    // The requested quality and the label the switch in progress will play; notifies only a
    // changed mode.
    void setRequestedQuality(const QString &mode, const QString &pendingLabel);

Q_SIGNALS:
    void bufferingChanged();
    void bufferTelemetryChanged();
    void playbackIntentChanged();
    void qualitiesReady(const QString &masterUrl, const QVariantList &qualities);
    void qualityDiscoveryFailed(const QString &masterUrl, const QString &message);
    void restorationActiveChanged();
    void qualityStateChanged();
    void soughtPositionChanged();
    void restorationCompleted(qlonglong positionMs);
    void restorationFallbackToStart();
    // code: a lower-case failure word; provenance: "local_proxy", "upstream_backend",
    // "network_transport" or "player"; message: the translated text for the user; terminal: no
    // further recovery will be tried; retryable: a retry by the user can help.
    void playbackFailure(const QString &code, const QString &provenance, const QString &message,
                         bool terminal, bool retryable);
    void playbackFailed(const AppFailure &failure);
    void autoSwitchSuggested();
    // A player has let its lecture go for good (not for a switch of quality): its pipeline's
    // threads are ending and what its stream held is free.
    void streamLeft();
    // The application quits: the interface ends its lecture as a leave does, writing where the
    // student last asked to be, before the controller lets its player go.
    void quitting();

private Q_SLOTS:
    void onProxySessionStopped(const QString &stoppedSessionId);
    void samplePlayback();
    void onSegmentDelivered(const QString &reportSessionId, const QString &renditionId, qlonglong startMs,
                            qlonglong endMs);
    void onSegmentDemanded(const QString &reportSessionId, const QString &renditionId);
    void onSegmentReached(const QString &reportSessionId, qulonglong reportGeneration,
                          const QString &renditionId, qlonglong startMs, qlonglong endMs);
    void onSegmentTransfer(const QString &reportSessionId, qlonglong bytes, qlonglong elapsedMs,
                           bool cacheHit);
    // A prefetch measures the network for Auto quality and shows that the sign-in works: it is no
    // demand of the player, so it neither refills the recovery budget nor makes a transfer record.
    void onPrefetchTransfer(const QString &reportSessionId, qlonglong bytes, qlonglong elapsedMs);
    // Media came from the network under the session's sign-in: a renewed one works, and its own
    // expiry may be refreshed in turn.
    void noteMediaUnderTheSignIn();
    void onProxyFailure(const ProxyFailureRecord &failure);
    void onSourceReached(const QString &reportSessionId, qulonglong reportGeneration,
                         ProxyResourceType resourceType);

private:
    struct BufferingEpisode
    {
        qint64 endedAtMs = 0;
        qint64 durationMs = 0;
    };

    [[nodiscard]] qint64 now() const;
    [[nodiscard]] PlayerPort *attachedPort() const;
    [[nodiscard]] PlayerPort *restorePort() const;
    [[nodiscard]] bool isAttached(PlayerPort *port) const;
    [[nodiscard]] bool isRestoring(PlayerPort *port) const;
    void stopTimers();
    void shutDownStream();
    void endStreamsForQuit();

    // Attaching
    enum class AttachFor { Interface, Restore };
    void attachSource(QObject *qmlMediaPlayer, const QString &url, const QString &lecture,
                      qint64 initialPositionMs, AttachFor caller);
    void cancelRestoreForNewStream();
    void startFreshAttach(PlayerPort *port, const QString &url, const QString &lecture,
                          qint64 initialPositionMs);
    void startAutoQuality(const QString &masterUrl);
    // A downloaded lecture opened afresh plays its copy in the vault: no Auto mode steps it.
    void leaveAutoQuality();
    // The quality state follows the stream just chosen: see PlayingQuality.
    void reportAttachedQuality(bool fresh, const StreamSourceChoice::Choice &choice);
    void takeDownPreviousStream(PlayerPort *port);
    void attachHlsStream(PlayerPort *port, const QString &effectiveUrl, const QString &lecture,
                         qint64 initialPositionMs);
    void watchPlayerDestruction(PlayerPort *port, const QString &attachedSessionId);
    void attachMp4Stream(PlayerPort *port, const StreamSourceChoice::Choice &choice, const QString &lecture,
                         qint64 initialPositionMs);
    void onMp4SizeKnown(PlayerPort *port, SecureMediaStream *stream, const QString &url,
                        const QString &lecture, bool offline, qint64 initialPositionMs, quint64 gen);
    void onMp4Failure(const QPointer<QObject> &guardedPlayer, quint64 gen, const QString &url,
                      const QString &lecture, int httpStatus, int networkStatus, int requestGeneration,
                      bool retryable, const QString &upstreamCode);
    void onMp4SignInNeeded(const QPointer<SecureMediaStream> &stream, quint64 gen, qint64 position,
                           int requestGeneration, int httpStatus);
    void onMp4Outage(quint64 gen, int httpStatus);
    void onMp4OutageEnded(quint64 gen);
    // Tells the attached online MP4 stream whether to ride out a failure of the network: once the
    // lecture has had media from its source, and through an outage (TransportOutagePolicy).
    void updateMp4Hold();
    // What becomes of the player's MP4 streams once it is stopped: ended and freed; or, the lecture
    // having failed, ended (an online one before the stop, see readMayWaitOnTheNetwork) and kept
    // until the retry of the failure (or anything else) gives the player its next source.
    enum class StreamEnd { Free, FailedKeepForRetry };
    void detachAndStopPlayer(PlayerPort *port, StreamEnd end = StreamEnd::Free);
    // Whether the player's read of the stream may wait on the network as the player is stopped
    // with the given end: such a read is ended first, or the stop would wait on it.
    [[nodiscard]] static bool readMayWaitOnTheNetwork(const SecureMediaStream &stream, StreamEnd end);
    // Ends the player's MP4 streams whose read may wait on the network, before it is stopped.
    void endReadsThatMayWait(const QObject *playerObject, StreamEnd end);
    // Ends the stream's proxy session and stops its player without holding this thread on a request
    // of the player that waits on the network (see the definition).
    void endSessionAndStopPlayer(PlayerPort *port, const QString &endedSession, const QString &reason,
                                 StreamEnd end = StreamEnd::Free);
    // Every MP4 stream built for the player goes; none is read once the player's source moved on.
    void freeStreamsOf(const QObject *playerObject);
    void freeStream(SecureMediaStream *stream);

    // Monitoring
    void monitorPlayer(PlayerPort *port, bool offline);
    void onValidFrame();
    void onEndOfMedia(PlayerPort *port);
    void resumeAfterStaleEnd(PlayerPort *port, quint64 forGeneration);
    void onPlayerDestroyed(QObject *destroyed);
    void onPlayerError(PlayerPort *port, int error, const QString &errorString);
    void setIsBuffering(bool buffering);
    void recordBufferingEpisode(qint64 durationMs);
    void setPlaybackIntended(bool intendedNow);
    void updateProxyPlaybackState();
    [[nodiscard]] bool recentStall() const;
    void refreshBufferTelemetry(qint64 positionMs, qint64 durationMs);
    void resetTelemetry();
    void writeFrameSummary(PlayerPort *port);
    void refreshFromPlayer();
    void logPlayerEvent(const QString &event, const QVariantMap &fields);
    void logSeek(qint64 targetMs);
    // The player stands where the seek goes, or is on its way there: nothing is given
    // (SeekSettleTracker::inPlace).
    void logSeekInPlace(qint64 targetMs);
    // Gives the player the seek kept while it settled on the one before (SeekSettleTracker).
    void giveKeptSeek(PlayerPort *port, const SeekSettleTracker::Given &kept);
    // Whether the attached player stopped at the end of the lecture it plays.
    [[nodiscard]] bool standsAtTheEnd(PlayerPort *port) const;
    void logSeekKeptAtEnd(qint64 targetMs);
    // The player was just given a seek to the target: the tracker follows it to its landing.
    void giveSeek(PlayerPort *port, qint64 targetMs);
    void playPlayer(PlayerPort *port);
    void pausePlayer(PlayerPort *port);
    void noteSeekGiven(qint64 targetMs);
    // Whether a seek to the target waits (SeekSettleTracker::keep): the player settles on the seek
    // before, waits on an outage, or reads unseekable, when Qt 6.4 would drop it.
    [[nodiscard]] bool keepSeek(PlayerPort *port, qint64 targetMs);
    // The player as the seek rules read it.
    [[nodiscard]] SeekSettleTracker::Sample seekSample(PlayerPort *port, qint64 positionMs, bool ended,
                                                       qint64 nowMs) const;
    // The player draws into a sink whose pictures are counted: the landing of a seek will be seen,
    // also before its stream's first picture (a lecture opening at its saved place shows the
    // restore's landing as its first picture).
    [[nodiscard]] bool picturesCounted(PlayerPort *port) const;
    // Announces where the seeks under way take the lecture, when that changed.
    void publishSoughtPosition();

    // Switching and restoring
    [[nodiscard]] qint64 preservedPosition(PlayerPort *port) const;
    void postPendingSwitch(PlayerPort *port);
    void beginPendingSwitch(PlayerPort *port);
    void armPendingRestore(PlayerPort *port);
    void finishPendingSwitch(PlayerPort *port, quint64 forGeneration);
    // A restore to the start plays without waiting for the player to be ready.
    void startEarly(PlayerPort *port);
    // A seek of the restoring player: its target becomes the restore's.
    void retargetRestore(PlayerPort *port, qint64 positionMs);
    // A seek of the student's ends the restore (RestoreClaim): it completes in the play or pause
    // state wanted now, at the seek's target, and the seek is given as any other.
    void endRestoreForSeek(PlayerPort *port, qint64 targetMs);
    // Whether the restoring player, its seek confirmed, has landed: played on from there, or shows
    // it paused.
    [[nodiscard]] bool restoreLanded(PlayerPort *port, qint64 positionMs) const;
    void settleRestoreTarget(qint64 durationMs);
    void retrySeekIfStuck(PlayerPort *port, qint64 target);
    void reachWantedState(PlayerPort *port, quint64 forGeneration);
    // The lecture ended during the restore: see PlaybackRestorePolicy::reachedByEnd.
    void completeAtEnd(PlayerPort *port, quint64 forGeneration);
    void completePendingRestore(PlayerPort *port, quint64 forGeneration);
    void failPendingRestore(PlayerPort *port, quint64 forGeneration);
    void onRestoreStageTimeout();
    void onRestoreDeadline();
    void cancelPendingRestore();
    void clearPendingSwitchConnections();
    void setRestoreStage(RestoreStage stage, PlayerPort *port);
    void onBufferingIndicatorTimeout();

    // Qualities and Auto mode
    void onQualityDiscoveryFinished(const QString &masterUrl, quorin::MediaFetch *fetch);
    void takeDiscoveredVariants(const QString &masterUrl, const QList<HlsVariant> &variants);
    void setUpAutoStart(const QList<HlsVariant> &variants);
    // When Auto mode consults the throughput policy; the start switch, the segment transfers and
    // the prefetches all ask here.
    [[nodiscard]] HlsAdaptivePolicy::SwitchOpportunity autoSwitchOpportunity() const;
    void logTransfer(qlonglong bytes, qlonglong elapsedMs, bool cacheHit);
    // One network measurement for Auto quality, from the player's transfers and the prefetches alike.
    void takeAutoStep(qlonglong bytes, qlonglong elapsedMs);
    [[nodiscard]] qint64 playingPosition(PlayerPort *port) const;

    // Failures and recovery
    struct RecoveryPoint
    {
        qint64 positionMs = 0;
        bool resume = false;
    };
    [[nodiscard]] RecoveryPoint recoveryPoint(PlayerPort *port) const;
    void logClassifiedFailure(const ProxyFailureRecord &failure);
    // action: a ProxyRecoveryPolicy::Action that ends playback.
    void showActionFailure(int action, const QString &provenance);
    void rebuildStream(PlayerPort *port);
    void refreshAuthentication(PlayerPort *port, const ProxyFailureRecord &refusal);
    // What a transport recovery mends: a source that failed the proxy (whose requests the proxy
    // holds and asks again meanwhile), or a player that gave up on a request.
    enum class RecoveryFor { Source, Player };
    void scheduleTransportRecovery(PlayerPort *port, const QString &provenance, RecoveryFor mends);
    // A transport recovery of a failed source is called off once the source brings media.
    void cancelRecoveryOfTheSource();
    // Transport outages met once the lecture has had media (TransportOutagePolicy): the proxy (or an
    // MP4 stream's worker) keeps asking upstream for what the player waits on while the player plays
    // on, or waits where it sought; the failure shows only once the player has run dry and the
    // outage lasts past its grace. A switch during an outage waits for the network too, and lands
    // where it was asked to once the network answers.
    [[nodiscard]] bool holdsMedia() const;
    // What the outage rules read of the stream (TransportOutagePolicy); stopped: the player was
    // stopped, or has not taken the stream yet.
    [[nodiscard]] TransportOutagePolicy::Stream outageFacts() const;
    [[nodiscard]] TransportOutagePolicy::Stream outageFacts(bool stopped) const;
    enum class OutageSource { Proxy, Mp4Stream };
    void noteOutage(const QString &provenance, OutageSource source = OutageSource::Proxy);
    // how: what ended it, for the log.
    void endOutage(const QString &how);
    void updateOutageDeadline();
    void onOutageDeadline();
    // The restore's own time-outs wait while an outage holds its requests; they start afresh once
    // the network answers.
    void resumeRestoreTimers();
    // Whether a recovery step set going for the player and generation may still act: the stream it
    // was for still plays there and has not failed.
    [[nodiscard]] bool recoveryStepApplies(const QObject *stepPlayer, quint64 forGeneration) const;
    // Asks the proxy to drop its pooled connections; the rebuild follows when it says it has.
    void runTransportRecoveryStep(QObject *stepPlayer, const QString &url, const QString &lecture,
                                  quint64 epoch, quint64 forGeneration);
    // Reads the recovery point when it runs: the student may have paused or sought in the delay or
    // while the proxy cleared.
    void onConnectionCacheCleared(qulonglong request);
    [[nodiscard]] static QString abortReasonWord(const QString &reason);
    void endRestoreForAbort(const QString &reason);
    void emitPlaybackFailure(const QString &code, const QString &provenance, const QString &message,
                             bool terminal, bool retryable);
    [[nodiscard]] QVariantMap failureFields(const QString &code, const QString &provenance, bool terminal,
                                            bool retryable) const;

    StreamControllerSettings settings;
    // Every MP4 stream built and not freed yet, with the player it was built for: taking the player
    // down ends the downloads behind it, and the next source frees them.
    struct Mp4Stream
    {
        QPointer<SecureMediaStream> stream;
        QPointer<QObject> player;
    };
    QList<Mp4Stream> mp4Streams;
    QPointer<SecureMediaStream> latestMp4Stream;

    bool isBuffering = false;
    bool playbackIntended = false;
    bool playerStopped = false;
    bool offlineStream = false;
    qint64 bufferedAheadMs = 0;
    bool hasBufferedRange = false;
    QVariantList bufferedRanges;
    QString sessionId;
    QString timelineId;
    QString sourceUrl;
    QString lectureId;
    bool downloaded = false;
    QPointer<QObject> player;
    // The attached player's address: inside its destroyed handler the guarded pointer already
    // reads null.
    const QObject *playerAddress = nullptr;
    QPointer<QObject> restorePlayer;
    // The player whose stream failed and may be retried.
    QPointer<QObject> failedPlayer;
    QString pendingStopSessionId;
    QString restoreUrl;
    QString restoreLectureId;
    qint64 restoreTargetMs = 0;
    double restorePlaybackRate = 1.0;
    bool resumeAfterRestore = true;
    quint64 generation = 0;
    bool restorationActive = false;
    bool restoreSeekIssued = false;
    RestoreStage restoreStage = Readiness;
    bool restorePauseIssued = false;
    bool restoreSeekRetried = false;
    RestoreSourceReach restoreSource;
    RestoreClaim restoreClaim;
    // The restore is to leave the lecture ended at its end, as it was when its stream was switched:
    // it plays the last second and the end of the media completes it.
    bool restoreToEnd = false;
    bool preparationRebuilt = false;
    bool restoreRetried = false;
    bool sourceReached = false;
    bool proxyRebuildUsed = false;
    bool authRefreshUsed = false;
    // A sign-in refresh asked for by this stream has not answered yet.
    bool authRefreshInFlight = false;
    // Bytes the MP4 stream had received when its refreshed sign-in was handed to it.
    qint64 authRefreshStreamBytes = 0;
    // Resources whose cached copy failed in this stream; cleared with proxyRebuildUsed.
    QSet<QString> faultedCopies;
    TransportRecoveryBudget transportBudget;
    quint64 recoveryEpoch = 0;
    bool automaticRecoveryActive = false;
    // What the recovery scheduled mends.
    RecoveryFor recoveryFor = RecoveryFor::Source;
    // A recovery's rebuild waiting for the proxy to clear its connections, under the request it
    // asked with (unique in the process: every controller shares the one proxy).
    struct RebuildAwaitingProxy
    {
        qulonglong request = 0;
        QPointer<QObject> player;
        QString url;
        QString lecture;
        quint64 epoch = 0;
        quint64 generation = 0;
    };
    std::optional<RebuildAwaitingProxy> rebuildAwaitingProxy;
    qint64 restoreSeekIssuedAtMs = 0;
    qint64 restoreStartedAtMs = 0;
    quint64 failedGeneration = 0;
    quint64 classifiedFailureGeneration = 0;
    qint64 advancementBaseMs = 0;
    quint64 advancementBaseFrames = 0;
    QNetworkAccessManager *network = nullptr;
    QTimer *sampleTimer = nullptr;
    QTimer *bufferingIndicatorTimer = nullptr;
    QTimer *restoreStageTimer = nullptr;
    QTimer *restoreDeadlineTimer = nullptr;
    // Runs while an outage leaves the player without media: its end shows the failure.
    QTimer *outageTimer = nullptr;
    TransportOutage outage{settings.outageGraceMs};
    // The lecture has had media from its source since it was opened: a segment the proxy gave the
    // player, or the MP4 file's size. Switches and rebuilds of its stream keep it.
    bool lectureHadMedia = false;
    // The outage's deadline last written to the log, on the controller's clock; -1 for none.
    qint64 loggedOutageDeadlineMs = -1;
    SeekSettleTracker seekSettle;
    // What soughtPositionMs last announced.
    qint64 publishedSoughtMs = -1;
    QString outageProvenance;
    OutageSource outageSource = OutageSource::Proxy;
    HlsBufferTracker bufferTracker;
    PlaybackStallDetector stallDetector;
    HlsAdaptivePolicy adaptivePolicy{settings.adaptiveIntervals};
    QList<HlsVariant> adaptiveVariants;
    QString autoMasterUrl;
    bool autoQuality = false;
    bool autoStartPending = false;
    int adaptiveIndex = -1;
    QString qualityMode = QStringLiteral("Auto");
    QString activeRendition;
    QString pendingRenditionLabel;
    bool downloadPlaying = false;
    QElapsedTimer clock;
    qint64 lastPositionMs = -1;
    qint64 retryPositionMs = -1;
    // Whether the stream that failed was playing (or was to play once restored): its retry does.
    bool retryResumes = false;
    // Where the latest seek since the player last reported the end of its media went; -1 when
    // there was none.
    qint64 seekSinceEndMs = -1;
    quint64 decodedFrames = 0;
    quint64 framesAtLastSample = 0;
    quint64 framesAtLastSummary = 0;
    qint64 lastFrameAtMs = -1;
    qint64 maxFrameGapMs = 0;
    qint64 lastSummaryAtMs = 0;
    qint64 bufferingStartedAtMs = -1;
    qint64 lastTransferLogAtMs = -5000;
    qint64 attachStartedAtMs = 0;
    bool firstFrameLogged = false;
    bool presentationLogged = false;
    QList<BufferingEpisode> bufferingEpisodes;
    bool autoSwitchSuggestedSent = false;
    // Frames, destruction, playback state, media status, playback rate, errors.
    std::array<QMetaObject::Connection, 6> playerConnections;
    // Media status, duration, position, seekable.
    std::array<QMetaObject::Connection, 4> restoreConnections;
};
