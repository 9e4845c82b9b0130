#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <vector>

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;
class QThread;

namespace quorin {

class LectureIntent;
class MappedLibraryPages;
class WarmUpIncubator;

// The one-time set-ups of the process's first lecture, done once the student shows the intent to
// watch (LectureIntent: a page of lectures shows), so that the first lecture shows its picture as
// quickly as the later ones. Not at idle: they keep memory the first lecture needs anyway, which a
// client left on its home or sign-in page would hold for nothing. Left to the first lecture they
// cost it most of a second or more before its first frame:
// - the GStreamer plugins of a lecture's pipeline, loaded by the first pipeline's own threads
//   (preloaded here on a thread of their own, see preloadMediaPlugins());
// - the first lecture page of the process and its video surface: their types, bindings and
//   singletons set up for the first time (the playback session among them, whose video sink starts
//   Qt Multimedia's backend), and the system's audio outputs listed for the first audio output. A
//   lecture page made here, outside any window, is dropped as soon as it stands: outside a window
//   it loads no video surface and never opens the playback session.
// The preload goes first, on its thread; then each step that runs on the GUI thread takes an event
// loop turn of its own, and the page is made incrementally, between frames.
//
// A lecture that opens first, or while it runs, sets itself up: the warm-up steps aside. Its
// preload stops at its next plugin (GStreamer's start for the lecture's player waits for the
// plugin being loaded, and would wait for the whole preload), and no step of it that has not begun
// runs, its giving back neither (the lecture now uses the pages it would hand back); it is finished
// once the step under way has ended.
//
// Then it gives back what the first lecture does not need kept: the script objects of the page it
// dropped (a garbage collection of the engine), and, on a thread of its own, the library pages its
// steps read that the process only read (MappedLibraryPages): of the libraries it loaded, and those
// first read of the libraries loaded before it. The memory its steps freed goes back with the trim
// its owner asks for once it has finished (see StartupSequence).
class LectureWarmUp : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool started READ isStarted NOTIFY startedChanged)
    Q_PROPERTY(bool finished READ isFinished NOTIFY finishedChanged)
    Q_PROPERTY(bool steppedAside READ hasSteppedAside NOTIFY steppedAsideChanged)
    Q_PROPERTY(int preloadedElements READ preloadedElements NOTIFY preloadedElementsChanged)
    Q_PROPERTY(qint64 releasedBytes READ releasedBytes NOTIFY finishedChanged)

public:
    // The lecture page of the interface module and its video surface.
    static const QUrl kLecturePage;
    static const QUrl kVideoSurface;

    // Starts once the intent shows, never within the call that tells it, and once only; the
    // engine is the window's, between whose frames the page is made.
    LectureWarmUp(QQmlEngine &engine, QQuickWindow &window, const LectureIntent &intent,
                  QObject *parent = nullptr);
    ~LectureWarmUp() override;

    [[nodiscard]] bool isStarted() const { return m_started; }
    // A lecture opened before it had ended; finished says when its last step has.
    [[nodiscard]] bool hasSteppedAside() const { return m_steppedAside; }
    [[nodiscard]] bool isFinished() const { return m_pluginsDone && m_documentsDone && m_pagesReleased; }
    // Elements of the media pipeline the preload found and loaded; 0 before it ends.
    [[nodiscard]] int preloadedElements() const { return m_preloadedElements; }
    // The library pages it read and handed back; 0 before it ends.
    [[nodiscard]] qint64 releasedBytes() const { return m_releasedBytes; }

Q_SIGNALS:
    void startedChanged();
    void finishedChanged();
    void steppedAsideChanged();
    void preloadedElementsChanged();

private:
    void startAtNextTurn();
    void start();
    void stepAside();
    void startPluginPreload();
    void warmAudioOutputs();
    void startNextDocument();
    void makeDocument();
    void dropDocument(QObject *made);
    void giveBack();
    void finishStep();

    struct Document
    {
        QUrl url;
        QVariantMap properties;
    };

    QQmlEngine &m_engine;
    QPointer<QQuickWindow> m_window;
    std::vector<Document> m_documents;
    // Kept: the engine's compiled documents stay in use.
    std::vector<std::unique_ptr<QQmlComponent>> m_components;
    std::unique_ptr<WarmUpIncubator> m_incubator;
    // Set when the warm-up goes before its preload has ended; the preload stops at its next plugin.
    std::shared_ptr<std::atomic_bool> m_stopPreload;
    QPointer<QThread> m_preloadThread;
    QPointer<QThread> m_releaseThread;
    // The process's libraries before the preload loaded its own; set on the preload's thread.
    std::shared_ptr<MappedLibraryPages> m_librariesBefore;
    int m_preloadedElements = 0;
    qint64 m_releasedBytes = 0;
    bool m_started = false;
    bool m_steppedAside = false;
    bool m_pluginsDone = false;
    bool m_documentsDone = false;
    bool m_pagesReleased = false;
};

} // namespace quorin
