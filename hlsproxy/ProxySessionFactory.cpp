/*
 * Sets up one playback session in the proxy server and returns the loopback URL that leads to it.
 * The session is registered first, then the caller's hook runs, then the playlist token is
 * registered under the same session id, so the hook runs when the session is known but its token
 * is not. The URL is built last because it contains the token.
 */
#include "hlsproxy/ProxySessionFactory.h"

#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/LoopbackUrls.h"
#include "hlsproxy/TokenInfo.h"

#include <openssl/rand.h>

namespace quorin {

namespace {

constexpr int KeyBytes = 16;
constexpr int IvBytes = 16;
constexpr int SessionIdBytes = 32;

// The source's answer, or empty when it gave anything but the count asked for.
QByteArray draw(const ProxySessionFactory::RandomSource &random, int count)
{
    // A missing source and an answer of the wrong length come out alike, so the caller needs only
    // one test for emptiness.
    QByteArray bytes = random ? random(count) : QByteArray();
    return bytes.size() == count ? bytes : QByteArray();
}

} // namespace

QByteArray ProxySessionFactory::systemRandom(int count)
{
    // The array holds leftover memory until RAND_bytes fills it, so a failure returns an empty
    // array instead of this one.
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        return {};
    return bytes;
}

std::optional<ProxySessionFactory::Session>
ProxySessionFactory::create(HlsProxyServer &server, const Request &request, const RandomSource &random,
                            const std::function<void(const QString &)> &beforeToken)
{
    const QByteArray key = draw(random, KeyBytes);
    const QByteArray iv = draw(random, IvBytes);
    const QByteArray idBytes = draw(random, SessionIdBytes);
    // A session with empty key material would hand the player a key line it cannot use.
    if (key.isEmpty() || iv.isEmpty() || idBytes.isEmpty())
        return std::nullopt;

    Session session;
    // 32 bytes give 44 base64 characters, the last a '=', so the id has 43; the URL-safe alphabet
    // lets it stand in a query without escaping.
    session.sessionId =
        QString::fromLatin1(idBytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    SessionInfo &info = session.info;
    info.lectureId = request.lectureId;
    info.playbackKey = key;
    info.playbackIv = iv;
    info.masterIv = request.masterIv;
    info.authorization = request.authentication.authorization;
    info.acceptLanguage = request.authentication.acceptLanguage;
    info.registeredAtMs = 0;
    info.generation = request.generation;
    // Not the request's generation set above, which also goes into the token and the URL: this one
    // belongs to the sign-in snapshot.
    info.authGeneration = request.authentication.generation;
    info.firstVariantOnly = request.firstVariantOnly;
    server.registerSession(session.sessionId, info);
    if (beforeToken)
        beforeToken(session.sessionId);

    TokenInfo playlist;
    playlist.url = request.playlistUrl;
    playlist.lectureId = request.lectureId;
    playlist.sessionId = session.sessionId;
    playlist.generation = request.generation;
    playlist.authorization = request.authentication.authorization;
    playlist.acceptLanguage = request.authentication.acceptLanguage;
    playlist.startMs = -1;
    session.playlistToken = server.registerToken(playlist);
    // ProxyRequestHead reads a token, a session and a generation from the query of a request, so
    // all three are handed over here.
    session.loopbackUrl =
        LoopbackUrls::playlist(server.port(), session.playlistToken, session.sessionId, request.generation);
    return session;
}

} // namespace quorin
