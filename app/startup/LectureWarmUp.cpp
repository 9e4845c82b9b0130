#include "app/startup/LectureWarmUp.h"

#include "app/LectureIntent.h"
#include "app/startup/MappedLibraryPages.h"
#include "playback/MediaPluginPreload.h"

#include <QAudioDevice>
#include <QDebug>
#include <QMediaDevices>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>

namespace quorin {

const QUrl
    LectureWarmUp::kLecturePage(QStringLiteral("qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml"));
const QUrl LectureWarmUp::kVideoSurface(
    QStringLiteral("qrc:/qt/qml/Quorin/ui/components/player/VideoPlayerSurface.qml"));

// Hands over what it made once it stands, or null when it could not be made.
class WarmUpIncubator : public QQmlIncubator
{
public:
    explicit WarmUpIncubator(std::function<void(QObject *)> ready)
        : QQmlIncubator(Asynchronous)
        , m_ready(std::move(ready))
    {
    }

protected:
    void statusChanged(Status status) override
    {
        if (status == Ready)
            m_ready(object());
        else if (status == Error)
            m_ready(nullptr);
    }

private:
    std::function<void(QObject *)> m_ready;
};

LectureWarmUp::LectureWarmUp(QQmlEngine &engine, QQuickWindow &window, const LectureIntent &intent,
                             QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_window(&window)
    , m_documents{{kLecturePage, {}},
                  // The surface's required properties, as the page sets them (1: fitted framing).
                  {kVideoSurface, {{QStringLiteral("fillMode"), 1}, {QStringLiteral("restoring"), false}}}}
{
    if (intent.hasOpened()) {
        stepAside();
        return;
    }
    connect(&intent, &LectureIntent::openedChanged, this, &LectureWarmUp::stepAside,
            Qt::SingleShotConnection);
    if (intent.hasShown())
        startAtNextTurn();
    else
        connect(&intent, &LectureIntent::shownChanged, this, &LectureWarmUp::startAtNextTurn,
                Qt::SingleShotConnection);
}

LectureWarmUp::~LectureWarmUp()
{
    // A document still being made is finished, then deleted as every document of the warm-up is:
    // a quit that cleared a half-made lecture page crashed on Qt 6.4, in a slider's destructor
    // reaching an item the clearing had already deleted.
    if (m_incubator && m_incubator->isLoading())
        m_incubator->forceCompletion();
    if (m_incubator && m_incubator->isReady())
        delete m_incubator->object();
    m_incubator.reset();
    // The process may be on its way out: the preload must not be loading a library meanwhile.
    if (m_preloadThread) {
        m_stopPreload->store(true);
        m_preloadThread->wait();
    }
    if (m_releaseThread)
        m_releaseThread->wait();
}

// Through the event loop, with no further delay: the page that tells the intent is still laying
// out its list, and whoever made the warm-up has not yet followed its start. The first step runs on
// a thread of its own at low priority and the GUI thread's steps come after it, once that page has
// drawn; a student who opens a lecture at once gains from every step already taken.
void LectureWarmUp::startAtNextTurn()
{
    QTimer::singleShot(0, this, &LectureWarmUp::start);
}

void LectureWarmUp::start()
{
    if (m_started || m_steppedAside)
        return;
    m_started = true;
    Q_EMIT startedChanged();
    startPluginPreload();
}

void LectureWarmUp::stepAside()
{
    if (m_steppedAside)
        return;
    m_steppedAside = true;
    Q_EMIT steppedAsideChanged();
    if (m_stopPreload)
        m_stopPreload->store(true);
    if (m_started)
        return;
    // Never begun: nothing of it will run.
    m_pluginsDone = m_documentsDone = m_pagesReleased = true;
    QTimer::singleShot(0, this, &LectureWarmUp::finishStep);
}

void LectureWarmUp::startPluginPreload()
{
    auto loaded = std::make_shared<std::atomic<int>>(0);
    m_stopPreload = std::make_shared<std::atomic_bool>(false);
    m_librariesBefore = std::make_shared<MappedLibraryPages>();
    QThread *thread = QThread::create([loaded, stop = m_stopPreload, before = m_librariesBefore] {
        // Read here, not on the GUI thread: a process maps some thousand regions.
        *before = MappedLibraryPages::now();
        loaded->store(preloadMediaPlugins(*stop));
    });
    m_preloadThread = thread;
    thread->setObjectName(QStringLiteral("Quorin media warm-up"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, loaded] {
        m_preloadedElements = loaded->load();
        Q_EMIT preloadedElementsChanged();
        m_pluginsDone = true;
        // Only now: GStreamer's start and its plugins' loading take the same locks, and Qt
        // Multimedia's start on this thread would wait for the whole preload.
        QTimer::singleShot(0, this, &LectureWarmUp::warmAudioOutputs);
    });
    thread->start(QThread::LowPriority);
}

// Qt Multimedia starts its backend and lists the audio outputs on the GUI thread when it is first
// asked; the first lecture's audio output would ask.
void LectureWarmUp::warmAudioOutputs()
{
    if (m_steppedAside)
        return startNextDocument();
    (void)QMediaDevices::defaultAudioOutput();
    QTimer::singleShot(0, this, &LectureWarmUp::startNextDocument);
}

void LectureWarmUp::startNextDocument()
{
    if (m_steppedAside)
        m_documents.clear();
    if (m_documents.empty()) {
        m_documentsDone = true;
        giveBack();
        return;
    }
    auto component =
        std::make_unique<QQmlComponent>(&m_engine, m_documents.front().url, QQmlComponent::Asynchronous);
    QQmlComponent *loading = component.get();
    m_components.push_back(std::move(component));
    if (loading->isLoading())
        connect(loading, &QQmlComponent::statusChanged, this, &LectureWarmUp::makeDocument);
    else
        makeDocument();
}

void LectureWarmUp::makeDocument()
{
    QQmlComponent &component = *m_components.back();
    if (component.isLoading())
        return;
    if (!component.isReady()) {
        qWarning() << "A document of the first lecture could not be prepared:" << component.errorString();
        dropDocument(nullptr);
        return;
    }
    // Made a piece at a time between the window's frames, as the page's own surface is.
    if (!m_engine.incubationController() && m_window)
        m_engine.setIncubationController(m_window->incubationController());
    m_incubator = std::make_unique<WarmUpIncubator>([this](QObject *made) {
        // Not from within the incubator's own report.
        QMetaObject::invokeMethod(
            this, [this, made] { dropDocument(made); }, Qt::QueuedConnection);
    });
    m_incubator->setInitialProperties(m_documents.front().properties);
    component.create(*m_incubator, m_engine.rootContext());
}

void LectureWarmUp::dropDocument(QObject *made)
{
    delete made;
    m_incubator.reset();
    m_documents.erase(m_documents.begin());
    QTimer::singleShot(0, this, &LectureWarmUp::startNextDocument);
}

void LectureWarmUp::giveBack()
{
    if (m_steppedAside) {
        m_pagesReleased = true;
        return finishStep();
    }
    // The dropped page's script objects: the engine would keep them until its next collection.
    m_engine.collectGarbage();
    auto released = std::make_shared<std::atomic<qint64>>(0);
    QThread *thread = QThread::create([released, before = m_librariesBefore] {
        released->store(MappedLibraryPages::now().releaseSince(*before));
    });
    m_releaseThread = thread;
    thread->setObjectName(QStringLiteral("Quorin warm-up release"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, released] {
        m_releasedBytes = released->load();
        m_pagesReleased = true;
        finishStep();
    });
    thread->start(QThread::LowPriority);
}

void LectureWarmUp::finishStep()
{
    if (isFinished())
        Q_EMIT finishedChanged();
}

} // namespace quorin
