/*
 * Serves scripted HTTP/1.1 answers over TLS or plain TCP and records the requests that arrive. The
 * server wraps each accepted socket in a connection object, which parses a request, asks the
 * server for the answer, then sends the head and feeds the body as the socket drains. An answer
 * comes from an exact script, else a prefix handler, else a served folder, else it is a 404.
 * Connections report back to the server when a request starts, when body bytes go out and when it
 * ends, and from these reports come the log and the counts.
 */
#include "testsupport/FixtureServer.h"

#include "testsupport/FixturePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace quorin::test {
namespace {

// A rate-limited answer and one with a write window of its own are both refilled at this pace, 50
// times a second.
constexpr int ThrottleTickMs = 20;
// A body goes to its socket a piece at a time, and the next piece only once fewer bytes than the
// window wait in the socket's buffers (the TLS layer's included): enough to keep a loopback
// connection busy, little enough that a large body is never copied into the buffers whole.
constexpr qint64 BodyPieceBytes = 256 * 1024;
constexpr qint64 DefaultWriteWindowBytes = 1024 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray contentTypeForFile(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("m3u8"))
        return "application/vnd.apple.mpegurl";
    if (suffix == QLatin1String("ts"))
        return "video/mp2t";
    if (suffix == QLatin1String("mp4") || suffix == QLatin1String("m4s"))
        return "video/mp4";
    if (suffix == QLatin1String("pdf"))
        return "application/pdf";
    if (suffix == QLatin1String("json"))
        return "application/json";
    if (suffix == QLatin1String("html"))
        return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// Gives the first match and ignores case. An absent header and one with an empty value look alike
// here; containsHeader() tells them apart.
QByteArray headerValue(const FixtureServer::Headers &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool containsHeader(const FixtureServer::Headers &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Both ends are inclusive, as in the Range header, so the length is last - first + 1.
struct ByteRange
{
    qint64 first = 0;
    qint64 last = 0;
};

// Parses a single "bytes=a-b", "bytes=a-" or "bytes=-n" range against a body of the given size.
std::optional<ByteRange> parseRange(const QByteArray &header, qint64 size, bool *wellFormed)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto match = pattern.match(QString::fromLatin1(header.trimmed()));
    *wellFormed = match.hasMatch() && !(match.capturedView(1).isEmpty() && match.capturedView(2).isEmpty());
    // The flag separates two failures for applyRange(): a header that is not understood is
    // ignored, while a well-formed range that the body cannot satisfy becomes a 416.
    if (!*wellFormed)
        return std::nullopt;
    ByteRange range;
    if (match.capturedView(1).isEmpty()) {
        const qint64 suffix = match.capturedView(2).toLongLong();
        if (suffix <= 0 || size == 0)
            return std::nullopt;
        // The last n bytes: with a size of 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000"
        // is clamped to the whole body.
        range.first = qMax<qint64>(0, size - suffix);
        range.last = size - 1;
        return range;
    }
    range.first = match.capturedView(1).toLongLong();
    // An end past the body is cut to its last byte: with a size of 1000, "bytes=900-2000" gives
    // 900 to 999.
    range.last =
        match.capturedView(2).isEmpty() ? size - 1 : qMin(match.capturedView(2).toLongLong(), size - 1);
    // With a size of 1000, "bytes=1000-" starts one past the last byte and fails here. An empty
    // body has no byte to start at, so even "bytes=0-" fails.
    if (range.first >= size || range.last < range.first)
        return std::nullopt;
    return range;
}

} // namespace

// One client connection: parses requests in order, answers each one fully before the next.
class FixtureConnection : public QObject
{
public:
    FixtureConnection(QTcpSocket *socket, FixtureServer *server, int id)
        : QObject(server)
        , m_socket(socket)
        , m_server(server)
        , m_id(id)
    {
        // The socket now lives and dies with this object, whatever owned it before.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &FixtureConnection::readRequests);
        connect(socket, &QTcpSocket::disconnected, this, &FixtureConnection::onDisconnected);
        // Each drain of the socket's buffers, plain or encrypted, makes room for the next piece.
        connect(socket, &QTcpSocket::bytesWritten, this, &FixtureConnection::onDrained);
        if (auto *tls = qobject_cast<QSslSocket *>(socket))
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &FixtureConnection::onDrained);
        connect(&m_throttle, &QTimer::timeout, this, &FixtureConnection::onThrottleTick);
        // Bytes that came in before readyRead was connected may raise no further signal, so they
        // are fetched here.
        readRequests();
    }

    void releaseHeld(const QString &key)
    {
        // The state check lets the server offer a release to all its connections, and repeat it,
        // without starting an answer twice.
        if (m_state == State::Held && m_scriptKey == key)
            startAnswer();
    }

    void close() { m_socket->abort(); }

    // Once the peer has been sent all the body went out with: a reset discards what is unsent,
    // in the socket's buffers and in the system's.
    void reset()
    {
        const int descriptor = int(m_socket->socketDescriptor());
        int unsent = 0;
        if (m_socket->state() == QAbstractSocket::ConnectedState &&
            (bytesWaiting() > 0 || (::ioctl(descriptor, TIOCOUTQ, &unsent) == 0 && unsent > 0))) {
            // The buffers empty only while the event loop runs, so this looks again a millisecond
            // later instead of blocking.
            QTimer::singleShot(1, this, &FixtureConnection::reset);
            return;
        }
        // Lingering switched on with a time of zero makes the system close the connection with a
        // reset in place of the ordinary orderly end.
        const struct linger immediately = {1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
        m_socket->abort();
    }

private:
    // A new request is taken from the buffer only in Reading. Held waits for a release, Waiting
    // for the delay, Sending for room in the socket; Aborting has an abort or reset queued. Hung
    // sends nothing more, and the answer stays open until the connection goes.
    enum class State { Reading, Held, Waiting, Sending, Aborting, Closing, Hung };

    void readRequests()
    {
        m_buffer += m_socket->readAll();
        // An answer small enough to go out at once puts the state back to Reading before
        // beginAnswer() returns, so the loop goes on to the next pipelined request. Otherwise
        // later requests stay in m_buffer until finishAnswer() comes back for them.
        while (m_state == State::Reading && parseOneRequest())
            beginAnswer();
    }

    // Takes one whole request off the front of m_buffer. Until its head and body have both arrived
    // it returns false and leaves the buffer untouched, so the next read parses it again from the
    // start.
    bool parseOneRequest()
    {
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        FixtureServer::Request request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        // For "/a?x=1" the target stays whole, the path is "/a" and the query "x=1". Scripts and
        // counts use both the target and the path.
        const qsizetype question = request.target.indexOf('?');
        request.path = question < 0 ? request.target : request.target.left(question);
        request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        }
        // The body's size is known from Content-Length alone; a request without one reads as 0 and
        // has no body.
        const qint64 bodyLength = request.header("Content-Length").toLongLong();
        const qsizetype bodyStart = headerEnd + 4;
        if (m_buffer.size() - bodyStart < bodyLength)
            return false;
        request.body = m_buffer.mid(bodyStart, bodyLength);
        request.connectionId = m_id;
        // Only this request's bytes go; whatever follows belongs to the next one.
        m_buffer.remove(0, bodyStart + bodyLength);
        m_request = request;
        return true;
    }

    void beginAnswer()
    {
        // Reported before the answer is looked up, so a slot connected directly to requestReceived
        // can still script the answer to this very request.
        m_server->noteRequestStarted(m_request);
        m_response = m_server->stamped(m_server->answerFor(m_request));
        m_scriptKey = m_server->scriptKeyFor(m_request);
        if (m_response.hang) {
            m_state = State::Hung;
            return;
        }
        if (m_response.dropWithoutAnswer) {
            m_state = State::Hung;
            // Not from inside the read handler that is still parsing this connection's bytes.
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
            return;
        }
        // A release that came before the request counts too, so a test need not wait for the
        // request to arrive before it releases the key.
        if (m_response.held && !m_server->isReleased(m_scriptKey)) {
            m_state = State::Held;
            return;
        }
        startAnswer();
    }

    // Shared by answers that were never held and by released ones; for a held answer the delay
    // therefore begins at the release.
    void startAnswer()
    {
        m_state = State::Waiting;
        if (m_response.delayMs > 0)
            QTimer::singleShot(m_response.delayMs, this, &FixtureConnection::sendHead);
        else
            sendHead();
    }

    void sendHead()
    {
        // Without a length the client can tell the end of the body only by the connection closing.
        m_closeAfter = m_response.omitContentLength ||
                       m_request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' +
                          reasonPhrase(m_response.status) + "\r\n";
        for (const auto &[name, value] : std::as_const(m_response.headers))
            head += name + ": " + value + "\r\n";
        // A length set by the script goes out as it is, even when it differs from the body. The
        // computed one is the full size, also for HEAD and for answers that are cut short later.
        if (!m_response.omitContentLength && !containsHeader(m_response.headers, "Content-Length"))
            head += "Content-Length: " + QByteArray::number(m_response.bodySize()) + "\r\n";
        if (m_closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_state = State::Sending;
        m_socket->write(head);
        startBody();
    }

    // Works out how many bytes really go out, which can be fewer than the head has announced. For
    // a body of 1000, a drop after 600 and a stall after 400, 400 bytes are sent and the
    // connection then stalls, because endBody() looks at the stall first.
    void startBody()
    {
        qint64 length = m_request.method == "HEAD" ? 0 : m_response.bodySize();
        if (m_response.dropAfterBodyBytes >= 0) {
            length = qMin(length, m_response.dropAfterBodyBytes);
            m_closeAfter = true;
        }
        // The count's presence alone decides this: a stall point beyond the end still leaves the
        // connection hanging after the last byte.
        m_stallAfterBody = m_response.stallAfterBodyBytes >= 0;
        if (m_stallAfterBody)
            length = qMin(length, m_response.stallAfterBodyBytes);
        m_bodyLeft = length;
        m_bodyPosition = 0;
        if (length > 0 && m_response.fileBody && !openBodyFile()) {
            // The head has promised a body that cannot come.
            abortSoon();
            return;
        }
        // The first tick's share is granted at once, so the first piece does not wait for the
        // timer.
        m_throttleAllowance = throttlePerTick();
        if ((m_response.bytesPerSecond > 0 || m_response.writeWindowBytes > 0) && length > 0)
            m_throttle.start(ThrottleTickMs);
        sendBody();
    }

    void onDrained()
    {
        // An answer with a window of its own trickles: the ticks alone refill it.
        if (m_response.writeWindowBytes <= 0)
            sendBody();
    }

    bool openBodyFile()
    {
        m_bodyFile = std::make_unique<QFile>(m_response.fileBody->path);
        // The offset is where applyRange() put the start of the range; from there the file is read
        // in order.
        return m_bodyFile->open(QIODevice::ReadOnly) && m_bodyFile->seek(m_response.fileBody->offset);
    }

    [[nodiscard]] qint64 throttlePerTick() const
    {
        if (m_response.bytesPerSecond <= 0)
            return std::numeric_limits<qint64>::max();
        // At 100000 bytes a second a tick may send 100000 * 20 / 1000 = 2000 bytes. Below 50 a
        // second the division gives 0, and the minimum of 1 keeps the body moving.
        return qMax<qint64>(1, m_response.bytesPerSecond * ThrottleTickMs / 1000);
    }

    void onThrottleTick()
    {
        // Set afresh, not added to: what a tick could not use is lost, so a slow reader gets no
        // burst afterwards.
        m_throttleAllowance = throttlePerTick();
        sendBody();
    }

    // Hands the socket what the window and the throttle allow; called again as the socket drains
    // and on each throttle tick, until the body is out.
    void sendBody()
    {
        // Drain signals also come after an answer has ended, stalled or been given up; they must
        // not send or end anything then.
        if (m_state != State::Sending)
            return;
        const qint64 window =
            m_response.writeWindowBytes > 0 ? m_response.writeWindowBytes : DefaultWriteWindowBytes;
        while (m_bodyLeft > 0) {
            // With 900 KiB waiting in a window of 1 MiB and no rate limit, the room is 124 KiB and
            // a piece of that size goes out. When nothing is left of either limit, the method
            // returns and a later drain or tick carries on.
            const qint64 room = qMin(window - bytesWaiting(), m_throttleAllowance);
            if (room <= 0)
                return;
            // The cap on a piece also bounds how much of a file m_piece holds in memory.
            const qint64 size = std::min({room, m_bodyLeft, BodyPieceBytes});
            if (!writeBodyPiece(size))
                return;
            m_throttleAllowance -= size;
        }
        endBody();
    }

    [[nodiscard]] qint64 bytesWaiting() const
    {
        // Encrypted bytes wait in the TLS socket's own plain socket until the system takes them.
        const auto *tls = qobject_cast<const QSslSocket *>(m_socket);
        return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
    }

    bool writeBodyPiece(qint64 size)
    {
        const char *data = m_response.body.constData() + m_bodyPosition;
        if (m_bodyFile) {
            m_piece.resize(size);
            if (m_bodyFile->read(m_piece.data(), size) != size) {
                // The file shrank since its length went out in the head.
                abortSoon();
                return false;
            }
            data = m_piece.constData();
        }
        // Counted before the write, so that a drain reported from inside it finds the body as it is.
        m_bodyPosition += size;
        m_bodyLeft -= size;
        m_server->noteBytesSent(size);
        if (m_socket->write(data, size) != size) {
            abortSoon();
            return false;
        }
        return true;
    }

    // Aborts from a queued call, never from inside one of the socket's own signals: the body is
    // sent from bytesWritten, and a TLS socket aborted while it emits that frees its session and
    // then goes on using it. Nothing more is sent meanwhile.
    void abortSoon()
    {
        m_throttle.stop();
        m_state = State::Aborting;
        QMetaObject::invokeMethod(this, &FixtureConnection::close, Qt::QueuedConnection);
    }

    void endBody()
    {
        m_throttle.stop();
        m_bodyFile.reset();
        // A stalled answer is not reported as finished yet, so its request stays in flight until
        // the connection goes.
        if (m_stallAfterBody) {
            m_state = State::Hung;
            return;
        }
        finishAnswer();
    }

    void finishAnswer()
    {
        // Finished means that the last piece was handed to the socket, not that the client has
        // received it.
        m_server->noteRequestFinished(m_request);
        if (m_closeAfter && m_response.resetAtClose) {
            m_state = State::Aborting;
            QMetaObject::invokeMethod(this, &FixtureConnection::reset, Qt::QueuedConnection);
            return;
        }
        if (m_closeAfter) {
            m_state = State::Closing;
            // Unlike abort(), this lets the socket write out what it still buffers before it
            // closes.
            m_socket->disconnectFromHost();
            return;
        }
        m_state = State::Reading;
        // Bytes already moved into m_buffer raise no new readyRead. The timer takes them up from
        // the event loop, since a direct call would nest one answer inside another for each
        // pipelined request.
        if (!m_buffer.isEmpty())
            QTimer::singleShot(0, this, &FixtureConnection::readRequests);
    }

    void onDisconnected()
    {
        m_throttle.stop();
        m_bodyFile.reset();
        if (m_state == State::Held || m_state == State::Waiting || m_state == State::Sending ||
            m_state == State::Aborting || m_state == State::Hung)
            m_server->noteRequestFinished(m_request);
        m_state = State::Closing;
        // This runs inside a signal of the socket, which is a child of this object, so deletion
        // has to wait for the event loop. The server's pointer to the connection turns null then.
        deleteLater();
    }

    QTcpSocket *m_socket;
    FixtureServer *m_server;
    int m_id;
    State m_state = State::Reading;
    QByteArray m_buffer;
    FixtureServer::Request m_request;
    FixtureServer::Response m_response;
    // Kept from the moment the answer was chosen, so that a later release() finds the connection
    // by the same key.
    QString m_scriptKey;
    // The body under way: what is left of it, where the next piece starts (in `body`; a file body
    // is read in order), and the piece read from the file.
    std::unique_ptr<QFile> m_bodyFile;
    qint64 m_bodyLeft = 0;
    qint64 m_bodyPosition = 0;
    QByteArray m_piece;
    bool m_stallAfterBody = false;
    // Bytes that may still go out before the next tick; practically without limit when no rate is
    // set.
    qint64 m_throttleAllowance = 0;
    QTimer m_throttle;
    bool m_closeAfter = false;
};

QByteArray FixtureServer::Request::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

bool FixtureServer::Request::hasHeader(const QByteArray &name) const
{
    return containsHeader(headers, name);
}

qint64 FixtureServer::Request::rangeStart() const
{
    const QByteArray range = header("Range");
    if (!range.startsWith("bytes="))
        return 0;
    // For "bytes=500-" the dash is at index 9, so three characters are read: 500. A suffix range
    // such as "bytes=-200" has no digits before the dash and gives 0.
    return range.mid(6, range.indexOf('-') - 6).toLongLong();
}

FixtureServer::Handler FixtureServer::fileServedUpTo(const QString &path, const QByteArray &contentType,
                                                     qint64 endByte)
{
    return [path, contentType, endByte](const Request &request) {
        Response answer = Response::file(path, contentType);
        const qint64 start = request.rangeStart();
        // The stall counts from the start of what is sent, while endByte is a position in the
        // file. With endByte 1000, a request for "bytes=600-" stalls after 400 bytes, once
        // applyRange() has made the body start at 600. A request that starts at or after endByte
        // is served in full.
        if (request.method == "GET" && start < endByte)
            answer.stallAfterBodyBytes = endByte - start;
        return answer;
    };
}

QUrlQuery FixtureServer::Request::queryItems() const
{
    return QUrlQuery(QString::fromUtf8(query));
}

FixtureServer::Response::Response(int statusCode, QByteArray content, QByteArray contentType)
    : status(statusCode)
    , body(std::move(content))
{
    if (!contentType.isEmpty())
        withHeader("Content-Type", contentType);
}

FixtureServer::Response FixtureServer::Response::json(const QByteArray &content, int statusCode)
{
    return Response(statusCode, content, "application/json");
}

FixtureServer::Response FixtureServer::Response::redirect(const QByteArray &location, int statusCode)
{
    return Response(statusCode).withHeader("Location", location);
}

FixtureServer::Response &FixtureServer::Response::datedAt(const QDateTime &time)
{
    // The C locale keeps day and month names English on any machine, and the time is turned to UTC
    // because the text ends in a literal GMT.
    return withHeader(
        "Date",
        QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1());
}

FixtureServer::Response FixtureServer::Response::hung()
{
    Response response;
    response.hang = true;
    return response;
}

FixtureServer::Response FixtureServer::Response::file(const QString &path, QByteArray contentType)
{
    Response response(200, {}, std::move(contentType));
    // The size is taken now and the file opened only when the body is sent. A missing file has
    // size 0 and goes out as an empty body.
    response.fileBody = FileBody{path, 0, QFileInfo(path).size()};
    return response;
}

qint64 FixtureServer::Response::bodySize() const
{
    return fileBody ? fileBody->length : body.size();
}

FixtureServer::Response &FixtureServer::Response::withHeader(const QByteArray &name, const QByteArray &value)
{
    // Appends without replacing: a name given twice is sent twice, while header() reports the
    // first.
    headers.append(qMakePair(name, value));
    return *this;
}

QByteArray FixtureServer::Response::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

FixtureServer::FixtureServer(Transport transport, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
{
    if (transport == Transport::PlainHttp) {
        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            ++m_connectionCount;
            acceptConnections();
        });
        return;
    }
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(serverConfiguration());
    // Counts handshakes as they start, so a client that breaks off over the certificate is counted
    // too, though no connection is made for it.
    connect(server.get(), &QSslServer::startedEncryptionHandshake, this, [this] { ++m_connectionCount; });
    // For QSslServer this signal comes once the handshake is done, whereas newConnection can come
    // while no socket is ready to take.
    connect(server.get(), &QSslServer::pendingConnectionAvailable, this, &FixtureServer::acceptConnections);
    m_server = std::move(server);
}

FixtureServer::~FixtureServer()
{
    // Connections are children; delete them while the server is still whole, because a closing
    // socket reports back to it.
    qDeleteAll(findChildren<FixtureConnection *>(Qt::FindDirectChildrenOnly));
}

bool FixtureServer::listen(quint16 port)
{
    return listen(QHostAddress(QHostAddress::LocalHost), port);
}

bool FixtureServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server->listen(address, port))
        return false;
    m_listeningAddress = address;
    // With port 0 the system picks one; the real number is kept so that listenAgain() can return
    // to the address clients already know.
    m_listeningPort = m_server->serverPort();
    return true;
}

void FixtureServer::stopListening()
{
    m_server->close();
    closeAllConnections();
}

bool FixtureServer::listenAgain()
{
    return m_server->isListening() || m_server->listen(m_listeningAddress, m_listeningPort);
}

quint16 FixtureServer::port() const
{
    // QTcpServer reports 0 while it is not listening, so url() gives a usable address only between
    // listen() and stopListening().
    return m_server->serverPort();
}

QUrl FixtureServer::url(const QString &pathAndQuery) const
{
    const QString scheme = m_transport == Transport::Https ? QStringLiteral("https") : QStringLiteral("http");
    // The host is a name, not an address, to match the "localhost" certificate. The path is put in
    // last, so that an escape in it such as "%20" is not taken for a place marker by a later
    // arg().
    return QUrl(QStringLiteral("%1://localhost:%2%3").arg(scheme).arg(port()).arg(pathAndQuery));
}

QList<QSslCertificate> FixtureServer::certificateAuthority()
{
    return QSslCertificate::fromPath(FixturePaths::certificateAuthorityFile(), QSsl::Pem);
}

QString FixtureServer::certificateAuthorityFile()
{
    return FixturePaths::certificateAuthorityFile();
}

QSslConfiguration FixtureServer::serverConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QFile certificateFile(FixturePaths::serverCertificateFile());
    QFile keyFile(FixturePaths::serverKeyFile());
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        qFatal("FixtureServer: the test certificate is missing; reconfigure the build");
    configuration.setLocalCertificate(QSslCertificate(certificateFile.readAll(), QSsl::Pem));
    // The key has to be an elliptic-curve one; QSslKey gives a null key when the algorithm does
    // not fit the file.
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

QSslConfiguration FixtureServer::clientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities instead of adding to it, so such a client accepts
    // certificates of the test authority alone.
    configuration.setCaCertificates(certificateAuthority());
    return configuration;
}

void FixtureServer::setResponses(const QString &key, const QList<Response> &responses)
{
    Script &script = m_scripts[key];
    script.sequence = responses;
    script.handler = nullptr;
    // The new list starts from its first answer, however far the old one had got.
    script.next = 0;
}

void FixtureServer::enqueue(const QString &key, const Response &response)
{
    Script &script = m_scripts[key];
    script.handler = nullptr;
    // The place in the list is kept. If A was given three times as the last answer, next is still
    // 1, so B added now answers the next request.
    script.sequence.append(response);
}

void FixtureServer::setHandler(const QString &key, Handler handler)
{
    Script &script = m_scripts[key];
    script.sequence.clear();
    script.handler = std::move(handler);
}

void FixtureServer::setPrefixHandler(const QString &pathPrefix, Handler handler)
{
    for (auto &[prefix, existing] : m_prefixHandlers) {
        if (prefix == pathPrefix) {
            // Replaced where it stands, because order matters: answerFor() takes the first prefix
            // that fits, so "/a/" registered before "/a/b/" hides the latter.
            existing = std::move(handler);
            return;
        }
    }
    m_prefixHandlers.append({pathPrefix, std::move(handler)});
}

void FixtureServer::clearScripts()
{
    m_scripts.clear();
    m_prefixHandlers.clear();
    // Served folders, the log and open connections stay as they are; an answer already held goes
    // on waiting for its release.
    m_released.clear();
}

void FixtureServer::serveDirectory(const QString &pathPrefix, const QString &folder, const Response &options)
{
    // Stored in canonical form because fileAnswer() compares it with canonical file paths. The
    // folder has to exist by now, as a missing one has no canonical path.
    m_directories.append(Directory{pathPrefix, QFileInfo(folder).canonicalFilePath(), options});
}

void FixtureServer::release(const QString &key)
{
    // Remembered as well as passed on, for held answers whose request has yet to come.
    m_released.insert(key);
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection)
            connection->releaseHeld(key);
    }
}

void FixtureServer::closeAllConnections()
{
    // An abort reports the disconnection at once, but connections delete themselves later, so the
    // list does not change under the loop.
    for (const auto &connection : std::as_const(m_connections)) {
        if (connection)
            connection->close();
    }
}

QList<FixtureServer::Request> FixtureServer::requests(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        // A request for "/a?x=1" is found under "/a" and under "/a?x=1".
        if (QString::fromUtf8(request.path) == path || QString::fromUtf8(request.target) == path)
            matching.append(request);
    }
    return matching;
}

int FixtureServer::requestCount(const QString &path) const
{
    return m_counts.value(path);
}

int FixtureServer::openConnectionCount() const
{
    return int(
        std::count_if(m_connections.cbegin(), m_connections.cend(),
                      [](const QPointer<FixtureConnection> &connection) { return !connection.isNull(); }));
}

void FixtureServer::clearLog()
{
    m_requests.clear();
    m_counts.clear();
    m_bytesSent = 0;
    // Requests still open carry over, so the new maximum starts from them and not from zero.
    m_maxInFlight = m_inFlight;
    for (InFlight &counts : m_inFlightByPrefix)
        counts.most = counts.now;
    m_connectionCount = 0;
}

void FixtureServer::trackInFlight(const QString &pathPrefix)
{
    // Counting starts at zero, leaving out requests already under way; tracking the same prefix
    // again starts over.
    m_inFlightByPrefix.insert(pathPrefix, InFlight());
}

int FixtureServer::maxRequestsInFlight(const QString &pathPrefix) const
{
    return m_inFlightByPrefix.value(pathPrefix).most;
}

int FixtureServer::requestsInFlight(const QString &pathPrefix) const
{
    return m_inFlightByPrefix.value(pathPrefix).now;
}

void FixtureServer::acceptConnections()
{
    // One signal can stand for several waiting sockets, so the queue is emptied.
    while (m_server->hasPendingConnections())
        adoptSocket(m_server->nextPendingConnection());
}

void FixtureServer::adoptSocket(QTcpSocket *socket)
{
    // Connections that have deleted themselves left null pointers behind; they are dropped here to
    // keep the list from growing.
    m_connections.removeAll(nullptr);
    m_connections.append(new FixtureConnection(socket, this, m_nextConnectionId++));
}

QString FixtureServer::scriptKeyFor(const Request &request) const
{
    const QString target = QString::fromUtf8(request.target);
    // A script for the full target goes before one for the path: with scripts for "/a" and
    // "/a?x=1", a request for "/a?x=2" gets the first. Without any script the path is still the
    // key, which is what release() needs for held answers from prefix handlers or folders.
    if (m_scripts.contains(target))
        return target;
    return QString::fromUtf8(request.path);
}

FixtureServer::Response FixtureServer::answerFor(const Request &request)
{
    const auto script = m_scripts.find(scriptKeyFor(request));
    if (script != m_scripts.end()) {
        if (script->handler)
            return applyRange(request, script->handler(request));
        if (!script->sequence.isEmpty()) {
            // Two scripted answers are given as index 0, 1, 1 and so on: next stops one past the
            // last, and the minimum brings it back.
            const int index = qMin(script->next, int(script->sequence.size()) - 1);
            script->next = index + 1;
            return applyRange(request, script->sequence.at(index));
        }
    }
    const QString path = QString::fromUtf8(request.path);
    for (const auto &[prefix, handler] : std::as_const(m_prefixHandlers)) {
        if (path.startsWith(prefix))
            return applyRange(request, handler(request));
    }
    if (const auto file = fileAnswer(request))
        return applyRange(request, *file);
    return Response(404, "not found", "text/plain");
}

FixtureServer::Response FixtureServer::stamped(Response response) const
{
    // A date set by the script itself is kept. The connection applies this to whatever answerFor()
    // returns, so the 404 is stamped too.
    if (m_dateStamp && response.header("Date").isEmpty())
        response.datedAt(m_dateStamp());
    return response;
}

std::optional<FixtureServer::Response> FixtureServer::fileAnswer(const Request &request) const
{
    const QString path = QUrl::fromPercentEncoding(request.path);
    for (const Directory &directory : m_directories) {
        if (!path.startsWith(directory.prefix))
            continue;
        const QString candidate =
            QFileInfo(QDir(directory.folder).filePath(path.mid(directory.prefix.size()))).canonicalFilePath();
        // The canonical path has ".." and symbolic links resolved, so a file outside the folder
        // fails here. The added slash keeps a folder "/x/media" from matching "/x/media2". A miss
        // moves on to the next folder, so several can share one prefix.
        if (candidate.isEmpty() || !candidate.startsWith(directory.folder + QLatin1Char('/')))
            continue;
        QFile file(candidate);
        if (!QFileInfo(candidate).isFile() || !file.open(QIODevice::ReadOnly))
            continue;
        // The options lend their headers and pacing to each file; their status and body are
        // overwritten.
        Response response = directory.options;
        response.status = 200;
        response.body.clear();
        response.fileBody = Response::FileBody{candidate, 0, file.size()};
        response.withHeader("Content-Type", contentTypeForFile(candidate));
        return response;
    }
    return std::nullopt;
}

FixtureServer::Response FixtureServer::applyRange(const Request &request, Response response) const
{
    // Only a plain 200 is cut to a range; a scripted error, redirect or ready-made 206 passes
    // through unchanged.
    if (response.status != 200 || !m_rangeSupport || (request.method != "GET" && request.method != "HEAD"))
        return response;
    response.withHeader("Accept-Ranges", "bytes");
    const QByteArray rangeHeader = request.header("Range");
    if (rangeHeader.isEmpty())
        return response;
    // Taken before the cut, since Content-Range states the size of the whole body.
    const qint64 size = response.bodySize();
    bool wellFormed = false;
    const auto range = parseRange(rangeHeader, size, &wellFormed);
    if (!wellFormed)
        return response;
    if (!range) {
        response.status = 416;
        response.body.clear();
        response.fileBody.reset();
        response.withHeader("Content-Range", "bytes */" + QByteArray::number(size));
        return response;
    }
    // For "bytes=200-299" of 1000 the body becomes 100 bytes from 200 on, with "bytes
    // 200-299/1000" as Content-Range. Pacing, stall and drop settings stay and count from the
    // start of this part.
    response.status = 206;
    const qint64 length = range->last - range->first + 1;
    if (response.fileBody) {
        // Added, not assigned, because the file body may already begin at an offset.
        response.fileBody->offset += range->first;
        response.fileBody->length = length;
    } else {
        response.body = response.body.mid(range->first, length);
    }
    response.withHeader("Content-Range", "bytes " + QByteArray::number(range->first) + '-' +
                                             QByteArray::number(range->last) + '/' +
                                             QByteArray::number(size));
    return response;
}

void FixtureServer::noteRequestStarted(const Request &request)
{
    if (m_keepLog)
        m_requests.append(request);
    // Counted even when the log is switched off. A request with a query counts once under its path
    // and once under its full target; without one the two are equal and must not count double.
    m_counts[QString::fromUtf8(request.path)] += 1;
    if (request.target != request.path)
        m_counts[QString::fromUtf8(request.target)] += 1;
    m_inFlight += 1;
    m_maxInFlight = qMax(m_maxInFlight, m_inFlight);
    const QString path = QString::fromUtf8(request.path);
    for (auto counts = m_inFlightByPrefix.begin(); counts != m_inFlightByPrefix.end(); ++counts) {
        if (path.startsWith(counts.key())) {
            counts->now += 1;
            counts->most = qMax(counts->most, counts->now);
        }
    }
    Q_EMIT requestReceived(request);
}

void FixtureServer::noteRequestFinished(const Request &request)
{
    m_inFlight = qMax(0, m_inFlight - 1);
    const QString path = QString::fromUtf8(request.path);
    for (auto counts = m_inFlightByPrefix.begin(); counts != m_inFlightByPrefix.end(); ++counts) {
        if (path.startsWith(counts.key()))
            counts->now = qMax(0, counts->now - 1);
    }
    Q_EMIT responseFinished(request.path);
}

} // namespace quorin::test
