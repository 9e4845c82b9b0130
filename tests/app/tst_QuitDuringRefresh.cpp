#include "net/CredentialStore.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/JwtMaker.h"
#include "testsupport/LogLineParser.h"
#include "testsupport/ProcessSandbox.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::LogLineParser;
using quorin::test::ProcessSandbox;

namespace {

const QString kRefreshRoute = QStringLiteral("/api/v1/auth/refresh");
const QString kClientConfigRoute = QStringLiteral("/api/v1/desktop/client-config");
const QString kServedSupportLink = QStringLiteral("https://t.me/quorin_news");
const QString kRotatedRefreshToken = QStringLiteral("refresh-rotated");
// The first start's quit waits for the refresh longer than any run takes: the test ends the wait
// by releasing the answer, so nothing here depends on the machine's speed.
const QString kLongQuitWaitMs = QStringLiteral("120000");

QString keychainValue(const QString &key)
{
    const std::unique_ptr<CredentialStore> store = CredentialStore::createNative();
    return store->read(key);
}

QByteArray clientConfig()
{
    return QJsonDocument(QJsonObject{{QStringLiteral("telegramSupportUrl"), kServedSupportLink}})
        .toJson(QJsonDocument::Compact);
}

// The client's start-up sequence in a process of its own, on this test's Secret Service, with the
// fixture server as its backend.
class Probe
{
public:
    Probe(const ProcessSandbox &sandbox, const FixtureServer &backend, const QString &change)
        : m_logPath(sandbox.dataHome() + QStringLiteral("/quorin/desktop/diagnostics/quorin.log"))
    {
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QStringLiteral("QUORIN_API_BASE_URL"),
                           backend.url(QStringLiteral("/api/v1/")).toString());
        environment.insert(QStringLiteral("QUORIN_CA_FILE"), FixtureServer::certificateAuthorityFile());
        environment.insert(QStringLiteral("QUORIN_PROBE_CHANGE"), change);
        environment.insert(QStringLiteral("QUORIN_PROBE_QUIT_REFRESH_WAIT_MS"), kLongQuitWaitMs);
        environment.remove(QStringLiteral("QUORIN_PROBE_SIGNED_IN_USER"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(QUORIN_STARTUP_PROBE));
        m_process.waitForStarted(60000);
    }

    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    [[nodiscard]] bool running() const { return m_process.state() != QProcess::NotRunning; }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] bool finish()
    {
        return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, 120000);
    }
    [[nodiscard]] bool exitedCleanly() const
    {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    [[nodiscard]] QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    [[nodiscard]] QString output()
    {
        m_output += m_process.readAllStandardOutput();
        return QString::fromLocal8Bit(m_output);
    }
    [[nodiscard]] bool logged(const QString &event) const
    {
        return !LogLineParser::withEvent(LogLineParser::parseFile(m_logPath), event).isEmpty();
    }

private:
    QProcess m_process;
    QString m_logPath;
    QByteArray m_output;
};

} // namespace

// A quit while the start's token refresh is on its way: the platform rotates the refresh token as
// it answers, so a client that leaves before taking the answer is signed out at its next start.
// Runs on a private Secret Service, which the keyring daemon's restart between the two runs of
// this program shows to have kept what the first one stored.
class tst_QuitDuringRefresh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quitDuringTheStartsRefreshKeepsTheSignIn()
    {
        if (qgetenv("QUORIN_SECRET_SERVICE_PHASE") == "after-restart") {
            QCOMPARE(keychainValue(QStringLiteral("refreshToken")), kRotatedRefreshToken);
            return;
        }
        ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        FixtureServer backend;
        QVERIFY(backend.listen());
        backend.setResponse(kClientConfigRoute, FixtureServer::Response::json(clientConfig()));
        const QByteArray renewed = quorin::test::JwtMaker::expiringIn(3600, QStringLiteral("u-42"));
        FixtureServer::Response slowRefresh = FixtureServer::Response::json(
            QJsonDocument(QJsonObject{{QStringLiteral("accessToken"), QString::fromLatin1(renewed)},
                                      {QStringLiteral("refreshToken"), kRotatedRefreshToken}})
                .toJson(QJsonDocument::Compact));
        slowRefresh.held = true;
        backend.setResponse(kRefreshRoute, slowRefresh);
        // The last sign-in is older than its access token's life: the start refreshes first.
        {
            const std::unique_ptr<CredentialStore> store = CredentialStore::createNative();
            QVERIFY(store->write(
                QStringLiteral("accessToken"),
                QString::fromLatin1(quorin::test::JwtMaker::expiringIn(-600, QStringLiteral("u-42")))));
            QVERIFY(store->write(QStringLiteral("refreshToken"), QStringLiteral("refresh-old")));
        }

        {
            Probe first(sandbox, backend, QStringLiteral("until-signal"));
            QVERIFY(QTest::qWaitFor(
                [&] { return backend.requestCount(kRefreshRoute) > 0 || !first.running(); }, 120000));
            QVERIFY2(first.running(), qPrintable(first.errors()));
            QCOMPARE(backend.requests(kRefreshRoute).constFirst().header("Authorization"),
                     QByteArray("Bearer refresh-old"));

            QCOMPARE(::kill(pid_t(first.pid()), SIGINT), 0);
            // The quit has begun and waits for the answer: only now does the platform answer.
            QVERIFY(QTest::qWaitFor(
                [&] { return first.logged(QStringLiteral("quit_awaits_refresh")) || !first.running(); },
                120000));
            backend.release(kRefreshRoute);
            QVERIFY(first.finish());
            QVERIFY2(first.exitedCleanly(), qPrintable(first.errors()));
            QCOMPARE(backend.requestCount(kRefreshRoute), 1);
            QCOMPARE(keychainValue(QStringLiteral("accessToken")), QString::fromLatin1(renewed));
            QCOMPARE(keychainValue(QStringLiteral("refreshToken")), kRotatedRefreshToken);
            QVERIFY(first.logged(QStringLiteral("quit_refresh_settled")));
        }

        // The next start is signed in on the rotated tokens: the platform no longer takes the old
        // refresh token, and is not asked for a refresh at all.
        backend.setResponse(kRefreshRoute,
                            FixtureServer::Response::json(R"({"error":"invalid-refresh-token"})", 401));
        const qsizetype refreshesBefore = backend.requestCount(kRefreshRoute);
        Probe second(sandbox, backend, QStringLiteral("client-config"));
        QVERIFY(second.finish());
        QVERIFY2(second.exitedCleanly(), qPrintable(second.errors()));
        QVERIFY2(second.output().contains(QStringLiteral("support_url=") + kServedSupportLink),
                 qPrintable(second.output()));
        QCOMPARE(backend.requestCount(kRefreshRoute), refreshesBefore);
        const QList<FixtureServer::Request> asked = backend.requests(kClientConfigRoute);
        QVERIFY(!asked.isEmpty());
        QCOMPARE(asked.constLast().header("Authorization"), "Bearer " + renewed);
    }
};

QTEST_GUILESS_MAIN(tst_QuitDuringRefresh)
#include "tst_QuitDuringRefresh.moc"
