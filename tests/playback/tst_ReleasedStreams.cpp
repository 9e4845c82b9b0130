// The streams let go whose worker's thread has not ended, as a quit ends them: the quit waits for
// each worker until one deadline and deletes the streams whose worker ended, and leaves a stream
// whose worker still runs at the deadline to its worker. Offline streams of a vault file: each runs
// its endpoint on a worker's thread of its own, which the test holds busy where a row needs it.
#include "media/CryptoManager.h"
#include "playback/ReleasedStreams.h"
#include "playback/SecureMediaStream.h"
#include "testsupport/InMemoryKeychain.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

const QString LectureId = QStringLiteral("lecture-released-1");
const QString ItemUrl = QStringLiteral("https://media.example/released.mp4");

QByteArray itemIv()
{
    return CryptoManager::itemIv(CryptoManager::instance()->getOrCreateMasterIv(LectureId), ItemUrl);
}

// Holds a stream's worker thread busy from the moment it is made until let go.
class WorkerHold
{
public:
    explicit WorkerHold(QThread *worker)
    {
        auto *onTheWorker = new QObject;
        onTheWorker->moveToThread(worker);
        QMetaObject::invokeMethod(
            onTheWorker,
            [this, onTheWorker] {
                m_held.release();
                m_letGo.acquire();
                onTheWorker->deleteLater();
            },
            Qt::QueuedConnection);
    }
    ~WorkerHold() { letGo(); }
    WorkerHold(const WorkerHold &) = delete;
    WorkerHold &operator=(const WorkerHold &) = delete;

    [[nodiscard]] bool held() { return m_held.tryAcquire(1, 10000); }
    void letGo()
    {
        if (!m_wasLetGo) {
            m_wasLetGo = true;
            m_letGo.release();
        }
    }

private:
    QSemaphore m_held;
    QSemaphore m_letGo;
    bool m_wasLetGo = false;
};

} // namespace

class tst_ReleasedStreams : public QObject
{
    Q_OBJECT

    quorin::test::InMemoryKeychain m_keychain;
    QTemporaryDir m_folder;
    QString m_path;

    // A stream let go, its worker's end queued on its thread; its deferred delete not run yet.
    [[nodiscard]] QPointer<SecureMediaStream> releasedStream(std::unique_ptr<WorkerHold> *hold = nullptr)
    {
        auto *stream = new SecureMediaStream(m_path, itemIv());
        QSignalSpy announced(stream, &SecureMediaStream::fileSizeReady);
        if (!announced.wait(10000)) {
            delete stream;
            return nullptr;
        }
        if (hold) {
            *hold = std::make_unique<WorkerHold>(stream->workerThread());
            if (!(*hold)->held()) {
                (*hold)->letGo();
                return nullptr;
            }
        }
        stream->release();
        return stream;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_keychain.installAsNative();
        CryptoManager::instance()->init();
        QVERIFY(CryptoManager::instance()->hasSecureVault());
        m_path = m_folder.filePath(QStringLiteral("lecture.enc"));
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray cipher =
            CryptoManager::instance()->processChunk(QByteArray(256 * 1024, 'q'), 0, itemIv());
        QCOMPARE(file.write(cipher), cipher.size());
    }

    void cleanup()
    {
        // Nothing a row let go stays for the next.
        QTRY_COMPARE_WITH_TIMEOUT(ReleasedStreams::pending(), 0, 30000);
    }

    // No event loop runs between the release and the quit, as after the last one: the quit waits
    // for the worker, whose end was queued behind the hold, and deletes the stream.
    void theQuitEndsAWorkerStillEnding()
    {
        std::unique_ptr<WorkerHold> hold;
        const QPointer<SecureMediaStream> stream = releasedStream(&hold);
        QVERIFY2(stream, "a stream let go with its worker held");
        const QPointer<QThread> worker = stream->workerThread();
        QCOMPARE(ReleasedStreams::pending(), 1);
        hold->letGo();
        QCOMPARE(ReleasedStreams::endAll(QDeadlineTimer(60000)), 0);
        QVERIFY2(!stream, "the stream deleted by the quit");
        QVERIFY2(!worker, "its worker's thread deleted with it");
        QCOMPARE(ReleasedStreams::pending(), 0);
    }

    // A worker held past the deadline may still call into its stream: the stream stays, counted,
    // and goes by its own deferred delete once the worker ends.
    void aWorkerStillRunningAtTheDeadlineKeepsItsStream()
    {
        std::unique_ptr<WorkerHold> hold;
        const QPointer<SecureMediaStream> stream = releasedStream(&hold);
        QVERIFY2(stream, "a stream let go with its worker held");
        QThread *worker = stream->workerThread();
        QCOMPARE(ReleasedStreams::endAll(QDeadlineTimer(0)), 1);
        QVERIFY2(stream, "the stream of a worker still running stays");
        QVERIFY2(worker->isRunning(), "its worker still runs, held");
        QCOMPARE(ReleasedStreams::pending(), 1);
        hold->letGo();
        QTRY_VERIFY2_WITH_TIMEOUT(!stream, "the stream deleted once its worker ended", 30000);
        QCOMPARE(ReleasedStreams::pending(), 0);
    }

    // Several streams wait on one deadline, and one that went already by its deferred delete is
    // nothing to wait for.
    void theQuitEndsEveryStreamLetGo()
    {
        const QPointer<SecureMediaStream> gone = releasedStream();
        QVERIFY2(gone, "a stream let go");
        QTRY_VERIFY2_WITH_TIMEOUT(!gone, "deleted by its deferred delete", 30000);
        std::unique_ptr<WorkerHold> firstHold;
        std::unique_ptr<WorkerHold> secondHold;
        const QPointer<SecureMediaStream> first = releasedStream(&firstHold);
        const QPointer<SecureMediaStream> second = releasedStream(&secondHold);
        QVERIFY2(first && second, "two streams let go with their workers held");
        QCOMPARE(ReleasedStreams::pending(), 2);
        firstHold->letGo();
        secondHold->letGo();
        QCOMPARE(ReleasedStreams::endAll(QDeadlineTimer(60000)), 0);
        QVERIFY2(!first && !second, "both deleted by the quit");
    }

    // A stream let go twice is deleted once its worker ends, not at the second call: its worker may
    // still call into it.
    void aSecondReleaseWaitsForTheWorkerAsTheFirst()
    {
        std::unique_ptr<WorkerHold> hold;
        const QPointer<SecureMediaStream> stream = releasedStream(&hold);
        QVERIFY2(stream, "a stream let go with its worker held");
        stream->release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(stream, "the stream stays while its worker is held");
        hold->letGo();
        QTRY_VERIFY2_WITH_TIMEOUT(!stream, "the stream deleted once its worker ended", 30000);
    }
};

QTEST_GUILESS_MAIN(tst_ReleasedStreams)

#include "tst_ReleasedStreams.moc"
