#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace quorin::test {

class FixtureConnection;

// An HTTP/1.1 server on "localhost" for tests and the sample platform: HTTPS with the test
// authority by default, plain HTTP on request. Each path answers from a script (a sequence of
// answers, or a handler), from a folder of files, or with 404. Answers can be delayed, held
// until released, hung, throttled, cut short after N body bytes, sent without Content-Length or
// as redirects. Bodies go out a piece at a time as the client takes them, files read as they go.
// Every request is logged. Lives on the thread that creates it; tests spin the
// event loop (QSignalSpy::wait, QTRY_*) while the code under test talks to it.
class FixtureServer : public QObject
{
    Q_OBJECT

public:
    enum class Transport { Https, PlainHttp };

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent: path and query
        QByteArray path;   // without the query
        QByteArray query;  // without the '?'
        Headers headers;
        QByteArray body;
        int connectionId = 0;

        [[nodiscard]] QByteArray header(const QByteArray &name) const;
        [[nodiscard]] bool hasHeader(const QByteArray &name) const;
        [[nodiscard]] QUrlQuery queryItems() const;
        // The first byte a "Range: bytes=F-" request asks for; 0 without one.
        [[nodiscard]] qint64 rangeStart() const;
    };

    struct Response
    {
        int status = 200;
        Headers headers;
        QByteArray body;
        int delayMs = 0;                // wait before the status line goes out
        bool held = false;              // wait until release(path) is called
        bool hang = false;              // never answer; the connection stays open
        qint64 dropAfterBodyBytes = -1; // close the connection after this many body bytes
        // Reset the connection (TCP RST, no TLS close) where it would otherwise be closed: after
        // dropAfterBodyBytes, or at the end of a body with no length.
        bool resetAtClose = false;
        qint64 bytesPerSecond = 0;      // throttle the body; 0 sends at once
        bool omitContentLength = false; // the body ends when the connection closes
        // Send this many body bytes, then nothing more, leaving the connection open.
        qint64 stallAfterBodyBytes = -1;
        // When above 0, the body trickles: every 20 ms as much goes out as keeps at most this many
        // body bytes waiting in the socket's buffers, so that bytesSent() follows what the peer's
        // connection accepts. 0 sends as fast as the peer takes it, the next piece whenever the
        // socket drains below the server's own window; never is a body handed over whole.
        qint64 writeWindowBytes = 0;
        // Close the connection once the request is in, before a byte of an answer: the client
        // sees a network failure with no HTTP status.
        bool dropWithoutAnswer = false;
        // A body read from a file a piece at a time as the connection takes it, in place of `body`:
        // a large answer starts at once and is never held whole. A ranged answer sends its part.
        struct FileBody
        {
            QString path;
            qint64 offset = 0;
            qint64 length = 0;
        };
        std::optional<FileBody> fileBody;

        Response() = default;
        Response(int statusCode, QByteArray content = {}, QByteArray contentType = {});
        [[nodiscard]] static Response json(const QByteArray &content, int statusCode = 200);
        [[nodiscard]] static Response redirect(const QByteArray &location, int statusCode = 302);
        [[nodiscard]] static Response hung();
        // A 200 whose body is the file as it is now, read only while it goes out; the caller has
        // checked that the file can be read.
        [[nodiscard]] static Response file(const QString &path, QByteArray contentType = {});
        Response &withHeader(const QByteArray &name, const QByteArray &value);
        // Stamped with this time in its Date header, in whole seconds, as web servers stamp theirs.
        Response &datedAt(const QDateTime &time);
        [[nodiscard]] QByteArray header(const QByteArray &name) const;
        // The length of the body as sent: the file's part, or `body`.
        [[nodiscard]] qint64 bodySize() const;
    };

    using Handler = std::function<Response(const Request &)>;

    // Answers the file as it is, but a GET that starts before the end byte gets its body only up to
    // there, and nothing more on its connection, left open; one that starts there or later gets it
    // whole. However long a client takes to come to a seek past that byte, it has fetched nothing
    // there. A HEAD is answered as it is: a stalled answer would keep its connection, which the
    // client takes again for its next request.
    [[nodiscard]] static Handler fileServedUpTo(const QString &path, const QByteArray &contentType,
                                                qint64 endByte);

    explicit FixtureServer(Transport transport = Transport::Https, QObject *parent = nullptr);
    ~FixtureServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    [[nodiscard]] bool listen(quint16 port = 0);
    // Listens on another address (another loopback address such as 127.0.0.2, for a target that
    // "localhost" does not reach). url() still names "localhost".
    [[nodiscard]] bool listen(const QHostAddress &address, quint16 port = 0);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] Transport transport() const { return m_transport; }
    // "https://localhost:<port>" followed by the path (or "http://…" in plain mode).
    [[nodiscard]] QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // The test certificate authority, and a client configuration that trusts only it.
    [[nodiscard]] static QList<QSslCertificate> certificateAuthority();
    [[nodiscard]] static QString certificateAuthorityFile();
    // The localhost certificate and key this server presents.
    [[nodiscard]] static QSslConfiguration serverConfiguration();
    [[nodiscard]] static QSslConfiguration clientConfiguration();

    // Scripts. A key with a '?' matches path and query exactly; otherwise the path alone. A
    // sequence answers in order and repeats its last answer once it is used up.
    void setResponses(const QString &key, const QList<Response> &responses);
    void setResponse(const QString &key, const Response &response) { setResponses(key, {response}); }
    void enqueue(const QString &key, const Response &response);
    void setHandler(const QString &key, Handler handler);
    // Answers every path that starts with the prefix and that no script names ("/api/v1/courses/"
    // for any course id), before the served folders; the first prefix set that matches answers,
    // and setting a prefix again replaces its handler. The path is the key for hold and release.
    void setPrefixHandler(const QString &pathPrefix, Handler handler);
    void clearScripts();
    // Serves the files of a folder below a path prefix ("/media/"); the options' timing and
    // cut-off fields apply to every file.
    void serveDirectory(const QString &pathPrefix, const QString &folder, const Response &options);
    void serveDirectory(const QString &pathPrefix, const QString &folder)
    {
        serveDirectory(pathPrefix, folder, Response());
    }
    // Answers ranged GETs of 200 bodies with 206 and Content-Range; off answers 200 in full.
    void setRangeSupport(bool enabled) { m_rangeSupport = enabled; }
    // The time every answer without a Date of its own is stamped with, as web servers stamp
    // theirs; empty (the default): such answers carry none.
    using DateStamp = std::function<QDateTime()>;
    void setDateStamp(DateStamp stamp) { m_dateStamp = std::move(stamp); }

    // Sends the answers held for this key; later requests of the key are answered at once.
    void release(const QString &key);
    // Later answers of the key marked held wait again for release().
    void holdAgain(const QString &key) { m_released.remove(key); }
    // Closes every open connection, as a server going away would.
    void closeAllConnections();
    // Stops listening and closes every open connection, as a server gone from the network: a new
    // connection is refused before a byte of a request can go out on it, so nothing a client sends
    // meanwhile reaches the server. listenAgain() takes the same address and port back.
    void stopListening();
    [[nodiscard]] bool listenAgain();

    // The request log.
    [[nodiscard]] QList<Request> requests() const { return m_requests; }
    [[nodiscard]] QList<Request> requests(const QString &path) const;
    [[nodiscard]] int requestCount(const QString &path) const;
    [[nodiscard]] int totalRequestCount() const { return int(m_requests.size()); }
    [[nodiscard]] qint64 bytesSent() const { return m_bytesSent; }
    [[nodiscard]] int maxRequestsInFlight() const { return m_maxInFlight; }
    [[nodiscard]] int requestsInFlight() const { return m_inFlight; }
    // The same two figures for the requests whose path starts with a prefix set by
    // trackInFlight(); both 0 for a prefix that is not tracked.
    void trackInFlight(const QString &pathPrefix);
    [[nodiscard]] int maxRequestsInFlight(const QString &pathPrefix) const;
    [[nodiscard]] int requestsInFlight(const QString &pathPrefix) const;
    // Connections accepted, counted before the TLS handshake: a client that connects and then
    // fails the handshake never logs a request, but it did reach the server.
    [[nodiscard]] int connectionCount() const { return m_connectionCount; }
    // Connections still open: a client that gave up on an answer must have closed its own.
    [[nodiscard]] int openConnectionCount() const;
    // Empties the request log and the counters, the connection count included.
    void clearLog();
    // A long-running server (the sample platform) keeps counters but not every request.
    void setKeepLog(bool keep) { m_keepLog = keep; }

Q_SIGNALS:
    void requestReceived(const quorin::test::FixtureServer::Request &request);
    void responseFinished(const QByteArray &path);

private:
    friend class FixtureConnection;

    struct Script
    {
        QList<Response> sequence;
        Handler handler;
        int next = 0;
    };
    struct Directory
    {
        QString prefix;
        QString folder;
        Response options;
    };

    void acceptConnections();
    void adoptSocket(QTcpSocket *socket);
    Response answerFor(const Request &request);
    [[nodiscard]] Response stamped(Response response) const;
    [[nodiscard]] std::optional<Response> fileAnswer(const Request &request) const;
    Response applyRange(const Request &request, Response response) const;
    [[nodiscard]] bool isReleased(const QString &key) const { return m_released.contains(key); }
    [[nodiscard]] QString scriptKeyFor(const Request &request) const;
    void noteRequestStarted(const Request &request);
    void noteRequestFinished(const Request &request);
    void noteBytesSent(qint64 bytes) { m_bytesSent += bytes; }

    Transport m_transport;
    std::unique_ptr<QTcpServer> m_server;
    QHash<QString, Script> m_scripts;
    QList<Directory> m_directories;
    QList<QPair<QString, Handler>> m_prefixHandlers;
    QList<QPointer<FixtureConnection>> m_connections;
    QSet<QString> m_released;
    QList<Request> m_requests;
    QHash<QString, int> m_counts;
    bool m_rangeSupport = true;
    DateStamp m_dateStamp;
    bool m_keepLog = true;
    // Where listen() last listened, for listenAgain().
    QHostAddress m_listeningAddress;
    quint16 m_listeningPort = 0;
    qint64 m_bytesSent = 0;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    struct InFlight
    {
        int now = 0;
        int most = 0;
    };
    QHash<QString, InFlight> m_inFlightByPrefix;
    int m_nextConnectionId = 1;
    int m_connectionCount = 0;
};

} // namespace quorin::test
