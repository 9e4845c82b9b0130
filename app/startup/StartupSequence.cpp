#include "app/startup/StartupSequence.h"

#include "app/AppFailure.h"
#include "app/BuildVersion.h"
#include "app/DiagnosticLogger.h"
#include "app/Endpoints.h"
#include "app/EventLoopStallMonitor.h"
#include "app/LectureIntent.h"
#include "app/MallocTuning.h"
#include "app/PreferencesStore.h"
#include "app/SettingsController.h"
#include "app/StoreReturnWatch.h"
#include "app/SvgAssetVerifier.h"
#include "app/TelemetryClient.h"
#include "app/TerminationSignals.h"
#include "app/UiPerformanceTracker.h"
#include "app/startup/ClientConfigRequests.h"
#include "app/startup/ControllerRegistration.h"
#include "app/startup/LectureWarmUp.h"
#include "app/startup/MemoryReturn.h"
#include "app/startup/RefreshAtQuit.h"
#include "downloads/DownloadManager.h"
#include "learning/LearningProgressController.h"
#include "media/CryptoManager.h"
#include "net/InstallationIdentity.h"
#include "net/NetworkManager.h"
#include "net/UserIdentityController.h"
#include "pdf/PdfController.h"
#include "playback/HttpLibraryChoice.h"
#include "playback/StreamController.h"
#include "quiz/QuizSubmissionOutbox.h"
#include "update/UpdateController.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>
#include <memory>

Q_IMPORT_QML_PLUGIN(QuorinPlugin)

namespace quorin {
namespace {

const QString kVerifyOption = QStringLiteral("--verify-svg-assets");
const QString kAssetFolder = QStringLiteral(":/qt/qml/Quorin/assets");
const QString kFontFamily = QStringLiteral("IBM Plex Sans Arabic");
const QString kIconPath = QStringLiteral(":/qt/qml/Quorin/assets/icon.ico");
const QString kDisplayName = QStringLiteral("Quorin Desktop");

void registerBundledFonts()
{
    static const char *const faces[] = {"Regular", "Medium", "SemiBold", "Bold"};
    for (const char *face : faces) {
        const QString path =
            QStringLiteral(":/qt/qml/Quorin/assets/fonts/IBMPlexSansArabic-%1.ttf").arg(QLatin1String(face));
        if (QFontDatabase::addApplicationFont(path) < 0)
            qWarning() << "Unable to register bundled application font" << path;
    }
}

// Decides where the settings stores and the data folders lie, so it precedes anything that
// opens one.
void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
    QCoreApplication::setOrganizationDomain(Endpoints::instance().websiteUrl().host());
    QCoreApplication::setApplicationName(QStringLiteral("desktop"));
    QGuiApplication::setApplicationDisplayName(kDisplayName);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildVersion::applicationVersion));
}

void logStartup()
{
    DiagnosticLogger::log(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("startup"),
                          {{QStringLiteral("qt_version"), QString::fromLatin1(qVersion())},
                           {QStringLiteral("platform"), QGuiApplication::platformName()}});
}

void connectShutdownHandler(QGuiApplication &application, TelemetryClient &telemetry,
                            std::chrono::milliseconds refreshWait)
{
    QObject::connect(
        &application, &QCoreApplication::aboutToQuit, &application,
        [&telemetry, refreshWait] {
            // First: the saves below may send requests, and none of them may start a refresh.
            (void)awaitRefreshAtQuit(*NetworkManager::instance(), refreshWait);
            // Before the saves below, and before the pages' settings write as they go: a settings
            // file gone from its place that has not come back gets what waits for it now.
            (void)StoreReturnWatch::instance()->lastLook();
            // The lecture on show ends as a leave ends it, writing where the student last asked to
            // be, while the controller still plays it and before the progress store's last write.
            StreamController::announceQuitIfCreated();
            LearningProgressController::instance()->flush();
            DownloadManager::saveBeforeExit();
            PdfController::instance()->releaseAll();
            // Before the log goes: the player is stopped and its proxy session ends as "shutdown".
            StreamController::shutDownIfCreated();
            DiagnosticLogger::log(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("shutdown"));
            telemetry.stop();
            DiagnosticLogger::shutdown();
        },
        Qt::DirectConnection);
}

// The progress store and the quiz submissions still owed follow whoever is signed in, from before
// the interface exists: a submission owed when the client last ended goes out at start.
void followSignedInUser()
{
    UserIdentityController *identity = UserIdentityController::instance();
    LearningProgressController *progress = LearningProgressController::instance();
    QuizSubmissionOutbox *submissions = QuizSubmissionOutbox::instance();
    QObject::connect(identity, &UserIdentityController::identityChanged, progress,
                     [identity] { LearningProgressController::instance()->setUserId(identity->userId()); });
    QObject::connect(identity, &UserIdentityController::identityChanged, submissions,
                     [identity] { QuizSubmissionOutbox::instance()->setUserId(identity->userId()); });
    progress->setUserId(identity->userId());
    submissions->setUserId(identity->userId());
}

// Returns the exit path for a root document that could not be created. It runs once, however
// often it is reached: Qt reports some failures with objectCreationFailed and leaves others
// without a root object and without a signal, and either way the process must not go on
// without a window.
std::function<void()> rootCreationFailureHandler()
{
    auto handled = std::make_shared<bool>(false);
    return [handled] {
        if (*handled)
            return;
        *handled = true;
        DiagnosticLogger::log(QStringLiteral("qml"), QStringLiteral("critical"),
                              QStringLiteral("root_creation_failed"));
        QCoreApplication::exit(-1);
    };
}

void followInterfaceLanguage(QQmlApplicationEngine &engine, SettingsController &settings)
{
    engine.setUiLanguage(settings.language());
    QObject::connect(&settings, &SettingsController::languageChanged, &engine,
                     [&engine, &settings] { engine.setUiLanguage(settings.language()); });
}

void loadRootDocument(QQmlApplicationEngine &engine, const QUrl &rootDocument)
{
    QElapsedTimer loading;
    loading.start();
    engine.load(rootDocument);
    const qsizetype rootCount = engine.rootObjects().size();
    DiagnosticLogger::log(
        QStringLiteral("qml"), rootCount > 0 ? QStringLiteral("info") : QStringLiteral("critical"),
        QStringLiteral("root_created"),
        {{QStringLiteral("duration_ms"), loading.elapsed()}, {QStringLiteral("root_count"), rootCount}});
}

// The playback and document controllers are followed from the window's first frame: not before
// the first window (the stream controller starts the proxy's thread and the network's; the page
// stack behind the splash makes it a moment later anyway), and no later than a first lecture or
// document, which may open with no warm-up before it (from the home page's recent items or the
// downloads).
void returnMemoryAfterLeaves(QQuickWindow &window, LectureWarmUp &warmUp, QObject &owner)
{
    auto *memoryReturn = new MemoryReturn(MemoryReturn::kQuiet, {}, &owner);
    memoryReturn->setSpacing(MemoryReturn::kClientSpacing);
    // Queued: a threaded render loop swaps on its own thread.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, memoryReturn,
        [memoryReturn] {
            memoryReturn->followLeaves(*StreamController::instance(), *PdfController::instance());
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    // What the warm-up's decoding and pages freed goes back as after a leave; one that stepped
    // aside for a lecture freed little, and the lecture's own leave brings the trim.
    QObject::connect(
        &warmUp, &LectureWarmUp::finishedChanged, memoryReturn,
        [memoryReturn, &warmUp] {
            if (!warmUp.hasSteppedAside())
                memoryReturn->noteLeave();
        },
        Qt::SingleShotConnection);
}

// owner: what the warm-up and the memory return belong to, which must go before the engine.
void prepareMainWindow(QQmlApplicationEngine &engine, QObject &owner, const QIcon &icon,
                       const SettingsController &settings, const StartupOptions &options)
{
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!window)
        return;
    window->setTitle(kDisplayName);
    window->setIcon(icon);
    UiPerformanceTracker::instance()->attachWindow(window);
    UiPerformanceTracker::instance()->setReducedMotion(settings.animationSpeedMultiplier() <= 0);
    // Once a page shows lectures to open: the first lecture's one-time set-ups.
    auto *warmUp = new LectureWarmUp(engine, *window, *LectureIntent::instance(), &owner);
    returnMemoryAfterLeaves(*window, *warmUp, owner);
    if (options.warmUpMade)
        options.warmUpMade(*warmUp);
}

void followAnimationSpeed(SettingsController &settings)
{
    UiPerformanceTracker *tracker = UiPerformanceTracker::instance();
    QObject::connect(
        &settings, &SettingsController::animationSpeedMultiplierChanged, tracker,
        [tracker, &settings] { tracker->setReducedMotion(settings.animationSpeedMultiplier() <= 0); });
}

} // namespace

int runApplication(int &argc, char **argv, const QUrl &rootDocument, const StartupHook &afterStartup,
                   const StartupOptions &options)
{
    // Before the application object, whose platform may start threads of its own.
    MallocTuning::applyAtStartup();
    // Failure records travel in variants and queued signals from the first moment on.
    AppFailure::registerMetaType();
    QGuiApplication application(argc, argv);
    if (QCoreApplication::arguments().contains(kVerifyOption))
        return SvgAssetVerifier::verify(kAssetFolder);

    registerBundledFonts();
    QGuiApplication::setFont(QFont(kFontFamily));
    setApplicationIdentity();
    DiagnosticLogger::initialize();
    // Before the store's keys are read: a damaged store would otherwise refuse every change, and
    // what did not read of it would be gone at the first write.
    PreferencesStore::setAsideDamaged();
    // Before anything makes the network manager, whose construction starts the offline vault.
    CryptoManager::installStartHook();
    application.setProperty("quorinFreshInstallation", InstallationIdentity::isFirstInstallation());

    // Before the first network manager: every one of them copies the default configuration.
    Endpoints::instance().installCertificateAuthority();
    TelemetryClient telemetry(Endpoints::instance().telemetryUrl(), &application);
    telemetry.start();
    logStartup();
    connectShutdownHandler(application, telemetry, options.refreshWaitAtQuit);
    // A polite stop of the process reaches the shutdown handler like a closed window does.
    TerminationSignals terminationSignals;
    if (!terminationSignals.install())
        qWarning("SIGTERM and SIGINT could not be routed to the event loop; they end the process at once.");

    EventLoopStallMonitor stallMonitor;
    stallMonitor.start();
    const QIcon windowIcon(kIconPath);
    QGuiApplication::setWindowIcon(windowIcon);
    // Before any interface document can make a media player (GStreamer fixes its libsoup then).
    (void)quorin::preferLibsoup2ForMedia();
    SettingsController *settings = SettingsController::instance();
    registerControllers();
    // The preferences live below the REST client's layer; their backend calls go through it.
    settings->setRestRequester(NetworkManager::instance()->restRequester());
    requestClientConfigPerSession(*NetworkManager::instance(), *settings);
    followSignedInUser();
    // What is said of a damaged store names what its values' owners could not take: the list of
    // downloads, read otherwise when a page first lists downloads, is read before the first page.
    if (!PreferencesStore::keptAside().isEmpty())
        (void)DownloadManager::instance();

    QQmlApplicationEngine engine;
    // What works beside the interface from inside its engine (the lecture warm-up loads documents of
    // it and makes them): declared after the engine, so it goes first. The engine's destruction
    // finishes the loads still under way, and a warm-up still there made its document from the
    // dying engine (a crash of the quit once the saves were done).
    QObject engineCompanions;
    const std::function<void()> failRootCreation = rootCreationFailureHandler();
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &application, failRootCreation,
                     Qt::QueuedConnection);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    followInterfaceLanguage(engine, *settings);
    loadRootDocument(engine, rootDocument);
    if (engine.rootObjects().isEmpty())
        QMetaObject::invokeMethod(&application, failRootCreation, Qt::QueuedConnection);
    prepareMainWindow(engine, engineCompanions, windowIcon, *settings, options);
    followAnimationSpeed(*settings);
    QTimer::singleShot(0, UpdateController::instance(), &UpdateController::startupCheck);

    if (afterStartup)
        afterStartup(engine);
    return QGuiApplication::exec();
}

} // namespace quorin
