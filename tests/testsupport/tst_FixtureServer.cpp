/*
 * Checks a scripted HTTP server over real local connections, using QNetworkAccessManager where a
 * whole reply matters and a raw socket where the pace of the bytes does. The usual path is to
 * start a server, script a path or serve a folder, fetch it, and compare both the reply and the
 * server's own counters. The program can also run as its own child: main() looks at an environment
 * variable first and, when it is set, plays one TLS abort instead of the tests, so that a crash
 * takes down the child alone.
 */
#include "testsupport/ChildProcess.h"
#include "testsupport/FixtureServer.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>

using quorin::test::FixtureServer;

// Two tests have a Transport column, and test data travels by metatype. The macro specialises a
// global template, so it has to stay outside the anonymous namespace below.
Q_DECLARE_METATYPE(FixtureServer::Transport)

namespace {

// Set for the child process and read in main(). Being set at all selects the abort scenario; the
// value "queued" picks the deferred abort and another value the immediate one.
const char TlsAbortVariable[] = "QUORIN_TLS_ABORT_INSIDE_BYTES_WRITTEN";

// Aborts the server's end of a TLS connection from inside its first bytesWritten, at once or from
// a queued call; returns 0 once the client has seen the connection end.
int abortTlsInsideBytesWritten(bool queued)
{
    // Server and client live in this one function and thread, so the single event loop at its end
    // drives both ends of the connection.
    QSslServer server;
    server.setSslConfiguration(FixtureServer::serverConfiguration());
    // A failed listen returns before the "aborting" line is printed, so the parent can tell it
    // from the crash it expects in one of its rows.
    if (!server.listen(QHostAddress::LocalHost))
        return 2;
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&server, queued] {
        auto *socket = qobject_cast<QSslSocket *>(server.nextPendingConnection());
        // The answer waits for the client's greeting; its 100000 bytes then give the socket
        // something to report through bytesWritten.
        QObject::connect(socket, &QSslSocket::readyRead, [socket] {
            socket->readAll();
            socket->write(QByteArray(100000, 'x'));
        });
        QObject::connect(socket, &QSslSocket::bytesWritten, [socket, queued] {
            // Dropping the connection first makes this a one-time handler: a nested or later
            // bytesWritten would otherwise print the line and abort a second time.
            QObject::disconnect(socket, &QSslSocket::bytesWritten, nullptr, nullptr);
            std::puts("aborting inside bytesWritten");
            // Flushed by hand because a process that crashes loses whatever is still in its stdio
            // buffer, and the parent looks for this line.
            std::fflush(stdout);
            // The queued abort runs from the event loop, after the bytesWritten emission has
            // returned. With the socket as context, the call is dropped if the socket is destroyed
            // first.
            if (queued)
                QMetaObject::invokeMethod(
                    socket, [socket] { socket->abort(); }, Qt::QueuedConnection);
            else
                socket->abort();
        });
    });
    QSslSocket client;
    client.setSslConfiguration(FixtureServer::clientConfiguration());
    QObject::connect(&client, &QSslSocket::readyRead, [&client] { client.readAll(); });
    // This is the only handler that ends the event loop, so exit code 0 means the client did see
    // the connection close.
    QObject::connect(&client, &QSslSocket::disconnected, [] {
        std::puts("the client saw the end");
        QCoreApplication::exit(0);
    });
    client.connectToHostEncrypted(QStringLiteral("localhost"), server.serverPort());
    // Written before the handshake is done: QSslSocket keeps the bytes and sends them once the
    // connection is encrypted.
    client.write("hello");
    return QCoreApplication::exec();
}

// The byte at this offset of a file whose every 4-byte word holds its own offset: a byte sent from
// the wrong place of such a file shows.
char countingByte(qint64 offset)
{
    // The word is the offset rounded down to a multiple of 4, stored low byte first on every
    // platform. Offset 4097 lies in word 4096 (0x1000) at index 1, so its byte is 0x10. Beyond 4
    // GiB the 32-bit word wraps and the pattern repeats.
    const auto word = quint32(offset - offset % 4);
    return char((word >> (8 * (offset % 4))) & 0xff);
}

// Writes the pattern a block at a time, so a file of 100 MiB needs just 1 MiB of memory. False
// means that the file could not be opened or a write fell short.
bool writeCountingFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 offset = 0; offset < size; offset += block.size()) {
        // The last block may be partial: a file of 256 KiB is a single write of 262144 bytes. Only
        // this filled part of the uninitialised block is written out.
        const qint64 length = qMin<qint64>(block.size(), size - offset);
        for (qint64 i = 0; i < length; ++i)
            block[i] = countingByte(offset + i);
        if (file.write(block.constData(), length) != length)
            return false;
    }
    return true;
}

// The offset is where the piece starts in the whole file, not in the piece, so pieces of whatever
// length can be checked in turn. An empty piece matches.
bool isCounting(const QByteArray &piece, qint64 offset)
{
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (piece.at(i) != countingByte(offset + i))
            return false;
    }
    return true;
}

// A GET on a raw connection that reads the answer as it comes, as little at a time as a slow
// client would, and checks the body against a counting file without keeping it.
class RawDownload
{
public:
    // Starts the connection and returns without waiting; the request is buffered until the socket
    // can send it, and the answer is taken in consume() as the event loop delivers it. The server
    // is kept by reference and has to outlive the download.
    RawDownload(const FixtureServer &server, const QByteArray &target)
        : m_server(server)
    {
        if (server.transport() == FixtureServer::Transport::Https) {
            // The TLS calls need the derived type, so a plain pointer is kept for them while
            // m_socket takes ownership.
            auto *tls = new QSslSocket;
            m_socket.reset(tls);
            tls->setSslConfiguration(FixtureServer::clientConfiguration());
            tls->connectToHostEncrypted(QStringLiteral("localhost"), server.port());
        } else {
            m_socket = std::make_unique<QTcpSocket>();
            m_socket->connectToHost(QStringLiteral("localhost"), server.port());
        }
        // With at most 64 KiB buffered here, unread data backs up through the connection to the
        // sender. Without the limit the socket would take in data as fast as it came, and the
        // server would never have to wait for its client.
        m_socket->setReadBufferSize(64 * 1024);
        m_socket->write("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        // The handler holds this, so a download must stay at its address as long as its socket
        // lives.
        QObject::connect(m_socket.get(), &QIODevice::readyRead, [this] { consume(); });
    }

    // -1 until the blank line after the headers has been read, and 0 if the head named no length.
    [[nodiscard]] qint64 contentLength() const { return m_contentLength; }
    [[nodiscard]] qint64 received() const { return m_received; }
    // bytesSent() of the server when the first body bytes were read here; -1 before.
    [[nodiscard]] qint64 sentAtFirstByte() const { return m_sentAtFirstByte; }
    // Also true before a single byte has come, so it says something only together with received().
    [[nodiscard]] bool bodyCounts() const { return m_bodyCounts; }
    // False while still connecting as well as after the end, so it tells of a closed connection
    // only once data has arrived.
    [[nodiscard]] bool isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    // Runs once, as the first body bytes are read.
    void atFirstByte(std::function<void()> step) { m_atFirstByte = std::move(step); }

private:
    // Runs on each readyRead and picks up where the last call stopped: a negative m_contentLength
    // means that the head is still being read, and from then on everything is body.
    void consume()
    {
        // canReadLine() leaves a header line that has only partly arrived in the buffer for the
        // next call. The blank line sets m_contentLength, which stops the loop before it can take
        // body bytes for headers.
        while (m_contentLength < 0 && m_socket->canReadLine()) {
            const QByteArray line = m_socket->readLine().trimmed();
            if (line.isEmpty())
                m_contentLength = m_declaredLength;
            else if (line.toLower().startsWith("content-length:"))
                m_declaredLength = line.mid(15).trimmed().toLongLong();
        }
        if (m_contentLength < 0)
            return;
        // Reads until the buffer is empty: a full buffer would stop the socket from taking in
        // more.
        for (QByteArray piece; !(piece = m_socket->read(64 * 1024)).isEmpty();) {
            if (m_sentAtFirstByte < 0) {
                // The counter is sampled before the step runs, so nothing the step does can change
                // the value.
                m_sentAtFirstByte = m_server.bytesSent();
                if (m_atFirstByte)
                    m_atFirstByte();
            }
            // One bad piece keeps the result false for good. m_received is still the offset of
            // this piece here, so it may grow only after the check.
            m_bodyCounts = m_bodyCounts && isCounting(piece, m_received);
            m_received += piece.size();
        }
    }

    const FixtureServer &m_server;
    std::unique_ptr<QTcpSocket> m_socket;
    qint64 m_declaredLength = 0;
    qint64 m_contentLength = -1;
    qint64 m_received = 0;
    qint64 m_sentAtFirstByte = -1;
    bool m_bodyCounts = true;
    std::function<void()> m_atFirstByte;
};

} // namespace

// Each test makes its own servers, so the counters it compares hold only its own requests. The
// network manager, in contrast, is shared by the tests.
class tst_FixtureServer : public QObject
{
    Q_OBJECT

private:
    // A status of 0 means that no HTTP answer arrived, as after a failed connection or a timeout.
    struct Result
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        int status = 0;
        QByteArray body;
        QByteArray contentRange;
    };

    // Blocks the calling test but keeps the event loop running until the reply finishes. After 10
    // seconds it gives up with TimeoutError and an empty body, and the reply is destroyed on
    // return. HTTP errors such as 404 come back as a normal Result.
    Result get(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {},
               const QSslConfiguration &tls = FixtureServer::clientConfiguration())
    {
        QNetworkRequest request(url);
        request.setSslConfiguration(tls);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        // The spy is in place before wait() runs the event loop, so a quick answer is not missed.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(10000))
            return {QNetworkReply::TimeoutError, 0, {}, {}};
        return {reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll(), reply->rawHeader("Content-Range")};
    }

    QNetworkAccessManager m_network;

private Q_SLOTS:
    void trustsOnlyTheTestAuthority()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        server.setResponse(QStringLiteral("/hello"), FixtureServer::Response(200, "world", "text/plain"));

        const Result trusted = get(server.url(QStringLiteral("/hello")));
        QCOMPARE(trusted.error, QNetworkReply::NoError);
        QCOMPARE(trusted.body, QByteArray("world"));

        // The default configuration does not carry what clientConfiguration() adds for the
        // server's certificate, so the handshake is expected to fail before an HTTP request is
        // sent.
        QSslConfiguration systemOnly = QSslConfiguration::defaultConfiguration();
        QNetworkAccessManager freshManager; // no TLS session shared with the trusting requests
        QNetworkRequest request(server.url(QStringLiteral("/hello")));
        request.setSslConfiguration(systemOnly);
        std::unique_ptr<QNetworkReply> reply(freshManager.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(server.requestCount(QStringLiteral("/hello")), 1);
        // The refused handshake logged no request, but its connection did reach the server.
        QCOMPARE(server.connectionCount(), 2);
    }

    void answersAScriptedSequenceInOrder()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        server.setResponses(QStringLiteral("/api/v1/users/me"),
                            {FixtureServer::Response::json(R"({"error":"expired"})", 401),
                             FixtureServer::Response::json(R"({"id":"u-1"})")});

        QCOMPARE(get(server.url(QStringLiteral("/api/v1/users/me"))).status, 401);
        const Result second = get(server.url(QStringLiteral("/api/v1/users/me")));
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, QByteArray(R"({"id":"u-1"})"));
        // The last answer repeats once the sequence is used up.
        QCOMPARE(get(server.url(QStringLiteral("/api/v1/users/me"))).status, 200);
    }

    void prefixHandlersAnswerWhatNoScriptNames()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        // The name is captured by value because the handler runs long after answerWith() has
        // returned.
        const auto answerWith = [](const QByteArray &name) {
            return [name](const FixtureServer::Request &request) {
                return FixtureServer::Response(200, name + ' ' + request.path, "text/plain");
            };
        };
        server.setResponse(QStringLiteral("/api/v1/notifications/read-all"),
                           FixtureServer::Response(200, "script"));
        server.setPrefixHandler(QStringLiteral("/api/v1/notifications/"), answerWith("old"));
        server.setPrefixHandler(QStringLiteral("/api/v1/"), answerWith("api"));
        // This prefix is set twice and the later handler answers. A path below it also matches
        // "/api/v1/", but the longer prefix is the one expected to win.
        server.setPrefixHandler(QStringLiteral("/api/v1/notifications/"), answerWith("new"));

        QCOMPARE(get(server.url(QStringLiteral("/api/v1/notifications/read-all"))).body,
                 QByteArray("script"));
        // The path reaches the handler still percent-encoded and without its query: "%2F" is not
        // turned into a slash, and "?x=1" is gone.
        QCOMPARE(get(server.url(QStringLiteral("/api/v1/notifications/n%2F1/read?x=1"))).body,
                 QByteArray("new /api/v1/notifications/n%2F1/read"));
        QCOMPARE(get(server.url(QStringLiteral("/api/v1/courses/c-1"))).body,
                 QByteArray("api /api/v1/courses/c-1"));
        QCOMPARE(get(server.url(QStringLiteral("/other"))).status, 404);

        // Prefix handlers go along with the scripts, so a path answered a moment ago is now
        // unknown.
        server.clearScripts();
        QCOMPARE(get(server.url(QStringLiteral("/api/v1/courses/c-1"))).status, 404);
    }

    void servesRanges_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<bool>("rangeSupport");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");

        // The same ten bytes as a scripted body and as a served file, which is read from its offset.
        for (const bool fromFile : {false, true}) {
            const char *source = fromFile ? "file" : "memory";
            QTest::addRow("closed range, %s", source) << fromFile << QByteArray("bytes=2-5") << true << 206
                                                      << QByteArray("2345") << QByteArray("bytes 2-5/10");
            QTest::addRow("open end, %s", source) << fromFile << QByteArray("bytes=7-") << true << 206
                                                  << QByteArray("789") << QByteArray("bytes 7-9/10");
            // A suffix range counts from the end: the last 2 of 10 bytes are offsets 8 and 9.
            QTest::addRow("suffix, %s", source) << fromFile << QByteArray("bytes=-2") << true << 206
                                                << QByteArray("89") << QByteArray("bytes 8-9/10");
            // Offset 20 lies beyond the 10 bytes, so there is no range to name and the answer
            // gives the total length alone.
            QTest::addRow("past the end, %s", source) << fromFile << QByteArray("bytes=20-") << true << 416
                                                      << QByteArray() << QByteArray("bytes */10");
            // With range support off the Range header is ignored: the whole body comes with 200
            // and no Content-Range.
            QTest::addRow("ranges switched off, %s", source)
                << fromFile << QByteArray("bytes=2-5") << false << 200 << QByteArray("0123456789")
                << QByteArray();
        }
    }

    void servesRanges()
    {
        QFETCH(bool, fromFile);
        QFETCH(QByteArray, range);
        QFETCH(bool, rangeSupport);
        FixtureServer server;
        QVERIFY(server.listen());
        server.setRangeSupport(rangeSupport);
        QTemporaryDir folder;
        if (fromFile) {
            QFile file(folder.filePath(QStringLiteral("file.bin")));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("0123456789") == 10);
            // Closing writes out the buffered bytes, so the server finds all ten when it opens the
            // file.
            file.close();
            server.serveDirectory(QStringLiteral("/files/"), folder.path());
        } else {
            server.setResponse(QStringLiteral("/files/file.bin"), FixtureServer::Response(200, "0123456789"));
        }

        const Result result = get(server.url(QStringLiteral("/files/file.bin")), {{"Range", range}});
        QTEST(result.status, "status");
        QTEST(result.body, "body");
        QTEST(result.contentRange, "contentRange");
    }

    // A file served up to a byte: a GET that starts before it gets the bytes up to there and then
    // nothing, its connection left open; one that starts there or later gets the rest whole; a HEAD
    // gets the file's length alone.
    void aFileServedUpToAByte_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QByteArray>("body");
        // Whether the reply finishes by itself; where it does not, the test has to end it.
        QTest::addColumn<bool>("ends");

        QTest::newRow("no range") << QByteArray("GET") << QByteArray() << QByteArray("012345") << false;
        QTest::newRow("from the start")
            << QByteArray("GET") << QByteArray("bytes=0-") << QByteArray("012345") << false;
        // The limit is 6, so a start at 4 brings offsets 4 and 5 and then silence, while the next
        // row starts at 6 itself and gets the rest.
        QTest::newRow("from within") << QByteArray("GET") << QByteArray("bytes=4-") << QByteArray("45")
                                     << false;
        QTest::newRow("from the byte")
            << QByteArray("GET") << QByteArray("bytes=6-") << QByteArray("6789") << true;
        QTest::newRow("past it") << QByteArray("GET") << QByteArray("bytes=8-") << QByteArray("89") << true;
        QTest::newRow("a HEAD") << QByteArray("HEAD") << QByteArray() << QByteArray() << true;
    }

    void aFileServedUpToAByte()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, range);
        QFETCH(QByteArray, body);
        QFETCH(bool, ends);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("file.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("0123456789") == 10);
        file.close();
        FixtureServer server;
        QVERIFY(server.listen());
        server.setHandler(QStringLiteral("/file.bin"), FixtureServer::fileServedUpTo(path, "video/mp4", 6));
        server.setResponse(QStringLiteral("/barrier"), FixtureServer::Response(200, "after"));

        QNetworkRequest request(server.url(QStringLiteral("/file.bin")));
        request.setSslConfiguration(FixtureServer::clientConfiguration());
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        std::unique_ptr<QNetworkReply> reply(method == "HEAD" ? m_network.head(request)
                                                              : m_network.get(request));
        QByteArray arrived;
        // The body is collected as it arrives, since an answer that stops at the limit never
        // finishes and could not be read at its end.
        connect(reply.get(), &QNetworkReply::readyRead, this, [&] { arrived += reply->readAll(); });
        if (ends) {
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            // A reply that has already finished emits no further signal, so that case is asked
            // about before waiting.
            QVERIFY(reply->isFinished() || finished.wait(60000));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            arrived += reply->readAll();
            QCOMPARE(arrived, body);
            if (method == "HEAD")
                QCOMPARE(reply->rawHeader("Content-Length"), QByteArray("10"));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(arrived, body, 60000);
        // A barrier: the server has answered a later request, and sent nothing more of the file.
        QCOMPARE(get(server.url(QStringLiteral("/barrier"))).body, QByteArray("after"));
        // Compared again because bytes sent past the limit could have come in while the barrier
        // request ran the event loop.
        QCOMPARE(arrived, body);
        QVERIFY(!reply->isFinished());
        reply->abort();
    }

    void dropEndsTheReplyEarlyWithAnError()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        FixtureServer::Response response(200, QByteArray(4096, 'x'));
        // The head promises 4096 bytes and the connection ends after 1000, which the client
        // reports as closed by the remote host.
        response.dropAfterBodyBytes = 1000;
        server.setResponse(QStringLiteral("/segment.ts"), response);

        const Result result = get(server.url(QStringLiteral("/segment.ts")));
        QCOMPARE(result.error, QNetworkReply::RemoteHostClosedError);
        // Only an upper bound holds on this side, as bytes in transit may be lost when the
        // connection drops. The server's own count is exact.
        QVERIFY(result.body.size() <= 1000);
        QCOMPARE(server.bytesSent(), 1000);
    }

    void logsRequestsWithTheirHeaders()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        get(server.url(QStringLiteral("/api/v1/courses/7?include=sections")),
            {{"Authorization", "Bearer abc"}});

        // Requests are looked up by path alone; the query is logged as a field of its own.
        const auto logged = server.requests(QStringLiteral("/api/v1/courses/7"));
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().method, QByteArray("GET"));
        QCOMPARE(logged.first().query, QByteArray("include=sections"));
        // The header was sent as "Authorization" and is found in lower case.
        QCOMPARE(logged.first().header("authorization"), QByteArray("Bearer abc"));
        QCOMPARE(get(server.url(QStringLiteral("/missing"))).status, 404);
    }

    void followsRedirectsAcrossInstances()
    {
        FixtureServer first;
        FixtureServer second;
        QVERIFY(first.listen());
        QVERIFY(second.listen());
        QVERIFY(first.port() != second.port());
        second.setResponse(QStringLiteral("/b"), FixtureServer::Response(200, "moved here"));
        // The target is a full address with the other server's port. get() sets no redirect
        // policy, so following it rests on the network manager's default.
        first.setResponse(QStringLiteral("/a"),
                          FixtureServer::Response::redirect(second.url(QStringLiteral("/b")).toEncoded()));

        const Result result = get(first.url(QStringLiteral("/a")));
        QCOMPARE(result.body, QByteArray("moved here"));
        QCOMPARE(second.requestCount(QStringLiteral("/b")), 1);
    }

    void holdsAnAnswerUntilReleased()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        FixtureServer::Response held(200, "late");
        held.held = true;
        server.setResponse(QStringLiteral("/held"), held);

        QNetworkRequest request(server.url(QStringLiteral("/held")));
        request.setSslConfiguration(FixtureServer::clientConfiguration());
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        QSignalSpy received(&server, &FixtureServer::requestReceived);
        QVERIFY(received.wait(60000));
        // Time for an answer that was not held back to arrive; without it the next check could
        // pass merely by being early.
        QTest::qWait(100);
        QVERIFY(!reply->isFinished());
        // A held answer counts as in flight until it has been released and sent.
        QCOMPARE(server.requestsInFlight(), 1);

        server.release(QStringLiteral("/held"));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(reply->readAll(), QByteArray("late"));
        QCOMPARE(server.requestsInFlight(), 0);
    }

    void countsRequestsInFlightAtOnce()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        FixtureServer::Response slow(200, "ok");
        slow.held = true;
        server.setResponse(QStringLiteral("/slow"), slow);

        std::vector<std::unique_ptr<QNetworkReply>> replies;
        for (int i = 0; i < 3; ++i) {
            QNetworkRequest request(server.url(QStringLiteral("/slow")));
            request.setSslConfiguration(FixtureServer::clientConfiguration());
            replies.emplace_back(m_network.get(request));
        }
        // Held until all three are in, however long their connections take.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(QStringLiteral("/slow")), 3, 60000);
        QCOMPARE(server.requestsInFlight(), 3);
        server.release(QStringLiteral("/slow"));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(replies.begin(), replies.end(), [](const auto &r) { return r->isFinished(); }),
            60000);
        // The peak stays at 3 after the requests are over, unlike requestsInFlight(), which falls
        // again.
        QCOMPARE(server.maxRequestsInFlight(), 3);
    }

    void streamsALargeFileAsTheClientTakesIt_data()
    {
        QTest::addColumn<FixtureServer::Transport>("transport");
        QTest::newRow("https") << FixtureServer::Transport::Https;
        QTest::newRow("plain http") << FixtureServer::Transport::PlainHttp;
    }

    // The answer starts before the server has read the whole file: it reads what it sends, and
    // sends only as the client takes it, so when the first bytes arrive most of the file is unread.
    void streamsALargeFileAsTheClientTakesIt()
    {
        QFETCH(FixtureServer::Transport, transport);
        // Large enough that socket buffers cannot take in the whole file, so a server that waits
        // for its client must still have bytes left at the first arrival.
        constexpr qint64 size = 100 * 1024 * 1024;
        QTemporaryDir folder;
        QVERIFY(writeCountingFile(folder.filePath(QStringLiteral("large.bin")), size));
        FixtureServer server(transport);
        QVERIFY(server.listen());
        server.serveDirectory(QStringLiteral("/files/"), folder.path());

        RawDownload download(server, "/files/large.bin");
        QTRY_VERIFY_WITH_TIMEOUT(download.sentAtFirstByte() >= 0, 60000);
        QCOMPARE(download.contentLength(), size);
        // Only "less than the whole" is asked, because how far the server gets ahead depends on
        // the buffers in between.
        QVERIFY2(
            download.sentAtFirstByte() < size,
            qPrintable(
                QStringLiteral("%1 bytes sent before the first arrived").arg(download.sentAtFirstByte())));

        QTRY_COMPARE_WITH_TIMEOUT(download.received(), size, 120000);
        QVERIFY(download.bodyCounts());
        QCOMPARE(server.bytesSent(), size);
        // The client may hold the last byte before the server has closed its books on the request,
        // hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsInFlight(), 0, 60000);
    }

    // A file that shrinks after its length went out cannot keep the head's promise: the connection
    // ends instead of waiting for bytes that will never come.
    void aFileCutShortWhileItIsSentEndsTheConnection()
    {
        constexpr qint64 size = 64 * 1024 * 1024;
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("shrinking.bin"));
        QVERIFY(writeCountingFile(path, size));
        FixtureServer server;
        QVERIFY(server.listen());
        server.serveDirectory(QStringLiteral("/files/"), folder.path());

        RawDownload download(server, "/files/shrinking.bin");
        // Cuts the file to 32 MiB from inside the first body read, while the server is still
        // sending. It has to be set before the event loop runs, or the first bytes could pass
        // without it.
        download.atFirstByte([&path] { QFile::resize(path, size / 2); });
        QTRY_VERIFY_WITH_TIMEOUT(download.sentAtFirstByte() >= 0, 60000);
        // Makes sure that the cut fell ahead of the server's position; otherwise the test would
        // not show a file running out.
        QVERIFY(download.sentAtFirstByte() < size / 2);
        QTRY_VERIFY_WITH_TIMEOUT(!download.isOpen(), 60000);
        // What was under way when the connection ended may be lost, so fewer bytes are fine; those
        // that did arrive must still be the right ones.
        QVERIFY(download.received() <= size / 2);
        QVERIFY(download.bodyCounts());
        QCOMPARE(server.requestsInFlight(), 0);
    }

    void aFileGoneShortBeforeItIsAskedForEndsTheConnection_data()
    {
        QTest::addColumn<FixtureServer::Transport>("transport");
        // Bytes left in the file when it is requested; -1 stands for a removed file.
        QTest::addColumn<qint64>("sizeLeft");
        QTest::newRow("https, shrunk") << FixtureServer::Transport::Https << qint64(100);
        QTest::newRow("https, removed") << FixtureServer::Transport::Https << qint64(-1);
        QTest::newRow("plain http, shrunk") << FixtureServer::Transport::PlainHttp << qint64(100);
    }

    // The promised body falls short at its first read: the connection ends, the request is over,
    // and the next request meets the same.
    void aFileGoneShortBeforeItIsAskedForEndsTheConnection()
    {
        QFETCH(FixtureServer::Transport, transport);
        QFETCH(qint64, sizeLeft);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("gone.bin"));
        QVERIFY(writeCountingFile(path, 256 * 1024));
        FixtureServer server(transport);
        QVERIFY(server.listen());
        // The response is made while the file still has its 256 KiB, and the file is cut only
        // afterwards. In the other order there would be no broken promise to test.
        server.setResponse(QStringLiteral("/gone.bin"), FixtureServer::Response::file(path));
        QVERIFY(sizeLeft < 0 ? QFile::remove(path) : QFile::resize(path, sizeLeft));

        for (int use = 0; use < 3; ++use) {
            const Result result = get(server.url(QStringLiteral("/gone.bin")));
            QCOMPARE(result.error, QNetworkReply::RemoteHostClosedError);
            // For a removed file qMax turns -1 into 0, so not one body byte may arrive; for the
            // shrunk one up to 100 may.
            QVERIFY(result.body.size() <= qMax<qint64>(0, sizeLeft));
            QTRY_COMPARE_WITH_TIMEOUT(server.requestsInFlight(), 0, 60000);
        }
    }

    void aTlsSocketAbortedInsideItsBytesWritten_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::addColumn<bool>("survives");
        // This row expects the child to fail, so it also reports a Qt on which the immediate abort
        // no longer brings the process down.
        QTest::newRow("at once") << false << false;
        QTest::newRow("from a queued call") << true << true;
    }

    // Why the server aborts from a queued call: on this Qt a TLS socket aborted from inside its own
    // bytesWritten frees its session and then goes on using it, and the process goes down.
    void aTlsSocketAbortedInsideItsBytesWritten()
    {
        QFETCH(bool, queued);
        QFETCH(bool, survives);
        // Runs in a child process because the crash would otherwise end the whole test program.
        const auto child = quorin::test::ChildProcess::runSelf(
            {{QString::fromLatin1(TlsAbortVariable),
              queued ? QStringLiteral("queued") : QStringLiteral("at once")}});
        // Checked first: a child that failed before reaching the abort would otherwise pass for
        // the expected crash.
        QVERIFY2(child.output.contains("aborting inside bytesWritten"), child.output.constData());
        QCOMPARE(child.succeeded, survives);
        QCOMPARE(child.output.contains("the client saw the end"), survives);
    }

    void headOfAServedFileGivesItsLengthAlone()
    {
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("file.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(5000, 'h')) == 5000);
        file.close();
        FixtureServer server;
        QVERIFY(server.listen());
        server.serveDirectory(QStringLiteral("/files/"), folder.path());

        QNetworkRequest request(server.url(QStringLiteral("/files/file.bin")));
        request.setSslConfiguration(FixtureServer::clientConfiguration());
        std::unique_ptr<QNetworkReply> reply(m_network.head(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->rawHeader("Content-Length"), QByteArray("5000"));
        // bytesSent() counts body bytes only: the head that was just sent adds nothing, and the
        // GET below brings the count to exactly 5000.
        QCOMPARE(server.bytesSent(), 0);
        // A GET of the same file afterwards brings it whole.
        QCOMPARE(get(server.url(QStringLiteral("/files/file.bin"))).body, QByteArray(5000, 'h'));
        QCOMPARE(server.bytesSent(), 5000);
    }

    void sendsBodiesWithoutContentLengthAndThrottled()
    {
        FixtureServer server(FixtureServer::Transport::PlainHttp);
        QVERIFY(server.listen());
        QCOMPARE(server.url().scheme(), QStringLiteral("http"));
        FixtureServer::Response streamed(200, QByteArray(2000, 'y'));
        // Without a length the client knows the end of the body only by the connection closing,
        // which must not be reported as an error here.
        streamed.omitContentLength = true;
        // 2000 bytes at 20000 a second take about a tenth of a second, far below the 10 second
        // limit in get().
        streamed.bytesPerSecond = 20000;
        server.setResponse(QStringLiteral("/stream"), streamed);

        const Result result = get(server.url(QStringLiteral("/stream")));
        QCOMPARE(result.error, QNetworkReply::NoError);
        QCOMPARE(result.body, QByteArray(2000, 'y'));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Decided before any test starts: a child that ran the tests would start children of its own.
    // The application object above comes first because both ways need its event loop.
    if (qEnvironmentVariableIsSet(TlsAbortVariable))
        return abortTlsInsideBytesWritten(qEnvironmentVariable(TlsAbortVariable) == QStringLiteral("queued"));
    tst_FixtureServer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_FixtureServer.moc"
