#include "playback/StreamController.h"

#include "app/DiagnosticLogger.h"
#include "app/NetworkAccessTeardown.h"
#include "downloads/DownloadManager.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/CheckpointPositionPolicy.h"
#include "media/CryptoManager.h"
#include "media/HlsManifest.h"
#include "media/MediaNetworkPolicy.h"
#include "media/MediaTransferCoordinator.h"
#include "media/PlaybackRestorePolicy.h"
#include "media/ProxyRecoveryPolicy.h"
#include "media/ResourceCache.h"
#include "net/AuthRefreshResult.h"
#include "net/MediaFetch.h"
#include "net/NetworkManager.h"
#include "playback/HttpLibraryChoice.h"
#include "playback/PlayerPort.h"
#include "playback/PlayingQuality.h"
#include "playback/ReleasedStreams.h"
#include "playback/SecureMediaStream.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace {

const QString kCategory = QStringLiteral("playback");
constexpr qint64 EpisodeWindowMs = 300000;
constexpr qint64 RecentStallMs = 30000;
constexpr qint64 SuggestAfterTotalMs = 9999;
constexpr int SuggestAfterEpisodes = 3;
constexpr qint64 FrameSummaryWindowMs = 2000;
constexpr int KeptRenditions = 4;
// An end of media reported within this of the latest seek's target, when that target lies more
// than twice this before the duration, came from before the seek: the player had not played on.
constexpr qint64 StaleEndWindowMs = 1000;
constexpr qint64 TransferLogIntervalMs = 5000;
constexpr int StartHeightLimit = 720;
constexpr int StartHeightCap = 2160;
// Stands for a rendition without a BANDWIDTH attribute: above any real one, far from overflow.
constexpr qint64 UnknownBandwidth = (qint64(1) << 61) - 1;
const QString kAuto = QStringLiteral("Auto");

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

// Tallest first. The sort is stable, so renditions of one height keep the playlist's order.
QList<HlsVariant> displayOrder(QList<HlsVariant> variants)
{
    std::stable_sort(variants.begin(), variants.end(),
                     [](const HlsVariant &a, const HlsVariant &b) { return a.height > b.height; });
    return variants;
}

bool adaptivelyBefore(const HlsVariant &a, const HlsVariant &b)
{
    if (a.bandwidth > 0 && b.bandwidth > 0)
        return a.bandwidth < b.bandwidth;
    return a.height < b.height;
}

// Lowest first. The rule mixes two keys when only some renditions announce a bandwidth, so it is
// no strict weak order and the standard sorts may not be given it; an insertion sort stays within
// the list whatever the comparisons answer.
QList<HlsVariant> adaptiveOrder(QList<HlsVariant> variants)
{
    for (qsizetype next = 1; next < variants.size(); ++next) {
        for (qsizetype at = next; at > 0 && adaptivelyBefore(variants.at(at), variants.at(at - 1)); --at)
            variants.swapItemsAt(at, at - 1);
    }
    return variants;
}

QVariantList qualityEntries(const QString &masterUrl, const QList<HlsVariant> &variants)
{
    QVariantList entries{QVariantMap{{QStringLiteral("label"), kAuto}, {QStringLiteral("url"), masterUrl}}};
    for (const HlsVariant &variant : displayOrder(variants)) {
        entries.append(QVariantMap{{QStringLiteral("label"), variant.label},
                                   {QStringLiteral("url"), variant.url.toString()}});
    }
    return entries;
}

} // namespace

StreamController *StreamController::instance()
{
    static StreamController controller{StreamControllerSettings{}};
    processWideController.store(&controller, std::memory_order_release);
    return &controller;
}

void StreamController::announceQuitIfCreated()
{
    if (StreamController *controller = processWideController.load(std::memory_order_acquire))
        Q_EMIT controller->quitting();
}

void StreamController::shutDownIfCreated()
{
    StreamController *controller = processWideController.load(std::memory_order_acquire);
    if (!controller)
        return;
    controller->shutDownStream();
    controller->stopTimers();
    controller->endStreamsForQuit();
    // The controller outlives the application object; its network thread must not.
    quorin::NetworkAccessTeardown::endAll(*controller->network);
}

StreamController::StreamController(const StreamControllerSettings &settings, QObject *parent)
    : QObject(parent)
    , settings(settings)
{
    AppFailure::registerMetaType();
    // Before the players this controller drives: GStreamer fixes its libsoup at its first use.
    (void)quorin::preferLibsoup2ForMedia();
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
    connect(server, &HlsProxyServer::prefetchTransfer, this, &StreamController::onPrefetchTransfer,
            Qt::QueuedConnection);
    connect(server, &HlsProxyServer::proxyFailure, this, &StreamController::onProxyFailure,
            Qt::QueuedConnection);
    connect(server, &HlsProxyServer::sourceReached, this, &StreamController::onSourceReached,
            Qt::QueuedConnection);
    connect(server, &HlsProxyServer::connectionCacheCleared, this,
            &StreamController::onConnectionCacheCleared, Qt::QueuedConnection);

    network = new QNetworkAccessManager(this);

    sampleTimer = new QTimer(this);
    sampleTimer->setInterval(settings.sampleIntervalMs);
    connect(sampleTimer, &QTimer::timeout, this, &StreamController::samplePlayback);

    bufferingIndicatorTimer = new QTimer(this);
    bufferingIndicatorTimer->setSingleShot(true);
    bufferingIndicatorTimer->setInterval(settings.bufferingIndicatorMs);
    connect(bufferingIndicatorTimer, &QTimer::timeout, this, &StreamController::onBufferingIndicatorTimeout);

    restoreStageTimer = new QTimer(this);
    restoreStageTimer->setSingleShot(true);
    restoreStageTimer->setInterval(settings.readinessTimeoutMs);
    connect(restoreStageTimer, &QTimer::timeout, this, &StreamController::onRestoreStageTimeout);

    restoreDeadlineTimer = new QTimer(this);
    restoreDeadlineTimer->setSingleShot(true);
    connect(restoreDeadlineTimer, &QTimer::timeout, this, &StreamController::onRestoreDeadline);

    outageTimer = new QTimer(this);
    outageTimer->setSingleShot(true);
    // A coarse timer may fire up to a twentieth of its interval early: the failure would show
    // before the grace had run out.
    outageTimer->setTimerType(Qt::PreciseTimer);
    connect(outageTimer, &QTimer::timeout, this, &StreamController::onOutageDeadline);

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
    outageTimer->stop();
}

void StreamController::shutDownStream()
{
    ++recoveryEpoch;
    automaticRecoveryActive = false;
    if (!sessionId.isEmpty()) {
        HlsProxyServer::instance()->unregisterSession(sessionId, QStringLiteral("shutdown"));
        bufferTracker.removeSession(sessionId);
        sessionId.clear();
    }
    if (PlayerPort *port = attachedPort())
        detachAndStopPlayer(port);
    for (QMetaObject::Connection &connection : playerConnections)
        disconnect(connection);
    clearPendingSwitchConnections();
    player = nullptr;
    playerAddress = nullptr;
    // Background transfers must not stay held back by a controller that is gone.
    if (isBuffering)
        MediaTransferCoordinator::instance()->setPlaybackBuffering(false);
}

void StreamController::endStreamsForQuit()
{
    // Those of no attached player too: one whose player went has its release still on a timer.
    while (!mp4Streams.isEmpty()) {
        const Mp4Stream built = mp4Streams.takeLast();
        if (built.stream)
            freeStream(built.stream);
    }
    const int outlived = ReleasedStreams::endAll(QDeadlineTimer(QuitWorkerWaitMs));
    if (outlived > 0)
        log(QStringLiteral("warning"), QStringLiteral("stream_workers_outlived_quit"),
            {{QStringLiteral("count"), outlived}});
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

StreamSourceChoice::DownloadFacts StreamController::downloadFacts(const DownloadManager *downloads,
                                                                  const QString &lectureId)
{
    StreamSourceChoice::DownloadFacts facts;
    if (!downloads || !downloads->isDownloaded(lectureId))
        return facts;
    facts.downloaded = true;
    facts.hlsDownload = downloads->isHlsDownload(lectureId);
    facts.playbackUrl = downloads->playbackUrl(lectureId);
    facts.qualityLabel = downloads->chosenQualityLabel(lectureId);
    return facts;
}

QString StreamController::qualityDisplayLabel() const
{
    // The downloaded copy plays whatever was asked for, Auto included: its own quality is shown,
    // empty when its record names none (the menu then names the copy alone).
    if (downloadPlaying)
        return activeRendition;
    if (qualityMode == kAuto)
        return activeRendition.isEmpty() ? tr("Auto") : tr("Auto · %1").arg(activeRendition);
    return activeRendition.isEmpty() ? qualityMode : activeRendition;
}

void StreamController::setRequestedQuality(const QString &mode, const QString &pendingLabel)
{
    const bool changed = qualityMode != mode;
    qualityMode = mode;
    pendingRenditionLabel = pendingLabel;
    if (changed)
        Q_EMIT qualityStateChanged();
}

// ---------------------------------------------------------------------------------------------
// Attaching

void StreamController::attachStream(QObject *qmlMediaPlayer, const QString &url, const QString &lecture,
                                    qint64 initialPositionMs)
{
    attachSource(qmlMediaPlayer, url, lecture, initialPositionMs, AttachFor::Interface);
}

void StreamController::attachSource(QObject *qmlMediaPlayer, const QString &url, const QString &lecture,
                                    qint64 initialPositionMs, AttachFor caller)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port) {
        qWarning("StreamController: Invalid QMediaPlayer passed from QML!");
        return;
    }
    const StreamSourceChoice::Choice choice = StreamSourceChoice::choose(
        url, lecture,
        settings.downloads ? settings.downloads : StreamSourceChoice::DownloadQuery([](const QString &id) {
            return downloadFacts(DownloadManager::instance(), id);
        }));
    // Checked before any bookkeeping: raising the generation here would orphan the live session's
    // reports and failures, and leave a restore that nothing arms.
    if (isAttached(port) && sourceUrl == choice.effectiveUrl)
        return;

    // Only the restore machine continues a restore. The interface attaching while one is still
    // running means the user opened another lecture before the first had loaded: that restore's
    // target and pending switch belong to the first lecture and must not reach this one.
    const bool fresh = caller == AttachFor::Interface || !restorationActive;
    if (fresh && restorationActive)
        cancelRestoreForNewStream();
    if (fresh)
        startFreshAttach(port, url, lecture, initialPositionMs);
    lectureId = lecture;
    downloaded = choice.downloaded;
    if (!downloaded && fresh && !player && StreamSourceChoice::mayBePlaylist(choice.effectiveUrl))
        startAutoQuality(choice.effectiveUrl);
    if (downloaded && fresh)
        leaveAutoQuality();
    reportAttachedQuality(fresh, choice);

    takeDownPreviousStream(port);
    // A stream kept for the retry of a failure, or one replaced before it was ready, goes before
    // the player is given the next.
    freeStreamsOf(port->playerObject());
    switch (choice.kind) {
    case StreamSourceChoice::Kind::Hls:
        attachHlsStream(port, choice.effectiveUrl, lecture, initialPositionMs);
        break;
    case StreamSourceChoice::Kind::OfflineMp4:
    case StreamSourceChoice::Kind::OnlineMp4:
        attachMp4Stream(port, choice, lecture, initialPositionMs);
        break;
    }
}

void StreamController::startFreshAttach(PlayerPort *port, const QString &url, const QString &lecture,
                                        qint64 initialPositionMs)
{
    ++generation;
    // A switch still waiting for its old session must not attach over this stream.
    pendingStopSessionId.clear();
    restorePlayer = port->playerObject();
    restoreUrl = url;
    restoreLectureId = lecture;
    restoreTargetMs = qMax<qint64>(0, initialPositionMs);
    restorePlaybackRate = port->playbackRate();
    resumeAfterRestore = true;
    restoreToEnd = false;
    retryResumes = false;
    proxyRebuildUsed = false;
    faultedCopies.clear();
    authRefreshUsed = false;
    authRefreshInFlight = false;
    transportBudget.reset();
    preparationRebuilt = false;
    restoreRetried = false;
    restoreStartedAtMs = now();
    bufferingEpisodes.clear();
    autoSwitchSuggestedSent = false;
    attachStartedAtMs = now();
    firstFrameLogged = false;
    presentationLogged = false;
    endOutage(QStringLiteral("stream_replaced"));
    lectureHadMedia = false;
    seekSettle.clear();
    publishSoughtPosition();
    restoreClaim.opening();
    if (timelineId.isEmpty())
        timelineId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!restorationActive) {
        restorationActive = true;
        Q_EMIT restorationActiveChanged();
    }
}

void StreamController::cancelRestoreForNewStream()
{
    log(QStringLiteral("info"), QStringLiteral("restore_cancelled"),
        {{QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("stage"), restoreStageName(restoreStage)},
         {QStringLiteral("reason"), QStringLiteral("stream_replaced")}});
    // The fresh attach that follows raises the generation, which voids the old restore's queued
    // steps; its timers and player connections go here.
    clearPendingSwitchConnections();
    restorePlayer = nullptr;
    restoreUrl.clear();
    restoreLectureId.clear();
    pendingStopSessionId.clear();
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
    setRequestedQuality(kAuto, QString());
}

void StreamController::leaveAutoQuality()
{
    autoQuality = false;
    autoStartPending = false;
    autoMasterUrl.clear();
    adaptiveVariants.clear();
    adaptiveIndex = -1;
}

void StreamController::reportAttachedQuality(bool fresh, const StreamSourceChoice::Choice &choice)
{
    const PlayingQuality::State before{qualityMode, activeRendition, pendingRenditionLabel, downloadPlaying};
    const PlayingQuality::State next =
        PlayingQuality::afterAttach(before, {fresh, choice.downloaded, choice.downloadedQuality});
    qualityMode = next.mode;
    activeRendition = next.active;
    pendingRenditionLabel = next.pending;
    downloadPlaying = next.downloadPlays;
    if (next.mode != before.mode || next.active != before.active ||
        next.downloadPlays != before.downloadPlays)
        Q_EMIT qualityStateChanged();
}

void StreamController::takeDownPreviousStream(PlayerPort *port)
{
    if (!sessionId.isEmpty()) {
        bufferTracker.removeSession(sessionId);
        if (PlayerPort *attached = attachedPort()) {
            playerStopped = true;
            endSessionAndStopPlayer(attached, sessionId, QStringLiteral("stream_replaced"));
        } else {
            HlsProxyServer::instance()->unregisterSession(sessionId, QStringLiteral("stream_replaced"));
        }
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
    // The renditions are this controller's to choose (a quality, or Auto's own steps): left a
    // choice, GStreamer switches on its own, and a position restore or seek landing during its
    // switch leaves the picture without a decoder.
    request.firstVariantOnly = true;
    const std::optional<quorin::ProxySessionFactory::Session> session =
        quorin::ProxySessionFactory::create(*server, request, settings.random, [this](const QString &id) {
            bufferTracker.startSession(id, timelineId);
        });
    if (!session) {
        emitPlaybackFailure(QStringLiteral("playback_setup_failed"), QStringLiteral("local_proxy"),
                            tr("The secure playback session could not be created."), true, false);
        return;
    }

    // Before the player's first request: the new stream's requests wait for the network like those
    // of the stream it replaces.
    server->setHoldThroughOutage(session->sessionId,
                                 TransportOutagePolicy::proxyHoldsRequests(outageFacts(false)));
    port->setSource(QUrl(session->loopbackUrl));
    seekSettle.sourceGiven();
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
    startEarly(port);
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
    // each of their sessions (the proxy ignores ids already ended). Watched through the port, a
    // child of a QMediaPlayer, whose own destroyed signal reaches no one.
    connect(port, &QObject::destroyed, this, [this, attachedSessionId] {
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

void StreamController::detachAndStopPlayer(PlayerPort *port, StreamEnd end)
{
    if (!port)
        return;
    QObject *playerObject = port->playerObject();
    auto *device = qobject_cast<SecureMediaStream *>(port->sourceDevice());
    // The player lets go of its source before the streams behind it end: an endpoint closed under
    // a player still reading it is met by a reconnection that is refused, and the player reports
    // that failure on its bus, where it can be read only after the next stream is attached, as a
    // failure of that one ("Internal data stream error"). Stopped, the pipeline has no reader
    // left (Qt takes it to GStreamer's null state before the source goes), so nothing waits on
    // the endpoint. A read that may wait on the network is let go of first (see
    // endReadsThatMayWait).
    endReadsThatMayWait(playerObject, end);
    port->stop();
    port->setSource(QUrl());
    if (device)
        device->abort();
    for (const Mp4Stream &built : std::as_const(mp4Streams)) {
        if (built.stream && built.player.data() == playerObject)
            built.stream->abort();
    }
    if (end == StreamEnd::Free)
        freeStreamsOf(playerObject);
}

bool StreamController::readMayWaitOnTheNetwork(const SecureMediaStream &stream, StreamEnd end)
{
    // An online stream's read waits on the network through an outage it holds; and once its lecture
    // failed, on an origin that refuses it: the player's read of the failed range is tried again
    // through the endpoint, and a renewed sign-in's request is refused again, neither with bytes to
    // show.
    return !stream.isOffline() && (end == StreamEnd::FailedKeepForRetry || stream.ridesOutAnOutage());
}

void StreamController::endReadsThatMayWait(const QObject *playerObject, StreamEnd end)
{
    // Qt 6.4's stop asks GStreamer for the paused state and waits up to a second for it; a
    // pipeline whose read waits on the network cannot get there (after a seek past what was
    // fetched it has nothing to show), so the stop would wait out that second on this thread.
    // Ended first, the stream closes its endpoint under the read: the player's transfer fails (an
    // abort, never the file's end, which the player would take for the end of the lecture), its
    // pipeline pauses at once, and the empty source that follows takes it to the null state before
    // that failure is read: neither this player nor the stream it plays next reports it.
    for (const Mp4Stream &built : std::as_const(mp4Streams)) {
        if (built.stream && built.player.data() == playerObject &&
            readMayWaitOnTheNetwork(*built.stream, end))
            built.stream->abort();
    }
}

void StreamController::endSessionAndStopPlayer(PlayerPort *port, const QString &endedSession,
                                               const QString &reason, StreamEnd end)
{
    HlsProxyServer *server = HlsProxyServer::instance();
    // From here on the proxy neither holds a request of the session through an outage nor asks its
    // origin for one of its playlists, and answers a segment the player asks for empty. The
    // requests that wait on the origin or for a new try are answered before the player stops: its
    // HLS demuxer then runs to the end of its playlist and the pipeline pauses at once. The proxy
    // thread is waited for only a few milliseconds: held longer (a clearing of its connections can
    // hold it seconds), it answers when it can, and the stop's wait for the pipeline ends then.
    // Stopped with a read still waiting, GStreamer would hold this thread for Qt's second (the stop
    // asks for the paused state, which a pipeline waiting for the media of a seek cannot reach), or
    // until the player's own read of a playlist timed out, seconds on: its demuxer reads a playlist
    // with the lock the stop takes.
    (void)server->startLeaving(endedSession);
    (void)server->answerWaitingRequestsSoon(endedSession);
    // The session ends once the player has stopped: ended under a player still reading, it would
    // answer the next segment request "Gone", and the demuxer would sleep a tenth of a second, with
    // that same lock, before asking again.
    detachAndStopPlayer(port, end);
    server->unregisterSession(endedSession, reason);
}

void StreamController::freeStreamsOf(const QObject *playerObject)
{
    // The player's source has moved on, its pipeline is stopped, and no read of a stream is under
    // way: the player reads a stream over its endpoint on its worker thread, which its destruction
    // ends.
    for (qsizetype at = mp4Streams.size() - 1; at >= 0; --at) {
        const Mp4Stream built = mp4Streams.at(at);
        if (built.stream && built.player.data() != playerObject)
            continue;
        mp4Streams.removeAt(at);
        if (built.stream)
            freeStream(built.stream);
    }
}

void StreamController::freeStream(SecureMediaStream *stream)
{
    mp4Streams.removeIf([stream](const Mp4Stream &built) { return built.stream.data() == stream; });
    stream->release();
}

// ---------------------------------------------------------------------------------------------
// MP4 streams

SecureMediaStream *StreamController::latestSecureStream() const
{
    return latestMp4Stream.data();
}

void StreamController::attachMp4Stream(PlayerPort *port, const StreamSourceChoice::Choice &choice,
                                       const QString &lecture, qint64 initialPositionMs)
{
    const bool offline = choice.kind == StreamSourceChoice::Kind::OfflineMp4;
    const QString url = choice.effectiveUrl;
    SecureMediaStream *stream = nullptr;
    if (offline) {
        qDebug("StreamController: Playing offline MP4 version");
        const QString stored = choice.storedUrl.isEmpty() ? url : choice.storedUrl;
        const QString path =
            ResourceCache::instance()->getPermanentPath(ResourceCache::vaultKey(lecture, stored));
        const QByteArray iv =
            CryptoManager::itemIv(CryptoManager::instance()->getOrCreateMasterIv(lecture), stored);
        stream = new SecureMediaStream(path, iv, settings.secureStream);
    } else {
        stream = new SecureMediaStream(QUrl(url), NetworkManager::instance()->mediaAuthenticationSnapshot(),
                                       settings.secureStream);
        if (stream->loopbackUrl().isEmpty()) {
            stream->release();
            emitPlaybackFailure(QStringLiteral("playback_setup_failed"), QStringLiteral("local_proxy"),
                                tr("The secure playback session could not be created."), true, false);
            return;
        }
    }
    latestMp4Stream = stream;
    mp4Streams.append({stream, port->playerObject()});
    sourceUrl = url;
    sourceReached = false;
    failedGeneration = 0;
    classifiedFailureGeneration = 0;
    resetTelemetry();
    monitorPlayer(port, downloaded);
    player = port->playerObject();
    playerAddress = player.data();
    armPendingRestore(port);

    const quint64 gen = generation;
    const QPointer<QObject> guardedPlayer = port->playerObject();
    const QPointer<SecureMediaStream> guardedStream = stream;
    connect(
        stream, &SecureMediaStream::networkFailure, this,
        [this, guardedPlayer, gen, url, lecture](int httpStatus, int networkStatus, int requestGeneration,
                                                 bool retryable, const QString &upstreamCode) {
            onMp4Failure(guardedPlayer, gen, url, lecture, httpStatus, networkStatus, requestGeneration,
                         retryable, upstreamCode);
        },
        Qt::QueuedConnection);
    connect(
        stream, &SecureMediaStream::authenticationRequired, this,
        [this, guardedStream, gen](qlonglong position, int requestGeneration, int httpStatus) {
            onMp4SignInNeeded(guardedStream, gen, position, requestGeneration, httpStatus);
        },
        Qt::QueuedConnection);
    if (!offline) {
        // A stream made during an outage, or for a lecture that has had media, waits for the network
        // as the one it replaces did.
        stream->setHoldThroughOutage(TransportOutagePolicy::holdsRequests(outageFacts(false)));
        connect(
            stream, &SecureMediaStream::transportOutage, this,
            [this, gen](int httpStatus, int) { onMp4Outage(gen, httpStatus); }, Qt::QueuedConnection);
        connect(
            stream, &SecureMediaStream::transportRestored, this, [this, gen] { onMp4OutageEnded(gen); },
            Qt::QueuedConnection);
    }
    // Watched through the port: QMediaPlayer's destructor drops every connection of its own
    // signals before QObject announces the destruction, while the port, a child of the player
    // (or the player itself in tests), still announces its own.
    connect(
        port, &QObject::destroyed, stream,
        [stream] {
            stream->abort();
            QTimer::singleShot(200, stream, [stream] { stream->release(); });
        },
        Qt::DirectConnection);
    // Queued from the worker thread: the stream may be freed before this runs.
    connect(stream, &SecureMediaStream::fileSizeReady, port->playerObject(),
            [this, port, guardedStream, url, lecture, offline, initialPositionMs, gen] {
                if (guardedStream)
                    onMp4SizeKnown(port, guardedStream, url, lecture, offline, initialPositionMs, gen);
            });
}

void StreamController::onMp4SizeKnown(PlayerPort *port, SecureMediaStream *stream, const QString &url,
                                      const QString &lecture, bool offline, qint64 initialPositionMs,
                                      quint64 gen)
{
    if (gen != generation) {
        // The player moved on before this stream was ready: it is never played, so it goes now.
        freeStream(stream);
        return;
    }
    sourceReached = true;
    lectureHadMedia = true;
    port->setSource(stream->loopbackUrl());
    seekSettle.sourceGiven();
    startEarly(port);
    log(QStringLiteral("info"), QStringLiteral("stream_attached"),
        {{QStringLiteral("session_fp"), QStringLiteral("none")},
         {QStringLiteral("resource_fp"), DiagnosticLogger::fingerprint(url)},
         {QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lecture)},
         {QStringLiteral("kind"), offline ? QStringLiteral("offline_direct") : QStringLiteral("direct")},
         {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(gen)},
         {QStringLiteral("position_ms"), initialPositionMs},
         {QStringLiteral("file_size"), stream->size()}});
    qDebug("StreamController: Secure Memory Pipe attached successfully.");
}

void StreamController::onMp4Failure(const QPointer<QObject> &guardedPlayer, quint64 gen, const QString &url,
                                    const QString &lecture, int httpStatus, int networkStatus,
                                    int requestGeneration, bool retryable, const QString &upstreamCode)
{
    if (gen != generation || !guardedPlayer || failedGeneration == gen)
        return;
    classifiedFailureGeneration = gen;
    sourceReached = httpStatus > 0;
    PlayerPort *port = PlayerPort::of(guardedPlayer.data());
    log(QStringLiteral("warning"), QStringLiteral("classified_source_failure"),
        {{QStringLiteral("session_fp"), QStringLiteral("none")},
         {QStringLiteral("resource_fp"), DiagnosticLogger::fingerprint(url)},
         {QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lecture)},
         {QStringLiteral("status"), httpStatus},
         {QStringLiteral("network_error"), networkStatus},
         {QStringLiteral("request_generation"), requestGeneration},
         {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(gen)},
         {QStringLiteral("upstream_code_fp"), DiagnosticLogger::fingerprint(upstreamCode)},
         {QStringLiteral("player_state"), port ? port->playbackState() : -1},
         {QStringLiteral("media_status"), port ? port->mediaStatus() : -1},
         {QStringLiteral("position_ms"), port ? port->position() : lastPositionMs},
         {QStringLiteral("duration_ms"), port ? port->duration() : qint64(0)},
         {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs},
         {QStringLiteral("retryable"), retryable}});
    const QString provenance =
        httpStatus > 0 ? QStringLiteral("upstream_backend") : QStringLiteral("network_transport");
    if (httpStatus == 404) {
        emitPlaybackFailure(QStringLiteral("source_unavailable"), QStringLiteral("upstream_backend"),
                            tr("This video is no longer available from the provider."), true, false);
        if (port)
            port->stop();
    } else if (httpStatus == 403 && upstreamCode == QLatin1String("COURSE_ACCESS_DENIED")) {
        emitPlaybackFailure(QStringLiteral("access_denied"), QStringLiteral("upstream_backend"),
                            tr("The video provider denied access to this stream."), true, false);
        if (port)
            port->stop();
    } else if (retryable) {
        emitPlaybackFailure(QStringLiteral("upstream_retryable"), provenance,
                            tr("The video provider is temporarily unavailable."), false, true);
    } else {
        emitPlaybackFailure(QStringLiteral("player_error"), provenance,
                            tr("The media source could not be opened."), false, false);
    }
}

void StreamController::onMp4SignInNeeded(const QPointer<SecureMediaStream> &stream, quint64 gen,
                                         qint64 position, int requestGeneration, int httpStatus)
{
    if (!stream || gen != generation || authRefreshInFlight)
        return;
    // One refresh per sign-in: once the renewed one has brought media, its own expiry is refreshed
    // again. A refusal of the renewed one before any media came ends the stream at once: a
    // second refresh would fare no better, and nothing else would ever end the wait.
    if (authRefreshUsed && stream->receivedBytes() <= authRefreshStreamBytes) {
        // The failure ends the stream before it stops the player (see detachAndStopPlayer); a
        // stream whose player the controller no longer holds ends here.
        showActionFailure(int(ProxyRecoveryPolicy::afterRenewedSignIn(httpStatus, QString())),
                          QStringLiteral("upstream_backend"));
        if (stream)
            stream->abort();
        return;
    }
    authRefreshUsed = true;
    authRefreshInFlight = true;
    NetworkManager::instance()->refreshTokens([this, self = QPointer<StreamController>(this), stream, gen,
                                               position, requestGeneration](const AuthRefreshResult &result) {
        if (!self)
            return;
        authRefreshInFlight = false;
        // An answer that comes after the user moved on, or after the stream was ended, belongs to
        // nothing that still plays: it neither revives that stream nor fails a newer one.
        if (!stream || gen != generation || stream->readState().aborted)
            return;
        if (result.success) {
            authRefreshStreamBytes = stream->receivedBytes();
            stream->resumeWithAuthentication(NetworkManager::instance()->mediaAuthenticationSnapshot(),
                                             position, requestGeneration);
            return;
        }
        stream->abort();
        emitPlaybackFailure(QStringLiteral("session_expired"), QStringLiteral("upstream_backend"),
                            tr("Your sign-in session has ended."), true, false);
    });
}

void StreamController::onMp4Outage(quint64 gen, int httpStatus)
{
    if (gen != generation || failedGeneration == gen || playerStopped)
        return;
    noteOutage(httpStatus > 0 ? QStringLiteral("upstream_backend") : QStringLiteral("network_transport"),
               OutageSource::Mp4Stream);
}

void StreamController::onMp4OutageEnded(quint64 gen)
{
    if (gen == generation)
        endOutage(QStringLiteral("transfer"));
}

void StreamController::updateMp4Hold()
{
    SecureMediaStream *stream = latestMp4Stream.data();
    if (!stream || stream->isOffline() || !sessionId.isEmpty())
        return;
    stream->setHoldThroughOutage(TransportOutagePolicy::holdsRequests(outageFacts()));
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
    seekSinceEndMs = -1;

    lastPositionMs = port->position();
    decodedFrames = 0;
    framesAtLastSummary = 0;
    framesAtLastSample = 0;
    lastFrameAtMs = -1;
    maxFrameGapMs = 0;
    lastSummaryAtMs = now();
    stallDetector.reset(now());

    // A restore that is to end paused, or at the lecture's end, offers play all along.
    if (!playbackIntended && (!restorationActive || resumeAfterRestore)) {
        playbackIntended = true;
        Q_EMIT playbackIntentChanged();
        updateProxyPlaybackState();
    }

    if (port->hasVideoSink())
        playerConnections[0] = connect(port, &PlayerPort::validFrame, this, &StreamController::onValidFrame);
    // Through the port, as everywhere a player's end is watched: QMediaPlayer's destructor drops
    // the connections of its own signals before QObject announces the destruction.
    playerConnections[1] = connect(port, &QObject::destroyed, this,
                                   [this, address = port->playerObject()] { onPlayerDestroyed(address); });
    playerConnections[2] = connect(port, &PlayerPort::playbackStateChanged, this, [this](int state) {
        logPlayerEvent(QStringLiteral("state_changed"),
                       {{QStringLiteral("state"), state}, {QStringLiteral("intended"), playbackIntended}});
    });
    playerConnections[3] = connect(port, &PlayerPort::mediaStatusChanged, this, [this, port](int status) {
        logPlayerEvent(QStringLiteral("media_status_changed"), {{QStringLiteral("status"), status}});
        if (status == QMediaPlayer::EndOfMedia)
            onEndOfMedia(port);
    });
    playerConnections[4] = connect(port, &PlayerPort::playbackRateChanged, this, [this](double rate) {
        logPlayerEvent(QStringLiteral("rate_changed"), {{QStringLiteral("rate"), rate}});
        updateProxyPlaybackState();
    });
    playerConnections[5] =
        connect(port, &PlayerPort::errorOccurred, this,
                [this, port](int error, const QString &text) { onPlayerError(port, error, text); });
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
    // Only noted: a kept seek goes with the next sample. Qt 6.4's pipeline waits for the picture to
    // be shown here before it ends the seek's state change, which a seek given from here would
    // wait for in turn.
    seekSettle.pictureShown();
    if (firstFrameLogged)
        return;
    firstFrameLogged = true;
    log(QStringLiteral("info"), QStringLiteral("cold_start_milestone"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("milestone"), QStringLiteral("first_decoded_frame")},
         {QStringLiteral("elapsed_ms"), qMax<qint64>(0, at - attachStartedAtMs)}},
        true);
}

// The player handles the end of its media when its pipeline's message reaches the GUI thread,
// which may be after later seeks: a seek to the end followed at once by a seek back (a replay from
// the end) has the end of the first handled after the second. The player then stops where the
// second put it and reports the end, and the play() that followed the seek back is lost: it came
// while the player still played.
void StreamController::onEndOfMedia(PlayerPort *port)
{
    const qint64 target = std::exchange(seekSinceEndMs, -1);
    if (restorationActive || !isAttached(port))
        return;
    // The student asked for another place after the seek that reached the end, and it waits for
    // this landing: the end is not where they are headed, and whether they asked to play or not
    // stands for that seek.
    if (seekSettle.keptTarget() >= 0)
        return;
    const qint64 duration = port->duration();
    const qint64 position = port->position();
    if (target < 0 || duration <= 0 || target > duration - 2 * StaleEndWindowMs ||
        qAbs(position - target) > StaleEndWindowMs) {
        // The lecture has really ended: the player stands still, and nothing plays until the user
        // asks again, so the play control is offered.
        setPlaybackIntended(false);
        return;
    }
    log(QStringLiteral("info"), QStringLiteral("stale_end_of_media"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("target_ms"), target},
         {QStringLiteral("position_ms"), position},
         {QStringLiteral("duration_ms"), duration}});
    // After the player's own handling of the end has finished.
    seekSinceEndMs = target;
    QTimer::singleShot(0, this,
                       [this, guarded = QPointer<QObject>(port->playerObject()), forGeneration = generation] {
                           if (guarded)
                               resumeAfterStaleEnd(PlayerPort::of(guarded.data()), forGeneration);
                       });
}

void StreamController::resumeAfterStaleEnd(PlayerPort *port, quint64 forGeneration)
{
    // Once per seek: a player that really ends there again is left at its end.
    const qint64 target = std::exchange(seekSinceEndMs, -1);
    if (target < 0 || !port || forGeneration != generation || restorationActive || !isAttached(port) ||
        port->playbackState() != QMediaPlayer::StoppedState)
        return;
    // Still at the end, the player starts over from 0 on play() and pause(): the seek comes after.
    if (playbackIntended)
        playPlayer(port);
    else
        pausePlayer(port);
    if (target > 0)
        port->setPosition(target);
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

void StreamController::onPlayerError(PlayerPort *port, int error, const QString &errorString)
{
    // A player without a source has nothing of its own to fail: Qt 6.4 hands its pipeline's errors
    // over from the bus on a later pass of the event loop. The error of a stream ended as the player
    // let go of it (a request of its proxy session answered "Gone", its endpoint closed) can fail
    // Qt's null state change half-way, and then stays on the bus, to be read once the source is gone
    // and before the next one is set (a quality switch sets its stream on the next pass, the next
    // MP4 lecture once its stream knows the file's size): it belongs to the stream that was left.
    const bool sourceLeft = !port->hasSource();
    log(QStringLiteral("error"), QStringLiteral("player_error"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("error"), error},
         {QStringLiteral("metadata"), errorString},
         {QStringLiteral("source_left"), sourceLeft}});
    if (sourceLeft)
        return;
    // The player gave up on a request the outage held: what it held is gone, so the stream is
    // rebuilt, and the proxy holds the new stream's requests until the network answers again.
    if (outage.active() && !playerStopped) {
        if (PlayerPort *port = attachedPort()) {
            scheduleTransportRecovery(port, outageProvenance, RecoveryFor::Player);
            return;
        }
    }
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

    updateMp4Hold();
    const int status = port->mediaStatus();
    const qint64 duration = port->duration();
    const bool ended = status == QMediaPlayer::EndOfMedia || (duration >= 1 && position >= duration - 50);
    const SeekSettleTracker::Given keptSeek = seekSettle.observe(seekSample(port, position, ended, at));
    if (keptSeek.targetMs >= 0)
        giveKeptSeek(port, keptSeek);
    publishSoughtPosition();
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
    updateOutageDeadline();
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
    // The proxy holds the player's requests through an outage it waits out, and through a failure
    // that rebuilds the stream, whose stop answers them.
    const bool hold = TransportOutagePolicy::proxyHoldsRequests(outageFacts());
    // Prefetch reaches no further than its window ahead of where the player plays.
    const qint64 position = std::max<qint64>(0, port ? port->position() : lastPositionMs);
    HlsProxyServer *server = HlsProxyServer::instance();
    QMetaObject::invokeMethod(
        server,
        [server, id = sessionId, playing, rate, stall, hold, position] {
            server->updatePlaybackState(id, playing, rate, stall);
            server->setHoldThroughOutage(id, hold);
            server->updatePlaybackPosition(id, position);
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
    restoreSource.noteSegment(startMs, endMs, restoreTargetMs);
}

void StreamController::onSourceReached(const QString &reportSessionId, qulonglong reportGeneration,
                                       ProxyResourceType)
{
    if (reportSessionId.isEmpty() || reportSessionId != sessionId || reportGeneration != generation)
        return;
    sourceReached = true;
    endOutage(QStringLiteral("source_answered"));
    if (restorationActive)
        restoreStageTimer->start();
}

void StreamController::onSegmentTransfer(const QString &reportSessionId, qlonglong bytes, qlonglong elapsedMs,
                                         bool cacheHit)
{
    if (reportSessionId.isEmpty() || reportSessionId != sessionId)
        return;
    if (!std::exchange(lectureHadMedia, true))
        updateProxyPlaybackState();
    if (transportBudget.observeHealthyDemand(cacheHit)) {
        log(QStringLiteral("info"), QStringLiteral("transport_recovery_replenished"),
            {{QStringLiteral("healthy_demand_segments"), TransportRecoveryBudget::HealthyStreakToRefill}});
    }
    // Media from the network: the sign-in works, an outage is over, and a source that failed has
    // answered the request the proxy held.
    if (!cacheHit) {
        noteMediaUnderTheSignIn();
        endOutage(QStringLiteral("transfer"));
        cancelRecoveryOfTheSource();
    }
    if (now() - lastTransferLogAtMs >= TransferLogIntervalMs)
        logTransfer(bytes, elapsedMs, cacheHit);
    // The disk's speed says nothing about the network's. The segment's delivery is reported right
    // after its transfer: weighed once that report is in, the buffer ahead counts the segment, as it
    // does for a prefetch, whose delivery comes first.
    if (!cacheHit) {
        QMetaObject::invokeMethod(
            this,
            [this, reportSessionId, bytes, elapsedMs] {
                if (reportSessionId == sessionId)
                    takeAutoStep(bytes, elapsedMs);
            },
            Qt::QueuedConnection);
    }
}

void StreamController::onPrefetchTransfer(const QString &reportSessionId, qlonglong bytes,
                                          qlonglong elapsedMs)
{
    if (reportSessionId.isEmpty() || reportSessionId != sessionId)
        return;
    // Once playback runs on prefetched segments, the player's own requests are cache hits: a
    // renewed sign-in that brings media brings it here.
    noteMediaUnderTheSignIn();
    takeAutoStep(bytes, elapsedMs);
}

void StreamController::noteMediaUnderTheSignIn()
{
    if (!authRefreshInFlight)
        authRefreshUsed = false;
}

void StreamController::logTransfer(qlonglong bytes, qlonglong elapsedMs, bool cacheHit)
{
    lastTransferLogAtMs = now();
    const PlayerPort *port = attachedPort();
    log(QStringLiteral("info"), QStringLiteral("transfer_completed"),
        {{QStringLiteral("session_fp"), DiagnosticLogger::fingerprint(sessionId)},
         {QStringLiteral("resource_fp"), DiagnosticLogger::fingerprint(sourceUrl)},
         {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("bytes"), bytes},
         {QStringLiteral("elapsed_ms"), elapsedMs},
         {QStringLiteral("cache_hit"), cacheHit},
         {QStringLiteral("position_ms"), port ? port->position() : lastPositionMs},
         {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs}});
}

HlsAdaptivePolicy::SwitchOpportunity StreamController::autoSwitchOpportunity() const
{
    return HlsAdaptivePolicy::switchOpportunity(sourceUrl == autoMasterUrl, autoStartPending,
                                                restorationActive, isBuffering);
}

qint64 StreamController::playingPosition(PlayerPort *port) const
{
    return std::max<qint64>(port->position(), lastPositionMs);
}

void StreamController::takeAutoStep(qlonglong bytes, qlonglong elapsedMs)
{
    PlayerPort *port = attachedPort();
    if (!autoQuality || adaptiveVariants.isEmpty() || !port)
        return;
    if (autoSwitchOpportunity() != HlsAdaptivePolicy::SwitchOpportunity::Observe)
        return;
    const int index =
        adaptivePolicy.observe(bytes, elapsedMs, bufferedAheadMs, isBuffering, now(), port->playbackRate());
    if (index < 0 || index >= adaptiveVariants.size() || index == adaptiveIndex)
        return;
    adaptiveIndex = index;
    const HlsVariant variant = adaptiveVariants.at(index);
    log(QStringLiteral("info"), QStringLiteral("auto_quality_recommendation"),
        {{QStringLiteral("variant"), variant.label},
         {QStringLiteral("bandwidth"), variant.bandwidth},
         {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs}});
    pendingRenditionLabel = variant.label;
    switchStream(port->playerObject(), variant.url.toString(), lectureId, playingPosition(port));
}

// ---------------------------------------------------------------------------------------------
// Commands

void StreamController::play(QObject *qmlMediaPlayer)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port)
        return;
    if (restorationActive && isRestoring(port)) {
        resumeAfterRestore = true;
        // Play at the end starts the lecture over, as it does once the restore has left it there.
        if (restoreToEnd)
            retargetRestore(port, 0);
    }
    playerStopped = false;
    if (!playbackIntended) {
        playbackIntended = true;
        Q_EMIT playbackIntentChanged();
        updateProxyPlaybackState();
    }
    playPlayer(port);
}

void StreamController::pause(QObject *qmlMediaPlayer)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port)
        return;
    if (restorationActive && isRestoring(port))
        resumeAfterRestore = false;
    // A pause while a failure shows holds for its retry.
    retryResumes = false;
    if (playbackIntended) {
        playbackIntended = false;
        Q_EMIT playbackIntentChanged();
        updateProxyPlaybackState();
        setIsBuffering(false);
    }
    // Heading for the end, where nothing plays: paused short of it, the restore would never end.
    if (restorationActive && isRestoring(port) && restoreToEnd)
        return;
    pausePlayer(port);
}

void StreamController::togglePlayback(QObject *qmlMediaPlayer)
{
    if (!PlayerPort::of(qmlMediaPlayer))
        return;
    // What the student wants, which the play control shows, not what the player does: under a
    // switch or a restore the player stands stopped or paused while the lecture is to play, and
    // plays a moment while it is to stay paused.
    if (playbackIntended)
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
    if (!sessionId.isEmpty())
        bufferTracker.pruneInactiveRenditions(sessionId, KeptRenditions);
    const qint64 duration = port->duration();
    const qint64 target = PlaybackRestorePolicy::seekLanding(positionMs, duration);
    const bool toTheEnd = PlaybackRestorePolicy::headsForTheEnd(positionMs, duration);
    if (restorationActive && isRestoring(port)) {
        if (!restoreClaim.seekEndsRestore(restoreSeekIssued)) {
            retargetRestore(port, positionMs);
            return;
        }
        endRestoreForSeek(port, target);
    }
    const bool atEnd = standsAtTheEnd(port);
    // From the end, a seek heading for the end (a step forward clamped there) has nothing to show: the
    // player stays where it stands, on the last picture. Played, it would start over from 0 and
    // then seek to the end, showing the first picture under an ended timeline, or play again.
    if (atEnd && toTheEnd) {
        logSeekKeptAtEnd(target);
        return;
    }
    if (!atEnd && seekSettle.inPlace(target, port->position(), toTheEnd)) {
        logSeekInPlace(target);
        publishSoughtPosition();
        return;
    }
    // While the player still settles on its last seek (a held key asks for one every 40 ms, and a
    // lecture opening at its saved place settles on the restore's), or waits on an outage for its
    // media, the seek waits for the player to land there: given now, Qt would hold this thread
    // until it had. A player that reads unseekable would drop it (see SeekSettleTracker).
    if (keepSeek(port, target)) {
        log(QStringLiteral("info"), QStringLiteral("seek_kept"),
            {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
             {QStringLiteral("position_ms"), target}});
        publishSoughtPosition();
        return;
    }
    lastPositionMs = target;
    seekSinceEndMs = target;
    // A seek from the end plays from its target. At its end the player starts over from 0 on
    // play(), so the seek comes after; left stopped, the seek showed a still frame under the
    // spinner until play was pressed.
    if (atEnd) {
        setPlaybackIntended(true);
        playPlayer(port);
    }
    giveSeek(port, target);
    refreshBufferTelemetry(target, duration);
    logSeek(target);
}

void StreamController::giveKeptSeek(PlayerPort *port, const SeekSettleTracker::Given &kept)
{
    const qint64 targetMs = kept.targetMs;
    const auto release = [&kept] {
        switch (kept.release) {
        case SeekSettleTracker::Release::Landed:
            return QStringLiteral("landed");
        case SeekSettleTracker::Release::NetworkBack:
            return QStringLiteral("network_back");
        case SeekSettleTracker::Release::LandingWait:
            return QStringLiteral("landing_wait");
        case SeekSettleTracker::Release::TakesSeeks:
            return QStringLiteral("seekable");
        case SeekSettleTracker::Release::Playing:
            return QStringLiteral("playing");
        case SeekSettleTracker::Release::StateMade:
            return QStringLiteral("state_made");
        }
        return QString();
    };
    log(QStringLiteral("info"), QStringLiteral("seek_kept_given"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("position_ms"), targetMs},
         {QStringLiteral("player_ms"), port->position()},
         {QStringLiteral("after"), release()}});
    const bool fromTheEnd = standsAtTheEnd(port);
    if (fromTheEnd && PlaybackRestorePolicy::headsForTheEnd(targetMs, port->duration())) {
        logSeekKeptAtEnd(targetMs);
        return;
    }
    if (restorationActive && isRestoring(port)) {
        // The restore waits for this target already (retargetRestore).
        restoreSeekIssuedAtMs = now();
        setRestoreStage(SeekIssued, port);
    } else {
        lastPositionMs = targetMs;
        seekSinceEndMs = targetMs;
    }
    // The seek before took the player to the end, where it stopped. Sought from there as it
    // stands, it would keep still on the target's picture, however the student asked to play (a
    // replay asked at once) or not; so it goes in the state they want now, play or pause.
    if (fromTheEnd) {
        if (playbackIntended)
            playPlayer(port);
        else
            pausePlayer(port);
    }
    giveSeek(port, targetMs);
    refreshBufferTelemetry(targetMs, port->duration());
    logSeek(targetMs);
}

void StreamController::giveSeek(PlayerPort *port, qint64 targetMs)
{
    // Qt reports the target as the player's position within setPosition(): by then the seek is
    // published, so that the page takes that report for the seek under way and not for where the
    // student stands (a seek to the end lands a second before it).
    noteSeekGiven(targetMs);
    port->setPosition(targetMs);
    // The seek's flush has lost the pipeline's state by now: its landing is the state made again.
    seekSettle.seekTaken(port->changingState());
}

// Qt 6.4 hands the pipeline the change to playing and returns; a seek given before it is made
// would wait for it on this thread, so seeks asked meanwhile are kept until the player plays.
void StreamController::playPlayer(PlayerPort *port)
{
    const bool changesState = port->playbackState() != QMediaPlayer::PlayingState;
    port->play();
    if (!changesState)
        return;
    const quint64 playNumber = seekSettle.playGiven(port->position());
    // As for a seek: only the pictures that come after this call show the player playing.
    QMetaObject::invokeMethod(
        this, [this, playNumber] { seekSettle.picturesFollowPlay(playNumber); }, Qt::QueuedConnection);
}

void StreamController::pausePlayer(PlayerPort *port)
{
    seekSettle.pauseGiven();
    port->pause();
}

void StreamController::noteSeekGiven(qint64 targetMs)
{
    const quint64 seekNumber = seekSettle.sent(targetMs);
    // A picture already on its way to the window when the seek was given shows where the player
    // stood before: only those that come after this call show where the seek took it.
    QMetaObject::invokeMethod(
        this, [this, seekNumber] { seekSettle.picturesFollow(seekNumber); }, Qt::QueuedConnection);
    publishSoughtPosition();
}

void StreamController::logSeekKeptAtEnd(qint64 targetMs)
{
    log(QStringLiteral("info"), QStringLiteral("seek_kept_at_end"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("position_ms"), targetMs}});
}

bool StreamController::standsAtTheEnd(PlayerPort *port) const
{
    return port->mediaStatus() == QMediaPlayer::EndOfMedia && isAttached(port) && !playerStopped;
}

bool StreamController::keepSeek(PlayerPort *port, qint64 targetMs)
{
    return seekSettle.keep(targetMs, seekSample(port, port->position(), false, now()));
}

SeekSettleTracker::Sample StreamController::seekSample(PlayerPort *port, qint64 positionMs, bool ended,
                                                       qint64 nowMs) const
{
    return {positionMs,         ended, outage.active(),      picturesCounted(port),
            port->isSeekable(), nowMs, port->changingState()};
}

bool StreamController::picturesCounted(PlayerPort *port) const
{
    return port->hasVideoSink();
}

bool StreamController::wouldKeepASeek() const
{
    PlayerPort *port = attachedPort();
    if (!port)
        return false;
    // Asked of a copy: the question leaves nothing kept.
    SeekSettleTracker asked = seekSettle;
    return asked.keep(port->position(), seekSample(port, port->position(), false, now()));
}

qint64 StreamController::checkpointPosition(QObject *qmlMediaPlayer) const
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    // A player being let go, or let go, reads where its stop left it (0, or the last position sampled),
    // which is no place the student asked for.
    const bool attached = isAttached(port) && !playerStopped;
    const bool restoring = restorationActive && isRestoring(port);
    const bool failed = port && failedPlayer && failedPlayer.data() == port->playerObject();
    if (!attached && !restoring && !failed)
        return -1;
    CheckpointPositionPolicy::Stream stream;
    stream.playerPositionMs = port->position();
    if (attached) {
        stream.seekHeadingMs = seekSettle.headingMs();
        stream.lastPositionMs = lastPositionMs;
    }
    stream.restoring = restoring;
    stream.restoreTargetMs = restoreTargetMs;
    if (failed)
        stream.failedAtMs = retryPositionMs;
    return CheckpointPositionPolicy::position(stream);
}

void StreamController::publishSoughtPosition()
{
    const qint64 heading = seekSettle.headingMs();
    if (heading == publishedSoughtMs)
        return;
    publishedSoughtMs = heading;
    Q_EMIT soughtPositionChanged();
}

void StreamController::retargetRestore(PlayerPort *port, qint64 positionMs)
{
    // The seek replaces where the restore lands. Before the duration is known the player takes no
    // seek and the end of the media is unknown: the target waits as it was asked for, and the
    // restore sends it, with its play(), once the player is ready.
    const qint64 duration = port->duration();
    if (restoreToEnd) {
        // The lecture is to stay at its end: a step to the end changes nothing, and any other seek
        // plays from its target, as a seek from the end does.
        if (duration > 0 && positionMs >= duration)
            return;
        restoreToEnd = false;
        resumeAfterRestore = true;
        setPlaybackIntended(true);
    }
    restoreClaim.studentSought();
    const qint64 target = PlaybackRestorePolicy::restoreTarget(positionMs, duration);
    // The restore's seek goes there already, or the player stands there: nothing more is given, and
    // the restore lands where the player is or goes.
    if (restoreSeekIssued && seekSettle.inPlace(target, port->position())) {
        restoreTargetMs = target;
        lastPositionMs = target;
        restoreSource.retarget(target);
        logSeekInPlace(target);
        publishSoughtPosition();
        return;
    }
    restoreTargetMs = target;
    lastPositionMs = restoreTargetMs;
    seekSinceEndMs = restoreTargetMs;
    restoreSeekRetried = false;
    restoreSource.restart(sessionId.isEmpty());
    refreshBufferTelemetry(restoreTargetMs, duration);
    logSeek(restoreTargetMs);
    if (!restoreSeekIssued) {
        // A player already ready takes it now rather than at its next report.
        finishPendingSwitch(port, generation);
        return;
    }
    // The restore lands on the new target once the player has settled on the one it was given.
    if (keepSeek(port, restoreTargetMs)) {
        publishSoughtPosition();
        return;
    }
    restoreSeekIssuedAtMs = now();
    setRestoreStage(SeekIssued, port);
    giveSeek(port, restoreTargetMs);
}

void StreamController::logSeek(qint64 targetMs)
{
    log(QStringLiteral("info"), QStringLiteral("seek"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("position_ms"), targetMs}});
}

void StreamController::logSeekInPlace(qint64 targetMs)
{
    log(QStringLiteral("info"), QStringLiteral("seek_in_place"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("position_ms"), targetMs}});
}

void StreamController::endRestoreForSeek(PlayerPort *port, qint64 targetMs)
{
    log(QStringLiteral("info"), QStringLiteral("restore_ended_by_seek"),
        {{QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("stage"), restoreStageName(restoreStage)},
         {QStringLiteral("target_ms"), restoreTargetMs},
         {QStringLiteral("seek_ms"), targetMs}});
    restoreTargetMs = targetMs;
    const quint64 forGeneration = generation;
    // The restore played while it sought; a student who paused meanwhile stays paused.
    if (!resumeAfterRestore)
        pausePlayer(port);
    else if (port->playbackState() != QMediaPlayer::PlayingState)
        playPlayer(port);
    if (forGeneration != generation || !restorationActive)
        return;
    setPlaybackIntended(resumeAfterRestore);
    completePendingRestore(port, forGeneration);
}

void StreamController::setBuffering(bool buffering)
{
    setIsBuffering(buffering && playbackIntended && !playerStopped);
}

void StreamController::discoverQualities(const QString &masterUrl)
{
    if (masterUrl.isEmpty())
        return;
    QNetworkRequest request{QUrl(masterUrl)};
    MediaAuthSnapshot snapshot = NetworkManager::instance()->mediaAuthenticationSnapshot();
    // The bearer travels only to destinations fit for it, never in the clear.
    if (!MediaNetworkPolicy::validHttpsDestination(request.url()))
        snapshot.authorization.clear();
    MediaNetworkPolicy::apply(request, MediaResourceKind::Playlist, snapshot);
    auto *fetch = new quorin::MediaFetch(network, request, this);
    fetch->setRedirectRule(&MediaNetworkPolicy::allowRedirect);
    // Taken as it arrives, so an oversized answer ends at the limit instead of running into the
    // time-out.
    fetch->setAnswerLimit(HlsManifest::MaximumPlaylistBytes);
    connect(fetch, &quorin::MediaFetch::finished, this,
            [this, masterUrl, fetch] { onQualityDiscoveryFinished(masterUrl, fetch); });
    fetch->start();
}

void StreamController::onQualityDiscoveryFinished(const QString &masterUrl, quorin::MediaFetch *fetch)
{
    const quorin::MediaFetch::Ending ending = fetch->ending();
    const QByteArray body = fetch->readAll();
    const QString errorText = fetch->errorString();
    fetch->deleteLater();
    if (ending == quorin::MediaFetch::Ending::TooLarge) {
        Q_EMIT qualityDiscoveryFailed(masterUrl, HlsManifest::oversizeError());
        return;
    }
    if (ending != quorin::MediaFetch::Ending::Completed) {
        Q_EMIT qualityDiscoveryFailed(masterUrl, errorText);
        return;
    }
    const HlsManifest::Result parsed = HlsManifest::parse(body, QUrl(masterUrl));
    if (!parsed.valid || !parsed.master) {
        Q_EMIT qualityDiscoveryFailed(masterUrl, parsed.error.isEmpty() ? tr("No video qualities were found.")
                                                                        : parsed.error);
        return;
    }
    takeDiscoveredVariants(masterUrl, parsed.variants);
}

void StreamController::takeDiscoveredVariants(const QString &masterUrl, const QList<HlsVariant> &variants)
{
    Q_EMIT qualitiesReady(masterUrl, qualityEntries(masterUrl, variants));
    if (autoQuality && !downloaded && autoMasterUrl == masterUrl && !variants.isEmpty())
        setUpAutoStart(adaptiveOrder(variants));
}

void StreamController::setUpAutoStart(const QList<HlsVariant> &variants)
{
    adaptiveVariants = variants;
    QList<qint64> bandwidths;
    QList<int> heights;
    for (const HlsVariant &variant : variants) {
        bandwidths.append(variant.bandwidth > 0 ? variant.bandwidth : UnknownBandwidth);
        heights.append(variant.height);
    }
    PlayerPort *port = attachedPort();
    const int shownHeight = port && port->hasVideoSink() ? port->frameHeight() : 0;
    const int heightLimit = shownHeight >= 1 ? shownHeight : StartHeightLimit;
    adaptiveIndex =
        HlsAdaptivePolicy::conservativeStartIndex(bandwidths, heights, heightLimit, StartHeightCap);
    adaptivePolicy.configure(bandwidths, adaptiveIndex, now());
    if (autoSwitchOpportunity() != HlsAdaptivePolicy::SwitchOpportunity::StartRendition || !port ||
        adaptiveIndex < 0 || adaptiveIndex >= adaptiveVariants.size())
        return;
    const qint64 position = restorationActive ? restoreTargetMs : playingPosition(port);
    const HlsVariant start = adaptiveVariants.at(adaptiveIndex);
    pendingRenditionLabel = start.label;
    switchStream(port->playerObject(), start.url.toString(), lectureId, position);
}

void StreamController::cancelRecoveryOfTheSource()
{
    // The proxy held the player's request through the failure and asked again: the stream plays,
    // and rebuilt it would only start over from its restore.
    if (!automaticRecoveryActive || recoveryFor != RecoveryFor::Source)
        return;
    cancelAutomaticRecovery();
    log(QStringLiteral("info"), QStringLiteral("automatic_transport_recovery_cancelled"),
        {{QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("reason"), QStringLiteral("source_answered")}});
    // The recovery showed buffering for its wait; a restore under way owns the flag, and playback
    // that stalls again raises it through the stall detector.
    if (!restorationActive)
        setIsBuffering(false);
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

void StreamController::cancelPendingRestore()
{
    clearPendingSwitchConnections();
    restoreToEnd = false;
    restorePlayer = nullptr;
    restoreUrl.clear();
    restoreLectureId.clear();
    pendingStopSessionId.clear();
    if (restorationActive) {
        restorationActive = false;
        Q_EMIT restorationActiveChanged();
    }
    setIsBuffering(false);
    // The player plays on what the restore gave it; an outage waits for it to run dry again.
    updateOutageDeadline();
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
    endOutage(QStringLiteral("failed"));
    PlayerPort *port = attachedPort();
    retryPositionMs = std::max({qint64(0), port ? port->position() : qint64(-1), lastPositionMs,
                                restorationActive ? restoreTargetMs : qint64(-1)});
    // A seek still kept is where the student last asked to be.
    if (seekSettle.keptTarget() >= 0)
        retryPositionMs = seekSettle.keptTarget();
    // Taken before the failure clears the wish to play: a retry puts the student back as they were.
    retryResumes = recoveryPoint(port).resume;
    seekSettle.clear();
    const QVariantMap fields = failureFields(code, provenance, terminal, retryable);
    cancelPendingRestore();

    if (port) {
        failedPlayer = port->playerObject();
        playerStopped = true;
        sampleTimer->stop();
        bufferTracker.removeSession(sessionId);
        if (sessionId.isEmpty())
            detachAndStopPlayer(port, StreamEnd::FailedKeepForRetry);
        else
            endSessionAndStopPlayer(port, sessionId, QStringLiteral("playback_failure"),
                                    StreamEnd::FailedKeepForRetry);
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

// ---------------------------------------------------------------------------------------------
// Proxy failures and recovery

StreamController::RecoveryPoint StreamController::recoveryPoint(PlayerPort *port) const
{
    if (restorationActive)
        return {restoreTargetMs, resumeAfterRestore};
    // A seek still kept is where the student wants to be.
    if (seekSettle.keptTarget() >= 0)
        return {seekSettle.keptTarget(), playbackIntended};
    return {std::max(lastPositionMs, port ? port->position() : qint64(-1)), playbackIntended};
}

void StreamController::onProxyFailure(const ProxyFailureRecord &failure)
{
    using Action = ProxyRecoveryPolicy::Action;
    const Action action =
        ProxyRecoveryPolicy::decide(failure, sessionId, generation, proxyRebuildUsed, faultedCopies);
    if (action == Action::Ignore)
        return;
    // Noted at once, so that the player's own error report of this generation stays silent.
    classifiedFailureGeneration = failure.generation;
    logClassifiedFailure(failure);
    PlayerPort *port = attachedPort();
    if (port) {
        switch (action) {
        case Action::Rebuild:
            if (ProxyRecoveryPolicy::isCacheFault(failure))
                faultedCopies.insert(failure.resourceFp);
            rebuildStream(port);
            return;
        case Action::RefreshAuthentication:
            refreshAuthentication(port, failure);
            return;
        case Action::TransportRecovery:
            // Once the lecture has had media, the proxy keeps asking upstream for what the player
            // waits on, and the player plays on, or waits where it sought, meanwhile.
            if (TransportOutagePolicy::onTransportFailure(outageFacts()) ==
                TransportOutagePolicy::Response::WaitOut) {
                noteOutage(originWord(failure.origin));
                return;
            }
            scheduleTransportRecovery(port, originWord(failure.origin), RecoveryFor::Source);
            return;
        default:
            break;
        }
    }
    showActionFailure(int(action), originWord(failure.origin));
}

bool StreamController::holdsMedia() const
{
    return !restorationActive && !playerStopped && hasBufferedRange && bufferedAheadMs > 0;
}

TransportOutagePolicy::Stream StreamController::outageFacts() const
{
    return outageFacts(playerStopped);
}

TransportOutagePolicy::Stream StreamController::outageFacts(bool stopped) const
{
    // Media the proxy has in hand for the player (a prefetch, a copy in the vault) counts too.
    return {lectureHadMedia || holdsMedia(), outage.active(), stopped};
}

void StreamController::noteOutage(const QString &provenance, OutageSource source)
{
    outageProvenance = provenance;
    outageSource = source;
    if (!outage.active()) {
        outage.begin(now());
        // A restore has nothing of its new stream to play: the grace runs from now.
        if (restorationActive)
            outage.playerRanDry(now());
        log(QStringLiteral("warning"), QStringLiteral("transport_outage"),
            {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
             {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
             {QStringLiteral("position_ms"), lastPositionMs},
             {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs},
             {QStringLiteral("restoring"), restorationActive}});
        updateProxyPlaybackState();
    }
    updateOutageDeadline();
}

void StreamController::endOutage(const QString &how)
{
    outageTimer->stop();
    if (!outage.active())
        return;
    log(QStringLiteral("info"), QStringLiteral("transport_outage_ended"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("duration_ms"), std::max<qint64>(0, now() - outage.sinceMs())},
         {QStringLiteral("how"), how}});
    outage.end();
    updateProxyPlaybackState();
    resumeRestoreTimers();
}

void StreamController::resumeRestoreTimers()
{
    if (!restorationActive || !restorePlayer)
        return;
    // The time the restore spent waiting for the network is not held against it.
    restoreStartedAtMs = now();
    restoreStageTimer->start();
    restoreDeadlineTimer->start(settings.restoreDeadlineMs);
}

void StreamController::updateOutageDeadline()
{
    if (!outage.active()) {
        outageTimer->stop();
        loggedOutageDeadlineMs = -1;
        return;
    }
    // A restore owns the buffering flag: meanwhile the player's end of media is where the stream
    // it replaced would have run out.
    if (!restorationActive) {
        if (isBuffering)
            outage.playerRanDry(now());
        else
            outage.playerHasMedia();
    }
    const qint64 deadline = outage.deadlineMs();
    if (deadline < 0) {
        outageTimer->stop();
        loggedOutageDeadlineMs = -1;
        return;
    }
    if (deadline != loggedOutageDeadlineMs) {
        loggedOutageDeadlineMs = deadline;
        log(QStringLiteral("info"), QStringLiteral("transport_outage_grace"),
            {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
             {QStringLiteral("dry_at_ms"), deadline - std::max<qint64>(0, outage.graceMs())},
             {QStringLiteral("deadline_ms"), deadline}});
    }
    const qint64 remaining = std::clamp<qint64>(deadline - now(), 0, std::numeric_limits<int>::max());
    outageTimer->start(int(remaining));
}

void StreamController::onOutageDeadline()
{
    if (!outage.active() || outage.deadlineMs() < 0)
        return;
    const QString provenance = outageProvenance;
    const OutageSource source = outageSource;
    endOutage(QStringLiteral("failed"));
    if (source == OutageSource::Mp4Stream) {
        emitPlaybackFailure(QStringLiteral("upstream_retryable"), provenance,
                            tr("The video provider is temporarily unavailable."), false, true);
        return;
    }
    showActionFailure(int(ProxyRecoveryPolicy::Action::TransportRecovery), provenance);
}

void StreamController::logClassifiedFailure(const ProxyFailureRecord &failure)
{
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
         {QStringLiteral("duration_ms"), port ? port->duration() : qint64(0)},
         {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs}});
}

void StreamController::showActionFailure(int action, const QString &provenance)
{
    using Action = ProxyRecoveryPolicy::Action;
    switch (Action(action)) {
    case Action::SessionExpired:
        emitPlaybackFailure(QStringLiteral("session_expired"), provenance,
                            tr("Your sign-in session has ended."), true, false);
        return;
    case Action::AccountBlocked:
        emitPlaybackFailure(QStringLiteral("account_blocked"), provenance,
                            tr("This account cannot play protected content."), true, false);
        return;
    case Action::AccessDenied:
        emitPlaybackFailure(QStringLiteral("access_denied"), provenance,
                            tr("The video provider denied access to this stream."), true, false);
        return;
    case Action::SourceUnavailable:
        emitPlaybackFailure(QStringLiteral("source_unavailable"), provenance,
                            tr("This video is no longer available from the provider."), true, false);
        return;
    case Action::SetupFailed:
        emitPlaybackFailure(QStringLiteral("playback_setup_failed"), provenance,
                            tr("The video could not be prepared for playback."), true, false);
        return;
    case Action::TransportRecovery:
        emitPlaybackFailure(QStringLiteral("playback_retryable"), provenance,
                            tr("Playback was interrupted. Check your connection and try again."), false,
                            true);
        return;
    default:
        emitPlaybackFailure(QStringLiteral("proxy_error"), provenance,
                            tr("The local playback proxy could not recover the stream."), false, false);
        return;
    }
}

void StreamController::rebuildStream(PlayerPort *port)
{
    proxyRebuildUsed = true;
    // The switch carries on what the student wants, as every switch does.
    switchStream(port->playerObject(), QString(sourceUrl), QString(lectureId),
                 recoveryPoint(port).positionMs);
    // The rebuild's own switch must not give the stream a second rebuild.
    proxyRebuildUsed = true;
    setIsBuffering(resumeAfterRestore);
}

void StreamController::refreshAuthentication(PlayerPort *port, const ProxyFailureRecord &refusal)
{
    // Another refusal of the same sign-in while its refresh runs: that refresh answers it too.
    if (authRefreshInFlight)
        return;
    // The renewed sign-in was refused before it brought any media: a second refresh would fare
    // no better, and the refusal says why.
    if (authRefreshUsed) {
        showActionFailure(
            int(ProxyRecoveryPolicy::afterRenewedSignIn(refusal.httpStatus, refusal.upstreamCode)),
            QStringLiteral("upstream_backend"));
        return;
    }
    authRefreshUsed = true;
    authRefreshInFlight = true;
    const QString url = sourceUrl;
    const QString lecture = lectureId;
    // The answer may come long after the user moved on: it belongs only to the stream that asked.
    const quint64 askedGeneration = generation;
    const quint64 askedEpoch = recoveryEpoch;
    const QPointer<QObject> guarded = port->playerObject();
    // Set before asking: without a refresh token the answer runs before refreshTokens returns, and
    // a failure shown there must not be followed by a buffering indicator.
    setIsBuffering(recoveryPoint(port).resume);
    NetworkManager::instance()->refreshTokens([this, self = QPointer<StreamController>(this), guarded, url,
                                               lecture, askedGeneration,
                                               askedEpoch](const AuthRefreshResult &result) {
        if (!self)
            return;
        authRefreshInFlight = false;
        if (recoveryEpoch != askedEpoch || !recoveryStepApplies(guarded.data(), askedGeneration))
            return;
        if (!result.success) {
            showActionFailure(int(ProxyRecoveryPolicy::Action::SessionExpired),
                              QStringLiteral("upstream_backend"));
            return;
        }
        // Where the student is and what they want now: they may have paused or sought meanwhile.
        switchStream(guarded.data(), url, lecture, recoveryPoint(PlayerPort::of(guarded.data())).positionMs);
    });
}

void StreamController::scheduleTransportRecovery(PlayerPort *port, const QString &provenance,
                                                 RecoveryFor mends)
{
    if (automaticRecoveryActive)
        return;
    recoveryFor = mends;
    const int attempt = transportBudget.takeAttempt();
    if (attempt == 0) {
        showActionFailure(int(ProxyRecoveryPolicy::Action::TransportRecovery), provenance);
        return;
    }
    // Logged where the student is now; the step reads it again when it runs.
    const RecoveryPoint point = recoveryPoint(port);
    const QString url = sourceUrl;
    const QString lecture = lectureId;
    const quint64 epoch = ++recoveryEpoch;
    const quint64 forGeneration = generation;
    const int delayMs = settings.transportRecoveryDelayMs
                            ? settings.transportRecoveryDelayMs(attempt)
                            : TransportRecoveryBudget::delayMsForAttempt(attempt);
    automaticRecoveryActive = true;
    log(QStringLiteral("warning"), QStringLiteral("automatic_transport_recovery"),
        {{QStringLiteral("attempt"), attempt},
         {QStringLiteral("delay_ms"), delayMs},
         {QStringLiteral("position_ms"), point.positionMs},
         {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(forGeneration)}});
    const QPointer<QObject> guarded = port->playerObject();
    QTimer::singleShot(delayMs, this, [this, guarded, url, lecture, epoch, forGeneration] {
        runTransportRecoveryStep(guarded.data(), url, lecture, epoch, forGeneration);
    });
    setIsBuffering(point.resume);
}

bool StreamController::recoveryStepApplies(const QObject *stepPlayer, quint64 forGeneration) const
{
    return generation == forGeneration && stepPlayer && stepPlayer == player.data() && !playerStopped;
}

void StreamController::runTransportRecoveryStep(QObject *stepPlayer, const QString &url,
                                                const QString &lecture, quint64 epoch, quint64 forGeneration)
{
    // A moved epoch belongs to whoever moved it, and so does the flag.
    if (recoveryEpoch != epoch)
        return;
    // A voided step must still give the flag back, or every later transport failure of the new
    // stream would be ignored and playback would stall in silence.
    if (!recoveryStepApplies(stepPlayer, forGeneration) || url.isEmpty()) {
        automaticRecoveryActive = false;
        return;
    }
    // The rebuilt stream opens fresh connections: the proxy drops its pooled ones first, on its own
    // thread, and says when it has. It is never waited for here: Qt's clearing waits up to 5 s for
    // its network thread, which a transfer finishing its TLS handshake holds, and the proxy's own
    // new try of the request that failed is due at the same moment as this step. The recovery stays
    // under way meanwhile, so a further failure of the stream it replaces schedules nothing.
    static std::atomic<qulonglong> lastRequest{0};
    const qulonglong request = ++lastRequest;
    rebuildAwaitingProxy = RebuildAwaitingProxy{request, stepPlayer, url, lecture, epoch, forGeneration};
    HlsProxyServer *server = HlsProxyServer::instance();
    QMetaObject::invokeMethod(
        server, [server, request] { server->clearConnectionCache(request); }, Qt::QueuedConnection);
}

void StreamController::onConnectionCacheCleared(qulonglong request)
{
    if (!rebuildAwaitingProxy || rebuildAwaitingProxy->request != request)
        return;
    const RebuildAwaitingProxy rebuild = *std::exchange(rebuildAwaitingProxy, std::nullopt);
    if (recoveryEpoch != rebuild.epoch)
        return;
    automaticRecoveryActive = false;
    QObject *stepPlayer = rebuild.player.data();
    if (!recoveryStepApplies(stepPlayer, rebuild.generation))
        return;
    // Where the student is and what they want now: they may have paused or sought meanwhile.
    switchStream(stepPlayer, rebuild.url, rebuild.lecture,
                 recoveryPoint(PlayerPort::of(stepPlayer)).positionMs);
}

void StreamController::onProxySessionStopped(const QString &stoppedSessionId)
{
    if (stoppedSessionId.isEmpty() || stoppedSessionId != pendingStopSessionId)
        return;
    pendingStopSessionId.clear();
    if (PlayerPort *port = restorePort())
        beginPendingSwitch(port);
}

// ---------------------------------------------------------------------------------------------
// Abort and retry

QString StreamController::abortReasonWord(const QString &reason)
{
    static const QStringList kept{QStringLiteral("navigation"), QStringLiteral("quality_switch"),
                                  QStringLiteral("headphones_disconnected"),
                                  QStringLiteral("player_destruction")};
    return kept.contains(reason) ? reason : QStringLiteral("other");
}

void StreamController::abortStream(QObject *qmlMediaPlayer, const QString &reason)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port)
        return;
    const bool forSwitch = reason == QLatin1String("quality_switch");
    if (!forSwitch) {
        ++recoveryEpoch;
        automaticRecoveryActive = false;
        endOutage(QStringLiteral("aborted"));
        seekSettle.clear();
        publishSoughtPosition();
    }
    const bool attached = isAttached(port);
    const bool restoring = isRestoring(port);
    if (attached || restoring) {
        log(QStringLiteral("info"), QStringLiteral("stream_aborted"),
            {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
             {QStringLiteral("resource_fp"), DiagnosticLogger::fingerprint(sourceUrl)},
             {QStringLiteral("lecture_fp"), DiagnosticLogger::fingerprint(lectureId)},
             {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
             {QStringLiteral("reason"), abortReasonWord(reason)},
             {QStringLiteral("player_state"), port->playbackState()},
             {QStringLiteral("media_status"), port->mediaStatus()},
             {QStringLiteral("position_ms"), port->position()},
             {QStringLiteral("duration_ms"), port->duration()},
             {QStringLiteral("buffered_ahead_ms"), bufferedAheadMs}});
    }
    if (!forSwitch && restoring)
        endRestoreForAbort(reason);
    const QString abortedSession = sessionId;
    if (attached) {
        playerStopped = true;
        if (playbackIntended) {
            // What the student wants goes on under a switch: the play control keeps showing it, and
            // the key pauses the lecture that is to play on.
            if (!forSwitch) {
                playbackIntended = false;
                Q_EMIT playbackIntentChanged();
            }
            updateProxyPlaybackState();
            setIsBuffering(false);
        }
        sampleTimer->stop();
        bufferTracker.removeSession(abortedSession);
        // A quality switch ends its stream here too: a request its stop could wait on (one held
        // through an outage, a playlist the origin has not answered) ends before the player stops.
        endSessionAndStopPlayer(port, abortedSession, reason);
    } else {
        detachAndStopPlayer(port);
    }
    if (attached) {
        sessionId.clear();
        sourceUrl.clear();
        player = nullptr;
        playerAddress = nullptr;
        resetTelemetry();
    }
    // The player of a failed stream is no longer attached; aborting it ends the failure's retry
    // too, or the interface could bring back a stream the user left.
    if (!forSwitch && !attached && failedPlayer && failedPlayer.data() == port->playerObject()) {
        sourceUrl.clear();
        retryPositionMs = -1;
        failedPlayer = nullptr;
    }
    if (!forSwitch && !timelineId.isEmpty()) {
        bufferTracker.removeTimeline(timelineId);
        timelineId.clear();
    }
    if (!forSwitch)
        Q_EMIT streamLeft();
}

void StreamController::endRestoreForAbort(const QString &reason)
{
    log(QStringLiteral("info"), QStringLiteral("restore_cancelled"),
        {{QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("stage"), restoreStageName(restoreStage)},
         {QStringLiteral("reason"), reason}});
    ++generation;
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

void StreamController::retryStream(QObject *qmlMediaPlayer, qint64 positionMs)
{
    if (!PlayerPort::of(qmlMediaPlayer) || sourceUrl.isEmpty())
        return;
    ++recoveryEpoch;
    automaticRecoveryActive = false;
    transportBudget.reset();
    proxyRebuildUsed = false;
    faultedCopies.clear();
    authRefreshUsed = false;
    authRefreshInFlight = false;
    qint64 fallback = lastPositionMs;
    if (retryPositionMs >= 0)
        fallback = retryPositionMs;
    else if (restorationActive)
        fallback = restoreTargetMs;
    const qint64 position = PlaybackRestorePolicy::retryPosition(positionMs, fallback);
    retryPositionMs = -1;
    // The failure stopped the player and took back the wish to play; a lecture that was playing
    // plays on from where it was, one that was paused stays paused there.
    const bool resume = std::exchange(retryResumes, false) || playbackIntended;
    switchStream(qmlMediaPlayer, QString(sourceUrl), QString(lectureId), position);
    resumeAfterRestore = resume;
}

// ---------------------------------------------------------------------------------------------
// Switching

qint64 StreamController::preservedPosition(PlayerPort *port) const
{
    if (!port)
        return 0;
    if (seekSettle.keptTarget() >= 0)
        return seekSettle.keptTarget();
    return PlaybackRestorePolicy::preservePosition(restoreTargetMs, port->position(), restorationActive);
}

void StreamController::selectQuality(QObject *qmlMediaPlayer, const QString &label, const QString &url,
                                     const QString &lecture)
{
    selectQuality(qmlMediaPlayer, label, url, lecture, preservedPosition(PlayerPort::of(qmlMediaPlayer)));
}

void StreamController::selectQuality(QObject *qmlMediaPlayer, const QString &label, const QString &url,
                                     const QString &lecture, qint64 stablePositionMs)
{
    ++recoveryEpoch;
    automaticRecoveryActive = false;
    transportBudget.reset();
    proxyRebuildUsed = false;
    faultedCopies.clear();
    if (label.compare(QLatin1String("Auto"), Qt::CaseInsensitive) != 0) {
        autoQuality = false;
        autoStartPending = false;
        setRequestedQuality(label, label);
        autoMasterUrl.clear();
        adaptiveVariants.clear();
        adaptiveIndex = -1;
        switchStream(qmlMediaPlayer, url, lecture, stablePositionMs);
        return;
    }
    setRequestedQuality(kAuto, QString());
    autoQuality = true;
    autoMasterUrl = url;
    autoStartPending = true;
    adaptiveVariants.clear();
    adaptiveIndex = -1;
    if (url != sourceUrl)
        switchStream(qmlMediaPlayer, url, lecture, stablePositionMs);
    discoverQualities(url);
}

void StreamController::switchStream(QObject *qmlMediaPlayer, const QString &url, const QString &lecture)
{
    switchStream(qmlMediaPlayer, url, lecture, preservedPosition(PlayerPort::of(qmlMediaPlayer)));
}

void StreamController::switchStream(QObject *qmlMediaPlayer, const QString &urlArgument,
                                    const QString &lectureArgument, qint64 stablePositionMs)
{
    PlayerPort *port = PlayerPort::of(qmlMediaPlayer);
    if (!port)
        return;
    // Callers pass members that the abort below clears.
    const QString url = urlArgument;
    const QString lecture = lectureArgument;
    const bool wasActive = restorationActive;
    // A lecture that has ended stays ended at its end: the new stream is played there, muted under
    // the restore, and waits at its end with play offered. Restored to the start it would play
    // again, and report its completion again, unasked.
    const bool endedHere =
        !wasActive && isAttached(port) && !playerStopped && port->mediaStatus() == QMediaPlayer::EndOfMedia;
    // What the player held goes with the stream it replaces; an outage counts its grace from where
    // that would have run out.
    if (outage.active() && !wasActive)
        outage.streamReplaced(now(), holdsMedia() ? bufferedAheadMs : 0);
    log(QStringLiteral("info"), QStringLiteral("quality_switch"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("target_fp"), DiagnosticLogger::fingerprint(url)}});
    // The new stream's player starts afresh; what it is to land on is the restore's target.
    seekSettle.clear();
    publishSoughtPosition();
    ++generation;
    log(QStringLiteral("info"), QStringLiteral("restore_generation_changed"),
        {{QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("target_fp"), DiagnosticLogger::fingerprint(url)}});
    clearPendingSwitchConnections();
    restorePlayer = port->playerObject();
    restoreUrl = url;
    restoreLectureId = lecture;
    restorePlaybackRate = port->playbackRate();
    // Nothing of this restore has gone to the player yet: a seek meanwhile waits for it.
    restoreSeekIssued = false;
    if (!wasActive) {
        resumeAfterRestore = playbackIntended;
        restoreToEnd = endedHere;
    }
    restoreTargetMs = std::max<qint64>(0, stablePositionMs);
    // Until the new stream tells its duration, the end is the old one's.
    if (endedHere)
        restoreTargetMs = std::max({restoreTargetMs, port->position(), port->duration()});
    if (!wasActive) {
        preparationRebuilt = false;
        restoreRetried = false;
        restoreStartedAtMs = now();
        restoreClaim.switching();
    }
    if (!restorationActive) {
        restorationActive = true;
        Q_EMIT restorationActiveChanged();
    }
    updateOutageDeadline();
    if (isAttached(port)) {
        pendingStopSessionId = sessionId;
        abortStream(qmlMediaPlayer, QStringLiteral("quality_switch"));
        if (pendingStopSessionId.isEmpty())
            postPendingSwitch(port);
        return;
    }
    // An earlier switch still waits for its session to stop; that wait attaches the values above.
    if (!pendingStopSessionId.isEmpty())
        return;
    detachAndStopPlayer(port);
    postPendingSwitch(port);
}

void StreamController::postPendingSwitch(PlayerPort *port)
{
    const QPointer<QObject> guarded = port->playerObject();
    const quint64 forGeneration = generation;
    QTimer::singleShot(0, this, [this, guarded, forGeneration] {
        if (!guarded || forGeneration != generation || guarded.data() != restorePlayer.data())
            return;
        if (PlayerPort *pending = PlayerPort::of(guarded.data()))
            beginPendingSwitch(pending);
    });
}

void StreamController::beginPendingSwitch(PlayerPort *port)
{
    if (!isRestoring(port))
        return;
    clearPendingSwitchConnections();
    attachSource(port->playerObject(), QString(restoreUrl), QString(restoreLectureId), restoreTargetMs,
                 AttachFor::Restore);
}

// ---------------------------------------------------------------------------------------------
// The restore machine

void StreamController::armPendingRestore(PlayerPort *port)
{
    if (!isRestoring(port) || !restorationActive)
        return;
    clearPendingSwitchConnections();
    const quint64 armedGeneration = generation;
    restoreSeekIssued = false;
    restorePauseIssued = false;
    restoreSeekRetried = false;
    restoreSource.restart(sessionId.isEmpty());
    setRestoreStage(Readiness, port);

    const QPointer<QObject> guarded = port->playerObject();
    const auto step = [this, guarded, armedGeneration] {
        if (!guarded || armedGeneration != generation)
            return;
        restoreStageTimer->start();
        finishPendingSwitch(PlayerPort::of(guarded.data()), armedGeneration);
    };
    restoreConnections[0] = connect(
        port, &PlayerPort::mediaStatusChanged, this, [step](int) { step(); }, Qt::DirectConnection);
    restoreConnections[1] = connect(
        port, &PlayerPort::durationChanged, this, [step](qint64) { step(); }, Qt::DirectConnection);
    restoreConnections[2] = connect(
        port, &PlayerPort::positionChanged, this, [step](qint64) { step(); }, Qt::DirectConnection);
    restoreConnections[3] = connect(
        port, &PlayerPort::seekableChanged, this, [step](bool) { step(); }, Qt::DirectConnection);

    bufferingIndicatorTimer->setInterval(settings.bufferingIndicatorMs);
    bufferingIndicatorTimer->start();
    restoreStageTimer->start();
    const qint64 spent = std::max<qint64>(0, now() - restoreStartedAtMs);
    restoreDeadlineTimer->start(int(std::max<qint64>(1, settings.restoreDeadlineMs - spent)));
    QTimer::singleShot(0, this, step);
}

void StreamController::startEarly(PlayerPort *port)
{
    // A restore to the start has no seek to wait for: the player plays at once, as a bare player
    // does. Held back until it is ready for a seek, GStreamer first prerolls the stream paused, and
    // from there its first picture takes most of a second more.
    if (!restorationActive || !isRestoring(port) || restoreSeekIssued || !resumeAfterRestore ||
        restoreTargetMs > 0)
        return;
    // A master playlist that Auto replaces by its start rendition once its qualities are known is
    // left to load paused: stopped while it plays, GStreamer holds this thread for most of a second.
    if (autoQuality && autoStartPending && sourceUrl == autoMasterUrl)
        return;
    port->setPlaybackRate(restorePlaybackRate);
    playPlayer(port);
}

void StreamController::finishPendingSwitch(PlayerPort *port, quint64 forGeneration)
{
    if (!port || forGeneration != generation || !restorationActive)
        return;
    const int status = port->mediaStatus();
    const qint64 duration = port->duration();
    if (duration > 0)
        settleRestoreTarget(duration);
    if (!PlaybackRestorePolicy::ready(duration, port->isSeekable(), restoreTargetMs) ||
        status == QMediaPlayer::NoMedia || status == QMediaPlayer::InvalidMedia)
        return;
    const qint64 target = restoreTargetMs;

    if (!restoreSeekIssued) {
        // Flags first: the player may report the new position before setPosition returns, and
        // that report runs a step of its own.
        restoreSeekIssued = true;
        restoreSeekIssuedAtMs = now();
        port->setPlaybackRate(restorePlaybackRate);
        setRestoreStage(SeekIssued, port);
        if (target >= 1) {
            giveSeek(port, target);
        }
        if (forGeneration == generation && restorationActive)
            playPlayer(port);
        return;
    }

    const qint64 position = port->position();
    if (PlaybackRestorePolicy::reachedByEnd(status == QMediaPlayer::EndOfMedia, position, duration)) {
        completeAtEnd(port, forGeneration);
        return;
    }
    if (!PlaybackRestorePolicy::seekConfirmed(target, position, PlaybackRestorePolicy::SeekToleranceMs)) {
        retrySeekIfStuck(port, target);
        return;
    }
    if (restoreStage == SeekIssued) {
        advancementBaseMs = position;
        advancementBaseFrames = decodedFrames;
        setRestoreStage(SeekConfirmed, port);
        return;
    }
    if (restoreStage == SeekConfirmed) {
        if (!restoreLanded(port, position) || !restoreSource.reached())
            return;
        setRestoreStage(Advancement, port);
    }
    // Neither play nor pause: the end of the media completes it.
    if (restoreToEnd)
        return;
    reachWantedState(port, forGeneration);
}

bool StreamController::restoreLanded(PlayerPort *port, qint64 positionMs) const
{
    if (PlaybackRestorePolicy::restorationComplete(true, advancementBaseMs, positionMs, advancementBaseFrames,
                                                   decodedFrames))
        return true;
    // A picture of this stream, shown after the seek the player was given last.
    const bool pictureSinceSeek = decodedFrames > 0 && seekSettle.landed();
    return PlaybackRestorePolicy::landedPaused(!resumeAfterRestore,
                                               port->playbackState() == QMediaPlayer::PausedState,
                                               port->hasVideoSink(), pictureSinceSeek);
}

void StreamController::settleRestoreTarget(qint64 durationMs)
{
    // Once the end is known the target is one the player can land on: a seek at or past the end
    // leaves GStreamer a segment that starts after it stops, and the restore waits for a position
    // that never comes.
    const qint64 landing = restoreToEnd ? PlaybackRestorePolicy::endApproach(durationMs)
                                        : PlaybackRestorePolicy::restoreTarget(restoreTargetMs, durationMs);
    if (landing == restoreTargetMs)
        return;
    log(QStringLiteral("info"), QStringLiteral("restore_target_settled"),
        {{QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("target_ms"), restoreTargetMs},
         {QStringLiteral("landing_ms"), landing},
         {QStringLiteral("duration_ms"), durationMs}});
    restoreTargetMs = landing;
    restoreSource.retarget(landing);
}

void StreamController::retrySeekIfStuck(PlayerPort *port, qint64 target)
{
    // An outage explains a seek that has not arrived, and a kept one goes once the player has
    // settled: sent again meanwhile, it would only wait for the first one's pipeline.
    if (restoreStage != SeekIssued || restoreSeekRetried || outage.active() || seekSettle.keptTarget() >= 0)
        return;
    const int status = port->mediaStatus();
    const bool moving = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
                        status == QMediaPlayer::BufferedMedia ||
                        port->playbackState() == QMediaPlayer::PlayingState;
    if (!moving || now() - restoreSeekIssuedAtMs < settings.seekRetryMs)
        return;
    restoreSeekRetried = true;
    log(QStringLiteral("warning"), QStringLiteral("restore_seek_retried"),
        {{QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("target_ms"), target}});
    const quint64 forGeneration = generation;
    giveSeek(port, target);
    if (forGeneration == generation && restorationActive)
        playPlayer(port);
}

void StreamController::reachWantedState(PlayerPort *port, quint64 forGeneration)
{
    if (resumeAfterRestore) {
        if (port->playbackState() != QMediaPlayer::PlayingState) {
            playPlayer(port);
            // The player may have finished the restore from inside play().
            if (forGeneration != generation || !restorationActive)
                return;
        }
        if (port->playbackState() != QMediaPlayer::PlayingState)
            return;
    } else if (!restorePauseIssued) {
        restorePauseIssued = true;
        pausePlayer(port);
        return;
    } else if (port->playbackState() != QMediaPlayer::PausedState) {
        return;
    }
    setPlaybackIntended(resumeAfterRestore);
    completePendingRestore(port, forGeneration);
}

void StreamController::completeAtEnd(PlayerPort *port, quint64 forGeneration)
{
    // On a later turn: whoever else hears of this end (the page, which counts an end as watched)
    // hears of it while the restore still holds it. Later reports of the end post again, and
    // only the first call finds the restore running.
    QTimer::singleShot(0, this, [this, guarded = QPointer<QObject>(port->playerObject()), forGeneration] {
        PlayerPort *ended = guarded ? PlayerPort::of(guarded.data()) : nullptr;
        if (!ended || forGeneration != generation || !restorationActive || !isRestoring(ended))
            return;
        restoreTargetMs = std::max<qint64>(0, ended->duration());
        // Nothing plays at the end until the student asks, as after an end without a restore.
        setPlaybackIntended(false);
        completePendingRestore(ended, forGeneration);
    });
}

void StreamController::completePendingRestore(PlayerPort *port, quint64 forGeneration)
{
    if (!port || forGeneration != generation || !restorationActive)
        return;
    const qint64 position = std::max<qint64>(0, std::min(port->duration(), restoreTargetMs));
    setRestoreStage(Complete, port);
    log(QStringLiteral("info"), QStringLiteral("quality_switch_complete"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("position_ms"), position},
         {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)}});
    if (!pendingRenditionLabel.isEmpty()) {
        const bool changed = activeRendition != pendingRenditionLabel;
        activeRendition = pendingRenditionLabel;
        pendingRenditionLabel.clear();
        if (changed)
            Q_EMIT qualityStateChanged();
    }
    autoStartPending = false;
    cancelPendingRestore();
    if (!presentationLogged) {
        presentationLogged = true;
        log(QStringLiteral("info"), QStringLiteral("cold_start_milestone"),
            {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
             {QStringLiteral("milestone"), QStringLiteral("presentation")},
             {QStringLiteral("elapsed_ms"), std::max<qint64>(0, now() - attachStartedAtMs)}},
            true);
    }
    Q_EMIT restorationCompleted(position);
}

void StreamController::failPendingRestore(PlayerPort *port, quint64 forGeneration)
{
    if (!port || forGeneration != generation || !restorationActive)
        return;
    const bool timedOut =
        sourceReached && forGeneration != classifiedFailureGeneration && forGeneration != failedGeneration;
    log(timedOut ? QStringLiteral("error") : QStringLiteral("warning"),
        timedOut ? QStringLiteral("restore_timeout") : QStringLiteral("restore_interrupted"),
        {{QStringLiteral("session_fp"), fingerprintOrNone(sessionId)},
         {QStringLiteral("generation"), QVariant::fromValue<qulonglong>(generation)},
         {QStringLiteral("stage"), restoreStageName(restoreStage)},
         {QStringLiteral("target_ms"), restoreTargetMs},
         {QStringLiteral("observed_ms"), port->position()},
         {QStringLiteral("duration_ms"), port->duration()},
         {QStringLiteral("seekable"), port->isSeekable()}});
    if (restoreTargetMs >= 1 && !restoreRetried && forGeneration != failedGeneration &&
        !sourceUrl.isEmpty() && restoreClaim.mayFallBackToStart()) {
        restoreRetried = true;
        restoreStartedAtMs = now();
        restoreToEnd = false;
        switchStream(port->playerObject(), QString(sourceUrl), QString(lectureId), 0);
        Q_EMIT restorationFallbackToStart();
        return;
    }
    cancelPendingRestore();
    if (timedOut) {
        emitPlaybackFailure(QStringLiteral("restoration_timeout"), QStringLiteral("player"),
                            tr("Playback reached the source but could not restore its position."), false,
                            true);
    } else if (forGeneration == classifiedFailureGeneration) {
        emitPlaybackFailure(QStringLiteral("proxy_error"), QStringLiteral("local_proxy"),
                            tr("The local playback proxy could not recover the stream."), false, false);
    } else {
        emitPlaybackFailure(QStringLiteral("player_error"), QStringLiteral("player"),
                            tr("The media source did not become ready for playback."), false, true);
    }
}

void StreamController::onRestoreStageTimeout()
{
    PlayerPort *port = restorePort();
    // While an outage holds the restore's requests, its deadline decides.
    if (!restorationActive || !port || outage.active())
        return;
    if (restoreStage == Readiness && !preparationRebuilt && !sourceUrl.isEmpty()) {
        preparationRebuilt = true;
        log(QStringLiteral("warning"), QStringLiteral("preparation_rebuild"),
            {{QStringLiteral("stage"), restoreStageName(restoreStage)}});
        const bool resume = resumeAfterRestore;
        switchStream(port->playerObject(), QString(sourceUrl), QString(lectureId), restoreTargetMs);
        resumeAfterRestore = resume;
        return;
    }
    failPendingRestore(port, generation);
}

void StreamController::onRestoreDeadline()
{
    if (outage.active())
        return;
    if (PlayerPort *port = restorePort())
        failPendingRestore(port, generation);
}
