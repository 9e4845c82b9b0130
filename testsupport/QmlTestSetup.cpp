/*
 * Prepares a Qt Quick test process and offers QML tests the input, clock and waiting helpers they
 * cannot get from TestCase. Before the first engine exists, applicationAvailable() sets the
 * application's identity, installs the default quiz configuration and registers the controllers;
 * qmlEngineAvailable() then prepares each engine and remembers it for language switches. The
 * virtual configuration methods are reached only after construction, so a subclass's overrides
 * take effect. One lazily made outbox is shared by the quiz controllers' configuration and the
 * "QuizSubmissions" singleton.
 */
#include "testsupport/QmlTestSetup.h"

#include "app/LectureIntent.h"
#include "app/ProgramOwnership.h"
#include "app/SettingsCategory.h"
#include "app/SettingsController.h"
#include "app/UiPerformanceTracker.h"
#include "learning/CourseOutlineRules.h"
#include "learning/CourseResourceRules.h"
#include "learning/EnrollmentCatalogue.h"
#include "net/ServerTime.h"
#include "quiz/QuizSubmissionOutbox.h"
#include "testsupport/ThreadHoldTimer.h"

#include <QGuiApplication>
#include <QJSValueIterator>
#include <QPalette>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

// Stands at global scope because the macro declares the plugin's symbol, which would not be found
// from inside a namespace. The reference also keeps the linker from dropping a statically linked
// plugin.
Q_IMPORT_QML_PLUGIN(QuorinPlugin)

namespace quorin::test {

QmlTestSetup::QmlTestSetup() = default;

QmlTestSetup::~QmlTestSetup()
{
    // The default configuration set in applicationAvailable() is a lambda that captures this
    // object, so it must not outlive it.
    QuizController::setDefaultConfigurationForTests({});
}

void QmlTestSetup::setPaletteWindowColor(const QColor &color)
{
    // Starts from a copy of the current palette, so the other roles keep their colours; setColor()
    // without a group changes the role in the active, inactive and disabled groups alike.
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, color);
    QGuiApplication::setPalette(palette);
}

void QmlTestSetup::sendKey(QWindow *window, int key, const QString &text, int modifiers)
{
    if (window == nullptr)
        return;
    QTest::sendKeyEvent(QTest::Click, window, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
}

void QmlTestSetup::sendKeyEdge(QWindow *window, int key, bool pressed, bool autoRepeat)
{
    if (window == nullptr)
        return;
    // Sends one edge only, so the caller pairs press and release itself. A held key is
    // pressed=true, then pressed=true with autoRepeat, then pressed=false.
    QTest::simulateEvent(window, pressed, key, Qt::NoModifier, QString(), autoRepeat);
}

double QmlTestSetup::handleKeyEdge(QWindow *window, int key, bool pressed, bool autoRepeat)
{
    if (window == nullptr)
        return 0;
    // The timer starts right before the event is handed over and is read right after, so work
    // posted to the event loop by the key is not part of the answer.
    ThreadHoldTimer handling;
    handling.start();
    // What QTest sends, without the pass of the event loop it adds.
    qt_handleKeyEvent(window, pressed ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, QString(),
                      autoRepeat);
    return handling.elapsedMs();
}

int QmlTestSetup::frameBudgetMs(QWindow *window) const
{
    // Without a window the primary screen decides, and without a screen a rate of 60 Hz is
    // assumed. The conversion to int cuts off the fraction: a budget of 16.7 would be answered as
    // 16.
    const QScreen *screen = window != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    return int(UiPerformanceTracker::frameBudgetMs(screen != nullptr ? screen->refreshRate() : 60));
}

int QmlTestSetup::slowActionMs() const
{
    return int(UiPerformanceTracker::kSlowMs);
}

void QmlTestSetup::sendClicks(QWindow *window, qreal x, qreal y, int count, int gapMs, int button)
{
    if (window == nullptr || count < 1)
        return;
    const auto pressed = Qt::MouseButton(button);
    const QPointF local(x, y);
    // A mouse event carries both positions, and the global one has to agree with the local one for
    // the window's present place.
    const QPointF global = window->mapToGlobal(local);
    // QTest's own clock, so that these clicks come after every click it sent, and the next one it
    // sends comes after these.
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
    for (int click = 0; click < count; ++click) {
        // The release is stamped 1 ms after its press, so a gap of at least 2 keeps the next press
        // later than that release. With an interval of 500, a clock at 1000, two clicks and a gap
        // of 100, the presses are stamped 1500 and 1600, the releases 1501 and 1601, and the clock
        // ends at 2100.
        if (click > 0)
            QTest::lastMouseTimestamp += qMax(2, gapMs);
        const int pressedAt = QTest::lastMouseTimestamp;
        qt_handleMouseEvent(window, local, global, pressed, pressed, QEvent::MouseButtonPress, Qt::NoModifier,
                            pressedAt);
        // On release the held buttons are none, while the button that changed is still named.
        qt_handleMouseEvent(window, local, global, Qt::NoButton, pressed, QEvent::MouseButtonRelease,
                            Qt::NoModifier, pressedAt + 1);
    }
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
    // Runs only after the last click, so the loop's other work does not come between the clicks.
    QCoreApplication::processEvents();
}

void QmlTestSetup::holdAnimations()
{
    // A second call while the animations are held keeps the present clock and the time it has
    // reached.
    if (!m_animationClock)
        m_animationClock = std::make_unique<ManualAnimationClock>();
}

void QmlTestSetup::advanceAnimations(int milliseconds)
{
    // Does nothing unless holdAnimations() came first.
    if (m_animationClock)
        m_animationClock->advanceBy(milliseconds);
}

void QmlTestSetup::releaseAnimations()
{
    m_animationClock.reset();
}

void QmlTestSetup::afterTimer(int milliseconds, const QJSValue &function)
{
    // Each call has a timer of its own, so several may run at once; as children of this object,
    // those still pending end with it.
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [timer, function]() mutable {
        // Deletion has to wait for the event loop: the timer is still emitting, and the running
        // lambda belongs to its connection.
        timer->deleteLater();
        const QJSValue result = function.call();
        // A JavaScript exception comes back as a value and does not propagate into C++, so without
        // this warning a failing function would go unnoticed.
        if (result.isError())
            qWarning("afterTimer: %s", qPrintable(result.toString()));
    });
    timer->start(milliseconds);
}

QString QmlTestSetup::unmetWithin(const QJSValue &conditions, int timeoutMs) const
{
    // Calls all the conditions on each pass, not just those that failed before, so one that held
    // earlier and no longer does is named again. The conditions may run many times and should not
    // change what they test.
    const auto unmet = [&conditions] {
        QStringList names;
        QJSValueIterator condition(conditions);
        while (condition.hasNext()) {
            condition.next();
            const QJSValue held = condition.value().call();
            // Has to come before toBool(): an Error object converts to true, so a condition that
            // throws would otherwise count as held.
            if (held.isError())
                names.append(condition.name() + QStringLiteral(" (") + held.toString() + u')');
            else if (!held.toBool())
                names.append(condition.name());
        }
        return names;
    };
    // Keeps the result of the latest pass, which is why the answer of qWaitFor() can be ignored.
    // If "a" holds and "b" is still false at the timeout, the result is "b"; once both hold it is
    // empty.
    QStringList names;
    (void)QTest::qWaitFor(
        [&] {
            names = unmet();
            return names.isEmpty();
        },
        timeoutMs);
    return names.join(QStringLiteral("; "));
}

QString QmlTestSetup::unexpectedPlaybackWarnings()
{
    // The negative lookahead, tried only at the start, makes the pattern match when none of the
    // listed phrases occurs. [\s\S]* also crosses line breaks, so a phrase on a later line of a
    // message is found too. "x is not defined" matches, "Failed to connect: Connection refused"
    // does not.
    return QStringLiteral(R"(^(?![\s\S]*(Failed to connect: Connection refused|)"
                          R"(Failed to start video surface due to main thread blocked|)"
                          R"(A lot of buffers are being dropped|this computer is too slow)))");
}

AppFailure QmlTestSetup::failure(const QString &code, const QString &userMessage,
                                 const QString &technicalDetails) const
{
    AppFailure failure = AppFailure::local(code, userMessage, QStringLiteral("test"), false);
    failure.technicalDetails = technicalDetails;
    return failure;
}

void QmlTestSetup::applicationAvailable()
{
    // Where the stores and data folders lie, as the start-up decides it.
    QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
    QCoreApplication::setApplicationName(QStringLiteral("desktop"));
    // The lambda asks the virtual method when it is called, so a subclass's configuration is used
    // and may depend on state set up later.
    QuizController::setDefaultConfigurationForTests([this] { return quizControllerConfiguration(); });
    registerControllers();
    qmlRegisterSingletonInstance("Quorin.Testing", 1, 0, "TestSetup", this);
    // Qt sends LanguageChange to the application object when a translator is installed or removed,
    // and eventFilter() waits for it there.
    QCoreApplication::instance()->installEventFilter(this);
}

void QmlTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Held by QPointer because engines come and go with the test files; a deleted one reads as
    // null in eventFilter().
    m_engines.append(engine);
}

bool QmlTestSetup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange) {
        for (const QPointer<QQmlEngine> &engine : std::as_const(m_engines)) {
            if (engine)
                engine->retranslate();
        }
    }
    // The language change is not consumed, so the application still handles it itself.
    return QObject::eventFilter(watched, event);
}

// The callbacks run when an engine first needs the singleton. An object made with new there
// belongs to that engine and dies with it; those passed through ownedByProgram() are shared by
// successive engines and must survive them.
void QmlTestSetup::registerControllers()
{
    // The process-wide controller, never deleted by an engine: each test file has an engine of its own.
    qmlRegisterSingletonType<SettingsController>("Quorin.Controllers", 1, 0, "SettingsController",
                                                 [](QQmlEngine *, QJSEngine *) -> QObject * {
                                                     return ownedByProgram(SettingsController::instance());
                                                 });
    // The pages of lectures tell the process's own: each test program is a process of its own.
    qmlRegisterSingletonType<LectureIntent>(
        "Quorin.Controllers", 1, 0, "LectureIntent",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return ownedByProgram(LectureIntent::instance()); });
    // The course outline's rules, building their records in the engine that asks.
    qmlRegisterSingletonType<CourseOutlineRules>(
        "Quorin.Controllers", 1, 0, "CourseOutlineRules",
        [](QQmlEngine *engine, QJSEngine *) -> QObject * { return new CourseOutlineRules(engine); });
    // The course page's decisions about one item; they keep nothing, so each engine has its own.
    qmlRegisterSingletonType<CourseResourceRules>(
        "Quorin.Controllers", 1, 0, "CourseResourceRules",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new CourseResourceRules(); });
    // The home page catalogue's rules; they keep nothing either.
    qmlRegisterSingletonType<EnrollmentCatalogue>(
        "Quorin.Controllers", 1, 0, "EnrollmentCatalogue",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return new EnrollmentCatalogue(); });
    // The interface's settings categories, over the test's own store.
    qmlRegisterType<SettingsCategory>("Quorin.Controllers", 1, 0, "SettingsCategory");
    // One per quiz page, built from quizControllerConfiguration().
    qmlRegisterType<QuizController>("Quorin.Controllers", 1, 0, "QuizController");
    // The client's one estimate of the server's time, fed by the process-wide client's answers.
    qmlRegisterSingletonType<ServerTime>(
        "Quorin.Controllers", 1, 0, "ServerTime",
        [](QQmlEngine *, QJSEngine *) -> QObject * { return ownedByProgram(ServerTime::instance()); });
    // The submissions owed by the pages' controllers; a page test that sends them brings one of
    // its own (quizControllerConfiguration()).
    qmlRegisterSingletonType<QuizSubmissionOutbox>(
        "Quorin.Controllers", 1, 0, "QuizSubmissions",
        [this](QQmlEngine *, QJSEngine *) -> QObject * { return ownedByProgram(submissionOutbox()); });
}

QuizSubmissionOutbox *QmlTestSetup::submissionOutbox()
{
    // Made on first use and not in the constructor, where the virtual call would miss a subclass's
    // override. Whichever comes first, a quiz configuration or the singleton, settles the outbox's
    // configuration for good.
    if (!m_outbox)
        m_outbox = std::make_unique<QuizSubmissionOutbox>(submissionOutboxConfiguration());
    return m_outbox.get();
}

QuizSubmissionOutbox::Configuration QmlTestSetup::submissionOutboxConfiguration()
{
    QuizSubmissionOutbox::Configuration configuration;
    configuration.serverTime = ServerTime::instance();
    return configuration;
}

QuizController::Configuration QmlTestSetup::quizControllerConfiguration()
{
    QuizController::Configuration configuration;
    configuration.userId = [] { return QString(); };
    configuration.serverTime = ServerTime::instance();
    // The same object that QML sees as "QuizSubmissions", so what a page's controller hands over
    // is visible there.
    configuration.outbox = submissionOutbox();
    return configuration;
}

} // namespace quorin::test
