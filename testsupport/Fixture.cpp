/*
 * Lets tests script a FixtureServer and look at what reached it. Answers go in through script() or
 * respond(), which turn variant maps into responses and set them for a route; requests() reads the
 * server's log back as maps. Paths given by a test pass through route(), so the same name works
 * for scripting, releasing and filtering. While it lives, the fixture also captures URLs opened
 * through the desktop services, and it records Qt messages once startRecordingMessages() has been
 * called. A test that counts requests calls settle() first, so that those already sent are in the
 * log.
 */
#include "testsupport/Fixture.h"

#include "testsupport/FixturePaths.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

namespace quorin::test {

namespace {

const QString kApiRoot = QStringLiteral("/api/v1/");
// Outside the API root, so no script of a test answers it.
const QString kSettlePath = QStringLiteral("/fixture/settle");
const QStringList kCapturedSchemes = {QStringLiteral("https"), QStringLiteral("file"), QStringLiteral("tg")};

// JavaScript objects held in QML properties arrive wrapped, not as maps and lists.
QVariant plain(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
}

QByteArray bodyBytes(const QVariant &value)
{
    const QVariant body = plain(value);
    if (!body.isValid() || body.isNull())
        return {};
    // A string goes out as it stands, which lets a script send text that is not JSON; other values
    // become compact JSON.
    if (body.typeId() == QMetaType::QString)
        return body.toString().toUtf8();
    return QJsonDocument::fromVariant(body).toJson(QJsonDocument::Compact);
}

QVariant parsedBody(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Text that does not parse is returned as a string, so an empty body reads as an empty string.
    if (error.error != QJsonParseError::NoError)
        return QString::fromUtf8(body);
    return document.toVariant();
}

} // namespace

Fixture::Fixture(FixtureServer &server, QObject *parent)
    : QObject(parent)
    , m_server(server)
{
    // Qt keeps one handler per scheme for the whole process and finds openUrl by this name; the
    // destructor has to unset them before the object is gone.
    for (const QString &scheme : kCapturedSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");
}

Fixture::~Fixture()
{
    for (const QString &scheme : kCapturedSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void Fixture::startRecordingMessages()
{
    // A second call keeps the recorder and what it has collected so far.
    if (!m_messages)
        m_messages = std::make_unique<QtMessageRecorder>(QtMessageRecorder::Forwarding::PassOn);
}

// The client's requests leave its network access in the order they were made, each on one of
// its connections to this server, so the answer to a later one comes after the earlier ones
// arrived; the server answers the barrier on the same thread that logs them.
bool Fixture::settle()
{
    if (!m_clientNetwork) {
        qWarning("Fixture: settle() has no backend client to go through");
        return false;
    }
    // A connection the server has just dropped on a script's word can take the round trip down
    // with it; the next one goes out on a fresh connection.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QNetworkReply *reply = m_clientNetwork->get(QNetworkRequest(m_server.url(kSettlePath)));
        // qWaitFor() keeps the event loop running, so the client's requests can go out meanwhile;
        // three unanswered attempts last about 30 seconds.
        const bool answered = QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        // Any HTTP status counts, even an error, since it shows that the server was reached; a
        // dropped connection finishes without one and is tried again.
        const bool reached = answered && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (!answered)
            reply->abort();
        reply->deleteLater();
        if (reached)
            return true;
    }
    qWarning("Fixture: the settling round trip did not reach the server");
    return false;
}

QString Fixture::url(const QString &path) const
{
    return m_server.url(route(path)).toString();
}

QString Fixture::route(const QString &path)
{
    // "sessions" becomes "/api/v1/sessions", while "/other/file" stays as it is.
    return path.startsWith(QLatin1Char('/')) ? path : kApiRoot + path;
}

qint64 Fixture::mediaFileSize(const QString &relativePath) const
{
    const QFileInfo file(FixturePaths::mediaFile(relativePath));
    // -1 sets a missing file apart from an empty one, whose size is 0.
    return file.exists() ? file.size() : -1;
}

FixtureServer::Response Fixture::mediaAnswer(const QString &relativePath, int status)
{
    QFile file(FixturePaths::mediaFile(relativePath));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Fixture: no generated media file" << relativePath;
        // The status asked for is not used here, so the client sees a missing file as 404.
        return FixtureServer::Response(404, "not found", "text/plain");
    }
    const QByteArray type = relativePath.endsWith(QLatin1String(".m3u8"))  ? "application/vnd.apple.mpegurl"
                            : relativePath.endsWith(QLatin1String(".pdf")) ? "application/pdf"
                                                                           : "video/mp4";
    return FixtureServer::Response(status, file.readAll(), type);
}

FixtureServer::Response Fixture::answerFrom(const QVariantMap &answer)
{
    const int status = answer.value(QStringLiteral("status"), 200).toInt();
    // A mediaFile takes precedence over a body given in the same answer.
    const QString mediaFile = answer.value(QStringLiteral("mediaFile")).toString();
    FixtureServer::Response response =
        mediaFile.isEmpty()
            ? FixtureServer::Response::json(bodyBytes(answer.value(QStringLiteral("body"))), status)
            : mediaAnswer(mediaFile, status);
    const QVariantMap headers = plain(answer.value(QStringLiteral("headers"))).toMap();
    for (auto header = headers.cbegin(); header != headers.cend(); ++header)
        response.withHeader(header.key().toUtf8(), header.value().toString().toUtf8());
    response.delayMs = answer.value(QStringLiteral("delayMs"), 0).toInt();
    response.held = answer.value(QStringLiteral("held"), false).toBool();
    response.dropWithoutAnswer = answer.value(QStringLiteral("drop"), false).toBool();
    // The default of -1 keeps a missing key apart from an explicit 0, here and for
    // stallAfterBytes.
    response.dropAfterBodyBytes = answer.value(QStringLiteral("dropAfterBytes"), -1).toLongLong();
    response.stallAfterBodyBytes = answer.value(QStringLiteral("stallAfterBytes"), -1).toLongLong();
    response.bytesPerSecond = answer.value(QStringLiteral("bytesPerSecond"), 0).toLongLong();
    response.omitContentLength = answer.value(QStringLiteral("omitContentLength"), false).toBool();
    return response;
}

void Fixture::script(const QString &path, const QVariantList &answers)
{
    QList<FixtureServer::Response> responses;
    for (const QVariant &answer : answers)
        responses.append(answerFrom(plain(answer).toMap()));
    m_server.setResponses(route(path), responses);
}

void Fixture::respond(const QString &path, int status, const QVariant &body)
{
    script(path, {QVariantMap{{QStringLiteral("status"), status}, {QStringLiteral("body"), body}}});
}

void Fixture::release(const QString &path)
{
    m_server.release(route(path));
}

void Fixture::reset()
{
    // Opened URLs and recorded messages are left as they are.
    m_server.clearScripts();
    m_server.clearLog();
}

QVariantList Fixture::requests(const QString &path) const
{
    const QString wanted = path.isEmpty() ? QString() : route(path);
    QVariantList found;
    for (const FixtureServer::Request &request : m_server.requests()) {
        const QString target = QString::fromUtf8(request.target);
        // The round trips of settle() are the fixture's own and would upset a test's counts.
        if (QString::fromUtf8(request.path) == kSettlePath)
            continue;
        // The filter is compared with both the target and the path, and a request is skipped only
        // when neither matches.
        if (!wanted.isEmpty() && target != wanted && QString::fromUtf8(request.path) != wanted)
            continue;
        QVariantMap headers;
        // Names are lowercased so that a test can look them up in one spelling; of a repeated
        // header the last value stays.
        for (const auto &[name, value] : request.headers)
            headers.insert(QString::fromUtf8(name).toLower(), QString::fromUtf8(value));
        // The path comes back without the API root, "/api/v1/sessions" as "sessions", which is a
        // form route() accepts again.
        found.append(QVariantMap{
            {QStringLiteral("method"), QString::fromUtf8(request.method)},
            {QStringLiteral("path"), target.startsWith(kApiRoot) ? target.mid(kApiRoot.size()) : target},
            {QStringLiteral("body"), parsedBody(request.body)},
            {QStringLiteral("text"), QString::fromUtf8(request.body)},
            {QStringLiteral("headers"), headers},
        });
    }
    return found;
}

int Fixture::requestCount(const QString &path) const
{
    return int(requests(path).size());
}

void Fixture::clearRequests()
{
    m_server.clearLog();
}

QStringList Fixture::messages() const
{
    return m_messages ? m_messages->messages(QtDebugMsg) : QStringList();
}

void Fixture::clearMessages()
{
    if (m_messages)
        m_messages->clear();
}

void Fixture::openUrl(const QUrl &url)
{
    // Recorded before the signal, so a handler of urlOpened already finds the URL in the list.
    m_openedUrls.append(url.toString());
    Q_EMIT urlOpened(url.toString());
}

} // namespace quorin::test
