#pragma once

#include "hlsproxy/SessionInfo.h"
#include "net/MediaAuthSnapshot.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class HlsProxyServer;

namespace quorin {

// Registers the proxy session of one HLS stream the way the player reaches it: a random 16-byte
// playback key and IV, a random 32-byte session id in unpadded base64url, the credentials of one
// sign-in snapshot for both the session and its top-playlist token, and the loopback URL the
// player is given. All random material is drawn before anything is registered, so a failing
// generator leaves the proxy untouched.
class ProxySessionFactory
{
public:
    // count bytes of cryptographic randomness; empty when the generator failed.
    using RandomSource = std::function<QByteArray(int count)>;

    struct Request
    {
        QString playlistUrl; // upstream URL of the top playlist
        QString lectureId;
        quint64 generation = 0;
        QByteArray masterIv;
        MediaAuthSnapshot authentication;
        // See PlaylistRewriter::SessionValues::firstVariantOnly.
        bool firstVariantOnly = false;
    };

    struct Session
    {
        QString sessionId;
        SessionInfo info; // as registered, registration time 0
        QString playlistToken;
        QString loopbackUrl;
    };

    // OpenSSL's generator.
    [[nodiscard]] static QByteArray systemRandom(int count);

    // Nothing when the random source failed for any of the 64 bytes; nothing is registered then.
    // Between the session and its token, beforeToken runs (the caller maps its buffer tracking).
    [[nodiscard]] static std::optional<Session>
    create(HlsProxyServer &server, const Request &request, const RandomSource &random = systemRandom,
           const std::function<void(const QString &)> &beforeToken = {});
};

} // namespace quorin
