/*
 * Drives the loopback HTTP endpoint of a SecureMediaStream with a plain client and compares the
 * answers, byte for byte, with a file of random bytes that a fixture origin serves. The file is
 * made once for the run, while each case gets its own origin and thread log. A case opens a
 * stream, waits until its size is announced, and only then sends requests built from the stream's
 * own URL. The streams are locals of the case, so they are gone before cleanup takes the origin
 * and the log away.
 */
#include "app/DiagnosticLogger.h"
#include "playback/SecureMediaStream.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LoopbackHttpClient.h"

#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QThread>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::LoopbackHttpClient;
using Response = FixtureServer::Response;

namespace {

const QString FilePath = QStringLiteral("/lecture.mp4");
constexpr qint64 FileBytes = 32 * 1024 * 1024;

// The same seed gives the same bytes on each run, so a mismatch can be reproduced. The generator
// fills whole 32-bit words, so the size has to be a multiple of 4: the 33554432 bytes of the file
// are 8388608 words.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / qsizetype(sizeof(quint32)));
    return bytes;
}

// The threads that did each kind of work, as the stream's probe reports them.
struct ThreadLog
{
    // Held for each append, on whichever thread calls the probe, and by the case that reads the
    // lists.
    QMutex mutex;
    QList<QThread *> reads;
    QList<QThread *> writes;
};

} // namespace

// Qt Test runs init and cleanup around each data row too, so no row sees the origin or the thread
// log of another.
class tst_LoopbackStreamServer : public QObject
{
    Q_OBJECT

    QByteArray m_file;
    std::unique_ptr<FixtureServer> m_server;
    std::shared_ptr<ThreadLog> m_threads;

    // Returns null when the size has not been announced within 20 seconds, so a caller checks the
    // pointer before using it.
    [[nodiscard]] std::unique_ptr<SecureMediaStream> openAnnounced()
    {
        SecureMediaStreamSettings settings;
        settings.retryDelayMs = 50;
        // The probe keeps only a weak reference: once cleanup has dropped the log, a late call
        // finds nothing to lock and records nothing.
        std::weak_ptr<ThreadLog> log = m_threads;
        settings.threadProbe = [log](const char *what) {
            if (const auto threads = log.lock()) {
                // Whatever the probe names other than "read" is logged as a write.
                QMutexLocker locker(&threads->mutex);
                (qstrcmp(what, "read") == 0 ? threads->reads : threads->writes)
                    .append(QThread::currentThread());
            }
        };
        auto stream = std::make_unique<SecureMediaStream>(m_server->url(FilePath),
                                                          MediaAuthSnapshot{"Bearer t", "en", 1}, settings);
        // A spy records only what is emitted after it connects, so it is made before wait() first
        // runs the event loop.
        QSignalSpy announced(stream.get(), &SecureMediaStream::fileSizeReady);
        if (!announced.wait(20000))
            return nullptr;
        return stream;
    }

    // The path and query as a request line needs them. The query stays fully encoded, so the token
    // goes out as the URL carries it.
    [[nodiscard]] static QString target(const SecureMediaStream &stream)
    {
        return stream.loopbackUrl().path() + u'?' + stream.loopbackUrl().query(QUrl::FullyEncoded);
    }

    [[nodiscard]] static LoopbackHttpClient::Answer get(const SecureMediaStream &stream,
                                                        const QList<QByteArray> &lines = {})
    {
        return LoopbackHttpClient::exchange(quint16(stream.loopbackUrl().port()),
                                            LoopbackHttpClient::getHead(target(stream), lines), 60000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        DiagnosticLogger::initialize();
        // New connections start from the default configuration, so the fixture's authority has to
        // be in it before the first stream is made. The authorities already there are kept.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(FixtureServer::certificateAuthority());
        QSslConfiguration::setDefaultConfiguration(configuration);
        m_file = randomBytes(FileBytes, 6109);
    }

    void init()
    {
        m_server = std::make_unique<FixtureServer>();
        // A failed check here makes Qt Test skip the case itself.
        QVERIFY(m_server->listen());
        m_server->setResponse(FilePath, Response(200, m_file));
        m_threads = std::make_shared<ThreadLog>();
    }

    void cleanup()
    {
        m_server.reset();
        m_threads.reset();
    }

    void theUrlCarriesAFreshToken()
    {
        auto first = openAnnounced();
        auto second = openAnnounced();
        QVERIFY(first && second);
        // The pattern is anchored at both ends, so nothing may follow the token. Two streams on
        // the same file must differ in their queries: the token belongs to the stream, not to the
        // media.
        static const QRegularExpression form(
            QStringLiteral(R"(^http://127\.0\.0\.1:\d+/media\.mp4\?token=[A-Za-z0-9_-]{43}$)"));
        QVERIFY2(form.match(first->loopbackUrl().toString()).hasMatch(),
                 qPrintable(first->loopbackUrl().toString()));
        QVERIFY(first->loopbackUrl().query() != second->loopbackUrl().query());
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("length");

        // An empty range stands for a request without a Range header. The casts are needed because
        // Qt Test checks each value's type against its column.
        QTest::newRow("whole file") << QByteArray() << 200 << qint64(0) << FileBytes;
        QTest::newRow("open range") << QByteArray("bytes=1000-") << 206 << qint64(1000) << FileBytes - 1000;
        // Both ends of a range are inclusive, so 100-199 is 100 bytes.
        QTest::newRow("closed range") << QByteArray("bytes=100-199") << 206 << qint64(100) << qint64(100);
        // An end beyond the file is cut to its last byte: 33554432 - 5 = 33554427 bytes, the last
        // of them at 33554431.
        QTest::newRow("range past the end")
            << QByteArray("bytes=5-99999999999") << 206 << qint64(5) << FileBytes - 5;
    }

    void answers()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, first);
        QFETCH(qint64, length);
        auto stream = openAnnounced();
        QVERIFY(stream);
        const auto answer =
            get(*stream, range.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{"Range: " + range});
        QVERIFY(answer.closed);
        QCOMPARE(answer.status(), status);
        QCOMPARE(answer.header("Connection"), QByteArray("close"));
        QCOMPARE(answer.header("Content-Type"), QByteArray("video/mp4"));
        QCOMPARE(answer.header("Accept-Ranges"), QByteArray("bytes"));
        QCOMPARE(answer.header("Content-Length").toLongLong(), length);
        if (status == 206) {
            // For "bytes=100-199", first is 100 and length 100, which gives "bytes
            // 100-199/33554432".
            QCOMPARE(answer.header("Content-Range"), "bytes " + QByteArray::number(first) + '-' +
                                                         QByteArray::number(first + length - 1) + '/' +
                                                         QByteArray::number(FileBytes));
        }
        // Sizes first: a failure then shows both numbers, while the comparison of the bytes can
        // only tell that they differ.
        QCOMPARE(answer.body.size(), length);
        QVERIFY(answer.body == m_file.mid(first, length));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");

        QTest::newRow("wrong token") << QStringLiteral("token") << 404;
        QTest::newRow("wrong path") << QStringLiteral("path") << 404;
        // Positions run from 0 to the size less one, so a range that starts at the size has no
        // byte to give.
        QTest::newRow("start at the size") << QStringLiteral("size") << 416;
        QTest::newRow("head too large") << QStringLiteral("large") << 431;
    }

    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        auto stream = openAnnounced();
        QVERIFY(stream);
        const quint16 port = quint16(stream->loopbackUrl().port());
        QByteArray request;
        if (kind == u"token") {
            // Only the last character changes, A to B and anything else to A. Length and alphabet
            // stay the same, so the refusal must come from the token's value and not from its
            // form.
            QString other = target(*stream);
            const QChar last = other.back();
            other.chop(1);
            other += last == u'A' ? u'B' : u'A';
            QVERIFY(other != target(*stream));
            request = LoopbackHttpClient::getHead(other);
        } else if (kind == u"path") {
            request = LoopbackHttpClient::getHead(
                target(*stream).replace(QStringLiteral("/media.mp4"), QStringLiteral("/other.mp4")));
        } else if (kind == u"size") {
            request = LoopbackHttpClient::getHead(target(*stream),
                                                  {"Range: bytes=" + QByteArray::number(FileBytes) + '-'});
        } else {
            // The filler value alone is 32769 bytes, one more than 32 KiB, so the head is above
            // that size whatever its other lines add.
            request = LoopbackHttpClient::getHead(target(*stream), {"X-Filler: " + QByteArray(32769, 'f')});
        }
        const auto answer = LoopbackHttpClient::exchange(port, request, 30000);
        QVERIFY(answer.closed);
        QCOMPARE(answer.status(), status);
        QVERIFY(answer.body.isEmpty());
    }

    void aSecondRequestEndsTheFirst()
    {
        auto stream = openAnnounced();
        QVERIFY(stream);
        const quint16 port = quint16(stream->loopbackUrl().port());
        LoopbackHttpClient first(port);
        QVERIFY(first.connectToServer());
        first.send(LoopbackHttpClient::getHead(target(*stream)));
        // Waits until the first answer has begun. Otherwise the second request could arrive with
        // nothing in progress to end.
        QTRY_VERIFY_WITH_TIMEOUT(!first.received().isEmpty(), 60000);
        const auto second = get(*stream, {"Range: bytes=4000000-"});
        QCOMPARE(second.status(), 206);
        QVERIFY(second.body == m_file.mid(4000000));
        const auto ended = first.waitForClose(20000);
        QVERIFY(ended.closed);
        // The first client got a part of the file and then a close, not the whole of it.
        QVERIFY(ended.body.size() < FileBytes);
    }

    // A request that reads nothing of the file (a HEAD, a range past its end, a wrong token)
    // is answered on its own connection: the read in progress runs to its end, whole.
    void aRequestThatReadsNothingLeavesTheReadInProgress_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("HEAD") << QStringLiteral("head") << 200;
        QTest::newRow("a range past the end") << QStringLiteral("size") << 416;
        QTest::newRow("a wrong token") << QStringLiteral("token") << 404;
    }

    void aRequestThatReadsNothingLeavesTheReadInProgress()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        // The origin sends slowly enough for the read to be in progress when the other arrives.
        Response slow(200, m_file);
        // At 8 MiB a second the 32 MiB take about four seconds, the time in which the other
        // request has to be answered.
        slow.bytesPerSecond = 8 * 1024 * 1024;
        m_server->setResponse(FilePath, slow);
        auto stream = openAnnounced();
        QVERIFY(stream);
        const quint16 port = quint16(stream->loopbackUrl().port());
        LoopbackHttpClient reading(port);
        QVERIFY(reading.connectToServer());
        reading.send(LoopbackHttpClient::getHead(target(*stream)));
        QTRY_VERIFY_WITH_TIMEOUT(!reading.received().isEmpty(), 60000);

        QByteArray request;
        if (kind == u"head") {
            request = LoopbackHttpClient::getHead(target(*stream));
            // Replaces the three letters of GET at the start; the rest of the head stays as it
            // was.
            request.replace(0, 3, "HEAD");
        } else if (kind == u"size") {
            request = LoopbackHttpClient::getHead(target(*stream),
                                                  {"Range: bytes=" + QByteArray::number(FileBytes) + '-'});
        } else {
            request = LoopbackHttpClient::getHead(
                target(*stream).replace(QStringLiteral("token="), QStringLiteral("token=x")));
        }
        const auto other = LoopbackHttpClient::exchange(port, request, 30000);
        QCOMPARE(other.status(), status);
        QVERIFY(other.body.isEmpty());
        // The other came while the read was still under way.
        QVERIFY(reading.received().size() < FileBytes);

        const auto read = reading.waitForClose(60000);
        QVERIFY(read.closed);
        QCOMPARE(read.status(), 200);
        QCOMPARE(read.body.size(), FileBytes);
        QVERIFY(read.body == m_file);
    }

    void nothingAnswersAfterAbort()
    {
        auto stream = openAnnounced();
        QVERIFY(stream);
        const quint16 port = quint16(stream->loopbackUrl().port());
        stream->abort();
        // Polled, since the port need not be closed yet when abort() returns.
        QTRY_VERIFY_WITH_TIMEOUT(LoopbackHttpClient::refuses(port), 60000);
    }

    void readsAndWritesStayOnTheWorkerThread()
    {
        auto stream = openAnnounced();
        QVERIFY(stream);
        const auto answer = get(*stream, {"Range: bytes=2000000-"});
        QVERIFY(answer.body == m_file.mid(2000000));
        // The stream is still alive and its probe may still append, so the lock is held while the
        // lists are read.
        QMutexLocker locker(&m_threads->mutex);
        // With empty lists the loop below would pass without having compared anything.
        QVERIFY(!m_threads->reads.isEmpty());
        QVERIFY(!m_threads->writes.isEmpty());
        for (QThread *thread : std::as_const(m_threads->reads) + m_threads->writes) {
            QCOMPARE(thread, stream->workerThread());
            QVERIFY(thread != QThread::currentThread());
        }
    }

    void unreadBytesStillArriveAfterAFailure()
    {
        Response cut(200, m_file);
        cut.dropAfterBodyBytes = 3 * 1024 * 1024;
        cut.bytesPerSecond = 8 * 1024 * 1024;
        // The handler stays with the server until cleanup, after the locals of this case are gone,
        // so it owns its counter and its copy of the file.
        auto served = std::make_shared<int>(0);
        m_server->setHandler(FilePath, [cut, served, file = m_file](const FixtureServer::Request &request) {
            if (request.method == "HEAD")
                return Response(200, file);
            // The count before the increment decides: the first GET is cut after 3 MiB and each
            // later one answers 404, so a retry cannot bring the missing bytes. HEAD requests are
            // not counted.
            return (*served)++ == 0 ? cut : Response(404);
        });
        auto stream = openAnnounced();
        QVERIFY(stream);
        QSignalSpy failures(stream.get(), &SecureMediaStream::networkFailure);
        // Asked while the download runs: the failure comes in the middle of the answer.
        const auto answer = get(*stream);
        QVERIFY(answer.closed);
        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 60000);
        // The 3145728 bytes that came before the cut must all reach the client, although the
        // download behind them has failed.
        QCOMPARE(answer.body.size(), qint64(3 * 1024 * 1024));
        QVERIFY(answer.body == m_file.left(3 * 1024 * 1024));
    }
};

// Runs under a QCoreApplication: nothing here needs a window system.
QTEST_GUILESS_MAIN(tst_LoopbackStreamServer)
#include "tst_LoopbackStreamServer.moc"
