#pragma once

#include "app/AppFailure.h"
#include "quiz/QuizController.h"
#include "testsupport/ManualAnimationClock.h"

#include <QColor>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

class QQmlEngine;
class QWindow;

namespace quorin::test {

// The shared set-up of the Qt Quick tests, for QUICK_TEST_MAIN_WITH_SETUP: the interface module
// "Quorin" linked in as the application links it, the import path "qrc:/qt/qml", the application's
// identity, and the real controllers the documents under test bind to, registered under
// "Quorin.Controllers" as the start-up registers them. Tests reach the set-up itself as the
// singleton "TestSetup" of "Quorin.Testing".
//
// A test that needs more controllers subclasses it, overrides registerControllers() (calling the
// base first) and names the subclass in its own QUICK_TEST_MAIN_WITH_SETUP.
class QmlTestSetup : public QObject
{
    Q_OBJECT
    // For TestCase.failOnWarning (as new RegExp(...)): matches every warning but those a real media
    // player logs here for reasons outside the client. Without an audio server, an audio output on
    // loaded media logs "Failed to connect: Connection refused" once and plays on; on a loaded
    // machine, Qt's GStreamer video sink logs "Failed to start video surface due to main thread
    // blocked." when the GUI thread has not answered its start within its own deadline, and
    // GStreamer's sinks warn that "A lot of buffers are being dropped." ("this computer is too
    // slow") when frames come later than their time.
    Q_PROPERTY(QString unexpectedPlaybackWarnings READ unexpectedPlaybackWarnings CONSTANT)

public:
    QmlTestSetup();
    ~QmlTestSetup() override;

    // Sets the application palette's window colour, as a platform does when its appearance
    // switches between light and dark.
    Q_INVOKABLE void setPaletteWindowColor(const QColor &color);
    // Presses and releases a key in the window as a keyboard does, with any key code, text and
    // modifiers: TestCase.keyClick cannot send a non-Latin character (it aborts on an Arabic-Indic
    // digit) nor add Shift to a shifted symbol.
    Q_INVOKABLE void sendKey(QWindow *window, int key, const QString &text, int modifiers = 0);
    // One event of a key held down, as a keyboard sends it: its press, a press it repeats while the
    // key stays down (autoRepeat), or its release.
    Q_INVOKABLE void sendKeyEdge(QWindow *window, int key, bool pressed, bool autoRepeat);
    // The same event, handled by the window at once and nothing else with it: the events posted
    // meanwhile wait, as those of a burst of repeats that a keyboard queued while the window was
    // busy. Answers how long the window took to handle it, in milliseconds: what the key did held
    // the GUI thread that long.
    Q_INVOKABLE double handleKeyEdge(QWindow *window, int key, bool pressed, bool autoRepeat);
    // The longest gap between two frames that still counts as on time on the window's screen, in
    // milliseconds (the responsiveness tracker's frame budget).
    [[nodiscard]] Q_INVOKABLE int frameBudgetMs(QWindow *window) const;
    // How long an action may take before the responsiveness tracker calls it slow, in milliseconds.
    [[nodiscard]] Q_INVOKABLE int slowActionMs() const;
    // Clicks a mouse button count times at (x, y) of the window, the presses gapMs apart by the
    // events' own clocks, as a hand does: TestCase's clicks are stamped beyond the double-click
    // interval (two of them 502 ms apart), so a TapHandler never counts them as a double tap. The
    // clicks go in one turn; a later click of either kind is stamped beyond the interval again.
    Q_INVOKABLE void sendClicks(QWindow *window, qreal x, qreal y, int count, int gapMs,
                                int button = Qt::LeftButton);
    // Holds the animations on a clock of the test's own: those that start afterwards, and the QML
    // Timers, move only by advanceAnimations(), until releaseAnimations() gives them back to real
    // time. A value read after advanceAnimations(ms) is the one the animation has exactly ms into
    // its run.
    Q_INVOKABLE void holdAnimations();
    Q_INVOKABLE void advanceAnimations(int milliseconds);
    Q_INVOKABLE void releaseAnimations();
    // Calls the function once a precise timer of the GUI thread has run for the interval. Qt
    // hands out the timer events that are due in the order of their due times, however late the
    // event loop comes round, so such a timer started before a control's own timer (Qt's delay
    // of a tool tip, say) with a shorter interval is called before it fires, and one started after
    // it with a longer interval after: a test proves what a timer did by then without reading a
    // clock. Qt's own coarse timers fire within 5 % of their interval.
    Q_INVOKABLE void afterTimer(int milliseconds, const QJSValue &function);
    // Turns the event loop until every condition holds, for at most the time (a bound that only
    // ends a failing run), and answers the names of those that do not hold at the end, joined by
    // "; ": empty when every one held. The conditions are the functions of an object, named by what
    // they say ({ "the page is on top": () => … }); one that throws does not hold, and its error
    // follows its name. Checked as compare(TestSetup.unmetWithin(conditions, ms), "", what), a
    // failure says which of them failed.
    [[nodiscard]] Q_INVOKABLE QString unmetWithin(const QJSValue &conditions, int timeoutMs) const;
    [[nodiscard]] static QString unexpectedPlaybackWarnings();
    // A failure as a controller hands it to QML, for a test to emit a controller's signal with.
    [[nodiscard]] Q_INVOKABLE AppFailure failure(const QString &code, const QString &userMessage,
                                                 const QString &technicalDetails = QString()) const;

public Q_SLOTS:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine *engine);

protected:
    // A language switch retranslates the engines' bindings, as it does in the application's engine.
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Called once, after the application object exists and before the first engine. The base
    // registers SettingsController over the test's own preferences store and QuizController.
    virtual void registerControllers();
    // What every QuizController a document creates is built from. The base gives no REST client
    // (such a controller sends nothing), no signed-in user, the process's estimate of the server's
    // time, the outbox registered as "QuizSubmissions" and the page's intervals, so no document
    // under test reaches the process-wide client, identity or keychain. A test of the quiz page
    // returns a client over its own fixture server.
    virtual QuizController::Configuration quizControllerConfiguration();
    // The outbox of the documents' submissions ("QuizSubmissions"), made once, on first use, from
    // submissionOutboxConfiguration().
    [[nodiscard]] QuizSubmissionOutbox *submissionOutbox();
    // The base's sends nothing; a test whose pages send their submissions gives its client.
    [[nodiscard]] virtual QuizSubmissionOutbox::Configuration submissionOutboxConfiguration();

private:
    std::unique_ptr<QuizSubmissionOutbox> m_outbox;
    QList<QPointer<QQmlEngine>> m_engines;
    std::unique_ptr<ManualAnimationClock> m_animationClock;
};

} // namespace quorin::test
