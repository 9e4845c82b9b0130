/*
 * Runs the process-wide HLS proxy through its public interface, from a test thread that is not the
 * proxy's own. The first case must run before the others: it makes the first instance() call and
 * stores the server pointer that most later cases share. Control reaches the proxy as direct
 * calls, blocking or queued invocations, and plain TCP connections; results come back as queued
 * signals, session state, log records and socket states. Because the one server outlives each
 * case, cases unregister the sessions they add and wait for old connections to drain before
 * counting new ones. Two cases build a local server instead, to see it before listening and after
 * listening fails.
 */
#include "HlsProxySessionProbe.h"
#include "ProxyTestSession.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/HlsProxySession.h"
#include "media/CryptoManager.h"
#include "testsupport/DescriptorsExhausted.h"
#include "testsupport/LogRecorder.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUrlQuery>
#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

namespace {

using quorin::test::DescriptorsExhausted;

// Each racing thread writes only the element with its own index, and the test thread reads both
// after joining, so no lock is needed.
quint16 portSeenBy[2] = {0, 0};
HlsProxyServer *serverSeenBy[2] = {nullptr, nullptr};

// Builds a record with fixed 16-byte values and generation 1. Fields not set here keep their
// defaults, so it suits cases that look at session bookkeeping and not at secrets or sign-in data.
SessionInfo sessionFor(const QString &lectureId)
{
    SessionInfo info;
    info.lectureId = lectureId;
    info.playbackKey = QByteArray(16, 'k');
    info.playbackIv = QByteArray(16, 'i');
    info.masterIv = QByteArray(16, 'm');
    info.generation = 1;
    return info;
}

} // namespace

// Takes the proxy's signals on the test thread, through connections made by signature as
// callers in other layers may make them.
class SignalReceiver : public QObject
{
    Q_OBJECT

public:
    QList<ProxyFailureRecord> failures;
    QList<std::tuple<QString, qulonglong, ProxyResourceType>> sources;
    // Gets one entry per delivery of either signal, so a single loop can check the thread of both.
    QList<QThread *> deliveryThreads;

public Q_SLOTS:
    // The SLOT() strings in the connecting case must match this parameter list. A change here
    // still compiles but makes that connect fail at run time.
    void onProxyFailure(const ProxyFailureRecord &failure)
    {
        failures.append(failure);
        deliveryThreads.append(QThread::currentThread());
    }

    void onSourceReached(const QString &sessionId, qulonglong generation, ProxyResourceType resourceType)
    {
        sources.append({sessionId, generation, resourceType});
        deliveryThreads.append(QThread::currentThread());
    }
};

class tst_HlsProxyServer : public QObject
{
    Q_OBJECT

private:
    // Null until initTestCase stores the shared instance. It is not owned here, so no case may
    // delete it.
    HlsProxyServer *server = nullptr;

    // Queues the work to the server's thread and blocks until it has run, so lambdas may capture
    // the caller's locals by reference and their results can be read on return. Calling it from
    // the proxy thread itself would deadlock.
    void onProxyThread(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(server, work, Qt::BlockingQueuedConnection);
    }

private Q_SLOTS:
    // instance() builds the one server once per process, so every case of it is here.
    void initTestCase()
    {
        // These checks must come before the first instance() call. Together with
        // metatypesAreKnownByName they show that the names become known between here and there,
        // and not through some earlier use of the types.
        QVERIFY(!QMetaType::fromName("ProxyFailureRecord").isValid());
        QVERIFY(!QMetaType::fromName("ProxyResourceType").isValid());

        // The count of 2 matches the two threads: neither goes on until both have arrived, so
        // their first instance() calls overlap as closely as possible.
        std::latch start(2);
        auto firstCall = [&start](int caller) {
            start.arrive_and_wait();
            serverSeenBy[caller] = HlsProxyServer::instance();
            // The port is read right after instance() returns, without waiting for anything, so a
            // caller that got the pointer before listening had begun would record 0 and fail the
            // check below.
            portSeenBy[caller] = serverSeenBy[caller]->port();
        };
        std::thread first(firstCall, 0);
        std::thread second(firstCall, 1);
        // Both joins come before any QVERIFY. A failing check returns from the function, and
        // destroying a thread that is still joinable would terminate the process.
        first.join();
        second.join();

        server = serverSeenBy[0];
        QVERIFY(server);
        QCOMPARE(serverSeenBy[1], server);
        QVERIFY(portSeenBy[0] > 0);
        QCOMPARE(portSeenBy[1], portSeenBy[0]);
        QCOMPARE(HlsProxyServer::instance(), server);
        QCOMPARE(server->port(), portSeenBy[0]);
    }

    void runsOnItsOwnThread()
    {
        QThread *proxyThread = server->thread();
        QVERIFY(proxyThread != QThread::currentThread());
        QCOMPARE(proxyThread->objectName(), QStringLiteral("Quorin HLS proxy"));
        QVERIFY(proxyThread->isRunning());

        QThread *networkThread = nullptr;
        // The manager is looked up on the proxy thread. If there is none, the result stays null
        // and the comparison fails cleanly instead of crashing on a null pointer.
        onProxyThread([&] { networkThread = server->network() ? server->network()->thread() : nullptr; });
        QCOMPARE(networkThread, proxyThread);
    }

    void listensOnIpv4LoopbackOnly()
    {
        QHostAddress address;
        quint16 listeningPort = 0;
        // serverAddress() and serverPort() belong to QTcpServer, which is not meant for use across
        // threads, so both are read on the thread the server lives on. They are then compared with
        // port(), which is called from this thread.
        onProxyThread([&] {
            address = server->serverAddress();
            listeningPort = server->serverPort();
        });
        QCOMPARE(address, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(listeningPort, server->port());

        QTcpSocket ipv4;
        ipv4.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), server->port());
        QVERIFY(ipv4.waitForConnected(10000));

        // waitForConnected() gives false for a refusal as well as for a timeout, so this also
        // holds on a machine without IPv6.
        QTcpSocket ipv6;
        ipv6.connectToHost(QHostAddress(QStringLiteral("::1")), server->port());
        QVERIFY(!ipv6.waitForConnected(10000));
    }

    void metatypesAreKnownByName()
    {
        QCOMPARE(QMetaType::fromName("ProxyFailureRecord"), QMetaType::fromType<ProxyFailureRecord>());
        QCOMPARE(QMetaType::fromName("ProxyResourceType"), QMetaType::fromType<ProxyResourceType>());
    }

    // Callers connect and invoke by signature, so the signatures are the interface.
    void signalsThenInvokables()
    {
        const QMetaObject *meta = server->metaObject();
        QStringList ownMethods;
        // Starting at methodOffset() leaves out what QTcpServer and QObject declare, so changes in
        // Qt's own methods do not disturb the list.
        for (int index = meta->methodOffset(); index < meta->methodCount(); ++index)
            ownMethods.append(QString::fromLatin1(meta->method(index).methodSignature()));

        // The comparison is by text and order: adding, renaming or moving a method fails it, and
        // so does another spelling of the same type, such as qint64 for qlonglong. The shorter
        // forms of updatePlaybackState and clearConnectionCache are entries of their own, which is
        // what lets callers invoke them by name with fewer arguments.
        QCOMPARE(ownMethods,
                 QStringList({
                     QStringLiteral("sessionStopped(QString)"),
                     QStringLiteral("segmentDelivered(QString,QString,qlonglong,qlonglong)"),
                     QStringLiteral("segmentDemanded(QString,QString)"),
                     QStringLiteral("segmentReached(QString,qulonglong,QString,qlonglong,qlonglong)"),
                     QStringLiteral("segmentTransfer(QString,qlonglong,qlonglong,bool)"),
                     QStringLiteral("prefetchTransfer(QString,qlonglong,qlonglong)"),
                     QStringLiteral("sourceReached(QString,qulonglong,ProxyResourceType)"),
                     QStringLiteral("proxyFailure(ProxyFailureRecord)"),
                     QStringLiteral("connectionCacheCleared(qulonglong)"),
                     QStringLiteral("updatePlaybackState(QString,bool,double,bool)"),
                     QStringLiteral("updatePlaybackState(QString,bool,double)"),
                     QStringLiteral("clearConnectionCache(qulonglong)"),
                     QStringLiteral("clearConnectionCache()"),
                 }));
    }

    void signalsReachAnotherThreadIntact()
    {
        // The receiver lives on the test thread, so signals emitted on the proxy thread are copied
        // into queued events before they reach it.
        SignalReceiver receiver;
        // Connecting by signature is resolved at run time and only returns an invalid connection
        // on a mismatch, hence the check on the result.
        QVERIFY(connect(server, SIGNAL(proxyFailure(ProxyFailureRecord)), &receiver,
                        SLOT(onProxyFailure(ProxyFailureRecord))));
        QVERIFY(connect(server, SIGNAL(sourceReached(QString, qulonglong, ProxyResourceType)), &receiver,
                        SLOT(onSourceReached(QString, qulonglong, ProxyResourceType))));

        // The generation has its top bit set: 0x8000000000000001 is 9223372036854775809, which
        // would turn negative in a signed 64-bit integer. A narrowing or sign change on the way
        // would break the equality below.
        const ProxyFailureRecord failure{
            .origin = ProxyFailureOrigin::NetworkTransport,
            .reason = ProxyFailureReason::UpstreamKey,
            .resourceType = ProxyResourceType::Key,
            .httpStatus = 504,
            .networkError = 99,
            .upstreamCode = QStringLiteral("AUTH_EXPIRED"),
            .sessionId = QStringLiteral("failure-session"),
            .generation = Q_UINT64_C(0x8000000000000001),
            .resourceFp = QString(),
        };
        QThread *emittingThread = nullptr;
        // The signals must be emitted on the proxy thread. Emitted from the test thread, an
        // automatic connection would call the slots directly and nothing would be queued.
        onProxyThread([&] {
            emittingThread = QThread::currentThread();
            Q_EMIT server->proxyFailure(failure);
            // 0xfffffffffffffffe is 18446744073709551614, two below 2^64. Passing through a double
            // would round it, and a signed type would make it -2.
            Q_EMIT server->sourceReached(QStringLiteral("source-session"), Q_UINT64_C(0xfffffffffffffffe),
                                         ProxyResourceType::Segment);
        });
        QCOMPARE(emittingThread, server->thread());

        // Queued slots run only when this thread processes events, which the QTRY macros do while
        // they wait.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.failures.size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.sources.size(), 1, 60000);
        QCOMPARE(receiver.failures.constFirst(), failure);
        QCOMPARE(receiver.sources.constFirst(),
                 std::make_tuple(QStringLiteral("source-session"), qulonglong(Q_UINT64_C(0xfffffffffffffffe)),
                                 ProxyResourceType::Segment));
        for (QThread *thread : std::as_const(receiver.deliveryThreads))
            QCOMPARE(thread, QThread::currentThread());
    }

    void updatePlaybackStateWithThreeArguments()
    {
        // Two sessions with the same lecture but different ids, so the state set through the short
        // form can be compared with that set through the long form.
        const QString threeArguments = QStringLiteral("three-arguments");
        const QString fourArguments = QStringLiteral("four-arguments");
        server->registerSession(threeArguments, sessionFor(QStringLiteral("lecture")));
        server->registerSession(fourArguments, sessionFor(QStringLiteral("lecture")));

        // A stall stored first must be cleared by the short form.
        QVERIFY(QMetaObject::invokeMethod(server, "updatePlaybackState", Qt::BlockingQueuedConnection,
                                          Q_ARG(QString, threeArguments), Q_ARG(bool, false),
                                          Q_ARG(double, 2.0), Q_ARG(bool, true)));
        // The blocking call has finished by now, so the stored value can be read at once without a
        // retry.
        QCOMPARE(server->playbackState(threeArguments).recentStall, std::optional<bool>(true));

        // Leaves the stall out. The session goes from (false, 2.0, true) to (true, 1.5, false):
        // the missing argument counts as false and does not keep the earlier true.
        QVERIFY(QMetaObject::invokeMethod(server, "updatePlaybackState", Qt::BlockingQueuedConnection,
                                          Q_ARG(QString, threeArguments), Q_ARG(bool, true),
                                          Q_ARG(double, 1.5)));
        QVERIFY(QMetaObject::invokeMethod(server, "updatePlaybackState", Qt::BlockingQueuedConnection,
                                          Q_ARG(QString, fourArguments), Q_ARG(bool, true),
                                          Q_ARG(double, 1.5), Q_ARG(bool, false)));

        // The fields are optionals and are compared with filled ones, so a value that was never
        // stored fails just as a wrong one does.
        const HlsProxyServer::PlaybackState shortForm = server->playbackState(threeArguments);
        const HlsProxyServer::PlaybackState longForm = server->playbackState(fourArguments);
        QCOMPARE(shortForm.playing, std::optional<bool>(true));
        QCOMPARE(shortForm.playbackRate, std::optional<double>(1.5));
        QCOMPARE(shortForm.recentStall, std::optional<bool>(false));
        QCOMPARE(shortForm.playing, longForm.playing);
        QCOMPARE(shortForm.playbackRate, longForm.playbackRate);
        QCOMPARE(shortForm.recentStall, longForm.recentStall);

        // The server is shared with the cases that follow, so both sessions are taken out again
        // here.
        server->unregisterSession(threeArguments, QStringLiteral("test_end"));
        server->unregisterSession(fourArguments, QStringLiteral("test_end"));
    }

    void clearConnectionCacheIsLogged()
    {
        DiagnosticLogger::initialize();
        // The guard shuts the logger down even when a failing check returns early. Locals go in
        // reverse order, so the recorder is gone before the shutdown runs.
        const auto stopLog = qScopeGuard([] { DiagnosticLogger::shutdown(); });
        const quorin::test::LogRecorder recorder;
        QList<qulonglong> told;
        // With this as context the lambda runs on the test thread, so the list is touched by one
        // thread only.
        const QMetaObject::Connection telling =
            connect(server, &HlsProxyServer::connectionCacheCleared, this,
                    [&told](qulonglong request) { told.append(request); });
        // The test object outlives this function, so the connection would too. Without the
        // disconnect, a later clearing would append to a list that no longer exists.
        const auto stopTelling = qScopeGuard([&telling] { disconnect(telling); });
        // Queued, not blocking: both requests are posted back to back, and the numbers 41 and 42
        // tell their answers apart.
        QVERIFY(QMetaObject::invokeMethod(server, "clearConnectionCache", Qt::QueuedConnection,
                                          Q_ARG(qulonglong, 41)));
        QVERIFY(QMetaObject::invokeMethod(server, "clearConnectionCache", Qt::QueuedConnection,
                                          Q_ARG(qulonglong, 42)));

        // Each request is told, in the order asked, once its clearing is done.
        QTRY_COMPARE(told, (QList<qulonglong>{41, 42}));
        // Read without a retry, so this relies on each record being written before the matching
        // signal arrives here.
        const auto records = recorder.withEvent(QStringLiteral("connection_cache_cleared"));
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.constFirst().category, QStringLiteral("hls"));
        QCOMPARE(records.constFirst().level, QStringLiteral("info"));
        QCOMPARE(records.constFirst().fields.value(QStringLiteral("transfers_left")).toInt(), 0);
    }

    void clearConnectionCacheBeforeListeningDoesNothing()
    {
        DiagnosticLogger::initialize();
        const auto stopLog = qScopeGuard([] { DiagnosticLogger::shutdown(); });
        const quorin::test::LogRecorder recorder;
        // A separate server that never gets startListening(), so it has no network manager. It
        // belongs to the test thread, so the call below is direct and the spy has its entry as
        // soon as the call returns.
        HlsProxyServer notStarted;
        QSignalSpy told(&notStarted, &HlsProxyServer::connectionCacheCleared);
        notStarted.clearConnectionCache(7);
        QVERIFY(notStarted.network() == nullptr);
        QVERIFY(recorder.withEvent(QStringLiteral("connection_cache_cleared")).isEmpty());
        // Told all the same: a rebuild waiting for it goes on.
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().first().toULongLong(), 7u);
    }

    // Without a free descriptor the server cannot listen: it says so once, keeps its port at 0
    // and its network manager, and accepts nothing.
    void listeningFailure()
    {
        // This local hides the member of the same name, so the shared instance is left alone.
        HlsProxyServer server;
        // Has to be set before the message is logged. QTest also fails the case if the announced
        // message never appears.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^HlsProxyServer failed to listen: .+")));
        {
            // The shortage is confined to this block, so the checks after it run once the object
            // is gone. The held() check guards against a case in which no descriptor was taken and
            // the failure would prove nothing.
            const DescriptorsExhausted exhausted;
            QVERIFY(exhausted.held() > 0);
            server.startListening();
        }
        QVERIFY(!server.isListening());
        QCOMPARE(server.port(), 0);
        QVERIFY(!server.errorString().isEmpty());
        QVERIFY(server.network() != nullptr);
    }

    // Each accepted connection becomes a connection object of the server, gone when the player
    // hangs up; the permit its request held goes back with it.
    void connectionsLiveAsLongAsTheirSocket()
    {
        const QString sessionId = QStringLiteral("connection-session");
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));
        // Sockets of earlier cases may still be closing on the proxy side. Starting from none lets
        // the size of 1 below stand for this player's connection.
        QTRY_VERIFY_WITH_TIMEOUT(HlsProxySessionProbe::connections(server).isEmpty(), 60000);

        QTcpSocket player;
        player.connectToHost(QHostAddress(QHostAddress::LocalHost), server->port());
        QVERIFY(player.waitForConnected(10000));
        QTRY_COMPARE_WITH_TIMEOUT(HlsProxySessionProbe::connections(server).size(), 1, 60000);
        HlsProxySession *connection = HlsProxySessionProbe::connections(server).constFirst();
        QCOMPARE(connection->parent(), server);
        QCOMPARE(connection->thread(), server->thread());

        // The player sends no bytes; the probe ties the connection to the session directly. That
        // is what raises the session's active request count to 1.
        QVERIFY(HlsProxySessionProbe::routeTo(server, connection, sessionId));
        QCOMPARE(server->activeRequestCount(sessionId), 1);

        // From here on the connection pointer must not be used, since the object goes away on the
        // proxy thread at a time this thread does not control.
        player.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(HlsProxySessionProbe::connections(server).isEmpty(), 60000);
        QCOMPARE(server->activeRequestCount(sessionId), 0);
        server->unregisterSession(sessionId, QStringLiteral("test_end"));
    }

    // The teardown of an unregistered session ends its connections and no one else's.
    void teardownCancelsTheSessionsConnections()
    {
        const QString stopped = QStringLiteral("stopped-session");
        const QString kept = QStringLiteral("kept-session");
        server->registerSession(stopped, sessionFor(QStringLiteral("lecture-1")));
        server->registerSession(kept, sessionFor(QStringLiteral("lecture-2")));
        QTRY_VERIFY_WITH_TIMEOUT(HlsProxySessionProbe::connections(server).isEmpty(), 60000);

        QTcpSocket stoppedPlayer;
        stoppedPlayer.connectToHost(QHostAddress(QHostAddress::LocalHost), server->port());
        QVERIFY(stoppedPlayer.waitForConnected(10000));
        // The first connection must be visible before the second player connects. Otherwise
        // constFirst() could not be known to belong to the player that is to be stopped.
        QTRY_COMPARE_WITH_TIMEOUT(HlsProxySessionProbe::connections(server).size(), 1, 60000);
        QVERIFY(HlsProxySessionProbe::routeTo(server, HlsProxySessionProbe::connections(server).constFirst(),
                                              stopped));

        QTcpSocket keptPlayer;
        keptPlayer.connectToHost(QHostAddress(QHostAddress::LocalHost), server->port());
        QVERIFY(keptPlayer.waitForConnected(10000));
        QTRY_COMPARE_WITH_TIMEOUT(HlsProxySessionProbe::connections(server).size(), 2, 60000);
        for (HlsProxySession *connection : HlsProxySessionProbe::connections(server)) {
            // The other connection was already routed, so the one with an empty session id is the
            // newcomer, whatever order the list has.
            if (connection->sessionId().isEmpty())
                QVERIFY(HlsProxySessionProbe::routeTo(server, connection, kept));
        }
        QCOMPARE(server->activeRequestCount(kept), 1);

        // Received on this thread, where the signal arrives queued.
        QStringList stoppedIds;
        // Declared after the list, so it is destroyed first and its connection ends while the list
        // still exists.
        const QObject receiver;
        connect(server, &HlsProxyServer::sessionStopped, &receiver,
                [&stoppedIds](const QString &id) { stoppedIds.append(id); });
        server->unregisterSession(stopped, QStringLiteral("stream_replaced"));
        // The whole list is compared, so an id announced for the kept session would fail here as
        // well.
        QTRY_COMPARE_WITH_TIMEOUT(stoppedIds, QStringList({stopped}), 60000);

        QTRY_COMPARE_WITH_TIMEOUT(HlsProxySessionProbe::connections(server).size(), 1, 60000);
        QCOMPARE(HlsProxySessionProbe::connections(server).constFirst()->sessionId(), kept);
        // The player's socket learns of the close only through this thread's event loop, so its
        // state is polled. The kept player has had the same events processed by then and must
        // still be connected.
        QTRY_COMPARE_WITH_TIMEOUT(stoppedPlayer.state(), QAbstractSocket::UnconnectedState, 60000);
        QCOMPARE(keptPlayer.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(server->activeRequestCount(kept), 1);

        keptPlayer.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(HlsProxySessionProbe::connections(server).isEmpty(), 60000);
        server->unregisterSession(kept, QStringLiteral("test_end"));
    }

    // The fixture the proxy's tests attach streams with registers exactly what playback control
    // will: fresh random secrets, the vault's master IV and one sign-in snapshot in both records.
    void playbackSessionFixture()
    {
        const QString playlistUrl = QStringLiteral("https://media.example/lectures/7/master.m3u8");
        MediaAuthSnapshot authentication;
        authentication.authorization = "Bearer fixture-access";
        authentication.acceptLanguage = "ar-EG";
        // The sign-in generation is 5 while the session's own is 3, so a mix-up of the two would
        // show in the stored record and in the URL.
        authentication.generation = 5;
        const ProxyTestSession session(server, playlistUrl, QStringLiteral("lecture-7"), 3, authentication);
        // Same arguments as the first session, so any difference in id or key must come from fresh
        // random data and not from the input.
        const ProxyTestSession other(server, playlistUrl, QStringLiteral("lecture-7"), 3, authentication);
        QVERIFY(session.isRegistered());
        QVERIFY(other.isRegistered());
        QVERIFY(CryptoManager::instance()->hasSecureVault());

        const QString sessionId = session.sessionId();
        // 32 bytes are 256 bits; at 6 bits per character that takes 43 characters of unpadded
        // base64url. The decoding below confirms the 32.
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(sessionId).hasMatch(),
                 qPrintable(sessionId));
        // With the abort option, malformed input gives a result that tests false instead of
        // skipping bad characters.
        const auto decodedId = QByteArray::fromBase64Encoding(
            sessionId.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(decodedId);
        QCOMPARE(decodedId.decoded.size(), 32);
        QVERIFY(other.sessionId() != sessionId);

        SessionInfo stored;
        QVERIFY(server->getSession(sessionId, stored));
        QCOMPARE(stored.lectureId, QStringLiteral("lecture-7"));
        QCOMPARE(stored.playbackKey.size(), 16);
        QCOMPARE(stored.playbackIv.size(), 16);
        QVERIFY(stored.playbackKey != stored.playbackIv);
        QVERIFY(stored.playbackKey != other.info().playbackKey);
        // The master IV is looked up by lecture, unlike the playback key and IV, so asking the
        // vault again for lecture-7 must return the stored one.
        QCOMPARE(stored.masterIv,
                 CryptoManager::instance()->getOrCreateMasterIv(QStringLiteral("lecture-7")));
        QVERIFY(stored.masterIv != QByteArray(16, '\0'));
        QCOMPARE(stored.authorization, authentication.authorization);
        QCOMPARE(stored.acceptLanguage, authentication.acceptLanguage);
        QCOMPARE(stored.generation, 3u);
        QCOMPARE(stored.authGeneration, 5u);
        QVERIFY(stored.registeredAtMs > 0);
        // The registration time is checked on its own above and copied over here, so the
        // comparison covers the remaining fields as a whole.
        SessionInfo handedOver = session.info();
        handedOver.registeredAtMs = stored.registeredAtMs;
        QCOMPARE(stored, handedOver);

        TokenInfo playlist;
        QCOMPARE(server->resolveToken(session.playlistToken(), playlist),
                 HlsTokenRegistry::Resolution::Resolved);
        // Fields not set here keep their defaults, so the comparison also fails if the token
        // carries something extra.
        TokenInfo expected;
        expected.url = playlistUrl;
        expected.lectureId = QStringLiteral("lecture-7");
        expected.sessionId = sessionId;
        expected.generation = 3;
        expected.authorization = authentication.authorization;
        expected.acceptLanguage = authentication.acceptLanguage;
        QCOMPARE(playlist, expected);
        QCOMPARE(playlist.startMs, -1);

        const QUrl loopback = session.loopbackUrl();
        // The port fills %1 first; the two-string arg() then fills %2 and %3 in one pass, so
        // nothing inside the token can be taken for a placeholder.
        QCOMPARE(loopback.toString(QUrl::FullyEncoded),
                 QStringLiteral("http://127.0.0.1:%1/playlist.m3u8?token=%2&session=%3&generation=3")
                     .arg(server->port())
                     .arg(session.playlistToken(), sessionId));
        const QUrlQuery query(loopback);
        QCOMPARE(query.queryItemValue(QStringLiteral("token")), session.playlistToken());
        QCOMPARE(query.queryItemValue(QStringLiteral("session")), sessionId);
        QTcpSocket player;
        // Uses the host and port taken from the URL, showing that the address handed to a player
        // really leads to the listening server.
        player.connectToHost(QHostAddress(loopback.host()), quint16(loopback.port()));
        QVERIFY(player.waitForConnected(10000));
    }

    void playbackSessionFixtureUnregistersWhenItGoes()
    {
        // Kept outside the block, because the state has to be asked for after the fixture is gone.
        QString sessionId;
        {
            const ProxyTestSession session(server, QStringLiteral("https://media.example/v/master.m3u8"));
            QVERIFY(session.isRegistered());
            sessionId = session.sessionId();
            QCOMPARE(server->sessionState(sessionId), HlsProxyServer::SessionState::Active);
        }
        // Teardown may still be running on the proxy thread, so either state is right. It is read
        // once, so both comparisons judge the same value.
        const HlsProxyServer::SessionState state = server->sessionState(sessionId);
        QVERIFY(state == HlsProxyServer::SessionState::Retiring ||
                state == HlsProxyServer::SessionState::Retired);
    }
};

// Gives the tests a QCoreApplication without a GUI, which is enough for the sockets and queued
// signals they depend on.
QTEST_GUILESS_MAIN(tst_HlsProxyServer)
#include "tst_HlsProxyServer.moc"
