// Runs the client's start-up sequence, as the real executable does, with the root document named
// by QUORIN_PROBE_ROOT (the real one when unset). After the last start-up step it reports what
// it sees as "key=value" lines on standard output, applies the change QUORIN_PROBE_CHANGE names,
// and quits after the first turn of the event loop, unless the root document failed. With
// QUORIN_PROBE_SIGNED_IN_USER set it starts as that user's returning session: an in-memory keychain
// holds a sign-in whose token names the user. The changes "client-config" and "sign-in" talk to
// the backend that QUORIN_API_BASE_URL names: the first waits for the client configuration, the
// second waits until the sign-in page is shown, signs in (with an empty in-memory keychain) and
// then waits for the configuration; each then makes one request of its own, so that anything the
// client sent before has reached the backend, reports the support link and quits. The change
// "first-snackbar" waits for the first snackbar the window shows and reports it, with the offline
// downloads listed (and, with QUORIN_PROBE_NOT_TAKEN naming a key, reports it again once that key's
// owner told it did not take its value). The change
// "progress-until-signal" queues a learning-progress checkpoint and runs until a signal ends it;
// "settings-gone" takes the settings file away and changes a preference and a PDF's strokes;
// "until-signal" only runs until then. Without QUORIN_PROBE_SIGNED_IN_USER (and but for "sign-in")
// the keychain is the platform's own, so what a run stores is there for the next one.
// QUORIN_PROBE_QUIT_REFRESH_WAIT_MS sets how long a quit waits for a token refresh already sent.
#include "app/MallocTuning.h"
#include "app/PreferencesStore.h"
#include "app/SettingsController.h"
#include "app/UiPerformanceTracker.h"
#include "app/ValuesNotTaken.h"
#include "app/startup/StartupSequence.h"
#include "downloads/DownloadManager.h"
#include "learning/LearningProgressController.h"
#include "net/NetworkManager.h"
#include "net/UserIdentityController.h"
#include "testsupport/GlibcMalloc.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/JwtMaker.h"
#include "testsupport/NamedObjectFinder.h"
#include "update/UpdateController.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#if QUORIN_GLIBC_MALLOC
#include <malloc.h>
#endif

namespace {

void report(const char *key, const QVariant &value)
{
    std::printf("%s=%s\n", key, qPrintable(value.toString()));
    std::fflush(stdout);
}

bool qmlSeesTheProcessWideControllers(QQmlApplicationEngine &engine)
{
    QQmlComponent component(&engine);
    component.setData(
        "import QtQml\nimport Quorin.Controllers\n"
        "QtObject { property QtObject settings: SettingsController; "
        "property QtObject progress: LearningProgress; property QtObject identity: UserIdentity; "
        "property QtObject tracker: UiPerformance }",
        QUrl());
    const std::unique_ptr<QObject> probe(component.create());
    const auto sees = [&probe](const char *name, QObject *controller) {
        return probe->property(name).value<QObject *>() == controller;
    };
    return probe && sees("settings", SettingsController::instance()) &&
           sees("progress", LearningProgressController::instance()) &&
           sees("identity", UserIdentityController::instance()) &&
           sees("tracker", UiPerformanceTracker::instance());
}

// Whether a block of the start-up's threshold is still mapped on its own after one four times
// its size was freed: glibc's own threshold would have risen to that size and carved it from an
// arena. Without glibc's malloc: "n/a".
QString largeBlockMappedAfterALargerOneFreed()
{
#if QUORIN_GLIBC_MALLOC
    constexpr size_t threshold = MallocTuning::kMmapThresholdBytes;
    // Written to through volatile pointers, so that the compiler keeps each malloc and free.
    char *volatile large = static_cast<char *>(std::malloc(4 * threshold));
    if (!large)
        return QStringLiteral("no memory");
    large[0] = 1;
    std::free(large);
    const size_t mappedBefore = mallinfo2().hblks;
    char *volatile block = static_cast<char *>(std::malloc(threshold));
    if (!block)
        return QStringLiteral("no memory");
    block[0] = 1;
    const bool mapped = mallinfo2().hblks == mappedBefore + 1;
    std::free(block);
    return mapped ? QStringLiteral("true") : QStringLiteral("false");
#else
    return QStringLiteral("n/a");
#endif
}

void reportState(QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    report("root_is_window", window != nullptr);
    report("title", window ? window->title() : QString());
    report("window_icon_set", window && !window->icon().isNull());
    report("application_font", QGuiApplication::font().family());
    report("font_registered", QFontDatabase::families().contains(QStringLiteral("IBM Plex Sans Arabic")));
    report("organization", QCoreApplication::organizationName());
    report("organization_domain", QCoreApplication::organizationDomain());
    report("application", QCoreApplication::applicationName());
    report("display_name", QGuiApplication::applicationDisplayName());
    report("version", QCoreApplication::applicationVersion());
    report("fresh_installation", qApp->property("quorinFreshInstallation"));
    report("import_paths", engine.importPathList().join(QLatin1Char(',')));
    report("identity_user", UserIdentityController::instance()->userId());
    report("progress_user", LearningProgressController::instance()->userId());
    report("progress_recent", LearningProgressController::instance()->recentItems().size());
    report("ui_language", engine.uiLanguage());
    report("reduced_motion", UiPerformanceTracker::instance()->reducedMotion());
    report("controllers_shared", qmlSeesTheProcessWideControllers(engine));
    report("unreadable_preferences_file", SettingsController::instance()->unreadablePreferencesFile());
    report("large_block_mapped", largeBlockMappedAfterALargerOneFreed());
}

constexpr int kBackendWaitMs = 20000;

// One request of the probe's own, answered after everything the client sent before it has reached
// the backend; then the report and the end of the run.
void reportSupportLinkAfterARoundTrip()
{
    NetworkManager::instance()->sendRequestDetailed(
        NetworkManager::HttpMethod::Get, QStringLiteral("institutions"), {},
        [](const QJsonDocument &, const NetworkFailure &) {
            report("support_url", SettingsController::instance()->supportUrl());
            QCoreApplication::quit();
        });
}

// Once the client configuration has changed the support link, or the wait is over.
void finishAfterTheClientConfiguration()
{
    auto finished = std::make_shared<bool>(false);
    const auto finish = [finished] {
        if (std::exchange(*finished, true))
            return;
        reportSupportLinkAfterARoundTrip();
    };
    QObject::connect(SettingsController::instance(), &SettingsController::clientConfigChanged, qApp, finish);
    QTimer::singleShot(kBackendWaitMs, qApp, finish);
}

// Waits until the sign-in page is on show, then signs in through the backend.
void signInOnceTheSignInPageShows(QQmlApplicationEngine &engine)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, &engine] {
        const QList<QObject *> roots = engine.rootObjects();
        if (roots.isEmpty() || !quorin::test::findNamedObject(roots.first(), QStringLiteral("loginPage")))
            return;
        poll->deleteLater();
        report("sign_in_page_shown", true);
        QObject::connect(NetworkManager::instance(), &NetworkManager::loginSuccess, qApp, [] {
            report("signed_in", true);
            finishAfterTheClientConfiguration();
        });
        NetworkManager::instance()->login(QStringLiteral("+201012345678"), QStringLiteral("quorin-demo"),
                                          QString());
    });
    poll->start();
}

// After the first snackbar: the owner of the key tells it did not take the key's value, as one that
// reads its value once the pages stand would; the snackbar's message once it changes, and how many
// others wait, are reported.
void reportTheSnackbarAfterAValueNotTaken(QObject *snackbar, const QString &key)
{
    const QString first = snackbar->property("message").toString();
    quorin::ValuesNotTaken::instance()->note(key);
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, snackbar, first, waited] {
        const QString message = snackbar->property("message").toString();
        if (message == first && ++*waited < kBackendWaitMs / 20)
            return;
        poll->deleteLater();
        report("snackbar_message_after_not_taken", message);
        report("snackbars_waiting", snackbar->property("waiting"));
        QCoreApplication::quit();
    });
    poll->start();
}

// Waits for the first snackbar the window shows once its pages stand, reports its message and
// severity and quits (or, with QUORIN_PROBE_NOT_TAKEN naming a key, goes on to
// reportTheSnackbarAfterAValueNotTaken); after the wait, reports none.
void reportTheFirstSnackbar(QQmlApplicationEngine &engine)
{
    QQmlComponent component(&engine);
    component.setData(
        "import QtQml\nimport Quorin\n"
        "QtObject { property string message: Snackbar.message; "
        "property string severity: Snackbar.severity; property int duration: Snackbar.duration; "
        "property int untilDismissed: Snackbar.untilDismissed; property int waiting: Snackbar.pending.length "
        "}",
        QUrl());
    QObject *snackbar = component.create();
    if (!snackbar) {
        report("snackbar_message", QString());
        QCoreApplication::quit();
        return;
    }
    snackbar->setParent(qApp);
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, snackbar, waited] {
        const QString message = snackbar->property("message").toString();
        if (message.isEmpty() && ++*waited < kBackendWaitMs / 20)
            return;
        poll->deleteLater();
        report("snackbar_message", message);
        report("snackbar_severity", snackbar->property("severity"));
        report("snackbar_until_dismissed",
               snackbar->property("duration").toInt() == snackbar->property("untilDismissed").toInt());
        report("downloads_listed", DownloadManager::instance()->allDownloads().size());
        if (const QString notTaken = qEnvironmentVariable("QUORIN_PROBE_NOT_TAKEN"); !notTaken.isEmpty())
            reportTheSnackbarAfterAValueNotTaken(snackbar, notTaken);
        else
            QCoreApplication::quit();
    });
    poll->start();
}

// True when the change ends the run itself.
bool applyChange(QQmlApplicationEngine &engine, const QByteArray &change)
{
    if (change == "first-snackbar") {
        reportTheFirstSnackbar(engine);
        return true;
    }
    if (change == "client-config") {
        finishAfterTheClientConfiguration();
        return true;
    }
    if (change == "sign-in") {
        signInOnceTheSignInPageShows(engine);
        return true;
    }
    if (change == "until-signal") {
        report("waiting_for_signal", true);
        return true;
    }
    if (change == "progress-until-signal") {
        // The checkpoint waits on its timer; only a shutdown that runs its flush writes it. The
        // run ends when the test sends a signal.
        LearningProgressController::instance()->updateVideoPosition(QStringLiteral("r-1"), 4242, 10000,
                                                                    false);
        report("waiting_for_signal", true);
        return true;
    }
    if (change == "language") {
        SettingsController::instance()->setLanguage(QStringLiteral("ar"));
        report("ui_language_after", engine.uiLanguage());
    } else if (change == "animation") {
        SettingsController::instance()->setAnimationSpeedMultiplier(0);
        report("reduced_motion_at_zero", UiPerformanceTracker::instance()->reducedMotion());
        SettingsController::instance()->setAnimationSpeedMultiplier(0.5F);
        report("reduced_motion_at_half", UiPerformanceTracker::instance()->reducedMotion());
    } else if (change == "downloads") {
        // A progress save that only the shutdown can write, over records that lost the tasks.
        DownloadManager::instance()->scheduleMetadataSave();
        const std::unique_ptr<QSettings> store = quorin::PreferencesStore::open();
        store->setValue(QStringLiteral("OfflineDownloads"), QStringLiteral("[]"));
        store->sync();
    } else if (change == "settings-gone") {
        // The settings file taken away to be put back, and not back before the quit: a theme and a
        // PDF's stroke chosen meanwhile wait for it, and the quit gives it up.
        const QString path = quorin::PreferencesStore::open()->fileName();
        QDir().rename(path, path + QStringLiteral(".away"));
        SettingsController::instance()->setThemeMode(QStringLiteral("dark"));
        QQmlComponent component(&engine);
        component.setData(
            "import Quorin.Controllers\n"
            "SettingsCategory { category: \"annotations_A\"; listProperties: [\"annotationsJson\"]; "
            "property string annotationsJson: \"[]\" }",
            QUrl());
        if (QObject *page = component.create()) {
            page->setParent(&engine);
            page->setProperty("annotationsJson", QStringLiteral("[{\"s\":3}]"));
            QMetaObject::invokeMethod(page, "sync");
        }
        report("file_made_while_away", QFileInfo::exists(path));
    } else if (change == "progress") {
        // A checkpoint that only the shutdown's flush can write before the process ends.
        LearningProgressController::instance()->updateVideoPosition(QStringLiteral("r-1"), 4242, 10000,
                                                                    false);
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString root = qEnvironmentVariable("QUORIN_PROBE_ROOT");
    const QUrl rootDocument = root.isEmpty() ? QUrl(QStringLiteral("qrc:/qt/qml/Quorin/ui/screens/Main.qml"))
                                             : QUrl::fromLocalFile(root);
    const QByteArray change = qgetenv("QUORIN_PROBE_CHANGE");
    quorin::test::InMemoryKeychain keychain;
    const QString signedInUser = qEnvironmentVariable("QUORIN_PROBE_SIGNED_IN_USER");
    if (!signedInUser.isEmpty()) {
        keychain.setValue(QStringLiteral("accessToken"),
                          QString::fromLatin1(quorin::test::JwtMaker::expiringIn(3600, signedInUser)));
        keychain.setValue(QStringLiteral("refreshToken"), QStringLiteral("refresh-1"));
        keychain.installAsNative();
    } else if (change == "sign-in") {
        keychain.installAsNative();
    }
    quorin::StartupOptions options;
    if (qEnvironmentVariableIsSet("QUORIN_PROBE_QUIT_REFRESH_WAIT_MS"))
        options.refreshWaitAtQuit =
            std::chrono::milliseconds(qEnvironmentVariableIntValue("QUORIN_PROBE_QUIT_REFRESH_WAIT_MS"));
    return quorin::runApplication(
        argc, argv, rootDocument,
        [change](QQmlApplicationEngine &engine) {
            reportState(engine);
            if (applyChange(engine, change))
                return;
            if (engine.rootObjects().isEmpty())
                return; // the failure path ends the run
            // Queued after the update check, so it sees the check's first turn.
            QTimer::singleShot(0, qApp, [] {
                report("update_state", int(UpdateController::instance()->state()));
                QCoreApplication::quit();
            });
        },
        options);
}
