#include "playback/StreamController.h"

#include "app/DiagnosticLogger.h"
#include "downloads/DownloadManager.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/CryptoManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ProxyRecoveryPolicy.h"
#include "media/ResourceCache.h"
#include "net/NetworkManager.h"
#include "playback/PlayerPort.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>

namespace {

const QString kCategory = QStringLiteral("playback");
constexpr qint64 EpisodeWindowMs = 300000;
constexpr qint64 RecentStallMs = 30000;
constexpr qint64 SuggestAfterTotalMs = 9999;
constexpr int SuggestAfterEpisodes = 3;
constexpr qint64 FrameSummaryWindowMs = 2000;
constexpr qint64 SegmentReachTolerance = 2500;
constexpr int KeptRenditions = 4;

// The process-wide controller once instance() made it; the exit path must not make one.
std::atomic<StreamController *> processWideController{nullptr};

void log(const QString &level, const QString &event, const QVariantMap &fields, bool detailedOnly = false)
{
    DiagnosticLogger::log(kCategory, level, event, fields, detailedOnly);
}

QString fingerprintOrNone(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("none") : DiagnosticLogger::fingerprint(value);
}

QString originWord(ProxyFailureOrigin origin)
{
    switch (origin) {
    case ProxyFailureOrigin::LocalProxy:
        return QStringLiteral("local_proxy");
    case ProxyFailureOrigin::NetworkTransport:
        return QStringLiteral("network_transport");
    default:
        return QStringLiteral("upstream_backend");
    }
}

StreamSourceChoice::DownloadFacts vaultFacts(const QString &lectureId)
{
    DownloadManager *downloads = DownloadManager::instance();
    StreamSourceChoice::DownloadFacts facts;
    facts.downloaded = downloads->isDownloaded(lectureId);
    if (facts.downloaded) {
        facts.hlsDownload = downloads->isHlsDownload(lectureId);
        facts.playbackUrl = downloads->playbackUrl(lectureId);
    }
    return facts;
}

} // namespace

StreamController *StreamController::instance()
{
    static StreamController controller{StreamControllerSettings{}};
    processWideController.store(&controller, std::memory_order_release);
    return &controller;
}

void StreamController::shutDownIfCreated()
{
    StreamController *controller = processWideController.load(std::memory_order_acquire);
    if (!controller)
        return;
    controller->shutDownStream();
    controller->stopTimers();
}

StreamController::StreamController(const StreamControllerSettings &settings, QObject *parent)
    : QObject(parent)
    , settings(settings)
{
    AppFailure::registerMetaType();
    transportBudget.reset();
    (void)ResourceCache::instance();
    NetworkManager *networkManager = NetworkManager::instance();
    HlsProxyServer *server = HlsProxyServer::instance();

    // Queued onto the proxy thread, where the sessions' credentials live. The controller is the
    // context, so a controller made by a test takes its connection with it.
    connect(networkManager, &NetworkManager::mediaAuthenticationChanged, this,
            [server](const MediaAuthSnapshot &snapshot) {
                QMetaObject::invokeMethod(
                    server, [server, snapshot] { server->updateAuthenticationSnapshot(snapshot); },
                    Qt::QueuedConnection);
            });
    connect(server, &HlsProxyServer::sessionStopped, this, &StreamController::onProxySessionStopped,
            Qt::QueuedConnection);
    connect(server, &HlsProxyServer::segmentDelivered, this, &StreamController::onSegmentDelivered,
            Qt::QueuedConnection);
    connect(server, &HlsProxyServer::segmentDemanded, this, &StreamController::onSegmentDemanded,
            Qt::QueuedConnection);
    connect(server, &HlsProxyServer::segmentReached, this, &StreamController::onSegmentReached,
            Qt::QueuedConnection);
    connect(server, &HlsProxyServer::segmentTransfer, this, &StreamController::onSegmentTransfer,
            Qt::QueuedConnection);
    connect(server, &HlsProxyServer::proxyFailure, this, &StreamController::onProxyFailure,
            Qt::QueuedConnection);
    connect(server, &HlsProxyServer::sourceReached, this, &StreamController::onSourceReached,
            Qt::QueuedConnection);

    network = new QNetworkAccessManager(this);

    sampleTimer = new QTimer(this);
    sampleTimer->setInterval(settings.sampleIntervalMs);
    connect(sampleTimer, &QTimer::timeout, this, &StreamController::samplePlayback);

    bufferingIndicatorTimer = new QTimer(this);
    bufferingIndicatorTimer->setSingleShot(true);
    bufferingIndicatorTimer->setInterval(settings.bufferingIndicatorMs);
    connect(bufferingIndicatorTimer, &QTimer::timeout, this, &StreamController::onBufferingIndicatorTimeout);

    // The stage time-out and the deadline end a restore; they act once the restore machine lands.
    restoreStageTimer = new QTimer(this);
    restoreStageTimer->setSingleShot(true);
    restoreStageTimer->setInterval(settings.readinessTimeoutMs);

    restoreDeadlineTimer = new QTimer(this);
    restoreDeadlineTimer->setSingleShot(true);

    clock.start();

    // A process-wide controller outlives the application object: its timers stop while the event
    // dispatcher still exists.
    if (QCoreApplication *application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &StreamController::stopTimers);
        connect(application, &QObject::destroyed, this, &StreamController::stopTimers);
    }
}

StreamController::~StreamController()
{
    shutDownStream();
}

void StreamController::stopTimers()
{
    sampleTimer->stop();
    bufferingIndicatorTimer->stop();
    restoreStageTimer->stop();
    restoreDeadlineTimer->stop();
}

void StreamController::shutDownStream()
{
    ++recoveryEpoch;
    automaticRecoveryActive = false;
    if (PlayerPort *port = attachedPort())
        detachAndStopPlayer(port);
    if (!sessionId.isEmpty()) {
        HlsProxyServer::instance()->unregisterSession(sessionId, QStringLiteral("shutdown"));
        bufferTracker.removeSession(sessionId);
        sessionId.clear();
    }
    for (QMetaObject::Connection &connection : playerConnections)
        disconnect(connection);
    clearPendingSwitchConnections();
    player = nullptr;
    playerAddress = nullptr;
    // Background transfers must not stay held back by a controller that is gone.
    if (isBuffering)
        MediaTransferCoordinator::instance()->setPlaybackBuffering(false);
}

qint64 StreamController::now() const
{
    return settings.clock ? settings.clock() : clock.elapsed();
}

PlayerPort *StreamController::attachedPort() const
{
    return PlayerPort::of(player.data());
}

PlayerPort *StreamController::restorePort() const
{
    return PlayerPort::of(restorePlayer.data());
}

bool StreamController::isAttached(PlayerPort *port) const
{
    return port && player && player.data() == port->playerObject();
}

bool StreamController::isRestoring(PlayerPort *port) const
{
    return port && restorePlayer && restorePlayer.data() == port->playerObject();
}

QString StreamController::restoreStageName(RestoreStage stage)
{
    switch (stage) {
    case Readiness:
        return QStringLiteral("readiness");
    case SeekIssued:
        return QStringLiteral("seek_issued");
    case SeekConfirmed:
        return QStringLiteral("seek_confirmed");
    case Advancement:
        return QStringLiteral("advancement");
    case Complete:
        return QStringLiteral("complete");
    }
    return QStringLiteral("unknown");
}

QString StreamController::qualityDisplayLabel() const
{
    return qualityMode;
}

// ---------------------------------------------------------------------------------------------
// Attaching

void StreamController::attachStream(QObject *qmlMediaPlayer, const QString &url, const QString &lecture,
                                    qint64 initialPositionMs)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port) {
        qWarning("StreamController: Invalid QMediaPlayer passed from QML!");
        return;
    }
    const StreamSourceChoice::Choice choice = StreamSourceChoice::choose(
        url, lecture,
        settings.downloads ? settings.downloads : StreamSourceChoice::DownloadQuery(vaultFacts));
    // Checked before any bookkeeping: raising the generation here would orphan the live session's
    // reports and failures, and leave a restore that nothing arms.
    if (isAttached(port) && sourceUrl == choice.effectiveUrl)
        return;

    const bool fresh = !restorationActive;
    if (fresh)
        startFreshAttach(port, url, lecture, initialPositionMs);
    lectureId = lecture;
    downloaded = choice.downloaded;
    if (!downloaded && fresh && !player && StreamSourceChoice::mayBePlaylist(choice.effectiveUrl))
        startAutoQuality(choice.effectiveUrl);

    takeDownPreviousStream(port);
    switch (choice.kind) {
    case StreamSourceChoice::Kind::Hls:
        attachHlsStream(port, choice.effectiveUrl, lecture, initialPositionMs);
        break;
    case StreamSourceChoice::Kind::OfflineMp4:
    case StreamSourceChoice::Kind::OnlineMp4:
        // The MP4 sources arrive with the secure media stream; until then the previous stream is
        // down and the player stays stopped.
        break;
    }
}

void StreamController::startFreshAttach(PlayerPort *port, const QString &url, const QString &lecture,
                                        qint64 initialPositionMs)
{
    ++generation;
    restorePlayer = port->playerObject();
    restoreUrl = url;
    restoreLectureId = lecture;
    restoreTargetMs = qMax<qint64>(0, initialPositionMs);
    restorePlaybackRate = port->playbackRate();
    resumeAfterRestore = true;
    proxyRebuildUsed = false;
    authRefreshUsed = false;
    transportBudget.reset();
    preparationRebuilt = false;
    restoreRetried = false;
    restoreStartedAtMs = now();
    bufferingEpisodes.clear();
    autoSwitchSuggestedSent = false;
    attachStartedAtMs = now();
    firstFrameLogged = false;
    presentationLogged = false;
    if (timelineId.isEmpty())
        timelineId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    restorationActive = true;
    Q_EMIT restorationActiveChanged();
}

void StreamController::startAutoQuality(const QString &masterUrl)
{
    if (autoMasterUrl != masterUrl) {
        adaptiveVariants.clear();
        adaptiveIndex = -1;
    }
    autoQuality = true;
    autoMasterUrl = masterUrl;
    autoStartPending = true;
    const bool changed = qualityMode != QLatin1String("Auto");
    qualityMode = QStringLiteral("Auto");
    pendingRenditionLabel.clear();
    if (changed)
        Q_EMIT qualityStateChanged();
}

void StreamController::takeDownPreviousStream(PlayerPort *port)
{
    if (!sessionId.isEmpty()) {
        if (PlayerPort *attached = attachedPort()) {
            playerStopped = true;
            detachAndStopPlayer(attached);
        }
        bufferTracker.removeSession(sessionId);
        HlsProxyServer::instance()->unregisterSession(sessionId, QStringLiteral("stream_replaced"));
        sessionId.clear();
        sourceUrl.clear();
        player = nullptr;
        playerAddress = nullptr;
        return;
    }
    // A direct stream on another live player is that player's own business.
    if (isAttached(port)) {
        playerStopped = true;
        detachAndStopPlayer(port);
        sourceUrl.clear();
        player = nullptr;
        playerAddress = nullptr;
    }
}

void StreamController::attachHlsStream(PlayerPort *port, const QString &effectiveUrl, const QString &lecture,
                                       qint64 initialPositionMs)
{
    qDebug("StreamController: HLS Stream detected, registering proxy session...");
    HlsProxyServer *server = HlsProxyServer::instance();
    quorin::ProxySessionFactory::Request request;
    request.playlistUrl = effectiveUrl;
    request.lectureId = lecture;
    request.generation = generation;
    // 16 zero bytes while the vault is not ready: the proxy then caches nothing for the session.
    request.masterIv = CryptoManager::instance()->getOrCreateMasterIv(lecture);
    request.authentication = NetworkManager::instance()->mediaAuthenticationSnapshot();
    const std::optional<quorin::ProxySessionFactory::Session> session =
        quorin::ProxySessionFactory::create(*server, request, settings.random, [this](const QString &id) {
            bufferTracker.startSession(id, timelineId);
        });
    if (!session) {
        emitPlaybackFailure(QStringLiteral("playback_setup_failed"), QStringLiteral("local_proxy"),
                            tr("The secure playback session could not be created."), true, false);
        return;
    }

    port->setSource(QUrl(session->loopbackUrl));
    log(QStringLiteral("info"), QStringLiteral("cold_start_milestone"),
        {{QStringLiteral("session_fp"), DiagnosticLogger::fingerprint(session->sessionId)},
         {QStringLiteral("milestone"), QStringLiteral("attach")},
         {QStringLiteral("elapsed_ms"), qMax<qint64>(0, now() - attachStartedAtMs)}},
        true);
    sessionId = session->sessionId;
    sourceReached = false;
    failedGeneration = 0;
    classifiedFailureGeneration = 0;
    sourceUrl = effectiveUrl;
    player = port->playerObject();
    playerAddress = player.data();
    resetTelemetry();
    monitorPlayer(port, downloaded);
    armPendingRestore(port);
    log(QStringLiteral("info"), QStringLiteral("stream_attached"),
        {{QStringLiteral("session_fp"), DiagnosticLogger::fingerprint(sessionId)},
         {QStringLiteral("resource_fp"), DiagnosticLogger::fingerprint(effectiveUrl)},
         {QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lecture)},
         {QStringLiteral("kind"), QStringLiteral("hls")},
         {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("position_ms"), initialPositionMs},
         {QStringLiteral("downloaded"), downloaded}});
    watchPlayerDestruction(port, sessionId);
}

void StreamController::watchPlayerDestruction(PlayerPort *port, const QString &attachedSessionId)
{
    // Stays connected for the player's whole life: a player that carried several streams ends
    // each of their sessions (the proxy ignores ids already ended).
    connect(port->playerObject(), &QObject::destroyed, this, [this, attachedSessionId] {
        bufferTracker.removeSession(attachedSessionId);
        HlsProxyServer::instance()->unregisterSession(attachedSessionId,
                                                      QStringLiteral("player_destruction"));
        if (sessionId != attachedSessionId)
            return;
        sessionId.clear();
        sourceUrl.clear();
        player = nullptr;
        playerAddress = nullptr;
    });
}

void StreamController::detachAndStopPlayer(PlayerPort *port)
{
    if (!port)
        return;
    // The secure media stream of MP4 sources is aborted here once those sources exist.
    port->stop();
    port->setSource(QUrl());
}

// ---------------------------------------------------------------------------------------------
// Monitoring

void StreamController::monitorPlayer(PlayerPort *port, bool offline)
{
    port->setPitchCompensation(true);
    for (QMetaObject::Connection &connection : playerConnections)
        disconnect(connection);
    player = port->playerObject();
    playerAddress = player.data();
    offlineStream = offline;
    playerStopped = false;

    lastPositionMs = port->position();
    decodedFrames = 0;
    framesAtLastSummary = 0;
    framesAtLastSample = 0;
    lastFrameAtMs = -1;
    maxFrameGapMs = 0;
    lastSummaryAtMs = now();
    stallDetector.reset(now());

    if (!playbackIntended) {
        playbackIntended = true;
        Q_EMIT playbackIntentChanged();
        updateProxyPlaybackState();
    }

    if (port->hasVideoSink())
        playerConnections[0] = connect(port, &PlayerPort::validFrame, this, &StreamController::onValidFrame);
    playerConnections[1] =
        connect(port->playerObject(), &QObject::destroyed, this, &StreamController::onPlayerDestroyed);
    playerConnections[2] = connect(port, &PlayerPort::playbackStateChanged, this, [this](int state) {
        logPlayerEvent(QStringLiteral("state_changed"),
                       {{QStringLiteral("state"), state}, {QStringLiteral("intended"), playbackIntended}});
    });
    playerConnections[3] = connect(port, &PlayerPort::mediaStatusChanged, this, [this](int status) {
        logPlayerEvent(QStringLiteral("media_status_changed"), {{QStringLiteral("status"), status}});
    });
    playerConnections[4] = connect(port, &PlayerPort::playbackRateChanged, this, [this](double rate) {
        logPlayerEvent(QStringLiteral("rate_changed"), {{QStringLiteral("rate"), rate}});
        updateProxyPlaybackState();
    });
    playerConnections[5] = connect(port, &PlayerPort::errorOccurred, this, &StreamController::onPlayerError);
    sampleTimer->start();
}

void StreamController::logPlayerEvent(const QString &event, const QVariantMap &fields)
{
    QVariantMap all = fields;
    all.insert(QStringLiteral("session_fp"), fingerprintOrNone(sessionId));
    log(QStringLiteral("info"), event, all);
}

void StreamController::onValidFrame()
{
    const qint64 at = now();
    if (lastFrameAtMs >= 0)
        maxFrameGapMs = qMax(maxFrameGapMs, at - lastFrameAtMs);
    lastFrameAtMs = at;
    ++decodedFrames;
    if (firstFrameLogged)
        return;
    firstFrameLogged = true;
    log(QStringLiteral("info"), QStringLiteral("cold_start_milestone"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("milestone"), QStringLiteral("first_decoded_frame")},
         {QStringLiteral("elapsed_ms"), qMax<qint64>(0, at - attachStartedAtMs)}},
        true);
}

void StreamController::onPlayerDestroyed(QObject *destroyed)
{
    // The guarded pointer already reads null here; the stored address tells which player went.
    if (!destroyed || destroyed != playerAddress)
        return;
    disconnect(playerConnections[0]);
    sampleTimer->stop();
    player = nullptr;
    playerAddress = nullptr;
    if (playbackIntended) {
        playbackIntended = false;
        Q_EMIT playbackIntentChanged();
        updateProxyPlaybackState();
        setIsBuffering(false);
    }
}

void StreamController::onPlayerError(int error, const QString &errorString)
{
    log(QStringLiteral("error"), QStringLiteral("player_error"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("error"), error},
         {QStringLiteral("metadata"), errorString}});
    const quint64 erredGeneration = generation;
    // A proxy failure of the same generation usually follows within the delay and explains the
    // error better; the player's own report is shown only when nothing else was.
    QTimer::singleShot(settings.playerErrorDelayMs, this, [this, erredGeneration] {
        if (generation != erredGeneration || erredGeneration == failedGeneration ||
            erredGeneration == classifiedFailureGeneration || playerStopped)
            return;
        emitPlaybackFailure(QStringLiteral("player_error"), QStringLiteral("player"),
                            tr("The media player could not continue playback."), false, true);
    });
}

void StreamController::samplePlayback()
{
    PlayerPort *port = attachedPort();
    if (!port)
        return;
    updateProxyPlaybackState();
    const qint64 at = now();
    const qint64 position = port->position();
    const bool advanced =
        (lastPositionMs >= 0 && position >= lastPositionMs + 5) || decodedFrames != framesAtLastSample;
    // A player that drops back to 0 while loading has not really moved there.
    if (position > 0 || lastPositionMs < 1)
        lastPositionMs = position;
    framesAtLastSample = decodedFrames;

    if (restorationActive && isRestoring(port))
        finishPendingSwitch(port, generation);
    port = attachedPort();
    if (!port)
        return;

    const int status = port->mediaStatus();
    const qint64 duration = port->duration();
    const bool ended = status == QMediaPlayer::EndOfMedia || (duration >= 1 && position >= duration - 50);
    if (!restorationActive) {
        const bool shortWindow = status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::StalledMedia;
        if (stallDetector.update(at, advanced, shortWindow, playbackIntended, ended, playerStopped))
            setIsBuffering(stallDetector.stalled());
    }
    refreshBufferTelemetry(position, duration);

    if (!playbackIntended || status == QMediaPlayer::NoMedia || status == QMediaPlayer::EndOfMedia) {
        framesAtLastSummary = decodedFrames;
        lastSummaryAtMs = at;
        maxFrameGapMs = 0;
        return;
    }
    if (at - lastSummaryAtMs >= FrameSummaryWindowMs)
        writeFrameSummary(port);
}

void StreamController::writeFrameSummary(PlayerPort *)
{
    const qint64 at = now();
    const double fps = double(decodedFrames - framesAtLastSummary) * 1000.0 / double(at - lastSummaryAtMs);
    log(QStringLiteral("info"), QStringLiteral("frame_summary"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("fps"), QString::number(fps, 'f', 1)},
         {QStringLiteral("max_gap_ms"), maxFrameGapMs}});
    framesAtLastSummary = decodedFrames;
    lastSummaryAtMs = at;
    maxFrameGapMs = 0;
}

void StreamController::setIsBuffering(bool buffering)
{
    if (isBuffering == buffering)
        return;
    isBuffering = buffering;
    MediaTransferCoordinator::instance()->setPlaybackBuffering(buffering);
    updateProxyPlaybackState();
    if (buffering) {
        bufferingStartedAtMs = now();
        PlayerPort *port = attachedPort();
        log(QStringLiteral("warning"), QStringLiteral("buffering_started"),
            {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
             {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs},
             {QStringLiteral("active_requests"), HlsProxyServer::instance()->activeRequestCount(sessionId)},
             {QStringLiteral("max_frame_gap_ms"), maxFrameGapMs},
             {QStringLiteral("playback_rate"), port ? port->playbackRate() : 0.0},
             {QStringLiteral("media_status"), port ? port->mediaStatus() : -1}});
    } else if (bufferingStartedAtMs >= 0) {
        const qint64 duration = now() - bufferingStartedAtMs;
        log(QStringLiteral("info"), QStringLiteral("buffering_recovered"),
            {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
             {QStringLiteral("duration_ms"), duration},
             {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs}});
        if (!autoQuality && !autoSwitchSuggestedSent)
            recordBufferingEpisode(duration);
        bufferingStartedAtMs = -1;
    }
    Q_EMIT bufferingChanged();
}

void StreamController::recordBufferingEpisode(qint64 durationMs)
{
    const qint64 at = now();
    bufferingEpisodes.append({at, durationMs});
    while (!bufferingEpisodes.isEmpty() && at - bufferingEpisodes.constFirst().endedAtMs > EpisodeWindowMs)
        bufferingEpisodes.removeFirst();
    qint64 total = 0;
    for (const BufferingEpisode &episode : std::as_const(bufferingEpisodes))
        total += episode.durationMs;
    if (bufferingEpisodes.size() < SuggestAfterEpisodes && total <= SuggestAfterTotalMs)
        return;
    autoSwitchSuggestedSent = true;
    Q_EMIT autoSwitchSuggested();
}

void StreamController::setPlaybackIntended(bool intendedNow)
{
    if (playbackIntended == intendedNow)
        return;
    playbackIntended = intendedNow;
    Q_EMIT playbackIntentChanged();
    updateProxyPlaybackState();
    if (!intendedNow)
        setIsBuffering(false);
}

bool StreamController::recentStall() const
{
    return isBuffering ||
           (!bufferingEpisodes.isEmpty() && now() - bufferingEpisodes.constLast().endedAtMs < RecentStallMs);
}

void StreamController::updateProxyPlaybackState()
{
    if (sessionId.isEmpty())
        return;
    PlayerPort *port = attachedPort();
    const bool playing = playbackIntended && port && port->playbackState() == QMediaPlayer::PlayingState &&
                         !isBuffering && !restorationActive && !playerStopped;
    const double rate = port ? port->playbackRate() : 1.0;
    const bool stall = recentStall();
    HlsProxyServer *server = HlsProxyServer::instance();
    QMetaObject::invokeMethod(
        server,
        [server, id = sessionId, playing, rate, stall] {
            server->updatePlaybackState(id, playing, rate, stall);
        },
        Qt::QueuedConnection);
}

void StreamController::refreshBufferTelemetry(qint64 positionMs, qint64 durationMs)
{
    QVariantList newRanges;
    qint64 end = -1;
    bool endKnown = false;
    if (durationMs > 0 && offlineStream) {
        newRanges.append(QVariantMap{{QStringLiteral("startMs"), qlonglong(0)},
                                     {QStringLiteral("endMs"), qlonglong(durationMs)}});
        end = durationMs;
        endKnown = true;
    } else if (!sessionId.isEmpty()) {
        const HlsBufferTracker::Interval interval = bufferTracker.bufferedInterval(sessionId, positionMs);
        if (interval.found) {
            newRanges.append(QVariantMap{{QStringLiteral("startMs"), qlonglong(interval.startMs)},
                                         {QStringLiteral("endMs"), qlonglong(interval.endMs)}});
            end = interval.endMs;
        }
        endKnown = true;
    }
    qint64 ahead = 0;
    bool rangeKnown = false;
    if (endKnown && end >= positionMs && end >= 0) {
        ahead = end - positionMs;
        rangeKnown = true;
    }
    if (rangeKnown == hasBufferedRange && newRanges == bufferedRanges && ahead == bufferedAheadMs)
        return;
    hasBufferedRange = rangeKnown;
    bufferedRanges = newRanges;
    bufferedAheadMs = ahead;
    Q_EMIT bufferTelemetryChanged();
}

void StreamController::resetTelemetry()
{
    bufferedAheadMs = 0;
    hasBufferedRange = false;
    bufferedRanges.clear();
    lastTransferLogAtMs = -5000;
    Q_EMIT bufferTelemetryChanged();
}

void StreamController::refreshFromPlayer()
{
    if (PlayerPort *port = attachedPort())
        refreshBufferTelemetry(port->position(), port->duration());
}

void StreamController::onSegmentDelivered(const QString &reportSessionId, const QString &renditionId,
                                          qlonglong startMs, qlonglong endMs)
{
    if (reportSessionId.isEmpty() || reportSessionId != sessionId)
        return;
    bufferTracker.markCompleted(reportSessionId, renditionId, startMs, endMs, now());
    refreshFromPlayer();
}

void StreamController::onSegmentDemanded(const QString &reportSessionId, const QString &renditionId)
{
    if (reportSessionId.isEmpty() || reportSessionId != sessionId)
        return;
    bufferTracker.activateRendition(reportSessionId, renditionId, now());
    if (autoQuality) {
        for (qsizetype index = 0; index < adaptiveVariants.size(); ++index) {
            const HlsVariant &variant = adaptiveVariants.at(index);
            if (DiagnosticLogger::fingerprint(variant.url.toString()) != renditionId)
                continue;
            adaptiveIndex = int(index);
            if (activeRendition != variant.label) {
                activeRendition = variant.label;
                Q_EMIT qualityStateChanged();
            }
            break;
        }
    }
    refreshFromPlayer();
}

void StreamController::onSegmentReached(const QString &reportSessionId, qulonglong reportGeneration,
                                        const QString &, qlonglong startMs, qlonglong endMs)
{
    if (reportSessionId.isEmpty() || reportSessionId != sessionId || reportGeneration != generation)
        return;
    sourceReached = true;
    if (!restorationActive)
        return;
    restoreStageTimer->start();
    const bool atStart = startMs <= SegmentReachTolerance && restoreTargetMs <= 0;
    const bool aroundTarget = startMs <= restoreTargetMs + SegmentReachTolerance &&
                              endMs >= restoreTargetMs - SegmentReachTolerance;
    if (atStart || aroundTarget)
        restoreSourceReached = true;
}

void StreamController::onSourceReached(const QString &reportSessionId, qulonglong reportGeneration,
                                       ProxyResourceType)
{
    if (reportSessionId.isEmpty() || reportSessionId != sessionId || reportGeneration != generation)
        return;
    sourceReached = true;
    if (restorationActive)
        restoreStageTimer->start();
}

void StreamController::onSegmentTransfer(const QString &, qlonglong, qlonglong, bool)
{
    // Throughput feeds Auto quality and the transport budget once quality discovery lands.
}

void StreamController::onProxyFailure(const ProxyFailureRecord &failure)
{
    const ProxyRecoveryPolicy::Action action =
        ProxyRecoveryPolicy::decide(failure, sessionId, generation, proxyRebuildUsed);
    if (action == ProxyRecoveryPolicy::Action::Ignore)
        return;
    // Noted at once, so that the player's own error report of this generation stays silent.
    classifiedFailureGeneration = failure.generation;
    PlayerPort *port = attachedPort();
    log(QStringLiteral("warning"), QStringLiteral("classified_source_failure"),
        {{QStringLiteral("origin"), originWord(failure.origin)},
         {QStringLiteral("reason"), int(failure.reason)},
         {QStringLiteral("resource_type"), int(failure.resourceType)},
         {QStringLiteral("status"), failure.httpStatus},
         {QStringLiteral("network_error"), failure.networkError},
         {QStringLiteral("upstream_code_fp"), DiagnosticLogger::fingerprint(failure.upstreamCode)},
         {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(failure.generation)},
         {QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("resource_fp"), DiagnosticLogger::fingerprint(sourceUrl)},
         {QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
         {QStringLiteral("player_state"), port ? port->playbackState() : -1},
         {QStringLiteral("media_status"), port ? port->mediaStatus() : -1},
         {QStringLiteral("position_ms"), port ? port->position() : lastPositionMs},
         {QStringLiteral("duration_ms"), port ? port->duration() : 0},
         {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs}});
    // Rebuilding, refreshing the sign-in and transport recovery arrive with the recovery work.
}

void StreamController::onProxySessionStopped(const QString &)
{
    // The pending switch waits for this once switching lands.
}

// ---------------------------------------------------------------------------------------------
// Commands

void StreamController::play(QObject *qmlMediaPlayer)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port)
        return;
    if (restorationActive && isRestoring(port))
        resumeAfterRestore = true;
    playerStopped = false;
    if (!playbackIntended) {
        playbackIntended = true;
        Q_EMIT playbackIntentChanged();
        updateProxyPlaybackState();
    }
    port->play();
}

void StreamController::pause(QObject *qmlMediaPlayer)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port)
        return;
    if (restorationActive && isRestoring(port))
        resumeAfterRestore = false;
    if (playbackIntended) {
        playbackIntended = false;
        Q_EMIT playbackIntentChanged();
        updateProxyPlaybackState();
        setIsBuffering(false);
    }
    port->pause();
}

void StreamController::togglePlayback(QObject *qmlMediaPlayer)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port)
        return;
    if (playbackIntended && port->playbackState() == QMediaPlayer::PlayingState)
        pause(qmlMediaPlayer);
    else
        play(qmlMediaPlayer);
}

void StreamController::seek(QObject *qmlMediaPlayer, qint64 positionMs)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port)
        return;
    stallDetector.reset(now());
    const qint64 duration = port->duration();
    const qint64 target = qMax<qint64>(0, qMin(positionMs, qMax<qint64>(0, duration)));
    if (!sessionId.isEmpty())
        bufferTracker.pruneInactiveRenditions(sessionId, KeptRenditions);
    lastPositionMs = target;
    if (restorationActive && isRestoring(port)) {
        restoreTargetMs = target;
        restoreSeekIssued = true;
        restoreSeekRetried = false;
        restoreSeekIssuedAtMs = now();
        restoreSourceReached = sessionId.isEmpty();
        setRestoreStage(SeekIssued, port);
    }
    port->setPosition(target);
    refreshBufferTelemetry(target, duration);
    log(QStringLiteral("info"), QStringLiteral("seek"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("position_ms"), target}});
}

void StreamController::setBuffering(bool buffering)
{
    setIsBuffering(buffering && playbackIntended && !playerStopped);
}

void StreamController::abortStream(QObject *, const QString &)
{
    // Stopping a stream at the interface's request arrives with the failure and recovery work.
}

void StreamController::retryStream(QObject *, qint64)
{
    // Arrives with the failure and recovery work.
}

void StreamController::switchStream(QObject *qmlMediaPlayer, const QString &url, const QString &lecture)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port)
        return;
    switchStream(qmlMediaPlayer, url, lecture, qMax<qint64>(0, port->position()));
}

void StreamController::switchStream(QObject *, const QString &, const QString &, qint64)
{
    // Switching with a position restore arrives with quality switching.
}

void StreamController::selectQuality(QObject *qmlMediaPlayer, const QString &label, const QString &url,
                                     const QString &lecture)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    selectQuality(qmlMediaPlayer, label, url, lecture, port ? qMax<qint64>(0, port->position()) : 0);
}

void StreamController::selectQuality(QObject *, const QString &, const QString &, const QString &, qint64)
{
    // Arrives with quality switching.
}

void StreamController::discoverQualities(const QString &)
{
    // Arrives with quality discovery.
}

void StreamController::cancelAutomaticRecovery()
{
    ++recoveryEpoch;
    automaticRecoveryActive = false;
}

void StreamController::setSwitchInProgress(bool active)
{
    if (restorationActive == active)
        return;
    restorationActive = active;
    Q_EMIT restorationActiveChanged();
}

// ---------------------------------------------------------------------------------------------
// Restoring

void StreamController::armPendingRestore(PlayerPort *port)
{
    // Until the restore machine lands, an attached stream starts playing at once.
    if (restorationActive) {
        restorationActive = false;
        Q_EMIT restorationActiveChanged();
    }
    play(port);
}

void StreamController::finishPendingSwitch(PlayerPort *, quint64)
{
    // The restore steps arrive with quality switching.
}

void StreamController::cancelPendingRestore()
{
    clearPendingSwitchConnections();
    restorePlayer = nullptr;
    restoreUrl.clear();
    restoreLectureId.clear();
    pendingStopSessionId.clear();
    if (restorationActive) {
        restorationActive = false;
        Q_EMIT restorationActiveChanged();
    }
    setIsBuffering(false);
}

void StreamController::clearPendingSwitchConnections()
{
    bufferingIndicatorTimer->stop();
    restoreStageTimer->stop();
    restoreDeadlineTimer->stop();
    for (QMetaObject::Connection &connection : restoreConnections) {
        disconnect(connection);
        connection = {};
    }
}

void StreamController::setRestoreStage(RestoreStage stage, PlayerPort *port)
{
    restoreStage = stage;
    if (stage == Readiness)
        restoreStageTimer->setInterval(settings.readinessTimeoutMs);
    else if (stage == Advancement)
        restoreStageTimer->setInterval(settings.advancementTimeoutMs);
    else
        restoreStageTimer->setInterval(settings.stageTimeoutMs);
    if (restorationActive)
        restoreStageTimer->start();
    log(QStringLiteral("info"), QStringLiteral("restore_stage"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("stage"), restoreStageName(stage)},
         {QStringLiteral("target_ms"), restoreTargetMs},
         {QStringLiteral("observed_ms"), port ? port->position() : qint64(-1)},
         {QStringLiteral("duration_ms"), port ? port->duration() : qint64(-1)}});
}

void StreamController::onBufferingIndicatorTimeout()
{
    if (restorationActive && resumeAfterRestore && restorePlayer)
        setIsBuffering(true);
}

// ---------------------------------------------------------------------------------------------
// Failures

QVariantMap StreamController::failureFields(const QString &code, const QString &provenance, bool terminal,
                                            bool retryable) const
{
    PlayerPort *port = attachedPort();
    return {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
            {QStringLiteral("resource_fp"), DiagnosticLogger::fingerprint(sourceUrl)},
            {QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
            {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
            {QStringLiteral("player_state"), port ? port->playbackState() : -1},
            {QStringLiteral("media_status"), port ? port->mediaStatus() : -1},
            {QStringLiteral("position_ms"), port ? port->position() : lastPositionMs},
            {QStringLiteral("duration_ms"), port ? port->duration() : qint64(0)},
            {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs},
            {QStringLiteral("code_fp"), DiagnosticLogger::fingerprint(code)},
            {QStringLiteral("provenance_fp"), DiagnosticLogger::fingerprint(provenance)},
            {QStringLiteral("terminal"), terminal},
            {QStringLiteral("retryable"), retryable}};
}

void StreamController::emitPlaybackFailure(const QString &code, const QString &provenance,
                                           const QString &message, bool terminal, bool retryable)
{
    if (failedGeneration == generation)
        return;
    failedGeneration = generation;
    PlayerPort *port = attachedPort();
    retryPositionMs = std::max({qint64(0), port ? port->position() : qint64(-1), lastPositionMs,
                                restorationActive ? restoreTargetMs : qint64(-1)});
    const QVariantMap fields = failureFields(code, provenance, terminal, retryable);
    cancelPendingRestore();

    if (port) {
        playerStopped = true;
        sampleTimer->stop();
        detachAndStopPlayer(port);
        bufferTracker.removeSession(sessionId);
        if (!sessionId.isEmpty())
            HlsProxyServer::instance()->unregisterSession(sessionId, QStringLiteral("playback_failure"));
        sessionId.clear();
        player = nullptr;
        playerAddress = nullptr;
        resetTelemetry();
    }
    if (playbackIntended) {
        playbackIntended = false;
        Q_EMIT playbackIntentChanged();
        updateProxyPlaybackState();
        setIsBuffering(false);
    }
    setIsBuffering(false);

    AppFailure failure = AppFailure::local(code, message, QStringLiteral("playback"), retryable);
    failure.severity = terminal ? QStringLiteral("critical") : QStringLiteral("error");
    failure.technicalDetails = provenance;
    failure.supportRecommended = terminal && !retryable;
    Q_EMIT playbackFailed(failure);
    Q_EMIT playbackFailure(code, provenance, message, terminal, retryable);
    log(QStringLiteral("warning"), QStringLiteral("failure_displayed"), fields);
}
