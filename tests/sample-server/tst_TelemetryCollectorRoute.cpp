/*
 * Runs the sample server inside the test process and checks its log route from two sides: through
 * the client's real TelemetryClient, and through bare requests with hand-written bodies.
 * initTestCase() has to succeed first, as it installs the certificate authority and starts the one
 * server that the tests share. The client test watches the transport states to see how the records
 * were split into posts, while the others compare HTTP status codes.
 */
#include "app/Endpoints.h"
#include "app/TelemetryClient.h"
#include "sample-server/SampleServer.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

// Gives -1 when no answer comes within ten seconds. No row expects that value, so a timeout fails
// the comparison instead of passing for an answer.
int postStatus(QNetworkAccessManager &network, const QUrl &url, const QByteArray &body)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    // The reply can only finish once the event loop runs, so a spy made after post() still catches
    // the signal.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(10000))
        return -1;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

// The sample platform's telemetry collector, as the demo client meets it.
class tst_TelemetryCollectorRoute : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleServer> m_server;

    [[nodiscard]] QUrl logsUrl() const
    {
        // The leading slash replaces the whole path of the base address: a base ending in /api
        // would still give /v1/logs.
        return m_server->baseUrl().resolved(QUrl(QStringLiteral("/v1/logs")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QStandardPaths and QSettings build their locations from these names, so they are set
        // before any client object exists.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        // Starts empty instead of copying the system's variables, so settings on the developer's
        // machine cannot leak into resolve().
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUORIN_CA_FILE"),
                           quorin::test::FixtureServer::certificateAuthorityFile());
        quorin::Endpoints::resolve(environment, quorin::Endpoints::buildDefaults())
            .installCertificateAuthority();

        SampleServer::Options options;
        options.port = 0;
        options.dataFolder = QStringLiteral(QUORIN_SAMPLE_DATA_DIR);
        options.mediaFolder = quorin::test::FixturePaths::mediaFolder();
        m_server = std::make_unique<SampleServer>(options);
        // When this check fails, Qt Test skips the test functions, so none of them runs without a
        // server.
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    }

    void clientRecordsReachTheCollector()
    {
        TelemetryClient client(m_server->baseUrl());
        // The two limits on a post stay long, so a slow answer is not cut off; the other delays
        // shrink to 1 to keep the test short.
        client.setDelaySeam([](TelemetryClient::Delay delay, int) {
            const bool postWait =
                delay == TelemetryClient::Delay::PostTimeout || delay == TelemetryClient::Delay::PostDeadline;
            return postWait ? 20000 : 1;
        });
        // A client that backed off and then recovered would also end up Idle, so the whole path of
        // states is kept, not just the last one.
        QList<TelemetryClient::TransportState> states;
        connect(&client, &TelemetryClient::transportStateChanged, this,
                [&] { states.append(client.transportState()); });
        client.start();
        for (int i = 0; i < 60; ++i)
            client.accept(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("startup"),
                          {{QStringLiteral("status"), i}}, false);

        // The buffer comes first: Idle alone could also hold before anything was sent.
        QTRY_VERIFY_WITH_TIMEOUT(client.buffer().isEmpty(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(client.transportState(), TelemetryClient::Idle, 60000);
        QVERIFY(!states.contains(TelemetryClient::BackingOff));
        QCOMPARE(states.count(TelemetryClient::Sending), 2); // 50, then 10
        client.stop();
    }

    void collectorChecksTheShape_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("one resource, one scope")
            << QByteArray("{\"resourceLogs\":[{\"scopeLogs\":[{\"logRecords\":[{},{}]}]}]}") << 200;
        QTest::newRow("no records") << QByteArray(
                                           "{\"resourceLogs\":[{\"scopeLogs\":[{\"logRecords\":[]}]}]}")
                                    << 200;
        QTest::newRow("not JSON") << QByteArray("resourceLogs") << 400;
        QTest::newRow("empty object") << QByteArray("{}") << 400;
        QTest::newRow("two resources")
            << QByteArray("{\"resourceLogs\":[{\"scopeLogs\":[{\"logRecords\":[]}]},{}]}") << 400;
        // Both scopes are well formed here, so only their number can be the reason for the 400.
        QTest::newRow("two scopes")
            << QByteArray("{\"resourceLogs\":[{\"scopeLogs\":[{\"logRecords\":[]},{\"logRecords\":[]}]}]}")
            << 400;
        QTest::newRow("records not a list")
            << QByteArray("{\"resourceLogs\":[{\"scopeLogs\":[{\"logRecords\":{}}]}]}") << 400;
    }

    void collectorChecksTheShape()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QNetworkAccessManager network;
        QCOMPARE(postStatus(network, logsUrl(), body), status);
    }

    void collectorTakesOnlyPosts()
    {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(logsUrl())));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        // QNetworkReply reports a 405 as an error but still finishes and keeps the status, so the
        // attribute is what gets compared.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 405);
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output must be included after it.
QTEST_MAIN(tst_TelemetryCollectorRoute)
#include "tst_TelemetryCollectorRoute.moc"
