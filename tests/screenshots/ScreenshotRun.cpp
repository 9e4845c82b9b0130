/*
 * Drives the client's window through an ordered list of scenes, then loads the control galleries
 * in windows of their own, and saves a picture for each theme and language. Before the first
 * picture, run() settles what could differ between grabs: animations, the quiz clock, the splash
 * and the release check. The scenes build on one another, since those after the sign-in need the
 * home page it leads to. Steps find items by object name, act on them and wait on their
 * properties; a failed step adds to the shared error list and returns false, which ends the run.
 */
#include "tests/screenshots/ScreenshotRun.h"

#include "app/SettingsController.h"
#include "net/ServerTime.h"
#include "quiz/QuizController.h"
#include "testsupport/GalleryScene.h"
#include "testsupport/NamedObjectFinder.h"
#include "update/ChangelogController.h"
#include "update/UpdateController.h"

#include <QCoreApplication>
#include <QCursor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

namespace quorin::test {

namespace {

// An empty grab: no pixels, or one colour all over (nothing was drawn).
bool isEmpty(const QImage &image)
{
    // Must come before pixel(0, 0), which is not valid on an image without pixels.
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return true;
    const QRgb first = image.pixel(0, 0);
    // Looking at every fourth pixel both ways is enough to spot drawing: a 1024 by 768 grab needs
    // at most 256 x 192 = 49152 reads, and the first differing pixel ends the search.
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// Long enough for a frame or two after a theme or language switch.
constexpr int kSettleMs = 150;

// closeChangelog() goes back to this size, so a scene that narrows the window does not affect the
// next one.
constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;
// Below the width at which the changelog's cards stand in two columns.
constexpr int kNarrowWindowWidth = 720;

} // namespace

// The engine is kept by reference and must outlive the run; the options are the run's own copy.
ScreenshotRun::ScreenshotRun(QQmlApplicationEngine &engine, Options options)
    : m_engine(engine)
    , m_options(std::move(options))
{
}

QList<ScreenshotRun::Variant> ScreenshotRun::variants()
{
    // The last pair stays in force after a scene, so the next scene is entered in dark Arabic.
    // That is why the steps look items up by object name and not by their visible text.
    return {{QStringLiteral("light"), QStringLiteral("en")},
            {QStringLiteral("light"), QStringLiteral("ar")},
            {QStringLiteral("dark"), QStringLiteral("en")},
            {QStringLiteral("dark"), QStringLiteral("ar")}};
}

QList<ScreenshotRun::WindowScene> ScreenshotRun::windowScenes()
{
    // The "window" scene also leaves with this: signing out would take away the home page that the
    // following scenes start from.
    const auto nothing = [] {};
    // The order is part of the design: "login" needs the untouched first page, "window" signs in,
    // and the rest rely on that. The lambdas hold this object's pointer, so the list must not
    // outlive it.
    return {
        {QStringLiteral("login"), [] { return true; }, nothing},
        {QStringLiteral("window"), [this] { return signIn(); }, nothing},
        {QStringLiteral("window-dialog"), [this] { return openDialog(); },
         [this] { closeDialogAndSnackbar(); }, [this] { return postMessage(); }},
        {QStringLiteral("changelog"), [this] { return openChangelog(kWindowWidth, 2); },
         [this] { closeChangelog(); }},
        {QStringLiteral("changelog-narrow"), [this] { return openChangelog(kNarrowWindowWidth, 1); },
         [this] { closeChangelog(); }},
    };
}

bool ScreenshotRun::run()
{
    if (!m_options.outputFolder.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("cannot create %1").arg(m_options.outputFolder.path()));
    // Every control changes state at once, so a grab never catches a colour half-way; the
    // splash and the page blur keep their fixed lengths.
    SettingsController::instance()->setAnimationSpeedMultiplier(0);
    // Comes before any page is opened, so a quiz page cannot read the moving time first.
    holdQuizClock();
    if (!waitForSplash() || !waitForReleaseCheck())
        return false;
    // The galleries need the signed-in session too, so a failed sign-in stops here and none is
    // loaded.
    if (!m_options.windowScenes)
        return signIn() && shootGalleries();
    const QList<WindowScene> scenes = windowScenes();
    for (const WindowScene &scene : scenes) {
        if (!shootWindowScene(scene))
            return false;
    }
    return shootGalleries();
}

bool ScreenshotRun::waitForSplash()
{
    // Also covers a root object that is not a QQuickWindow, since mainWindow() gives null for it.
    // Later steps such as openChangelog() and grab() use the window without asking again.
    if (!mainWindow())
        return fail(QStringLiteral("the root document made no window"));
    if (!QTest::qWaitForWindowExposed(mainWindow()))
        return fail(QStringLiteral("the main window was never exposed"));
    auto *splash = qobject_cast<QQuickItem *>(find(QStringLiteral("splash")));
    if (!splash)
        return fail(QStringLiteral("the window has no splash"));
    return waitFor([splash] { return !splash->isVisible(); }, QStringLiteral("the splash to fade"));
}

bool ScreenshotRun::waitForReleaseCheck()
{
    // The start-up asks the release service once; every picture shows what it answered.
    const UpdateController *updates = UpdateController::instance();
    // Idle has to be ruled out as well as Checking: before the check starts the state is still
    // Idle, and the wait would end too early.
    return waitFor(
        [updates] {
            return updates->state() != UpdateController::Idle &&
                   updates->state() != UpdateController::Checking;
        },
        QStringLiteral("the release check to end"));
}

bool ScreenshotRun::signIn()
{
    QObject *page = currentPage();
    // Signing in works only from the first page, so it can be done once in a run.
    if (!page || page->objectName() != QLatin1String("loginPage"))
        return fail(QStringLiteral("the first page is not the sign-in page"));
    QObject *mobile = find(QStringLiteral("loginPhone"));
    QObject *password = find(QStringLiteral("loginPassword"));
    QObject *button = find(QStringLiteral("loginBtn"));
    if (!mobile || !password || !button)
        return fail(QStringLiteral("the sign-in page has no form"));
    mobile->setProperty("text", m_options.mobileNumber);
    password->setProperty("text", m_options.password);
    // Emits the button's signal by name, so the page's own handler does the sign-in and no mouse
    // position is involved.
    QMetaObject::invokeMethod(button, "clicked");
    // The page's name alone is not enough: while the stack is busy, its transition could still
    // show in the grab. pageStack() can be used directly there because a non-null current page was
    // itself read from that stack. The sign-in gets 30 seconds instead of the default 20.
    return waitFor(
        [this] {
            QObject *top = currentPage();
            return top && top->objectName() == QLatin1String("homePage") &&
                   !pageStack()->property("busy").toBool();
        },
        QStringLiteral("the home page after signing in"), 30000);
}

// The bell's drop-down, a counted modal surface: the pages blur under it.
bool ScreenshotRun::openDialog()
{
    QObject *bell = find(QStringLiteral("notificationsButton"));
    if (!bell)
        return fail(QStringLiteral("the home page has no bell"));
    QMetaObject::invokeMethod(bell, "openDropdown");
    QObject *pageStackRoot = pageStack()->parentItem();
    // The blur keeps its length even with animations set to zero, so the full value is awaited; a
    // lower bound would let the grab show a half-blurred page.
    return waitFor([pageStackRoot] { return pageStackRoot->property("blurValue").toReal() >= 1.0; },
                   QStringLiteral("the pages to blur under the drop-down"));
}

// A message is translated when it is posted, so each language needs its own post. It is one the
// client itself posts, so the catalogue holds its translation.
bool ScreenshotRun::postMessage()
{
    // Takes down the message of the previous variant, which is in another language. In the first
    // variant there may be none, and that is no error.
    if (QObject *dismiss = find(QStringLiteral("snackbarDismissButton")))
        QMetaObject::invokeMethod(dismiss, "clicked");
    QObject *page = currentPage();
    if (!page)
        return fail(QStringLiteral("the window shows no page"));
    // Context and text must match the catalogue's entry exactly; otherwise translate() returns the
    // English text and the Arabic picture shows English.
    const QString message = QCoreApplication::translate(
        "LearningProgressController",
        "The server is unavailable. Your change is saved and will sync automatically.");
    // The message becomes a JavaScript string literal by way of JSON. QJsonDocument takes arrays,
    // not bare strings, so the text is wrapped in one and the brackets are cut off: Say "hi" turns
    // into ["Say \"hi\""] and then "Say \"hi\"". Quotes or line breaks in a translation therefore
    // cannot break the expression.
    QQmlExpression post(
        qmlContext(page), page,
        QStringLiteral("Snackbar.show(%1, \"info\")")
            .arg(QString::fromUtf8(QJsonDocument(QJsonArray{message}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1)));
    post.evaluate();
    if (post.hasError())
        return fail(QStringLiteral("the message could not be posted: %1").arg(post.error().toString()));
    auto *host = qobject_cast<QQuickItem *>(find(QStringLiteral("globalSnackbarHost")));
    if (!host)
        return fail(QStringLiteral("the window has no snackbar host"));
    return waitFor([host] { return host->isVisible() && host->opacity() >= 1.0; },
                   QStringLiteral("the snackbar to show"));
}

void ScreenshotRun::holdQuizClock() const
{
    const QDateTime held = m_options.quizClock;
    // Without a valid time the clock is left running.
    if (!held.isValid())
        return;
    // The platform's Date would move the held time on: the calendar held still is the server's.
    ServerTime::instance()->restartForTests({[held] { return held; }, [] { return qint64(0); }, true});
}

void ScreenshotRun::closeDialogAndSnackbar()
{
    // Either item may already be gone, so a failed lookup is passed over and not reported.
    if (QObject *dropdown = find(QStringLiteral("notificationsDropdown")))
        QMetaObject::invokeMethod(dropdown, "close");
    if (QObject *dismiss = find(QStringLiteral("snackbarDismissButton")))
        QMetaObject::invokeMethod(dismiss, "clicked");
}

// Every entry, the first one expanded; the running release's entry is expanded as well, so that
// its four cards show how the grid's columns follow the width.
bool ScreenshotRun::openChangelog(int windowWidth, int columns)
{
    // Resized before the dialog opens, so its cards are laid out for this width from the start.
    mainWindow()->resize(windowWidth, kWindowHeight);
    ChangelogController::instance()->reopen();
    QObject *dialog = findInWindow(QStringLiteral("changelogDialog"));
    if (!dialog)
        return fail(QStringLiteral("the window has no changelog dialog"));
    if (!waitFor([dialog] { return dialog->property("opened").toBool(); },
                 QStringLiteral("the changelog dialog to open")))
        return false;
    // Entries count from 0, so with five of them the last is changelogEntryHeader-4. An empty list
    // gives -1, no item has that name, and the step fails with the message below.
    const int lastEntry = int(ChangelogController::instance()->entries().size()) - 1;
    QObject *header = findInWindow(QStringLiteral("changelogEntryHeader-%1").arg(lastEntry));
    QObject *grid = findInWindow(QStringLiteral("changelogCardGrid-%1").arg(lastEntry));
    if (!header || !grid)
        return fail(QStringLiteral("the changelog dialog shows no entry"));
    QMetaObject::invokeMethod(header, "clicked");
    // The caller states the columns it expects, 2 at 1024 and 1 at 720. If the layout's breakpoint
    // moves past either width, this wait runs out and no wrong picture is written.
    return waitFor([grid, columns] { return grid->property("columns").toInt() == columns; },
                   QStringLiteral("the changelog's cards in %1 columns").arg(columns));
}

void ScreenshotRun::closeChangelog()
{
    ChangelogController::instance()->dismiss();
    mainWindow()->resize(kWindowWidth, kWindowHeight);
}

bool ScreenshotRun::shootWindowScene(const WindowScene &scene)
{
    // Entered once for all four variants: the scene stays up while theme and language change
    // beneath it. The failing step has already noted its own cause, so this message adds which
    // scene it belonged to.
    if (!scene.enter())
        return fail(QStringLiteral("could not bring about the scene %1").arg(scene.name));
    const QList<Variant> all = variants();
    for (const Variant &variant : all) {
        // Goes before inVariant(), because postMessage() translates with the language that is set
        // at that moment.
        applyVariant(variant);
        if (scene.inVariant && !scene.inVariant())
            return fail(QStringLiteral("could not bring about the scene %1 in %2 %3")
                            .arg(scene.name, variant.theme, variant.language));
        if (!grab(mainWindow(), scene.name, variant))
            return false;
    }
    // Skipped after a failure, since the run ends there and no later scene needs a clean window.
    scene.leave();
    return true;
}

bool ScreenshotRun::shootGalleries()
{
    for (const QString &gallery : std::as_const(m_options.galleries)) {
        const QUrl document =
            QUrl::fromLocalFile(QDir(m_options.galleryFolder).filePath(gallery + QStringLiteral(".qml")));
        const QList<Variant> all = variants();
        const QList<GalleryScene::WindowSize> sizes = GalleryScene::windowSizes();
        // One window for the gallery's variants and sizes; a new one for the next gallery.
        GalleryScene scene(m_engine);
        // A gallery that ignores the window's size leaves the inner loop after its first grab and
        // yields 4 pictures; one that follows it yields 4 for each size, so 8 with a narrow and a
        // wide one.
        for (const Variant &variant : all) {
            // The first load, at the first size, tells whether the gallery follows the window.
            for (const GalleryScene::WindowSize &size : sizes) {
                if (!showGallery(scene, document, variant, size.size))
                    return fail(QStringLiteral("%1 did not load %2: %3")
                                    .arg(gallery, size.name, scene.errorString()));
                // Can only be asked once the gallery is loaded. When the answer is no, the empty
                // size name keeps the suffix out of the file name.
                const bool followsWindow = scene.followsWindowSize();
                if (!grab(scene.window(), gallery, variant, followsWindow ? size.name : QString()))
                    return false;
                if (!followsWindow)
                    break;
            }
        }
    }
    return true;
}

// Records no error itself: the caller reports a false result together with the scene's
// errorString().
bool ScreenshotRun::showGallery(GalleryScene &scene, const QUrl &document, const Variant &variant, QSize size)
{
    // Must come first, as the steps below use the window that the scene shows the gallery in.
    if (!scene.load(document, variant.theme, variant.language, size))
        return false;
    // The virtual display's pointer rests in the middle of the screen, where it would hover
    // whatever control a gallery shows there.
    if (QScreen *screen = scene.window()->screen())
        QCursor::setPos(screen, screen->geometry().bottomRight());
    // Waiting after the pointer has moved gives a control time to drop its hover look. The corner
    // is the last pixel on the screen: (1023, 767) on one of 1024 by 768 at the origin.
    if (!scene.waitUntilReady())
        return false;
    // Pop-ups open and transitions end.
    QTest::qWait(400);
    return true;
}

void ScreenshotRun::applyVariant(const Variant &variant)
{
    SettingsController *settings = SettingsController::instance();
    settings->setThemeMode(variant.theme);
    settings->setLanguage(variant.language);
    // qWait() keeps the event loop running, so bindings update and frames are drawn; a plain sleep
    // would leave the old look on screen.
    QTest::qWait(kSettleMs);
}

bool ScreenshotRun::grab(QQuickWindow *window, const QString &scene, const Variant &variant,
                         const QString &sizeName)
{
    // Scene "login" in dark Arabic becomes login-dark-ar.png; with the size "narrow" it would be
    // login-dark-ar-narrow.png.
    QString fileName = QStringLiteral("%1-%2-%3").arg(scene, variant.theme, variant.language);
    if (!sizeName.isEmpty())
        fileName += QLatin1Char('-') + sizeName;
    fileName += QStringLiteral(".png");
    const QImage image = window->grabWindow();
    if (isEmpty(image))
        return fail(QStringLiteral("the grab of %1 is empty").arg(fileName));
    const QString path = m_options.outputFolder.filePath(fileName);
    if (!image.save(path))
        return fail(QStringLiteral("cannot write %1").arg(path));
    // Added only after a successful save, so written() lists no picture that failed.
    m_written.append(path);
    return true;
}

QQuickWindow *ScreenshotRun::mainWindow() const
{
    const QList<QObject *> roots = m_engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}

QQuickItem *ScreenshotRun::pageStack() const
{
    return qobject_cast<QQuickItem *>(find(QStringLiteral("stackView")));
}

QQuickItem *ScreenshotRun::currentPage() const
{
    // Null passes up the chain: without a window find() gives null, then pageStack() does, then
    // this, so callers need to check only the page.
    QQuickItem *stack = pageStack();
    return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
}

QObject *ScreenshotRun::find(const QString &objectName) const
{
    QQuickWindow *window = mainWindow();
    return window ? findNamedObject(window->contentItem(), objectName) : nullptr;
}

QObject *ScreenshotRun::findInWindow(const QString &objectName) const
{
    QQuickWindow *window = mainWindow();
    if (!window)
        return nullptr;
    // Pop-ups declared in the window are its objects; what they show sits on the overlay, beside
    // the content item.
    if (QObject *found = findNamedObject(window, objectName))
        return found;
    return findNamedObject(window->contentItem()->parentItem(), objectName);
}

bool ScreenshotRun::waitFor(const std::function<bool()> &condition, const QString &what, int timeoutMs)
{
    // Events are processed between checks, so network replies and animations move on while the
    // condition is polled.
    if (QTest::qWaitFor(condition, timeoutMs))
        return true;
    // The description has to read on from these words, as in "timed out waiting for the splash to
    // fade".
    return fail(QStringLiteral("timed out waiting for %1").arg(what));
}

bool ScreenshotRun::fail(const QString &error)
{
    // Messages keep the order in which they arose, so the cause stands before the scene that
    // reports it. The fixed false lets callers write "return fail(...)".
    m_errors.append(error);
    return false;
}

} // namespace quorin::test
