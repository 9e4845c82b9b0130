/*
 * Checks the MediaAuthSnapshot that a NetworkManager gives out: the authorization value, the
 * Accept-Language value and a generation number that rises with each token change. The snapshot
 * tests ask the harness for a manager, most drive it through login, refresh or logout against the
 * fixture server, and they compare what it announces by signal with what it returns on request.
 * The last two tests turn to the vault, which belongs to a shared CryptoManager instance and not
 * to one manager, so init() waits for a running start before the next test begins.
 */
#include "media/CryptoManager.h"
#include "tests/net/NetworkManagerHarness.h"

#include <QLocale>
#include <QMetaType>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using quorin::test::FixtureServer;
using quorin::test::NetworkManagerHarness;

namespace {

const QString kLoginRoute = QStringLiteral("/api/v1/auth/login");

FixtureServer::Response tokensAnswer(const QByteArray &access, const QByteArray &refresh)
{
    return FixtureServer::Response::json("{\"accessToken\":\"" + access + "\",\"refreshToken\":\"" + refresh +
                                         "\"}");
}

} // namespace

class tst_MediaAuthSnapshot : public QObject
{
    Q_OBJECT

private:
    NetworkManagerHarness m_harness;

    void signIn(NetworkManager &manager, const QByteArray &access)
    {
        m_harness.server().setResponse(kLoginRoute, tokensAnswer(access, "refresh-1"));
        // QSignalSpy::wait() counts only emissions made while it is waiting, so success has to
        // arrive through the event loop, after login() has returned.
        QSignalSpy succeeded(&manager, &NetworkManager::loginSuccess);
        manager.login(QStringLiteral("+201000000000"), QStringLiteral("pw"), QString());
        QVERIFY(succeeded.wait(60000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness.initTestCase();
        CryptoManager::installStartHook();
    }

    void init()
    {
        m_harness.init();
        // Every manager starts the vault; let the previous test's start finish first.
        QTRY_VERIFY_WITH_TIMEOUT(CryptoManager::instance()->vaultState() != CryptoManager::Initializing,
                                 60000);
    }

    void cleanup()
    {
        // acceptLanguageIsTheRestOne changes the process-wide default locale, which would
        // otherwise leak into the tests and rows that follow.
        QLocale::setDefault(QLocale::system());
        m_harness.cleanup();
    }

    void signedOutSnapshotCarriesNoBearer()
    {
        const auto manager = m_harness.makeManager();
        const MediaAuthSnapshot snapshot = manager->mediaAuthenticationSnapshot();
        QVERIFY(snapshot.authorization.isEmpty());
        // Generation 0 belongs to a manager whose tokens have not changed yet; the first sign-in
        // makes it 1.
        QCOMPARE(snapshot.generation, quint64(0));
        QCOMPARE(snapshot.acceptLanguage, QLocale().bcp47Name().toUtf8());
        QVERIFY(QMetaType::fromName("MediaAuthSnapshot").isValid());
        QCOMPARE(QMetaType::fromName("MediaAuthSnapshot"), QMetaType::fromType<MediaAuthSnapshot>());
    }

    void everyTokenChangeAnnouncesOneNewerSnapshot()
    {
        const auto manager = m_harness.makeManager();
        QList<MediaAuthSnapshot> announced;
        QStringList events;
        // Recording starts before the sign-in, so events holds the signals in the order they were
        // emitted and the filter below can check that order.
        NetworkManagerHarness::recordSignals(*manager, events);
        connect(manager.get(), &NetworkManager::mediaAuthenticationChanged, this,
                [&announced, &manager](const MediaAuthSnapshot &snapshot) {
                    announced.append(snapshot);
                    // Taken right after the change, so the same as asking now.
                    QCOMPARE(snapshot, manager->mediaAuthenticationSnapshot());
                });

        const QByteArray access = m_harness.tokenExpiringIn(3600);
        signIn(*manager, access);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.last().authorization, "Bearer " + access);
        QCOMPARE(announced.last().generation, quint64(1));
        // The new snapshot is out before anyone hears that the sign-in state changed.
        QCOMPARE(events.filter(QRegularExpression(QStringLiteral("^(media:|isAuthenticatedChanged)"))),
                 (QStringList{QStringLiteral("media:Bearer ") + QString::fromUtf8(access),
                              QStringLiteral("isAuthenticatedChanged")}));

        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        m_harness.answerRefresh(renewed, QStringLiteral("refresh-2"));
        bool refreshed = false;
        manager->refreshTokens([&refreshed](const AuthRefreshResult &result) { refreshed = result.success; });
        QTRY_VERIFY_WITH_TIMEOUT(refreshed, 60000);
        QCOMPARE(announced.size(), 2);
        QCOMPARE(announced.last().authorization, "Bearer " + renewed);
        QCOMPARE(announced.last().generation, quint64(2));

        manager->logout();
        // Read with no wait in between, so logout() has to announce the cleared snapshot before it
        // returns.
        QCOMPARE(announced.size(), 3);
        QVERIFY(announced.last().authorization.isEmpty());
        QCOMPARE(announced.last().generation, quint64(3));
        // Signed out, a snapshot still carries the current generation.
        QCOMPARE(manager->mediaAuthenticationSnapshot().generation, quint64(3));
        QVERIFY(manager->mediaAuthenticationSnapshot().authorization.isEmpty());
        for (const MediaAuthSnapshot &snapshot : std::as_const(announced))
            QCOMPARE(snapshot.acceptLanguage, QLocale().bcp47Name().toUtf8());
    }

    void acceptLanguageIsTheRestOne_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("process default") << QString();
        QTest::newRow("Arabic, Egypt") << QStringLiteral("ar_EG");
        QTest::newRow("German, Switzerland") << QStringLiteral("de_CH");
        QTest::newRow("Chinese, Taiwan") << QStringLiteral("zh_TW");
    }

    void acceptLanguageIsTheRestOne()
    {
        QFETCH(QString, locale);
        // Set before the manager is made, so both the REST header and the snapshot start from this
        // locale. For de_CH the expected value is "de-CH", as bcp47Name() writes a hyphen where
        // the row has an underscore.
        if (!locale.isEmpty())
            QLocale::setDefault(QLocale(locale));
        m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("ping")),
                                       FixtureServer::Response::json("{}"));
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(3600), QStringLiteral("refresh-1"));
        NetworkManagerHarness::CallbackRecord answer;
        manager->sendRequestDetailed(NetworkManager::HttpMethod::Get, QStringLiteral("ping"), {},
                                     NetworkManagerHarness::recordInto(answer));
        QTRY_COMPARE_WITH_TIMEOUT(answer.calls, 1, 60000);

        const QByteArray sent =
            m_harness.requestsTo(QStringLiteral("ping")).first().header("Accept-Language");
        QCOMPARE(manager->mediaAuthenticationSnapshot().acceptLanguage, sent);
        QCOMPARE(sent, QLocale().bcp47Name().toUtf8());
    }

    void snapshotCrossesToAnotherThreadIntact()
    {
        const auto manager = m_harness.makeManager();
        QThread worker;
        QObject receiver;
        // The receiver now lives on the worker, so Qt queues the signal and runs the handler
        // there, with a copy of the snapshot.
        receiver.moveToThread(&worker);
        worker.start();
        QMutex mutex;
        QList<MediaAuthSnapshot> received;
        QThread *deliveredOn = nullptr;
        connect(manager.get(), &NetworkManager::mediaAuthenticationChanged, &receiver,
                [&](const MediaAuthSnapshot &snapshot) {
                    const QMutexLocker locker(&mutex);
                    received.append(snapshot);
                    deliveredOn = QThread::currentThread();
                });

        signIn(*manager, m_harness.tokenExpiringIn(3600));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The worker may be appending at this moment, so the list is read under the same
                // lock the handler takes. The lambda is called anew on each poll and lets go of
                // the lock before the event loop spins.
                const QMutexLocker locker(&mutex);
                return !received.isEmpty();
            }(),
            60000);
        // Once the worker has ended, nothing else writes to received or deliveredOn, so the checks
        // below read them without the lock. The thread must also have stopped before receiver and
        // worker are destroyed at the end of the scope.
        worker.quit();
        QVERIFY(worker.wait(60000));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first(), manager->mediaAuthenticationSnapshot());
        QVERIFY(!received.first().authorization.isEmpty());
        QCOMPARE(deliveredOn, &worker);
    }

    void vaultStartIsAnnouncedOnTheGuiThread()
    {
        const auto manager = m_harness.makeManager();
        QList<QThread *> threads;
        QList<CryptoManager::VaultState> states;
        // Connected after construction: the announcement comes later, through the event loop.
        connect(manager.get(), &NetworkManager::hardwareCryptoChanged, this, [&] {
            threads.append(QThread::currentThread());
            // The state is noted inside the handler, so the later check shows that the vault was
            // ready when the signal was handled, not just some time afterwards.
            states.append(CryptoManager::instance()->vaultState());
        });
        QTRY_COMPARE_WITH_TIMEOUT(threads.size(), 1, 60000);
        QCOMPARE(threads.first(), thread());
        QCOMPARE(states.first(), CryptoManager::ReadySecretService);
        QVERIFY(m_harness.keychain().value(CryptoManager::masterKeyItem()).has_value());
    }

    void managerGoneBeforeTheVaultReturns()
    {
        // Held before the manager exists, since making it starts the vault. One held copy then
        // shows that the start is under way and waiting.
        m_harness.keychain().holdCopies(CryptoManager::masterKeyItem());
        auto manager = m_harness.makeManager();
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.keychain().heldCopies(), 1, 60000);
        // Destroyed while the copy is still held, so the vault finishes its start with the manager
        // that began it already gone. The start must still reach ReadySecretService.
        manager.reset();
        m_harness.keychain().releaseCopies();
        QTRY_COMPARE_WITH_TIMEOUT(CryptoManager::instance()->vaultState(), CryptoManager::ReadySecretService,
                                  60000);

        // A later manager's announcement is posted after anything the first one's task posted.
        const auto later = m_harness.makeManager();
        QSignalSpy announced(later.get(), &NetworkManager::hardwareCryptoChanged);
        QVERIFY(announced.wait(60000));
    }
};

QTEST_GUILESS_MAIN(tst_MediaAuthSnapshot)
#include "tst_MediaAuthSnapshot.moc"
