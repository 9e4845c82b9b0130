/*
 * Runs a PdfMemoryFileJob through its outcomes, and through the loss of its owner while the maker
 * is at work. A table chooses how the bytes are supplied and whether the maker succeeds. The
 * lambdas run on other threads and note their thread and the buffer's address in a shared record,
 * which the test thread reads once the job has finished or the thread pool has drained. Each case
 * starts and ends with an emptied buffer pool, because the checks look for the document's own
 * buffer there.
 */
#include "app/LargeBufferPool.h"
#include "pdf/PdfMemoryFile.h"
#include "pdf/PdfMemoryFileJob.h"
#include "tests/pdf/PdfTestSupport.h"

#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <atomic>

namespace {

constexpr qsizetype kDocumentBytes = 3 * 1024 * 1024;

// Five spaces give way to five signature bytes, so the result has exactly the size asked for. That
// holds from five bytes up; a smaller size would come back longer than asked.
QByteArray pdfOfSize(qsizetype size)
{
    QByteArray body(size, ' ');
    body.replace(0, 5, "%PDF-");
    return body;
}

// Where the source and the maker ran and what the maker was given.
struct Calls
{
    QMutex mutex;
    QList<QThread *> threads;       // guarded by mutex
    QList<const char *> plainBytes; // guarded by mutex
    int makerCalls = 0;             // guarded by mutex

    // Keeps the address only, since the bytes are overwritten before the test looks at them. A
    // source has no buffer to report and passes null with maker false, so makerCalls and
    // plainBytes grow together.
    void record(const char *bytes, bool maker)
    {
        const QMutexLocker locker(&mutex);
        threads.append(QThread::currentThread());
        if (maker) {
            ++makerCalls;
            plainBytes.append(bytes);
        }
    }
};

} // namespace

class tst_PdfMemoryFileJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Buffers left over from an earlier case could pass for this one's, so the pool is emptied
    // after its limit is set back.
    void init()
    {
        quorin::LargeBufferPool::shared().setLimit(quorin::LargeBufferPool::kClientLimitBytes);
        quorin::LargeBufferPool::shared().releaseAll();
    }
    // Waits before emptying: a worker still running could give its buffer back after releaseAll
    // and carry it into the next case.
    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        quorin::LargeBufferPool::shared().releaseAll();
    }

    // The last two rows expect no file although the maker would succeed, because without bytes it
    // is not called. A failing maker still leaves the full byte count, since the source had done
    // its part.
    void outcomes_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("makerSucceeds");
        QTest::addColumn<bool>("fileMade");
        QTest::addColumn<qint64>("byteCount");
        QTest::addColumn<QString>("sourceError");
        QTest::newRow("bytes handed over") << "handed" << true << true << qint64(kDocumentBytes) << QString();
        QTest::newRow("bytes read there") << "read" << true << true << qint64(kDocumentBytes) << QString();
        QTest::newRow("the maker fails") << "handed" << false << false << qint64(kDocumentBytes) << QString();
        QTest::newRow("the source fails") << "fails" << true << false << qint64(0) << "Could not be read.";
        QTest::newRow("nothing, no reason") << "nothing" << true << false << qint64(0) << QString();
    }

    // Both halves run on a pool thread; the maker gets the very bytes the source gave, which are
    // overwritten and their room given back once the file holds them; no file without bytes.
    void outcomes()
    {
        QFETCH(QString, source);
        QFETCH(bool, makerSucceeds);
        QFETCH(bool, fileMade);
        QFETCH(qint64, byteCount);
        QFETCH(QString, sourceError);

        Calls calls;
        PdfMemoryFileJob::Source give;
        if (source == QLatin1String("handed")) {
            give = PdfMemoryFileJob::handingOver(pdfOfSize(kDocumentBytes));
        } else {
            // Runs on another thread, so the row's strings are copied in and only the locked
            // record is shared by reference. The "read" row leaves the error untouched; the other
            // two set it and return no bytes.
            give = [&calls, source, sourceError](QString *error) {
                calls.record(nullptr, false);
                if (source == QLatin1String("read"))
                    return pdfOfSize(kDocumentBytes);
                *error = sourceError;
                return QByteArray();
            };
        }
        const auto maker = [&calls, makerSucceeds](const QByteArray &data) {
            calls.record(data.constData(), true);
            return makerSucceeds ? PdfMemoryFile::create(data) : std::unique_ptr<PdfMemoryFile>();
        };
        QObject owner;
        auto *job = new PdfMemoryFileJob(std::move(give), maker, &owner);
        QSignalSpy finished(job, &PdfMemoryFileJob::finished);
        QVERIFY(finished.wait(60000));

        QCOMPARE(job->byteCount(), byteCount);
        QCOMPARE(job->sourceError(), sourceError);
        std::unique_ptr<PdfMemoryFile> file = job->takeFile();
        QCOMPARE(bool(file), fileMade);
        // The first call handed over ownership, so a second one has nothing left to give.
        QVERIFY(!job->takeFile());
        if (file) {
            QFile opened(file->path());
            QVERIFY(opened.open(QIODevice::ReadOnly));
            QCOMPARE(opened.readAll(), pdfOfSize(kDocumentBytes));
            QVERIFY(quorin::test::isPrivateAndSealed(file->descriptor()));
        }
        QCOMPARE(calls.makerCalls, byteCount > 0 ? 1 : 0);
        // A job that ran the source or the maker inside its constructor would be caught here. The
        // "read" row has two entries, source and maker; the others have one.
        for (QThread *thread : std::as_const(calls.threads))
            QVERIFY(thread != QThread::currentThread());
        // constFirst needs an entry; the comparison of makerCalls above has made sure of one
        // whenever there were bytes.
        if (byteCount > 0)
            QVERIFY(quorin::test::poolKeepsZeroedRoom(calls.plainBytes.constFirst(), kDocumentBytes));
        // The file must go first, as the document held here would itself be counted as open.
        file.reset();
        QVERIFY(quorin::test::openMemoryDocuments().isEmpty());
        QCOMPARE(finished.size(), 1);
    }

    // The owner goes while the maker runs: nothing reaches the job any more, and the job ends on
    // its own, the file it made closed and the plain bytes overwritten.
    void destroyedWhileTheFileIsMade()
    {
        // Two gates fix the order: the maker signals entered and then waits on go, and go is
        // released only after the owner is destroyed.
        QSemaphore entered;
        QSemaphore go;
        Calls calls;
        const auto maker = [&](const QByteArray &data) {
            calls.record(data.constData(), true);
            entered.release();
            go.acquire();
            return PdfMemoryFile::create(data);
        };
        bool finished = false;
        // Outlives the owner, so a finished signal would still find its slot. The flag then stays
        // false only if the job is silent, not because the connection lost its receiver.
        QObject receiver;
        {
            // The end of this block deletes the owner and the job, its child, while the maker is
            // still held at the gate.
            QObject owner;
            auto *job =
                new PdfMemoryFileJob(PdfMemoryFileJob::handingOver(pdfOfSize(kDocumentBytes)), maker, &owner);
            connect(job, &PdfMemoryFileJob::finished, &receiver, [&finished] { finished = true; });
            QVERIFY(entered.tryAcquire(1, 60000));
        }
        // The maker uses the semaphores and the record on this stack by reference, so the worker
        // has to end before the function does. Only after the wait can the record be read without
        // its lock.
        go.release();
        QThreadPool::globalInstance()->waitForDone();
        // A barrier: anything the job posted has been delivered by now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!finished);
        QVERIFY(quorin::test::openMemoryDocuments().isEmpty());
        QVERIFY(quorin::test::poolKeepsZeroedRoom(calls.plainBytes.constFirst(), kDocumentBytes));
    }
};

QTEST_GUILESS_MAIN(tst_PdfMemoryFileJob)
#include "tst_PdfMemoryFileJob.moc"
