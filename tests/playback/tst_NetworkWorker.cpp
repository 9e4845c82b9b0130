#include "app/DiagnosticLogger.h"
#include "app/LargeBufferPool.h"
#include "playback/NetworkWorker.h"
#include "playback/SecureMediaStream.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/LoopbackHttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <optional>

using quorin::test::FixtureServer;
using quorin::test::LogRecorder;
using quorin::test::LoopbackHttpClient;
using Response = FixtureServer::Response;

namespace {

const QString FilePath = QStringLiteral("/lecture.mp4");
const QByteArray Bearer = QByteArrayLiteral("Bearer first-token");

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / qsizetype(sizeof(quint32)));
    return bytes;
}

MediaAuthSnapshot signedIn(const QByteArray &authorization = Bearer)
{
    return {authorization, QByteArrayLiteral("en"), 1};
}

struct Failure
{
    int status = -1;
    int generation = -1;
    bool retryable = false;
    QString code;
};

} // namespace

class tst_NetworkWorker : public QObject
{
    Q_OBJECT

    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<LogRecorder> m_log;
    SecureMediaStreamSettings m_settings;

    // Every GET of the file answered in turn from the list (the last repeats); HEAD gives the
    // size of body unless heads are held.
    void scriptGets(const QList<Response> &answers, const QByteArray &file = {})
    {
        auto served = std::make_shared<int>(0);
        m_server->setHandler(FilePath, [answers, file, served](const FixtureServer::Request &request) {
            if (request.method == "HEAD") {
                Response head(200, file);
                head.withHeader("Content-Type", "video/mp4");
                return head;
            }
            const int index = qMin<int>(*served, int(answers.size()) - 1);
            ++*served;
            return answers.at(index);
        });
    }

    [[nodiscard]] QList<FixtureServer::Request> gets() const
    {
        QList<FixtureServer::Request> found;
        for (const FixtureServer::Request &request : m_server->requests(FilePath)) {
            if (request.method == "GET")
                found.append(request);
        }
        return found;
    }

    [[nodiscard]] std::unique_ptr<SecureMediaStream>
    open(const MediaAuthSnapshot &authentication = signedIn())
    {
        return std::make_unique<SecureMediaStream>(m_server->url(FilePath), authentication, m_settings);
    }

    // Reads the stream until it ends, fails or holds size bytes.
    [[nodiscard]] static QByteArray readAll(SecureMediaStream &stream, qint64 size)
    {
        QByteArray collected;
        QByteArray chunk(65536, Qt::Uninitialized);
        const bool done = QTest::qWaitFor(
            [&] {
                for (;;) {
                    const qint64 count = stream.read(chunk.data(), chunk.size());
                    if (count > 0) {
                        collected.append(chunk.constData(), count);
                        continue;
                    }
                    const SecureMediaStream::ReadState state = stream.readState();
                    return collected.size() >= size || ((state.eof || state.failed) && state.unread == 0);
                }
            },
            60000);
        if (!done)
            qWarning() << "stream still running after" << collected.size() << "bytes";
        return collected;
    }

    [[nodiscard]] static Failure waitForFailure(SecureMediaStream &stream)
    {
        QSignalSpy failures(&stream, &SecureMediaStream::networkFailure);
        if (failures.isEmpty() && !failures.wait(60000))
            return {};
        const QList<QVariant> arguments = failures.first();
        return {arguments.at(0).toInt(), arguments.at(2).toInt(), arguments.at(3).toBool(),
                arguments.at(4).toString()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        DiagnosticLogger::initialize();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(FixtureServer::certificateAuthority());
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void init()
    {
        m_server = std::make_unique<FixtureServer>();
        QVERIFY(m_server->listen());
        m_log = std::make_unique<LogRecorder>();
        m_settings = SecureMediaStreamSettings();
        m_settings.retryDelayMs = 50;
    }

    void cleanup()
    {
        m_log.reset();
        m_server.reset();
    }

    void sizeComesFromTheFirstRangedAnswer()
    {
        const QByteArray file = randomBytes(5000, 1);
        m_server->setHandler(FilePath, [file](const FixtureServer::Request &request) {
            if (request.method == "HEAD") {
                // Held, and of another length: the size can only come from the ranged answer.
                Response head(200, QByteArray(9999, 'h'));
                head.held = true;
                return head;
            }
            Response part(206, file.left(100));
            part.withHeader("Content-Range", "bytes 0-99/5000");
            return part;
        });
        auto stream = open();
        QTRY_COMPARE_WITH_TIMEOUT(stream->size(), qint64(5000), 60000);
        m_server->release(FilePath);
    }

    void anUnknownTotalGivesNoSize()
    {
        const QByteArray file = randomBytes(5000, 2);
        m_server->setHandler(FilePath, [file](const FixtureServer::Request &request) {
            if (request.method == "HEAD") {
                Response head(200, file);
                head.held = true;
                return head;
            }
            Response part(206, file.left(100));
            part.withHeader("Content-Range", "bytes 0-99/*");
            return part;
        });
        auto stream = open();
        QTRY_VERIFY_WITH_TIMEOUT(stream->readState().eof, 60000);
        QCOMPARE(stream->size(), qint64(0));
        m_server->release(FilePath);
    }

    void announcesOnceEnoughHasArrived_data()
    {
        QTest::addColumn<qint64>("fileBytes");
        QTest::addColumn<qint64>("bytesPerSecond");

        QTest::newRow("4 MiB: at the 512 KiB line") << qint64(4 * 1024 * 1024) << qint64(2 * 1024 * 1024);
        QTest::newRow("100 KiB: once all of it is in") << qint64(100 * 1024) << qint64(200 * 1024);
    }

    void announcesOnceEnoughHasArrived()
    {
        QFETCH(qint64, fileBytes);
        QFETCH(qint64, bytesPerSecond);
        const QByteArray file = randomBytes(fileBytes, 14);
        Response throttled(200, file);
        throttled.bytesPerSecond = bytesPerSecond;
        scriptGets({throttled}, file);

        // What the stream held each time it took bytes, split at its announcement. Nothing reads
        // meanwhile, so what it holds unread is all that has arrived. The announcement is emitted
        // under the stream's lock, so what it held then is read at the notice that follows it.
        struct Arrivals
        {
            QMutex mutex;
            qint64 mostBefore = 0;
            bool announced = false;
            int announcements = 0;
            qint64 announcedSize = 0;
            std::optional<SecureMediaStream::ReadState> atAnnouncement;
        };
        Arrivals arrivals;
        auto stream = open();
        connect(
            stream.get(), &SecureMediaStream::fileSizeReady, stream.get(),
            [&arrivals](qlonglong size) {
                QMutexLocker locker(&arrivals.mutex);
                arrivals.announced = true;
                ++arrivals.announcements;
                arrivals.announcedSize = size;
            },
            Qt::DirectConnection);
        connect(
            stream.get(), &SecureMediaStream::contentChanged, stream.get(),
            [&arrivals, device = stream.get()] {
                const SecureMediaStream::ReadState state = device->readState();
                QMutexLocker locker(&arrivals.mutex);
                if (!arrivals.announced)
                    arrivals.mostBefore = qMax(arrivals.mostBefore, state.unread);
                else if (!arrivals.atAnnouncement)
                    arrivals.atAnnouncement = state;
            },
            Qt::DirectConnection);

        const auto recorded = [&arrivals] {
            QMutexLocker locker(&arrivals.mutex);
            return arrivals.atAnnouncement.has_value();
        };
        QTRY_VERIFY_WITH_TIMEOUT(recorded(), 60000);
        QMutexLocker locker(&arrivals.mutex);
        const SecureMediaStream::ReadState at = *arrivals.atAnnouncement;
        const qint64 line = qMin(SecureMediaStream::AnnounceBytes, fileBytes);
        QCOMPARE(arrivals.announcedSize, fileBytes);
        QVERIFY2(at.unread >= line, QByteArray::number(at.unread).constData());
        QVERIFY2(arrivals.mostBefore < line, QByteArray::number(arrivals.mostBefore).constData());
        // The file came in pieces, so the line was crossed, not jumped over.
        QVERIFY2(arrivals.mostBefore > 0, "nothing arrived before the announcement");
        if (fileBytes > SecureMediaStream::AnnounceBytes) {
            // Early: most of the file was still to come.
            QVERIFY(at.unread < fileBytes);
            QVERIFY(!at.eof);
        } else {
            QCOMPARE(at.unread, fileBytes);
        }
        locker.unlock();

        QVERIFY(readAll(*stream, file.size()) == file);
        locker.relock();
        QCOMPARE(arrivals.announcements, 1);
    }

    void verdicts_data()
    {
        QTest::addColumn<QList<Response>>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("retries");

        QTest::newRow("503 three times") << QList<Response>{Response(503)} << 503 << true << QString() << 2;
        QTest::newRow("404") << QList<Response>{Response(404)} << 404 << false << QString() << 0;
        QTest::newRow("410") << QList<Response>{Response(410)} << 410 << false << QString() << 0;
        QTest::newRow("403 course access denied")
            << QList<Response>{Response(403).withHeader("X-Quorin-Error-Code", "COURSE_ACCESS_DENIED")} << 403
            << false << QStringLiteral("COURSE_ACCESS_DENIED") << 0;
        QTest::newRow("403 other") << QList<Response>{Response(403).withHeader("X-Quorin-Error-Code",
                                                                               "OTHER")}
                                   << 403 << true << QStringLiteral("OTHER") << 0;
    }

    void verdicts()
    {
        QFETCH(QList<Response>, answers);
        QFETCH(int, status);
        QFETCH(bool, retryable);
        QFETCH(QString, code);
        QFETCH(int, retries);
        scriptGets(answers, randomBytes(4000, 3));
        auto stream = open();
        const Failure failure = waitForFailure(*stream);
        QCOMPARE(failure.status, status);
        QCOMPARE(failure.generation, 0);
        QCOMPARE(failure.retryable, retryable);
        QCOMPARE(failure.code, code);
        QVERIFY(stream->readState().failed);
        QCOMPARE(gets().size(), retries + 1);
        const auto records = m_log->withEvent(QStringLiteral("network_retry"));
        QCOMPARE(records.size(), retries);
        for (int i = 0; i < records.size(); ++i)
            QCOMPARE(records.at(i).fields.value(QStringLiteral("attempt")).toInt(), i + 1);
    }

    void aSignInRefreshResumesWithTheNewBearer()
    {
        const QByteArray file = randomBytes(40000, 4);
        m_server->setHandler(FilePath, [file](const FixtureServer::Request &request) {
            if (request.header("Authorization") != "Bearer second-token")
                return Response(401);
            return Response(200, file);
        });
        auto stream = open();
        QSignalSpy refresh(stream.get(), &SecureMediaStream::authenticationRequired);
        QVERIFY(refresh.wait(60000));
        QCOMPARE(refresh.first().at(0).toLongLong(), qint64(0));
        QCOMPARE(refresh.first().at(1).toInt(), 0);
        stream->resumeWithAuthentication(signedIn("Bearer second-token"), 0, 0);
        QCOMPARE(readAll(*stream, file.size()), file);
        QCOMPARE(refresh.count(), 1);
        const auto requests = gets();
        QCOMPARE(requests.last().header("Authorization"), QByteArray("Bearer second-token"));
        QCOMPARE(requests.last().header("Range"), QByteArray("bytes=0-"));
    }

    void aShortAnswerIsResumedWhereItEnded()
    {
        const QByteArray file = randomBytes(5000000, 5);
        auto served = std::make_shared<int>(0);
        m_server->setHandler(FilePath, [file, served](const FixtureServer::Request &request) {
            if (request.method == "GET" && (*served)++ == 0) {
                Response part(206, file.left(3000000));
                part.withHeader("Content-Range", "bytes 0-2999999/5000000");
                return part;
            }
            return Response(200, file);
        });
        auto stream = open();
        QCOMPARE(readAll(*stream, file.size()), file);
        const auto requests = gets();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).header("Range"), QByteArray("bytes=3000000-"));
        const auto records = m_log->withEvent(QStringLiteral("network_retry"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().fields.value(QStringLiteral("position")).toLongLong(), qint64(3000000));
    }

    void aDropMidBodyIsRetriedFromTheOffset()
    {
        const QByteArray file = randomBytes(6 * 1024 * 1024, 6);
        Response dropped(200, file);
        dropped.dropAfterBodyBytes = 3 * 1024 * 1024;
        scriptGets({dropped, Response(200, file)}, file);
        auto stream = open();
        QCOMPARE(readAll(*stream, file.size()), file);
        QCOMPARE(m_log->withEvent(QStringLiteral("network_retry")).size(), 1);
        QVERIFY(!stream->readState().failed);
    }

    // While the stream's owner holds it through an outage, a failure that may pass is asked again
    // for as long as it lasts, not twice: the owner hears once that an outage began and once that
    // bytes came again. A refusal stays final at once; without the hold, two retries end it.
    void anOutageIsRiddenOutWhileHeld_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QList<int>>("afterTheDrop"); // statuses of the GETs after the first; 200: the rest
        QTest::addColumn<int>("failedWith");          // 0: the whole file arrives
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<int>("retries");
        QTest::newRow("held: four 503s, then the rest")
            << true << QList<int>{503, 503, 503, 503, 200} << 0 << false << 5;
        QTest::newRow("held: a 404 is final at once") << true << QList<int>{503, 404} << 404 << false << 2;
        QTest::newRow("not held: two retries, then the failure")
            << false << QList<int>{503, 503, 503, 503, 200} << 503 << true << 2;
    }

    void anOutageIsRiddenOutWhileHeld()
    {
        QFETCH(bool, held);
        QFETCH(QList<int>, afterTheDrop);
        QFETCH(int, failedWith);
        QFETCH(bool, retryable);
        QFETCH(int, retries);
        // Each wait before a new try ends on the next turn of the worker's loop.
        m_settings.retryProbe = [](std::function<void()> endWait) { QTimer::singleShot(0, endWait); };
        const QByteArray file = randomBytes(4 * 1024 * 1024, 11);
        Response dropped(200, file);
        dropped.dropAfterBodyBytes = 1024 * 1024;
        QList<Response> answers{dropped};
        for (const int status : afterTheDrop)
            answers.append(status == 200 ? Response(200, file) : Response(status));
        scriptGets(answers, file);
        auto stream = open();
        stream->setHoldThroughOutage(held);
        QSignalSpy outages(stream.get(), &SecureMediaStream::transportOutage);
        QSignalSpy restored(stream.get(), &SecureMediaStream::transportRestored);
        QSignalSpy failures(stream.get(), &SecureMediaStream::networkFailure);

        const QByteArray read = readAll(*stream, file.size());

        const auto records = m_log->withEvent(QStringLiteral("network_retry"));
        QCOMPARE(records.size(), retries);
        for (const LogRecorder::Record &record : records)
            QCOMPARE(record.fields.value(QStringLiteral("outage")).toBool(), held);
        QTRY_COMPARE_WITH_TIMEOUT(outages.size(), held ? 1 : 0, 60000);
        if (failedWith == 0) {
            QCOMPARE(read, file);
            QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 60000);
            QCOMPARE(failures.size(), 0);
            QVERIFY(!stream->readState().failed);
            return;
        }
        QVERIFY(read.size() < file.size());
        QVERIFY(read == file.left(read.size()));
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 60000);
        QCOMPARE(failures.first().at(0).toInt(), failedWith);
        QCOMPARE(failures.first().at(3).toBool(), retryable);
        QCOMPARE(restored.size(), 0);
    }

    void aSeekDuringTheRetryWaitStartsAtOnce()
    {
        const QByteArray file = randomBytes(100000, 7);
        // The wait before the retry ends when the test says: the seek comes during it, however
        // slowly the size arrives.
        QMutex waitsMutex;
        QList<std::function<void()>> waits;
        m_settings.retryProbe = [&waitsMutex, &waits](std::function<void()> endWait) {
            const QMutexLocker locker(&waitsMutex);
            waits.append(std::move(endWait));
        };
        const auto waitCount = [&waitsMutex, &waits] {
            const QMutexLocker locker(&waitsMutex);
            return waits.size();
        };
        scriptGets({Response(503), Response(200, file)}, file);
        auto stream = open();
        QTRY_COMPARE_WITH_TIMEOUT(waitCount(), 1, 60000);
        QCOMPARE(m_log->withEvent(QStringLiteral("network_retry")).size(), 1);
        // Only the HEAD tells the size here; a seek needs it.
        QTRY_COMPARE_WITH_TIMEOUT(stream->size(), qint64(file.size()), 60000);
        QVERIFY(stream->seek(1000));
        QCOMPARE(readAll(*stream, file.size() - 1000), file.mid(1000));
        QCOMPARE(gets().size(), 2);
        QCOMPARE(gets().last().header("Range"), QByteArray("bytes=1000-"));
        // The wait ends now: its retry is stale and sends nothing. A later seek, queued behind it
        // on the worker's thread, is the barrier: what the retry sent would have gone out first.
        {
            const QMutexLocker locker(&waitsMutex);
            waits.first()();
        }
        QVERIFY(stream->seek(2000));
        QCOMPARE(readAll(*stream, file.size() - 2000), file.mid(2000));
        const QList<FixtureServer::Request> requests = gets();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.last().header("Range"), QByteArray("bytes=2000-"));
        QCOMPARE(waitCount(), 1);
    }

    void aServerThatIgnoresRangesStillGivesTheRightBytes_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::newRow("within the first piece read") << qint64(1000000);
        QTest::newRow("past several pieces") << 2 * NetworkWorker::PieceBytes + 12345;
        QTest::newRow("at a piece's end") << NetworkWorker::PieceBytes;
    }

    void aServerThatIgnoresRangesStillGivesTheRightBytes()
    {
        QFETCH(qint64, offset);
        const QByteArray file = randomBytes(4000000, 8);
        m_server->setRangeSupport(false);
        scriptGets({Response(200, file)}, file);
        auto stream = open();
        QTRY_COMPARE_WITH_TIMEOUT(stream->size(), file.size(), 60000);
        QVERIFY(stream->seek(offset));
        QCOMPARE(readAll(*stream, file.size() - offset), file.mid(offset));
    }

    // Bytes arrive while the reader is behind, as the worker hands them on: however they and the
    // reads interleave, the stream keeps to the room it was given, and each byte is read once, in
    // order. Once gone, the stream leaves that room for the next one.
    void theReadAheadStaysInItsRoom_data()
    {
        QTest::addColumn<QList<int>>("steps"); // MiB arriving (+) or read (-)
        // The reader 2 MiB in, 10 unread: a reply's whole buffer arrives at once.
        QTest::newRow("a large arrival while the reader is behind") << QList<int>{12, -2, 6, -16};
        QTest::newRow("arrivals past the end, again and again")
            << QList<int>{10, -3, 6, -4, 7, -8, 9, -9, 8, -16};
        QTest::newRow("all read before the next arrival") << QList<int>{10, -10, 16, -16};
    }

    void theReadAheadStaysInItsRoom()
    {
        QFETCH(QList<int>, steps);
        constexpr qsizetype MiB = 1024 * 1024;
        quorin::LargeBufferPool::shared().releaseAll();
        qint64 total = 0;
        for (const int step : steps)
            total += step > 0 ? step * MiB : 0;
        const QByteArray file = randomBytes(total, 14);
        // The worker's own GET gives nothing: every byte comes from the steps.
        Response silent(200, file);
        silent.stallAfterBodyBytes = 0;
        scriptGets({silent}, file);
        auto stream = open();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsInFlight(), 1, 60000);
        qint64 arrived = 0;
        QByteArray collected;
        for (const int step : steps) {
            if (step > 0) {
                stream->appendData(file.mid(arrived, step * MiB), 0);
                arrived += step * MiB;
                continue;
            }
            QByteArray part(-step * MiB, Qt::Uninitialized);
            QCOMPARE(stream->read(part.data(), part.size()), part.size());
            collected += part;
        }
        QVERIFY(collected == file);
        stream.reset();
        QCOMPARE(quorin::LargeBufferPool::shared().keptCount(), 1);
        const QByteArray room = quorin::LargeBufferPool::shared().take(0);
        QVERIFY2(room.capacity() < SecureMediaStream::BufferCapacityBytes + 4096,
                 QByteArray::number(room.capacity()).constData());
    }

    void aPartFromElsewhereIsRefused()
    {
        const QByteArray file = randomBytes(100000, 9);
        Response elsewhere(206, file.mid(500, 1000));
        elsewhere.withHeader("Content-Range", "bytes 500-1499/100000");
        scriptGets({elsewhere}, file);
        auto stream = open();
        const Failure failure = waitForFailure(*stream);
        QCOMPARE(failure.status, 206);
        QCOMPARE(failure.retryable, false);
        QCOMPARE(stream->readState().unread, qint64(0));
    }

    void aRefusedRedirectFailsTheStream_data()
    {
        QTest::addColumn<bool>("signedInStream");
        QTest::newRow("signed out, to a bare address") << false;
        QTest::newRow("signed in, to another host") << true;
    }

    void aRefusedRedirectFailsTheStream()
    {
        QFETCH(bool, signedInStream);
        FixtureServer other;
        QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        const QByteArray target =
            signedInStream ? QByteArrayLiteral("https://127.0.0.2:") + QByteArray::number(other.port()) + "/x"
                           : QByteArrayLiteral("https://127.0.0.1:") + QByteArray::number(other.port()) + "/";
        const QByteArray file = randomBytes(5000, 15);
        // Held until the player's answer is open, so that the refusal meets an answer in progress.
        Response refused = Response::redirect(target);
        refused.held = true;
        scriptGets({refused}, file);
        auto stream = open(signedInStream ? signedIn() : MediaAuthSnapshot{});
        QSignalSpy failures(stream.get(), &SecureMediaStream::networkFailure);
        // The size comes from the HEAD alone; the endpoint answers once it is known.
        QTRY_COMPARE_WITH_TIMEOUT(stream->size(), qint64(file.size()), 60000);
        LoopbackHttpClient player(quint16(stream->loopbackUrl().port()));
        QVERIFY(player.connectToServer());
        player.send(LoopbackHttpClient::getHead(stream->loopbackUrl().path() + u'?' +
                                                stream->loopbackUrl().query(QUrl::FullyEncoded)));
        QTRY_VERIFY_WITH_TIMEOUT(player.received().contains("\r\n\r\n"), 60000);

        m_server->release(FilePath);

        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 60000);
        const QList<QVariant> failure = failures.first();
        QCOMPARE(failure.at(0).toInt(), 302);
        QCOMPARE(failure.at(3).toBool(), false);
        QCOMPARE(failure.at(4).toString(), QString());
        QVERIFY(stream->readState().failed);
        // The player's answer ends instead of waiting for bytes that will never come.
        const LoopbackHttpClient::Answer answer = player.waitForClose(30000);
        QVERIFY(answer.closed);
        QCOMPARE(answer.status(), 200);
        QCOMPARE(answer.body, QByteArray());
        QCOMPARE(gets().size(), 1);
        QCOMPARE(other.totalRequestCount(), 0);
    }

    void aPausedTransferThatTimesOutGoesOnFromItsOffset_data()
    {
        QTest::addColumn<qint64>("silentAfter");
        // Bytes wait in the reply while the stream is full.
        QTest::newRow("held back in the reply") << qint64(-1);
        // The server sends nothing more once the stream is full: no bytes are held back, and the
        // silence is still the pause's.
        QTest::newRow("silent once the stream is full") << NetworkWorker::PauseAboveBytes + 1;
    }

    void aPausedTransferThatTimesOutGoesOnFromItsOffset()
    {
        QFETCH(qint64, silentAfter);
        const QByteArray file = randomBytes(32 * 1024 * 1024, 10);
        // No silence of a passing run comes near this: the paused transfer times out when the test
        // says, however slowly the bytes came before the pause.
        m_settings.transferTimeoutMs = 120000;
        QMutex holdsMutex;
        std::function<bool()> latestHold;
        m_settings.holdProbe = [&holdsMutex, &latestHold](std::function<bool()> timeOut) {
            const QMutexLocker locker(&holdsMutex);
            latestHold = std::move(timeOut);
        };
        // Once a hold has timed out it stays so: QTRY_VERIFY evaluates its condition again after
        // it held, and by then the timed-out transfer is gone.
        bool heldTransferTimedOut = false;
        const auto timeOutLatestHold = [&holdsMutex, &latestHold, &heldTransferTimedOut] {
            if (heldTransferTimedOut)
                return true;
            std::function<bool()> timeOut;
            {
                const QMutexLocker locker(&holdsMutex);
                timeOut = latestHold;
            }
            heldTransferTimedOut = timeOut && timeOut();
            return heldTransferTimedOut;
        };
        Response first(200, file);
        first.stallAfterBodyBytes = silentAfter;
        scriptGets({first, Response(200, file)}, file);
        auto stream = open();
        // Where the stream's bytes ended when the transfer was asked for again: reads move bytes
        // from unread to the position, so only arrivals change the sum.
        qint64 arrivedAtRestart = -1;
        int getsSeen = 0;
        connect(m_server.get(), &FixtureServer::requestReceived, stream.get(),
                [&arrivedAtRestart, &getsSeen, device = stream.get()](const FixtureServer::Request &request) {
                    if (request.method != "GET" || ++getsSeen != 2)
                        return;
                    const SecureMediaStream::ReadState state = device->readState();
                    arrivedAtRestart = state.position + state.unread;
                });
        QTRY_VERIFY_WITH_TIMEOUT(stream->readState().unread > NetworkWorker::PauseAboveBytes, 60000);
        // Above the mark at which reads let the transfer go on: it stays paused.
        QByteArray collected(1024 * 1024, Qt::Uninitialized);
        QCOMPARE(stream->read(collected.data(), collected.size()), qint64(collected.size()));
        // The paused GET idles until the transfer time-out ends it on the client's side. A pause
        // the stream has taken bytes after is over: its time-out does nothing, and the next one's
        // is tried.
        QTRY_VERIFY_WITH_TIMEOUT(timeOutLatestHold(), 60000);
        collected += readAll(*stream, file.size() - collected.size());
        QVERIFY(collected == file);
        QVERIFY(!stream->readState().failed);
        const auto retries = m_log->withEvent(QStringLiteral("network_retry"));
        QVERIFY2(
            retries.isEmpty(),
            retries.isEmpty()
                ? ""
                : QJsonDocument(QJsonObject::fromVariantMap(retries.first().fields)).toJson().constData());
        const auto requests = gets();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).header("Range"), "bytes=" + QByteArray::number(arrivedAtRestart) + '-');
    }

    void aTransferThatEndsWhilePausedIsDrainedNotFetchedAgain()
    {
        // Above the pause mark by less than the reply's buffer: the answer ends while its last
        // bytes are held back.
        const QByteArray file = randomBytes(14 * 1024 * 1024, 12);
        scriptGets({Response(200, file)}, file);
        auto stream = open();
        QTRY_VERIFY_WITH_TIMEOUT(stream->readState().unread > NetworkWorker::PauseAboveBytes, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestsInFlight() == 0, 60000);

        QVERIFY(readAll(*stream, file.size()) == file);

        QVERIFY(stream->readState().eof);
        QCOMPARE(gets().size(), 1);
        QCOMPARE(m_log->withEvent(QStringLiteral("network_retry")).size(), 0);
    }

    void theBearerNeverTravelsInTheClear()
    {
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(plain.listen());
        const QByteArray file = randomBytes(50000, 13);
        plain.setResponse(FilePath, Response(200, file));
        SecureMediaStream stream(plain.url(FilePath), signedIn(), m_settings);

        QVERIFY(readAll(stream, file.size()) == file);

        const auto requests = plain.requests(FilePath);
        QVERIFY(!requests.isEmpty());
        for (const FixtureServer::Request &request : requests)
            QVERIFY(!request.hasHeader("Authorization"));
    }

    void aStreamDestroyedMidTransferHearsNothingMore()
    {
        const QByteArray file = randomBytes(8 * 1024 * 1024, 11);
        Response slow(200, file);
        slow.bytesPerSecond = 2 * 1024 * 1024;
        scriptGets({slow}, file);
        auto stream = open();
        QTRY_VERIFY_WITH_TIMEOUT(stream->readState().unread > 0, 60000);
        stream.reset();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, 60000);
    }
};

QTEST_GUILESS_MAIN(tst_NetworkWorker)
#include "tst_NetworkWorker.moc"
