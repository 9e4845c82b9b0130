#pragma once

#include "app/ProgramOwnership.h"
#include "pdf/PdfController.h"
#include "testsupport/ChangelogControllerDouble.h"
#include "testsupport/Fixture.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/HeadphoneMonitorDouble.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/QmlTestSetup.h"
#include "testsupport/StoreObstacle.h"
#include "testsupport/StreamControllerDouble.h"
#include "testsupport/UpdateControllerDouble.h"

#include <QDateTime>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <memory>

class DownloadManager;
class LearningProgressController;

namespace quorin::test {

// The set-up of the Qt Quick tests of the interface shell and its screens. Besides the shared
// set-up it registers under "Quorin.Controllers":
// - NetworkManager: the process-wide backend client, over an in-memory keychain and an HTTPS
//   fixture server, which starts signed in (a token in the keychain, as after a restart); the
//   SettingsController sends its requests through it;
// - SignupController, ResetPasswordController and PhoneNumberFormatter: the real ones, on that
//   client; ProfileController (creatable) and UserIdentity, the real ones on that client too;
// - DownloadManager: a real one of its own on that client, the process-wide cache and transfer
//   permits, with short save, retry and poll intervals; its vault reads the in-memory keychain,
//   and the fixture server serves the generated media below "/media/";
// - PdfController: a real one on that client and download manager, with its usual deadlines
//   unless a subclass shortens them (pdfControllerIntervals());
// - NotificationsController: the real one, one per engine, on that client, polling every 2 s;
// - LearningProgress: a real one built from its configuration over that client, with short
//   intervals, the learner "u1" and a clock the tests may hold (setLearningClock());
// - StreamController, HeadphoneMonitor, UpdateController and ChangelogController: test doubles
//   whose state the tests write and whose signals they make them emit; a subclass may register
//   the real ones through the register*() hooks.
// Tests reach signIn() and expireSession() through the singleton "TestSetup" of "Quorin.Testing",
// and the fixture server, the links opened and Qt's messages through "Fixture" (testsupport/Fixture.h).
class ShellTestSetup : public QmlTestSetup
{
    Q_OBJECT

public:
    ShellTestSetup();
    ~ShellTestSetup() override;

    // Signs the backend client in through the fixture server's "auth/login"; it announces
    // loginSuccess once the answer is in. Returns at once.
    Q_INVOKABLE void signIn();
    // The responsiveness tracker measures the frames of this window, as the application's.
    Q_INVOKABLE void attachResponsivenessWindow(QQuickWindow *window);
    // Waits until no item of the item's window waits to be laid out (positioners and layouts place
    // their children in the polish before a frame): a click aimed at an item then lands where it
    // shows. False when the window still waits after the timeout.
    [[nodiscard]] Q_INVOKABLE bool waitForLayout(QQuickItem *item) const;
    // Ends the session as a refused token refresh does: the fixture server answers "auth/refresh"
    // with 401 and the backend client is asked to refresh. The session has ended when it returns.
    Q_INVOKABLE void expireSession();
    // Ends the token refresh under way as its time-out would, at once; false when none is.
    [[nodiscard]] Q_INVOKABLE bool timeOutTokenRefresh();

    // The vault's read of its key from the keychain: held until releaseVaultRead(), or failing
    // until releaseVaultRead(); startVault() runs the vault's start again on the thread pool,
    // as the download manager does when asked to retry.
    // The value under key in a store opened now, as the next start of the application reads it
    // (the interface's settings categories keep their keys there too).
    [[nodiscard]] Q_INVOKABLE QVariant storedPreference(const QString &key) const;
    // Writes the value under key behind the controller's back, as an older version or a hand edit
    // leaves it; an undefined value removes the key. The controller announces nothing.
    Q_INVOKABLE void setStoredPreference(const QString &key, const QVariant &value) const;
    // A FIFO stands in the store's place, the file kept aside, until bringStoreBack() puts the file
    // back as it was and has the store's watch look at once, as it would a moment later. With
    // "nothing", no file stands there meanwhile (taken away to be put back, as a sync tool does).
    Q_INVOKABLE bool putStoreAway(const QString &object = QStringLiteral("FIFO"));
    Q_INVOKABLE bool bringStoreBack();

    // The time LearningProgress stamps its records with from now on (so a test orders them without
    // waiting); an invalid time brings the real clock back.
    Q_INVOKABLE void setLearningClock(const QDateTime &utc) { m_learningClock = utc; }

    Q_INVOKABLE void holdVaultRead();
    Q_INVOKABLE void failVaultRead();
    Q_INVOKABLE void releaseVaultRead();
    Q_INVOKABLE void startVault();

public Q_SLOTS:
    // After the last test, while the application still exists: the backend client closes its
    // encrypted connections before the network layer goes.
    void cleanupTestCase();

protected:
    // Registers object, which the program keeps, as the singleton name of "Quorin.Controllers".
    template<typename Object>
    static void registerProgramSingleton(const char *name, Object *object)
    {
        qmlRegisterSingletonType<Object>(
            "Quorin.Controllers", 1, 0, name,
            [object](QQmlEngine *, QJSEngine *) -> QObject * { return ownedByProgram(object); });
    }

    void registerControllers() override;
    // Registers "UpdateController"; the base registers the double. A test of the real controller
    // through the window registers that one instead.
    virtual void registerUpdateController();
    // Registers "ChangelogController": the double, unless a test of the changelog brings the real one.
    virtual void registerChangelogController();
    // Registers "StreamController": the double, unless a test of playback brings the real one.
    virtual void registerStreamController();
    // Registers "HeadphoneMonitor": the double, unless a test of playback brings the real one.
    virtual void registerHeadphoneMonitor();
    // The REST root the process-wide client talks to: the fixture server's, unless a test of a
    // whole journey brings another backend.
    [[nodiscard]] virtual QUrl backendApiBase() const;
    // The deadlines of the PDF controller: its usual ones, unless a test of the viewer shortens them.
    [[nodiscard]] virtual PdfController::Intervals pdfControllerIntervals() const;

    // The HTTPS server the backend client and the media requests reach; it listens from the start
    // of registerControllers() until cleanupTestCase().
    [[nodiscard]] FixtureServer &fixtureServer() const { return *m_server; }
    // The keychain the backend client and the offline vault read; installed as the native one by
    // registerControllers(), which also starts the vault: what a subclass stores before calling
    // the base is there when the vault reads it.
    [[nodiscard]] InMemoryKeychain &keychain() { return m_keychain; }
    [[nodiscard]] DownloadManager *downloadManager();
    // The PDF controller registered for the interface; null before registerControllers().
    [[nodiscard]] PdfController *pdfController() const { return m_pdfController.get(); }

private:
    [[nodiscard]] QByteArray accessToken() const;
    void registerLearningControllers();

    InMemoryKeychain m_keychain;
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<Fixture> m_fixture;
    std::unique_ptr<DownloadManager> m_downloadManager;
    std::unique_ptr<PdfController> m_pdfController;
    StreamControllerDouble m_streamController;
    HeadphoneMonitorDouble m_headphoneMonitor;
    UpdateControllerDouble m_updateController;
    ChangelogControllerDouble m_changelogController;
    std::unique_ptr<LearningProgressController> m_learningProgress;
    QDateTime m_learningClock;
    std::unique_ptr<StoreObstacle> m_storeAway;
};

} // namespace quorin::test
