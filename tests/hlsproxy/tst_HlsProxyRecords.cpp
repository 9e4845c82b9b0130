/*
 * Pins the shape of the plain records that the proxy hands around: field types, default values,
 * enumeration numbers, and the way failure reports are filled in. The static assertions check
 * types while compiling, and the slots check values at run time, partly on records alone and
 * partly by sending them through a server's session and token registries. The failure builders are
 * called directly with plain numbers and byte arrays, so they need no network exchange. One test
 * connects to a proxy running on its own thread, to read the state of a connection that has not
 * been routed.
 */
#include "HlsProxySessionProbe.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/HlsProxySession.h"
#include "hlsproxy/HlsProxyThread.h"
#include "hlsproxy/ProxyFailureRecord.h"
#include "hlsproxy/ProxyFailureReport.h"
#include "hlsproxy/SessionInfo.h"
#include "hlsproxy/TokenInfo.h"

#include <QMetaType>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QVariant>
#include <type_traits>

// The records travel between threads and into the log as numbers, so their layout, types and
// values are part of their contract. Designated initialisers compile only in declaration order.
static_assert(std::is_same_v<decltype(TokenInfo::generation), quint64>);
static_assert(std::is_same_v<decltype(TokenInfo::sequence), quint64>);
// Times are signed because a token without a start time holds -1, while counters such as sequence
// and generation are unsigned.
static_assert(std::is_same_v<decltype(TokenInfo::startMs), qint64>);
static_assert(std::is_same_v<decltype(TokenInfo::durationMs), qint64>);
static_assert(std::is_same_v<decltype(TokenInfo::sourceIv), QByteArray>);
static_assert(std::is_same_v<decltype(ProxyFailureRecord::httpStatus), int>);
static_assert(std::is_same_v<decltype(ProxyFailureRecord::networkError), int>);
static_assert(std::is_same_v<decltype(ProxyFailureRecord::generation), quint64>);
static_assert(std::is_same_v<decltype(SessionInfo::registeredAtMs), qint64>);
static_assert(std::is_same_v<decltype(SessionInfo::generation), quint64>);
static_assert(std::is_same_v<decltype(SessionInfo::authGeneration), quint64>);
// Four bytes is the size of int here, so the int casts in enumerationValues_data lose nothing.
static_assert(sizeof(ProxyFailureOrigin) == 4 && sizeof(ProxyFailureReason) == 4 &&
              sizeof(ProxyResourceType) == 4);

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot it is named after. There are no init or cleanup slots, so a test that needs a
// server builds its own and shares no state with the others.
class tst_HlsProxyRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokenInfoDefaults()
    {
        const TokenInfo info;

        // The default is -1 because 0 is a real start time: it is where the first segment of a
        // playlist begins.
        QCOMPARE(info.startMs, -1);
        QCOMPARE(info.durationMs, 0);
        QCOMPARE(info.sequence, 0u);
        QCOMPARE(info.generation, 0u);
        for (const QString &text :
             {info.url, info.lectureId, info.sessionId, info.keyUrl, info.byteRange, info.renditionId})
            QVERIFY(text.isEmpty());
        for (const QByteArray &bytes : {info.playbackKey, info.playbackIv, info.cacheIv, info.authorization,
                                        info.acceptLanguage, info.keyCacheIv, info.sourceIv})
            QVERIFY(bytes.isEmpty());
    }

    // Every field, in declaration order, comes back out of the registry that serves it.
    void tokenRecordSurvivesTheRegistry()
    {
        // The server is built on the test thread and called directly, so no event loop or blocking
        // call is involved.
        HlsProxyServer server;
        SessionInfo session;
        session.lectureId = QStringLiteral("lecture");
        server.registerSession(QStringLiteral("session"), session);
        // The five 16-byte values use different fill letters, so two fields swapped on the way
        // through would show up as a mismatch. The times fit together as well: sequence 7 with
        // segments of 4000 ms starts at 28000 ms.
        const TokenInfo info{
            .url = QStringLiteral("https://media.example/v/seg-7.ts"),
            .lectureId = QStringLiteral("lecture"),
            .sessionId = QStringLiteral("session"),
            .generation = 5,
            .playbackKey = QByteArray(16, 'k'),
            .playbackIv = QByteArray(16, 'i'),
            .cacheIv = QByteArray(16, 'c'),
            .authorization = "Bearer a",
            .acceptLanguage = "en",
            .keyUrl = QStringLiteral("https://media.example/v/key"),
            .keyCacheIv = QByteArray(16, 'K'),
            .sourceIv = QByteArray(16, 's'),
            .byteRange = QStringLiteral("1000@0"),
            .sequence = 7,
            .startMs = 28000,
            .durationMs = 4000,
            .renditionId = QStringLiteral("0123456789ab"),
        };
        TokenInfo resolved;
        QCOMPARE(server.resolveToken(server.registerToken(info), resolved),
                 HlsTokenRegistry::Resolution::Resolved);
        // The comparison uses the record's own equality operator, so a field added to TokenInfo is
        // covered here only if that operator compares it too.
        QCOMPARE(resolved, info);
    }

    // Order is checked by the compiler rather than by a comparison: if two members of
    // ProxyFailureRecord changed places, the initialiser below would no longer build.
    void failureRecordDefaultsAndOrder()
    {
        const ProxyFailureRecord none;
        QCOMPARE(none.origin, ProxyFailureOrigin::LocalProxy);
        QCOMPARE(none.resourceType, ProxyResourceType::Unknown);
        // Zero stands for "no HTTP status" and "no network error"; upstreamReport_data relies on
        // the same meaning when it picks an origin.
        QCOMPARE(none.httpStatus, 0);
        QCOMPARE(none.networkError, 0);
        QVERIFY(none.upstreamCode.isEmpty());
        QVERIFY(none.sessionId.isEmpty());
        QCOMPARE(none.generation, 0u);

        const ProxyFailureRecord record{
            .origin = ProxyFailureOrigin::UpstreamHttp,
            .reason = ProxyFailureReason::UpstreamKey,
            .resourceType = ProxyResourceType::Key,
            .httpStatus = 403,
            .networkError = 201,
            .upstreamCode = QStringLiteral("USER_BLOCKED"),
            .sessionId = QStringLiteral("session"),
            .generation = 3,
            .resourceFp = QString(),
        };
        // Through a QVariant, as a queued connection carries it.
        const auto copy = QVariant::fromValue(record).value<ProxyFailureRecord>();
        // The fields compared are an enumeration, a plain number, a string and a 64-bit counter,
        // one of each kind the variant has to carry.
        QCOMPARE(copy.reason, ProxyFailureReason::UpstreamKey);
        QCOMPARE(copy.networkError, 201);
        QCOMPARE(copy.upstreamCode, QStringLiteral("USER_BLOCKED"));
        QCOMPARE(copy.generation, 3u);
    }

    // QMetaType::fromType needs no earlier registration call. The names matter because Qt matches
    // types by this text in string-based connections and in Q_ARG, so they are pinned without any
    // namespace prefix.
    void metaTypeNames()
    {
        QCOMPARE(QByteArray(QMetaType::fromType<ProxyFailureRecord>().name()), "ProxyFailureRecord");
        QCOMPARE(QByteArray(QMetaType::fromType<ProxyResourceType>().name()), "ProxyResourceType");
    }

    // The expected numbers are written out instead of derived, so inserting or reordering an
    // enumerator fails the rows whose values moved.
    void enumerationValues_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");

        QTest::newRow("LocalProxy") << int(ProxyFailureOrigin::LocalProxy) << 0;
        QTest::newRow("UpstreamHttp") << int(ProxyFailureOrigin::UpstreamHttp) << 1;
        QTest::newRow("NetworkTransport") << int(ProxyFailureOrigin::NetworkTransport) << 2;
        // Numbering starts again at 0 because the reasons are a separate enumeration; a number has
        // meaning only together with the enumeration it came from.
        QTest::newRow("UnknownSession") << int(ProxyFailureReason::UnknownSession) << 0;
        QTest::newRow("UnknownToken") << int(ProxyFailureReason::UnknownToken) << 1;
        QTest::newRow("RetiredSession") << int(ProxyFailureReason::RetiredSession) << 2;
        QTest::newRow("RequestLimit") << int(ProxyFailureReason::RequestLimit) << 3;
        QTest::newRow("LocalRefusal") << int(ProxyFailureReason::LocalRefusal) << 4;
        // The reasons step from 4 to 6 here. Closing that gap would shift the upstream reasons and
        // change the meaning of numbers already written to a log.
        QTest::newRow("UpstreamPlaylist") << int(ProxyFailureReason::UpstreamPlaylist) << 6;
        QTest::newRow("UpstreamKey") << int(ProxyFailureReason::UpstreamKey) << 7;
        QTest::newRow("UpstreamSegment") << int(ProxyFailureReason::UpstreamSegment) << 8;
        QTest::newRow("Unknown") << int(ProxyResourceType::Unknown) << 0;
        QTest::newRow("Playlist") << int(ProxyResourceType::Playlist) << 1;
        QTest::newRow("Key") << int(ProxyResourceType::Key) << 2;
        QTest::newRow("Segment") << int(ProxyResourceType::Segment) << 3;
    }

    void enumerationValues()
    {
        QFETCH(int, value);
        QFETCH(int, expected);
        QCOMPARE(value, expected);
    }

    // The words are not mechanical copies of the enumerator names: UpstreamHttp is written as
    // "upstream_backend". They are therefore listed by hand.
    void originWords_data()
    {
        QTest::addColumn<ProxyFailureOrigin>("origin");
        QTest::addColumn<QString>("word");

        QTest::newRow("LocalProxy") << ProxyFailureOrigin::LocalProxy << QStringLiteral("local_proxy");
        QTest::newRow("UpstreamHttp")
            << ProxyFailureOrigin::UpstreamHttp << QStringLiteral("upstream_backend");
        QTest::newRow("NetworkTransport")
            << ProxyFailureOrigin::NetworkTransport << QStringLiteral("network_transport");
        // A value from a newer proxy is still reported, as an upstream failure.
        QTest::newRow("out of range")
            << static_cast<ProxyFailureOrigin>(9) << QStringLiteral("upstream_backend");
    }

    void originWords()
    {
        QFETCH(ProxyFailureOrigin, origin);
        QFETCH(QString, word);
        // The result is turned into a QString because QCOMPARE wants the same type on both sides.
        QCOMPARE(QString(quorin::proxyFailureOriginWord(origin)), word);
    }

    // Registration stamps the time and keeps every other field as given.
    void sessionRecordSurvivesRegistration()
    {
        // The time is given as 0 so that the stamp made at registration is visible, and the two
        // generations differ (4 and 9) so that swapping them would fail the comparison.
        const SessionInfo info{
            .lectureId = QStringLiteral("lecture"),
            .playbackKey = QByteArray(16, 'k'),
            .playbackIv = QByteArray(16, 'i'),
            .masterIv = QByteArray(16, 'm'),
            .authorization = "Bearer a",
            .acceptLanguage = "ar",
            .registeredAtMs = 0,
            .generation = 4,
            .authGeneration = 9,
        };
        HlsProxyServer server;
        server.registerSession(QStringLiteral("session"), info);
        SessionInfo stored;
        QVERIFY(server.getSession(QStringLiteral("session"), stored));
        QVERIFY(stored.registeredAtMs > 0);
        // The stamp cannot be predicted, so it is copied into the expected record. One comparison
        // of the whole record then covers the remaining fields.
        SessionInfo expected = info;
        expected.registeredAtMs = stored.registeredAtMs;
        QCOMPARE(stored, expected);
    }

    // The first five columns are the inputs of upstreamFailureReport and the last three are what
    // it should derive from them. Values streamed into a row must follow the order of the
    // addColumn calls.
    void upstreamReport_data()
    {
        QTest::addColumn<ProxyResourceType>("resourceType");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("errorCodeHeader");
        QTest::addColumn<ProxyFailureOrigin>("origin");
        QTest::addColumn<ProxyFailureReason>("reason");
        QTest::addColumn<QString>("upstreamCode");

        const auto segment = ProxyResourceType::Segment;
        const auto http = ProxyFailureOrigin::UpstreamHttp;
        const auto segmentReason = ProxyFailureReason::UpstreamSegment;
        // The origin becomes NetworkTransport when there is an error number and no status at all,
        // meaning that no HTTP answer arrived.
        QTest::newRow("network error without status")
            << segment << 0 << 99 << QByteArray() << QByteArray() << ProxyFailureOrigin::NetworkTransport
            << segmentReason << QString();
        // A status proves that the upstream answered, so error 99 beside 403 stays an HTTP
        // failure. The error number is still kept in the record.
        QTest::newRow("network error with status")
            << segment << 403 << 99 << QByteArray() << QByteArray() << http << segmentReason << QString();
        QTest::newRow("status without network error")
            << segment << 500 << 0 << QByteArray() << QByteArray() << http << segmentReason << QString();
        // With both numbers at zero the origin falls back to UpstreamHttp, not to
        // NetworkTransport.
        QTest::newRow("neither status nor network error")
            << segment << 0 << 0 << QByteArray() << QByteArray() << http << segmentReason << QString();
        // From here the resource type varies, and the reason follows it: a playlist gives
        // UpstreamPlaylist and a key gives UpstreamKey.
        QTest::newRow("playlist") << ProxyResourceType::Playlist << 404 << 0 << QByteArray() << QByteArray()
                                  << http << ProxyFailureReason::UpstreamPlaylist << QString();
        QTest::newRow("key") << ProxyResourceType::Key << 404 << 0 << QByteArray() << QByteArray() << http
                             << ProxyFailureReason::UpstreamKey << QString();
        // An unknown type shares the segment reason, yet the record's resourceType remains
        // Unknown, so the two cases can still be told apart.
        QTest::newRow("not routed") << ProxyResourceType::Unknown << 404 << 0 << QByteArray() << QByteArray()
                                    << http << segmentReason << QString();
        // Both places carry a code and the header wins over the body. The header text is also
        // normalised: " user-blocked " is trimmed, put in upper case and given an underscore for
        // its hyphen, which yields USER_BLOCKED.
        QTest::newRow("code from the header")
            << segment << 403 << 201 << QByteArray(R"({"code":"CONTENT_NOT_FOUND"})")
            << QByteArray(" user-blocked ") << http << segmentReason << QStringLiteral("USER_BLOCKED");
        // With an empty header the code is taken from the nested error object in the body and
        // normalised in the same way, so course-access-denied becomes COURSE_ACCESS_DENIED.
        QTest::newRow("code from the body")
            << segment << 403 << 201 << QByteArray(R"({"error":{"code":"course-access-denied"}})")
            << QByteArray() << http << segmentReason << QStringLiteral("COURSE_ACCESS_DENIED");
    }

    void upstreamReport()
    {
        QFETCH(ProxyResourceType, resourceType);
        QFETCH(int, httpStatus);
        QFETCH(int, networkError);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, errorCodeHeader);
        QFETCH(ProxyFailureOrigin, origin);
        QFETCH(ProxyFailureReason, reason);
        QFETCH(QString, upstreamCode);

        const ProxyFailureRecord record = quorin::upstreamFailureReport(
            httpStatus, networkError, body, errorCodeHeader, resourceType, QStringLiteral("session-a"), 12);

        // Status, error number and resource type are used both as input and as expectation, so the
        // builder has to pass them through unchanged. The fingerprint stays empty;
        // cacheFaultReport is the builder that fills it.
        const ProxyFailureRecord expected{
            .origin = origin,
            .reason = reason,
            .resourceType = resourceType,
            .httpStatus = httpStatus,
            .networkError = networkError,
            .upstreamCode = upstreamCode,
            .sessionId = QStringLiteral("session-a"),
            .generation = 12,
            .resourceFp = QString(),
        };
        QCOMPARE(record, expected);
    }

    // The caller chooses the reason and the status, while the builder supplies the LocalProxy
    // origin, a zero error number and an empty upstream code. HTTP status 429 means too many
    // requests, which suits RequestLimit.
    void localReport()
    {
        const ProxyFailureRecord record = quorin::localFailureReport(
            ProxyFailureReason::RequestLimit, 429, ProxyResourceType::Key, QStringLiteral("session-b"), 3);

        const ProxyFailureRecord expected{
            .origin = ProxyFailureOrigin::LocalProxy,
            .reason = ProxyFailureReason::RequestLimit,
            .resourceType = ProxyResourceType::Key,
            .httpStatus = 429,
            .networkError = 0,
            .upstreamCode = QString(),
            .sessionId = QStringLiteral("session-b"),
            .generation = 3,
            .resourceFp = QString(),
        };
        QCOMPARE(record, expected);
    }

    // A cached copy that could not be read back names its resource, never its URL.
    void cacheFaultReport()
    {
        const QString url = QStringLiteral("https://media.example/v1/segment7.ts");
        const ProxyFailureRecord record =
            quorin::cacheFaultReport(url, ProxyResourceType::Segment, QStringLiteral("session-c"), 4);

        // No status is passed in and none is reported, since the fault lies in a cached copy and
        // not in an HTTP answer. The expected fingerprint is computed from the full URL, so the
        // test fixes which text is fingerprinted and not how.
        const ProxyFailureRecord expected{
            .origin = ProxyFailureOrigin::LocalProxy,
            .reason = ProxyFailureReason::CacheFault,
            .resourceType = ProxyResourceType::Segment,
            .httpStatus = 0,
            .networkError = 0,
            .upstreamCode = QString(),
            .sessionId = QStringLiteral("session-c"),
            .generation = 4,
            .resourceFp = DiagnosticLogger::fingerprint(url),
        };
        QCOMPARE(record, expected);
        // This value is pinned here because the rows of enumerationValues_data end at 8 for the
        // reasons.
        QCOMPARE(int(ProxyFailureReason::CacheFault), 9);
    }

    // A request head too large to route is reported with what an accepted connection holds.
    void reportBeforeRouting()
    {
        const HlsProxyThread proxy;
        HlsProxyServer *server = proxy.server();
        // The client connects and then sends nothing, which keeps the accepted connection in its
        // state before routing.
        QTcpSocket client;
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), server->port());
        QVERIFY(client.waitForConnected(10000));
        // A finished connect tells only the client that the link is up. The proxy accepts on its
        // own thread, so the test polls until one connection is listed before taking the first.
        QTRY_COMPARE_WITH_TIMEOUT(HlsProxySessionProbe::connections(server).size(), 1, 60000);
        HlsProxySession *connection = HlsProxySessionProbe::connections(server).constFirst();

        ProxyFailureRecord record;
        // The connection belongs to the proxy thread, so its getters are called there. The
        // blocking call also makes the captured references sound: the record is completely written
        // before the test thread reads it.
        QMetaObject::invokeMethod(
            server,
            [&] {
                record = quorin::localFailureReport(ProxyFailureReason::LocalRefusal, 431,
                                                    connection->resourceType(), connection->sessionId(),
                                                    connection->generation());
            },
            Qt::BlockingQueuedConnection);

        QCOMPARE(record.resourceType, ProxyResourceType::Unknown);
        QCOMPARE(record.sessionId, QString());
        QCOMPARE(record.generation, 0u);
        QCOMPARE(record.origin, ProxyFailureOrigin::LocalProxy);
        // 431 is the HTTP status for request header fields that are too large.
        QCOMPARE(record.httpStatus, 431);
    }

    // A clear segment is the same resource whatever IV its playlist line implies; an encrypted one
    // is not, since the IV changes its plaintext.
    void segmentTokensAndSourceIv_data()
    {
        QTest::addColumn<QString>("keyUrl");
        QTest::addColumn<bool>("sameToken");

        // An empty key URL is what marks a segment as clear; everything else about the two tokens
        // is the same in both rows.
        QTest::newRow("clear") << QString() << true;
        QTest::newRow("encrypted") << QStringLiteral("https://media.example/v/key.bin") << false;
    }

    void segmentTokensAndSourceIv()
    {
        QFETCH(QString, keyUrl);
        QFETCH(bool, sameToken);

        HlsProxyServer server;
        const QString sessionId = QStringLiteral("records-session");
        SessionInfo session;
        session.lectureId = QStringLiteral("lecture");
        server.registerSession(sessionId, session);

        // The times agree with the sequence: segment 3 at 4000 ms each starts at 12000 ms.
        TokenInfo first;
        first.url = QStringLiteral("https://media.example/v/seg-3.ts");
        first.sessionId = sessionId;
        first.keyUrl = keyUrl;
        first.sourceIv = QByteArray(16, '\x01');
        first.sequence = 3;
        first.startMs = 12000;
        first.durationMs = 4000;
        first.renditionId = QStringLiteral("0123456789ab");
        TokenInfo second = first;
        // The source IV is the single difference between the two records, so it alone decides
        // whether the tokens match.
        second.sourceIv = QByteArray(16, '\x02');

        const QString firstToken = server.registerToken(first);
        const QString secondToken = server.registerToken(second);
        // The lengths are checked before the equality, because two empty strings would also
        // compare equal and would pass for a shared token in the clear row.
        QCOMPARE(firstToken.size(), 36);
        QCOMPARE(secondToken.size(), 36);
        QCOMPARE(firstToken == secondToken, sameToken);

        // A shared token serves the newer record.
        TokenInfo resolved;
        QCOMPARE(server.resolveToken(secondToken, resolved), HlsTokenRegistry::Resolution::Resolved);
        // In the clear row both names are one token, so getting the second record back, with its
        // IV of 0x02 bytes, shows that registering again replaced the first.
        QCOMPARE(resolved, second);
    }
};

// The guiless main creates a QCoreApplication, which gives the tests an event loop without a
// display. The moc file is included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_HlsProxyRecords)
#include "tst_HlsProxyRecords.moc"
