#include "app/NetworkAccessTeardown.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/FixtureServerThread.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

using quorin::NetworkAccessTeardown;
using quorin::test::FixtureServer;
using quorin::test::FixtureServerThread;

// What a quit does with a network access manager of the GUI thread: every transfer ends at once,
// without a word to its owner, and the manager's network thread goes while the application still
// exists. How long a quit took before and after is the start/quit bench's to show.
class tst_NetworkAccessTeardown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(FixtureServer::certificateAuthority());
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void endsEveryTransferWithoutAWord_data()
    {
        QTest::addColumn<QString>("path");
        // One whose handshake and answer may be under way, and one the platform never answers.
        QTest::newRow("answered") << QStringLiteral("/answered");
        QTest::newRow("never answered") << QStringLiteral("/hung");
    }

    void endsEveryTransferWithoutAWord()
    {
        QFETCH(QString, path);
        FixtureServerThread server([](FixtureServer &fixture) {
            fixture.setResponse(QStringLiteral("/answered"), FixtureServer::Response::json(R"({"ok":true})"));
            FixtureServer::Response hung = FixtureServer::Response::json("{}");
            hung.hang = true;
            fixture.setResponse(QStringLiteral("/hung"), hung);
        });
        QVERIFY(server.isListening());
        QNetworkAccessManager network;
        QList<QPointer<QNetworkReply>> replies;
        int heard = 0;
        for (int index = 0; index < 3; ++index) {
            QNetworkReply *reply = network.get(QNetworkRequest(QUrl(server.url(path))));
            connect(reply, &QNetworkReply::finished, this, [&heard] { ++heard; });
            connect(reply, &QNetworkReply::errorOccurred, this, [&heard] { ++heard; });
            replies.append(reply);
        }

        NetworkAccessTeardown::endAll(network);

        for (const QPointer<QNetworkReply> &reply : std::as_const(replies))
            QVERIFY(reply.isNull());
        QCOMPARE(network.findChildren<QNetworkReply *>().size(), 0);
        // A transfer started afterwards is the barrier: whatever the ended ones had posted has
        // been delivered by the time it finishes.
        QNetworkReply *later = network.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/answered")))));
        QSignalSpy finished(later, &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(later->error(), QNetworkReply::NoError);
        QCOMPARE(later->readAll(), QByteArray(R"({"ok":true})"));
        QCOMPARE(heard, 0);
    }

    // The server sees every connection closed: the replies' abort does not reach the network
    // thread once they are disconnected, so this rests on the thread's stop.
    void closesEveryConnection()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        FixtureServer::Response hung = FixtureServer::Response::json("{}");
        hung.hang = true;
        server.setResponse(QStringLiteral("/hung"), hung);
        QNetworkAccessManager network;
        for (int index = 0; index < 3; ++index)
            network.get(QNetworkRequest(server.url(QStringLiteral("/hung"))));
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(QStringLiteral("/hung")), 3, 60000);
        QCOMPARE(server.openConnectionCount(), 3);

        NetworkAccessTeardown::endAll(network);

        QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, 60000);
    }
};

QTEST_GUILESS_MAIN(tst_NetworkAccessTeardown)
#include "tst_NetworkAccessTeardown.moc"
