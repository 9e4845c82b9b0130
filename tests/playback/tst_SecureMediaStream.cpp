#include "media/CryptoManager.h"
#include "playback/SecureMediaStream.h"
#include "testsupport/InMemoryKeychain.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>

namespace {

const QString LectureId = QStringLiteral("lecture-offline-1");
const QString ItemUrl = QStringLiteral("https://media.example/lecture.mp4");
constexpr qint64 PlainBytes = 3 * 1024 * 1024;

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / qsizetype(sizeof(quint32)));
    return bytes;
}

QByteArray itemIv()
{
    return CryptoManager::itemIv(CryptoManager::instance()->getOrCreateMasterIv(LectureId), ItemUrl);
}

// Lets the event loop run past the moment an offline stream would have announced itself.
void passAnnouncementMoment()
{
    bool passed = false;
    QTimer::singleShot(SecureMediaStream::OfflineAnnounceDelayMs + 1, [&passed] { passed = true; });
    QVERIFY(QTest::qWaitFor([&passed] { return passed; }, 10000));
}

} // namespace

class tst_SecureMediaStream : public QObject
{
    Q_OBJECT

    quorin::test::InMemoryKeychain m_keychain;
    QTemporaryDir m_folder;
    QByteArray m_plain;
    QString m_path;

    [[nodiscard]] std::unique_ptr<SecureMediaStream> openAnnounced()
    {
        auto stream = std::make_unique<SecureMediaStream>(m_path, itemIv());
        QSignalSpy announced(stream.get(), &SecureMediaStream::fileSizeReady);
        if (!announced.wait(10000))
            return nullptr;
        return stream;
    }

    [[nodiscard]] QByteArray readAt(SecureMediaStream &stream, qint64 position, qint64 maxSize)
    {
        if (!stream.seek(position))
            return "seek failed";
        QByteArray bytes(maxSize, Qt::Uninitialized);
        const qint64 count = stream.read(bytes.data(), maxSize);
        bytes.resize(qMax<qint64>(0, count));
        return bytes;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_keychain.installAsNative();
        CryptoManager::instance()->init();
        QVERIFY(CryptoManager::instance()->hasSecureVault());
        m_plain = randomBytes(PlainBytes, 61);
        m_path = m_folder.filePath(QStringLiteral("lecture.enc"));
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray cipher = CryptoManager::instance()->processChunk(m_plain, 0, itemIv());
        QCOMPARE(cipher.size(), m_plain.size());
        QCOMPARE(file.write(cipher), cipher.size());
    }

    void announcesTheSizeOnlyAfterConstruction()
    {
        SecureMediaStream stream(m_path, itemIv());
        QSignalSpy announced(&stream, &SecureMediaStream::fileSizeReady);
        QCOMPARE(stream.size(), PlainBytes);
        // The owner connects after construction: a signal during it would be lost.
        QCOMPARE(announced.count(), 0);
        QVERIFY(announced.wait(60000));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.first().first().toLongLong(), PlainBytes);
    }

    void readsThePlaintext_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("start") << qint64(0) << qint64(4096) << qint64(4096);
        QTest::newRow("ten before the end") << PlainBytes - 10 << qint64(4096) << qint64(10);
        QTest::newRow("at the end") << PlainBytes << qint64(4096) << qint64(0);
        // One read of a block larger than the read-ahead decrypts the whole request at once.
        QTest::newRow("1 MiB at once") << qint64(100) << qint64(1048576) << qint64(1048576);
        QTest::newRow("odd offset") << qint64(777777) << qint64(65536) << qint64(65536);
    }

    void readsThePlaintext()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, maxSize);
        QFETCH(qint64, expected);
        auto stream = openAnnounced();
        QVERIFY(stream);
        const QByteArray bytes = readAt(*stream, position, maxSize);
        QCOMPARE(bytes.size(), expected);
        QVERIFY(bytes == m_plain.mid(position, expected));
        QCOMPARE(stream->pos(), position + expected);
    }

    void randomSeeksReadTheRightBytes()
    {
        auto stream = openAnnounced();
        QVERIFY(stream);
        QRandomGenerator generator(6107);
        for (int i = 0; i < 200; ++i) {
            const qint64 position = generator.bounded(PlainBytes);
            const qint64 maxSize = 1 + generator.bounded(200000);
            const QByteArray bytes = readAt(*stream, position, maxSize);
            QVERIFY2(!bytes.isEmpty(), qPrintable(QString::number(position)));
            QVERIFY2(bytes == m_plain.mid(position, bytes.size()), qPrintable(QString::number(position)));
        }
    }

    void seekStopsAtTheSize()
    {
        auto stream = openAnnounced();
        QVERIFY(stream);
        QVERIFY(stream->seek(PlainBytes));
        QVERIFY(!stream->seek(PlainBytes + 1));
        QCOMPARE(stream->pos(), PlainBytes);
    }

    void abortEndsReading()
    {
        auto stream = openAnnounced();
        QVERIFY(stream);
        stream->abort();
        stream->abort();
        QByteArray bytes(4096, Qt::Uninitialized);
        QCOMPARE(stream->read(bytes.data(), bytes.size()), qint64(0));
    }

    // Let go, a stream ends its worker on the worker's own thread and goes once that thread has
    // ended, however long the worker takes: the thread letting it go never waits for it. Held
    // busy here until the stream has been let go, the worker is waited for by nobody.
    void aReleasedStreamNeverWaitsForItsWorker()
    {
        auto owned = openAnnounced();
        QVERIFY(owned);
        const QPointer<SecureMediaStream> stream = owned.release();
        QThread *worker = stream->workerThread();
        QVERIFY(worker && worker->isRunning());
        QObject onTheWorker;
        onTheWorker.moveToThread(worker);
        QSemaphore busy;
        QSemaphore letGo;
        QMetaObject::invokeMethod(
            &onTheWorker,
            [&] {
                busy.release();
                letGo.acquire();
            },
            Qt::QueuedConnection);
        QVERIFY(busy.tryAcquire(1, 10000));

        stream->release();
        QCoreApplication::processEvents();
        QVERIFY(stream);
        QVERIFY(worker->isRunning());
        QByteArray bytes(4096, Qt::Uninitialized);
        QCOMPARE(stream->read(bytes.data(), bytes.size()), qint64(0));

        letGo.release();
        QTRY_VERIFY_WITH_TIMEOUT(!stream, 10000);
    }

    void aBlockThatCannotBeReadFailsItsRead()
    {
        // A file cut short after the stream opened it: the read of the missing part finds nothing
        // and ends, rather than handing on stale bytes.
        const QString path = m_folder.filePath(QStringLiteral("cut.enc"));
        QVERIFY(QFile::copy(m_path, path));
        SecureMediaStream stream(path, itemIv());
        QVERIFY(QSignalSpy(&stream, &SecureMediaStream::fileSizeReady).wait(10000));
        QVERIFY(QFile::resize(path, 1000));
        QVERIFY(stream.seek(2000));
        QByteArray bytes(4096, Qt::Uninitialized);
        QCOMPARE(stream.read(bytes.data(), bytes.size()), qint64(0));
    }

    void aMissingFileIsNeverAnnounced()
    {
        // Qt Test fails the function when the expected warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^SecureMediaStream: Failed to open offline file")));
        const QString path = m_folder.filePath(QStringLiteral("absent.enc"));
        SecureMediaStream stream(path, itemIv());
        QSignalSpy announced(&stream, &SecureMediaStream::fileSizeReady);
        passAnnouncementMoment();
        QCOMPARE(announced.count(), 0);
        QByteArray bytes(4096, Qt::Uninitialized);
        QCOMPARE(stream.read(bytes.data(), bytes.size()), qint64(0));
    }
};

QTEST_GUILESS_MAIN(tst_SecureMediaStream)
#include "tst_SecureMediaStream.moc"
