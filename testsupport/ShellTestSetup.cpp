#include "testsupport/ShellTestSetup.h"

#include "app/PreferencesStore.h"
#include "app/ProgramOwnership.h"
#include "app/SettingsController.h"
#include "app/StoreReturnWatch.h"
#include "app/UiPerformanceTracker.h"
#include "downloads/DownloadManager.h"
#include "learning/CourseController.h"
#include "learning/LearningProgressController.h"
#include "learning/NotificationsController.h"
#include "media/CryptoManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "net/NetworkManager.h"
#include "net/PhoneNumberFormatter.h"
#include "net/ProfileController.h"
#include "net/ResetPasswordController.h"
#include "net/SignupController.h"
#include "net/UserIdentityController.h"
#include "pdf/PdfController.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/JwtMaker.h"
#include "testsupport/TokenRefreshTimeOut.h"

#include <QAudioDevice>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <QNetworkAccessManager>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSslConfiguration>
#include <QTest>
#include <QThreadPool>
#include <QtQuickTest/quicktest.h>
#include <memory>

namespace quorin::test {

namespace {

constexpr const char *kModule = "Quorin.Controllers";
constexpr int kNotificationsPollMs = 2000;

} // namespace

ShellTestSetup::ShellTestSetup() = default;

ShellTestSetup::~ShellTestSetup() = default;

QByteArray ShellTestSetup::accessToken() const
{
    // Valid long enough that no test run renews it.
    return JwtMaker::expiringIn(24 * 3600, QStringLiteral("u-1"));
}

void ShellTestSetup::signIn()
{
    const QJsonObject tokens{{QStringLiteral("accessToken"), QString::fromUtf8(accessToken())},
                             {QStringLiteral("refreshToken"), QStringLiteral("refresh-u-1")}};
    m_server->setResponse(
        QStringLiteral("/api/v1/auth/login"),
        FixtureServer::Response::json(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));
    NetworkManager::instance()->login(QStringLiteral("+201012345678"), QStringLiteral("password"), QString());
}

void ShellTestSetup::expireSession()
{
    m_server->setResponse(QStringLiteral("/api/v1/auth/refresh"),
                          FixtureServer::Response::json(R"({"error":"invalid-refresh-token"})", 401));
    const auto served = std::make_shared<bool>(false);
    NetworkManager::instance()->refreshTokens([served](const AuthRefreshResult &) { *served = true; });
    if (!QTest::qWaitFor([served] { return *served; }, 10000))
        qWarning("ShellTestSetup: the refused refresh was never answered");
}

bool ShellTestSetup::timeOutTokenRefresh()
{
    return TokenRefreshTimeOut::endNow(*NetworkManager::instance());
}

QVariant ShellTestSetup::storedPreference(const QString &key) const
{
    return PreferencesStore::open()->value(key);
}

void ShellTestSetup::setStoredPreference(const QString &key, const QVariant &value) const
{
    const auto store = PreferencesStore::open();
    // A list or an object from a test arrives as a script value, which the store cannot keep:
    // it is stored as the lists and maps the client itself writes.
    if (value.typeId() == qMetaTypeId<QJSValue>())
        store->setValue(key, value.value<QJSValue>().toVariant());
    else if (value.isValid())
        store->setValue(key, value);
    else
        store->remove(key);
    store->sync();
}

bool ShellTestSetup::putStoreAway(const QString &object)
{
    m_storeAway = std::make_unique<StoreObstacle>(PreferencesStore::open()->fileName(),
                                                  StoreObstacle::kindNamed(object));
    return m_storeAway->standing();
}

bool ShellTestSetup::bringStoreBack()
{
    const bool back = m_storeAway && m_storeAway->bringBack() && m_storeAway->readersMet() == 0;
    m_storeAway.reset();
    return back && StoreReturnWatch::instance()->lookNow();
}

void ShellTestSetup::holdVaultRead()
{
    m_keychain.holdCopies(CryptoManager::masterKeyItem());
}

void ShellTestSetup::failVaultRead()
{
    m_keychain.fail(InMemoryKeychain::Operation::Copy, QStringLiteral("The keychain is locked."));
}

void ShellTestSetup::releaseVaultRead()
{
    m_keychain.clearFaults();
    m_keychain.releaseCopies();
}

void ShellTestSetup::startVault()
{
    QThreadPool::globalInstance()->start([] { CryptoManager::instance()->init(); });
}

void ShellTestSetup::cleanupTestCase()
{
    // A vault start still waiting for the keychain would outlive the application otherwise.
    m_keychain.clearFaults();
    m_keychain.releaseCopies();
    QThreadPool::globalInstance()->waitForDone();
    // Its transfers end while the network layer still stands.
    m_downloadManager.reset();
    m_learningProgress.reset();
    // The client's kept-alive encrypted connections close now, while the application and its TLS
    // backend exist and the server still answers: left to the process-wide client's own exit, their
    // worker thread was still closing them once the application object was gone.
    if (auto *access = NetworkManager::instance()->findChild<QNetworkAccessManager *>(
            QString(), Qt::FindDirectChildrenOnly))
        access->clearConnectionCache();
    m_fixture.reset();
    m_server.reset();
}

void ShellTestSetup::attachResponsivenessWindow(QQuickWindow *window)
{
    UiPerformanceTracker::instance()->attachWindow(window);
}

bool ShellTestSetup::waitForLayout(QQuickItem *item) const
{
    if (!item || !item->window())
        return false;
    // Qt's own bound of 5 s is too short for a loaded machine: this one only ends a failing run.
    return QQuickTest::qWaitForPolish(item->window(), 60000);
}

void ShellTestSetup::registerControllers()
{
    QmlTestSetup::registerControllers();
    // The shell's playback session can start a player in any test. The audio device layer says
    // once per process that no audio server answers; said here, before the first test, it leaves
    // the tests only the player's own message to allow.
    (void)QMediaDevices::defaultAudioOutput();

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(FixtureServer::certificateAuthority());
    QSslConfiguration::setDefaultConfiguration(configuration);
    // The installation identity opens its own stores; none may reach for a real keychain.
    m_keychain.installAsNative();
    m_server = std::make_unique<FixtureServer>();
    if (!m_server->listen())
        qFatal("ShellTestSetup: the fixture server cannot listen");
    m_fixture = std::make_unique<Fixture>(*m_server);
    // The download control's transfers fetch the generated media from here.
    m_server->serveDirectory(QStringLiteral("/media/"), FixturePaths::mediaFolder());

    // The controllers reach the process-wide client, whose API root is read once, when it is
    // first made: here, after the server listens.
    qputenv("QUORIN_API_BASE_URL", backendApiBase().toString().toUtf8());
    // Signed in as after a restart: the tokens wait in the keychain.
    m_keychain.setValue(QStringLiteral("accessToken"), QString::fromUtf8(accessToken()));
    m_keychain.setValue(QStringLiteral("refreshToken"), QStringLiteral("refresh-u-1"));
    // As at start-up, the client starts the offline vault, here over the in-memory keychain.
    CryptoManager::installStartHook();
    NetworkManager *network = NetworkManager::instance();
    // The client keeps its network access as its child; the barrier goes through the same one.
    m_fixture->setClientNetwork(
        network->findChild<QNetworkAccessManager *>(QString(), Qt::FindDirectChildrenOnly));
    // The preferences' requests go through the client as in the application, noted on the way.
    SettingsController::instance()->setRestRequester(
        [fixture = m_fixture.get(), send = network->restRequester()](
            quorin::RestMethod method, const QString &path, const QJsonObject &body,
            const quorin::RestAnswerRules &rules, quorin::RestReply reply) {
            fixture->noteSettingsRequest(path);
            send(method, path, body, rules, std::move(reply));
        });

    registerProgramSingleton("NetworkManager", network);
    registerProgramSingleton("SignupController", SignupController::instance());
    registerProgramSingleton("ResetPasswordController", ResetPasswordController::instance());
    // The settings page makes its own profile controller, which refreshes the signed-in identity.
    qmlRegisterType<ProfileController>(kModule, 1, 0, "ProfileController");
    registerProgramSingleton("UserIdentity", UserIdentityController::instance());
    // Each course page makes its own, on the process-wide client.
    qmlRegisterType<CourseController>(kModule, 1, 0, "CourseController");
    registerProgramSingleton("UiPerformance", UiPerformanceTracker::instance());
    // One per engine, as the start-up registers it, on this client; it polls the unread count
    // more often than the application so that a test's change reaches the badge soon.
    qmlRegisterSingletonType<NotificationsController>(
        kModule, 1, 0, "NotificationsController", [](QQmlEngine *, QJSEngine *) -> QObject * {
            return new NotificationsController(NetworkManager::instance(), kNotificationsPollMs);
        });
    // Holds nothing, so each engine has its own, as the start-up registers it.
    qmlRegisterSingletonType<PhoneNumberFormatter>(
        kModule, 1, 0, "PhoneNumberFormatter",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new PhoneNumberFormatter(); });
    registerProgramSingleton("DownloadManager", downloadManager());
    // The real controller, preparing and exporting through the fixture's client and downloads.
    m_pdfController =
        std::make_unique<PdfController>(network, downloadManager(), CryptoManager::instance(),
                                        pdfControllerIntervals(), PdfController::MemoryFileMaker());
    registerProgramSingleton("PdfController", m_pdfController.get());
    registerStreamController();
    registerHeadphoneMonitor();
    registerUpdateController();
    registerChangelogController();
    registerLearningControllers();

    Fixture *fixture = m_fixture.get();
    qmlRegisterSingletonType<Fixture>("Quorin.Testing", 1, 0, "Fixture",
                                      [fixture](QQmlEngine *, QJSEngine *) -> QObject * {
                                          // By now the test framework's own message handler is
                                          // in place, so the recording passes messages on to it.
                                          fixture->startRecordingMessages();
                                          return ownedByProgram(fixture);
                                      });
}

void ShellTestSetup::registerLearningControllers()
{
    LearningProgressController::Configuration learning;
    learning.networkManager = NetworkManager::instance();
    learning.saveIntervalMs = 50;
    learning.retryIntervalMs = 200;
    learning.currentUtc = [this] {
        return m_learningClock.isValid() ? m_learningClock : QDateTime::currentDateTimeUtc();
    };
    m_learningProgress = std::make_unique<LearningProgressController>(learning);
    m_learningProgress->setUserId(QStringLiteral("u1"));
    registerProgramSingleton("LearningProgress", m_learningProgress.get());
}

DownloadManager *ShellTestSetup::downloadManager()
{
    if (!m_downloadManager) {
        DownloadManager::Configuration configuration;
        configuration.networkManager = NetworkManager::instance();
        configuration.cache = ResourceCache::instance();
        configuration.transferCoordinator = MediaTransferCoordinator::instance();
        configuration.saveIntervalMs = 50;
        configuration.retryIntervalMs = 100;
        configuration.pollIntervalMs = 20;
        m_downloadManager = std::make_unique<DownloadManager>(configuration);
    }
    return m_downloadManager.get();
}

void ShellTestSetup::registerStreamController()
{
    registerProgramSingleton("StreamController", &m_streamController);
}

void ShellTestSetup::registerHeadphoneMonitor()
{
    registerProgramSingleton("HeadphoneMonitor", &m_headphoneMonitor);
}

void ShellTestSetup::registerChangelogController()
{
    registerProgramSingleton("ChangelogController", &m_changelogController);
}

QUrl ShellTestSetup::backendApiBase() const
{
    return m_server->url(QStringLiteral("/api/v1/"));
}

PdfController::Intervals ShellTestSetup::pdfControllerIntervals() const
{
    return PdfController::Intervals();
}

void ShellTestSetup::registerUpdateController()
{
    registerProgramSingleton("UpdateController", &m_updateController);
}

} // namespace quorin::test
