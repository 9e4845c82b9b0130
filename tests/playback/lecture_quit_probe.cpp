// Runs the client's start-up, its shutdown handler and its routing of SIGTERM among it, with the
// lecture page hosted as the client hosts it (quit/LectureQuitHost.qml), signed in as "u-quit",
// and does with the lecture at QUORIN_QUIT_LECTURE_URL what a student does, by the keys:
//   "landed":   plays past 3 s, "k", "5", and waits until the paused player stands at the seek;
//   "outage":   plays past 3 s, "k", reports "cut=now" and waits for "go" on its input (the test
//               cuts the line), "5", waits until the outage is logged, then "8", which is kept;
//   "playing":  plays past 3 s, "k" (the pause's checkpoint), "k", "5", and waits until the
//               player plays on from the seek;
//   "leave":    an online MP4 lecture plays past 1 s; its stream's worker thread is held busy, the
//               page is left by Back (the stream is let go, its worker's end queued behind the
//               hold), and the hold ends in the same turn as the quit asked;
//   "reopen":   reports where the progress store puts the lecture ("resume_position"), opens it
//               there as the course page does, reports where its restore lands ("restored_at"),
//               and quits.
// Then it quits as QUORIN_QUIT_BY says: "close" closes the window as the user does, "sigterm"
// reports "quit=ready" and waits for the test's SIGTERM, "own-sigterm" sends itself SIGTERM. Reports
// are "key=value" lines on standard output; a step that does not come about within two minutes
// reports "failed=<step>: <state>" and ends the run with 3. After main's event loop the "leave" run
// reports what is left of the stream it let go, at the application object's end and after the
// start-up returned.
#include "app/DiagnosticLogger.h"
#include "app/startup/StartupSequence.h"
#include "learning/LearningProgressController.h"
#include "media/CryptoManager.h"
#include "playback/SecureMediaStream.h"
#include "playback/StreamController.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/JwtMaker.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

constexpr qint64 kStepBoundMs = 120000;
const QString kLectureId = QStringLiteral("lecture-quit");

void report(const char *key, const QVariant &value)
{
    std::printf("%s=%s\n", key, qPrintable(value.toString()));
    std::fflush(stdout);
}

// Any fixed 32 bytes, the same in every run: the vault the lecture's media pass through stays readable.
QByteArray vaultKey()
{
    return QByteArray::fromHex("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
}

// Threads of the process with the name the streams give their worker's thread (the system keeps its
// first 15 bytes).
int streamWorkerThreadsAlive()
{
    int alive = 0;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "Quorin secure s")
            ++alive;
    }
    return alive;
}

// What the "leave" run let go, looked at as the process ends.
struct LetGo
{
    QPointer<SecureMediaStream> stream;
    QPointer<QThread> worker;

    void reportAs(const char *deletedKey, const char *threadsKey) const
    {
        report(deletedKey, stream.isNull());
        report(threadsKey, streamWorkerThreadsAlive());
    }
};

LetGo letGo;

// Reports at the application object's end: its children go after its own destructor has run.
class ApplicationEndWitness : public QObject
{
public:
    using QObject::QObject;
    ~ApplicationEndWitness() override
    {
        letGo.reportAs("let_go_stream_deleted_at_application_end", "worker_threads_at_application_end");
    }
};

// Steps run in order: each acts once its condition holds, checked every 20 ms.
class Steps : public QObject
{
public:
    struct Step
    {
        QString what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit Steps(std::function<QString()> state)
        : m_state(std::move(state))
    {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { tick(); });
    }

    void add(const QString &what, std::function<bool()> ready, std::function<void()> act = {})
    {
        m_steps.append({what, std::move(ready), std::move(act)});
    }

    void start()
    {
        m_sinceStep.start();
        m_poll.start();
    }

    void stop() { m_poll.stop(); }

private:
    void tick()
    {
        while (!m_steps.isEmpty() && m_steps.first().ready()) {
            const Step step = m_steps.takeFirst();
            if (step.act)
                step.act();
            m_sinceStep.restart();
        }
        if (m_steps.isEmpty()) {
            m_poll.stop();
            return;
        }
        if (m_sinceStep.elapsed() > kStepBoundMs) {
            m_poll.stop();
            report("failed", m_steps.first().what + QStringLiteral(": ") + m_state());
            QCoreApplication::exit(3);
        }
    }

    std::function<QString()> m_state;
    QList<Step> m_steps;
    QTimer m_poll;
    QElapsedTimer m_sinceStep;
};

// The lecture on the host's page, as the probe reads and drives it.
class Lecture
{
public:
    explicit Lecture(QQuickWindow &host)
        : m_host(host)
    {
    }

    [[nodiscard]] QMediaPlayer *player() const
    {
        return qobject_cast<QMediaPlayer *>(m_host.property("player").value<QObject *>());
    }
    [[nodiscard]] QQuickItem *page() const { return m_host.property("page").value<QQuickItem *>(); }
    [[nodiscard]] bool sessionActive() const { return m_host.property("sessionActive").toBool(); }

    void open(int checkpointIntervalMs) const
    {
        QMetaObject::invokeMethod(&m_host, "openLecture",
                                  Q_ARG(QVariant, qEnvironmentVariable("QUORIN_QUIT_LECTURE_URL")),
                                  Q_ARG(QVariant, kLectureId), Q_ARG(QVariant, checkpointIntervalMs));
    }

    [[nodiscard]] bool hasTheKeys() const
    {
        QQuickItem *shown = page();
        if (!shown || !m_host.property("surfaceReady").toBool())
            return false;
        if (!m_host.isActive())
            m_host.requestActivate();
        else if (!shown->hasActiveFocus())
            shown->forceActiveFocus();
        return m_host.isActive() && shown->hasActiveFocus();
    }

    [[nodiscard]] bool playingPast(qint64 positionMs) const
    {
        const QMediaPlayer *media = player();
        return media && media->playbackState() == QMediaPlayer::PlayingState &&
               media->position() > positionMs && !StreamController::instance()->restoring();
    }

    [[nodiscard]] bool paused() const
    {
        const QMediaPlayer *media = player();
        return media && media->playbackState() == QMediaPlayer::PausedState;
    }

    // The controller would give a seek asked now, not keep it.
    [[nodiscard]] static bool takesASeek() { return !StreamController::instance()->wouldKeepASeek(); }
    [[nodiscard]] static qint64 sought() { return StreamController::instance()->soughtPosition(); }

    void press(Qt::Key key, const QString &text) const
    {
        QTest::sendKeyEvent(QTest::Click, &m_host, key, text, Qt::NoModifier);
    }

    [[nodiscard]] qint64 shownPosition() const
    {
        const QQuickItem *shown = page();
        return shown ? shown->property("displayedPositionMs").toLongLong() : -1;
    }

    [[nodiscard]] QString state() const
    {
        const QMediaPlayer *media = player();
        if (!media)
            return QStringLiteral("no player");
        return QStringLiteral("position %1, duration %2, state %3, status %4, restoring %5, sought %6, "
                              "keeps a seek %7, shown %8, session %9")
            .arg(media->position())
            .arg(media->duration())
            .arg(int(media->playbackState()))
            .arg(int(media->mediaStatus()))
            .arg(StreamController::instance()->restoring())
            .arg(sought())
            .arg(!takesASeek())
            .arg(shownPosition())
            .arg(sessionActive());
    }

private:
    QQuickWindow &m_host;
};

// Lines the test writes to the probe's standard input.
class TestInput
{
public:
    TestInput()
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] {
            char bytes[256];
            const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (count > 0)
                m_read.append(bytes, count);
            else
                m_notifier.setEnabled(false);
        });
    }

    [[nodiscard]] bool saidLine(const QByteArray &line) const { return m_read.contains(line + '\n'); }
    void stop() { m_notifier.setEnabled(false); }

private:
    QSocketNotifier m_notifier;
    QByteArray m_read;
};

// What the diagnostics log holds of this run: records written by its writer thread, read back.
class RunLog
{
public:
    RunLog()
        : m_start(QFile(DiagnosticLogger::logFilePath()).size())
    {
    }

    [[nodiscard]] bool has(const char *event) const
    {
        QFile file(DiagnosticLogger::logFilePath());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
            return false;
        return file.readAll().contains(QByteArray("event=\"") + event + '"');
    }

private:
    qint64 m_start = 0;
};

void quit(QQuickWindow &host)
{
    const QByteArray by = qgetenv("QUORIN_QUIT_BY");
    if (by == "close") {
        report("quit", QStringLiteral("closing"));
        host.close();
    } else if (by == "own-sigterm") {
        report("quit", QStringLiteral("own_sigterm"));
        ::kill(::getpid(), SIGTERM);
    } else {
        report("quit", QStringLiteral("ready"));
    }
}

// Playing past 3 s with the keys on the page.
void addOpening(Steps &steps, const Lecture &lecture, qint64 pastMs)
{
    steps.add(QStringLiteral("the page has the keys"), [&lecture] { return lecture.hasTheKeys(); });
    steps.add(QStringLiteral("playing past %1 ms").arg(pastMs),
              [&lecture, pastMs] { return lecture.playingPast(pastMs); });
}

void addPause(Steps &steps, const Lecture &lecture)
{
    steps.add(
        QStringLiteral("a seek would be given before the pause"), [] { return Lecture::takesASeek(); },
        [&lecture] { lecture.press(Qt::Key_K, QStringLiteral("k")); });
    steps.add(QStringLiteral("paused"), [&lecture] { return lecture.paused(); });
}

// "5": given, in the turn that sees the player take a seek.
void addHalfwaySeek(Steps &steps, const Lecture &lecture)
{
    steps.add(
        QStringLiteral("a seek would be given"), [] { return Lecture::takesASeek(); },
        [&lecture] { lecture.press(Qt::Key_5, QStringLiteral("5")); });
}

void addQuit(Steps &steps, QQuickWindow &host, const Lecture &lecture)
{
    steps.add(
        QStringLiteral("the quit"), [] { return true; },
        [&host, &lecture] {
            report("shown", lecture.shownPosition());
            quit(host);
        });
}

struct Run
{
    Lecture lecture;
    Steps steps;
    TestInput input;
    RunLog log;
    QSemaphore workerHeld;
    QSemaphore holdEnds;
    QList<qlonglong> restores;

    explicit Run(QQuickWindow &host)
        : lecture(host)
        , steps([this] { return lecture.state(); })
    {
    }
};

// The lecture opened, played past 3 s and paused ("k").
void addPausedPastThreeSeconds(Run &run)
{
    run.lecture.open(std::numeric_limits<int>::max());
    addOpening(run.steps, run.lecture, 3000);
    addPause(run.steps, run.lecture);
}

void planLanded(Run &run, QQuickWindow &host)
{
    const Lecture &lecture = run.lecture;
    addPausedPastThreeSeconds(run);
    addHalfwaySeek(run.steps, lecture);
    run.steps.add(QStringLiteral("the paused player stands at the seek"), [&lecture] {
        const QMediaPlayer *media = lecture.player();
        return Lecture::sought() < 0 && lecture.paused() && media &&
               qAbs(media->position() - media->duration() / 2) <= 1000;
    });
    addQuit(run.steps, host, lecture);
}

void planOutage(Run &run, QQuickWindow &host)
{
    const Lecture &lecture = run.lecture;
    addPausedPastThreeSeconds(run);
    run.steps.add(
        QStringLiteral("the pause"), [] { return true; }, [] { report("cut", QStringLiteral("now")); });
    run.steps.add(QStringLiteral("the test cut the line"), [&run] { return run.input.saidLine("go"); });
    addHalfwaySeek(run.steps, lecture);
    run.steps.add(
        QStringLiteral("the outage logged"), [&run] { return run.log.has("transport_outage"); },
        [&lecture] { lecture.press(Qt::Key_8, QStringLiteral("8")); });
    run.steps.add(QStringLiteral("the second seek shown"), [&lecture] {
        const QMediaPlayer *media = lecture.player();
        return media && qAbs(Lecture::sought() - media->duration() * 8 / 10) <= 1;
    });
    addQuit(run.steps, host, lecture);
}

void planPlaying(Run &run, QQuickWindow &host)
{
    const Lecture &lecture = run.lecture;
    addPausedPastThreeSeconds(run);
    run.steps.add(
        QStringLiteral("a seek would be given before the play"), [] { return Lecture::takesASeek(); },
        [&lecture] { lecture.press(Qt::Key_K, QStringLiteral("k")); });
    run.steps.add(QStringLiteral("playing again"), [&lecture] {
        const QMediaPlayer *media = lecture.player();
        return media && media->playbackState() == QMediaPlayer::PlayingState;
    });
    addHalfwaySeek(run.steps, lecture);
    run.steps.add(QStringLiteral("playing on from the seek"), [&lecture] {
        const QMediaPlayer *media = lecture.player();
        return Lecture::sought() < 0 && media && lecture.playingPast(media->duration() / 2);
    });
    addQuit(run.steps, host, lecture);
}

void planLeave(Run &run, QQuickWindow &host)
{
    const Lecture &lecture = run.lecture;
    lecture.open(std::numeric_limits<int>::max());
    addOpening(run.steps, lecture, 1000);
    run.steps.add(
        QStringLiteral("the online stream's worker running"),
        [] {
            const SecureMediaStream *stream = StreamController::instance()->latestSecureStream();
            return stream && !stream->isOffline() && stream->workerThread() &&
                   stream->workerThread()->isRunning();
        },
        [&run] {
            SecureMediaStream *stream = StreamController::instance()->latestSecureStream();
            letGo.stream = stream;
            letGo.worker = stream->workerThread();
            auto *onTheWorker = new QObject;
            onTheWorker->moveToThread(stream->workerThread());
            QMetaObject::invokeMethod(
                onTheWorker,
                [&run, onTheWorker] {
                    run.workerHeld.release();
                    run.holdEnds.acquire();
                    onTheWorker->deleteLater();
                },
                Qt::QueuedConnection);
        });
    run.steps.add(
        QStringLiteral("the worker held"), [&run] { return run.workerHeld.tryAcquire(); },
        [&lecture] { lecture.press(Qt::Key_Back, QString()); });
    run.steps.add(
        QStringLiteral("the page left"), [&lecture] { return !lecture.sessionActive() && !lecture.page(); },
        [&run, &host] {
            // The stream is let go, and its worker cannot have ended: its end waits behind the hold.
            report("let_go_stream_waits_for_its_worker",
                   letGo.stream && letGo.worker && letGo.worker->isRunning());
            run.holdEnds.release();
            quit(host);
        });
}

void planReopen(Run &run, QQuickWindow &host)
{
    const qlonglong resume = LearningProgressController::instance()->resumePosition(kLectureId);
    report("resume_position", resume);
    QObject::connect(StreamController::instance(), &StreamController::restorationCompleted, &host,
                     [&run](qlonglong position) { run.restores.append(position); });
    run.lecture.open(std::numeric_limits<int>::max());
    run.steps.add(
        QStringLiteral("the restore of the opening"), [&run] { return !run.restores.isEmpty(); },
        [&run] {
            report("restored_at", run.restores.first());
            QCoreApplication::quit();
        });
}

} // namespace

int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    quorin::test::InMemoryKeychain keychain;
    keychain.setValue(CryptoManager::masterKeyItem(), QString::fromLatin1(vaultKey().toBase64()));
    keychain.setValue(QStringLiteral("accessToken"), QString::fromLatin1(quorin::test::JwtMaker::expiringIn(
                                                         3600, QStringLiteral("u-quit"))));
    keychain.setValue(QStringLiteral("refreshToken"), QStringLiteral("refresh-quit"));
    keychain.installAsNative();
    const QByteArray steps = qgetenv("QUORIN_QUIT_STEPS");
    std::unique_ptr<Run> run;
    const int result = quorin::runApplication(
        argc, argv, QUrl::fromLocalFile(QStringLiteral(QUORIN_LECTURE_QUIT_HOST)),
        [&run, steps](QQmlApplicationEngine &engine) {
            new ApplicationEndWitness(qApp);
            const QList<QObject *> roots = engine.rootObjects();
            auto *host = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
            if (!host) {
                report("failed", QStringLiteral("no host window"));
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(3); });
                return;
            }
            run = std::make_unique<Run>(*host);
            // Connected after the shutdown handler: nothing of the probe acts once the quit began, and
            // its timer and notifier are let go while the event loop's dispatcher still exists.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&run] {
                run->steps.stop();
                run->input.stop();
            });
            if (steps == "landed")
                planLanded(*run, *host);
            else if (steps == "outage")
                planOutage(*run, *host);
            else if (steps == "playing")
                planPlaying(*run, *host);
            else if (steps == "leave")
                planLeave(*run, *host);
            else
                planReopen(*run, *host);
            run->steps.start();
        });
    run.reset();
    letGo.reportAs("let_go_stream_deleted_after_main", "worker_threads_after_main");
    return result;
}
