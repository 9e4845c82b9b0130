/*
 * Rewrites an upstream HLS playlist line by line, so that the player fetches through loopback
 * URLs. PlaylistRewriter::rewrite checks the size, settles the playlist kind from the whole text,
 * then feeds trimmed lines to a Rewrite object until one is refused. In a media playlist, tag
 * lines only set state (key, IV, byte range, duration, sequence), and the next segment line
 * registers a chunk with that state and advances it. Line order therefore matters: a key or range
 * applies to what follows it. Upstream URLs must pass MediaNetworkPolicy before they are
 * registered.
 */
#include "hlsproxy/PlaylistRewriter.h"

#include "app/DiagnosticLogger.h"
#include "hlsproxy/LoopbackUrls.h"
#include "media/HlsManifest.h"
#include "media/MediaNetworkPolicy.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QStringTokenizer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace quorin {
namespace {

// One AES block, which is 32 hexadecimal digits in the playlist.
constexpr qsizetype SourceIvBytes = 16;

[[nodiscard]] QStringView afterFirstColon(QStringView line)
{
    // Callers have matched a prefix that contains the colon; without one, indexOf gives -1 and the
    // whole line comes back.
    return line.sliced(line.indexOf(u':') + 1);
}

[[nodiscard]] qint64 signedOrZero(QStringView text)
{
    // Text that is no number or does not fit 64 bits becomes 0, but a negative number is returned
    // as it is.
    bool read = false;
    const qint64 value = text.trimmed().toLongLong(&read, 10);
    return read ? value : 0;
}

// Hexadecimal digits in pairs; empty when the text holds anything else.
[[nodiscard]] std::optional<QByteArray> hexBytes(QStringView text)
{
    // Checked beforehand because QByteArray::fromHex skips characters that are not hexadecimal
    // instead of failing.
    const auto isHexDigit = [](QChar character) {
        return (character >= u'0' && character <= u'9') || (character >= u'a' && character <= u'f') ||
               (character >= u'A' && character <= u'F');
    };
    // Empty text passes both tests and gives an empty array, which takeKey reads as a key line
    // without an IV.
    if (text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(), isHexDigit))
        return std::nullopt;
    return QByteArray::fromHex(text.toLatin1());
}

// The state of one rewrite; nothing of it outlives the call.
class Rewrite
{
public:
    // Writes the head of a media playlist before any line is read, which is why the kind and the
    // fragmented MP4 flag must be known by now. The session and registrar are kept as references
    // and must outlive this object.
    Rewrite(const QString &playlistUrl, const PlaylistRewriter::SessionValues &session,
            const PlaylistRewriter::Registrar &registrar, PlaylistRewriter::Kind kind, bool fragmentedMp4)
        : m_playlistUrl(playlistUrl, QUrl::TolerantMode)
        , m_session(session)
        , m_registrar(registrar)
        , m_renditionId(DiagnosticLogger::fingerprint(playlistUrl))
        , m_fragmentedMp4(fragmentedMp4)
    {
        m_result.kind = kind;
        if (kind == PlaylistRewriter::Kind::Media)
            appendLine(u"#EXTM3U");
        // GStreamer 1.22 plays no fragmented MP4 under AES-128, whichever parts are encrypted.
        if (kind == PlaylistRewriter::Kind::Media && !fragmentedMp4) {
            appendLine(QStringLiteral("#EXT-X-KEY:METHOD=AES-128,URI=\"%1\",IV=0x%2")
                           .arg(LoopbackUrls::key(session.port, session.sessionId, session.generation),
                                QString::fromLatin1(session.playbackIv.toHex())));
        }
    }

    // False when the line is refused; the result then holds the error answer.
    [[nodiscard]] bool take(QStringView line)
    {
        // The order of these tests matters: a master line goes its own way first, and the upstream
        // #EXTM3U of a media playlist is dropped because the constructor has already written one.
        if (line.isEmpty())
            return true;
        if (m_result.kind == PlaylistRewriter::Kind::Master)
            return takeMasterLine(line);
        if (line == u"#EXTM3U")
            return true;
        if (line.startsWith(u'#'))
            return takeMediaTag(line);
        return takeSegment(line);
    }

    // Moves the result out, so the object must not be used afterwards; the same holds for
    // failure().
    [[nodiscard]] PlaylistRewriter::Result finish()
    {
        m_result.body = m_output.toUtf8();
        return std::move(m_result);
    }

    // The body is still empty here, since only finish() fills it. Chunks and playlists registered
    // for earlier lines are not taken back.
    [[nodiscard]] PlaylistRewriter::Result failure() { return std::move(m_result); }

private:
    // Returns false so that a caller can record the error and stop the pass in one statement.
    [[nodiscard]] bool refuse(int status, const QString &reason)
    {
        m_result.status = status;
        m_result.reason = reason;
        return false;
    }

    void appendLine(QStringView line)
    {
        m_output.append(line);
        m_output.append(u'\n');
    }

    // A null URL when the reference is empty: resolving nothing would name the playlist itself.
    [[nodiscard]] QUrl resolve(QStringView reference) const
    {
        if (reference.isEmpty())
            return {};
        return m_playlistUrl.resolved(QUrl(reference.toString(), QUrl::TolerantMode));
    }

    [[nodiscard]] QByteArray sourceIv() const
    {
        // Without an explicit IV, the sequence number of the coming segment decides: after
        // "#EXT-X-MEDIA-SEQUENCE:7" the first segment gets the IV of 7 and the second that of 8.
        return m_explicitIv.isEmpty() ? HlsManifest::sequenceIv(m_mediaSequence) : m_explicitIv;
    }

    [[nodiscard]] bool takeMasterLine(QStringView line)
    {
        if (line.startsWith(u"#EXT-X-MEDIA:") || line.startsWith(u"#EXT-X-I-FRAME-STREAM-INF:"))
            return takePlaylistReference(line);
        // An upstream key named ahead of the media playlists would send the player to the origin;
        // the rewritten media playlists name the proxy's key themselves.
        if (line.startsWith(u"#EXT-X-SESSION-KEY"))
            return true;
        // Only the tag is dropped here; its URI line is still to come and must be dropped too,
        // which the flag remembers. The first variant passes because m_variantKept is set only at
        // its URI line.
        if (line.startsWith(u"#EXT-X-STREAM-INF:") && m_session.firstVariantOnly && m_variantKept) {
            m_droppingVariant = true;
            return true;
        }
        if (line.startsWith(u'#')) {
            appendLine(line);
            return true;
        }
        const QUrl url = resolve(line);
        if (!MediaNetworkPolicy::validHttpsDestination(url))
            return refuse(403, QStringLiteral("Invalid media target"));
        // Comes after the destination check, so a left-out variant can still refuse the playlist.
        // m_variantKept also catches a further URI line that had no #EXT-X-STREAM-INF before it.
        if (m_session.firstVariantOnly && (m_droppingVariant || m_variantKept)) {
            m_droppingVariant = false;
            return true;
        }
        m_variantKept = true;
        const QString token = m_registrar.registerPlaylist(url);
        appendLine(LoopbackUrls::playlist(m_session.port, token, m_session.sessionId, m_session.generation));
        return true;
    }

    // A rendition or I-frame playlist of a master playlist: its URI becomes a playlist URL of the
    // session, as a variant's does. A rendition carried inside the variants names none.
    [[nodiscard]] bool takePlaylistReference(QStringView line)
    {
        // The colon or comma before URI keeps an attribute whose name merely ends in URI from
        // matching. The group captures only the text between the quotes.
        thread_local const QRegularExpression uri(QStringLiteral("[:,]\\s*URI=\"([^\"]*)\""));
        const QRegularExpressionMatch match = uri.match(line);
        if (!match.hasMatch()) {
            appendLine(line);
            return true;
        }
        const QUrl url = resolve(match.capturedView(1));
        if (!MediaNetworkPolicy::validHttpsDestination(url))
            return refuse(403, QStringLiteral("Invalid media target"));
        const QString token = m_registrar.registerPlaylist(url);
        const QString loopback =
            LoopbackUrls::playlist(m_session.port, token, m_session.sessionId, m_session.generation);
        // Replaces just the captured text, so the quotes and the other attributes stay: in
        // TYPE=AUDIO,URI="a.m3u8",NAME="x" only a.m3u8 changes.
        appendLine(line.first(match.capturedStart(1)).toString() + loopback +
                   line.sliced(match.capturedEnd(1)).toString());
        return true;
    }

    [[nodiscard]] bool takeMediaTag(QStringView line)
    {
        if (line.startsWith(u"#EXT-X-MEDIA-SEQUENCE:")) {
            bool read = false;
            const quint64 sequence = afterFirstColon(line).trimmed().toULongLong(&read, 10);
            // The tag is also copied below, so the player numbers segments from the value upstream
            // gave. An unreadable value counts as 0.
            m_mediaSequence = read ? sequence : 0;
        } else if (line.startsWith(u"#EXT-X-KEY")) {
            return takeKey(line);
        } else if (line.startsWith(u"#EXT-X-MAP:")) {
            return takeMap(line);
        } else if (line.startsWith(u"#EXT-X-BYTERANGE:")) {
            takeByteRange(line);
            return true;
        } else if (line.startsWith(u"#EXTINF:")) {
            QStringView value = afterFirstColon(line);
            // Cuts off the title: "#EXTINF:9.009,Part one" leaves "9.009", which becomes 9009 ms.
            // The comma may be missing.
            value = value.first(value.indexOf(u',') < 0 ? value.size() : value.indexOf(u','));
            const std::optional<qint64> duration = PlaylistRewriter::durationMs(value.trimmed());
            if (!duration)
                return refuse(400, QStringLiteral("Invalid EXTINF duration"));
            m_pendingDurationMs = *duration;
        }
        // Reached by the sequence and duration tags and by tags not treated above; key, map and
        // byte-range lines have returned before this.
        appendLine(line);
        return true;
    }

    [[nodiscard]] bool takeKey(QStringView line)
    {
        const QString tagLine = line.toString();
        const QString method = HlsManifest::attributeValue(tagLine, QStringLiteral("METHOD"));
        if (method == u"NONE") {
            // Chunks registered from here on carry an empty key URL, which marks them as clear.
            // The IV goes too, so that it cannot outlast its key.
            m_keyUrl.clear();
            m_explicitIv.clear();
            return true;
        }
        // A missing METHOD is refused here as well, since only NONE and AES-128 are accepted.
        if (method != u"AES-128")
            return refuse(415, QStringLiteral("Unsupported HLS encryption method"));
        const QUrl keyUrl = resolve(HlsManifest::attributeValue(tagLine, QStringLiteral("URI")));
        if (!MediaNetworkPolicy::validHttpsDestination(keyUrl))
            return refuse(403, QStringLiteral("Invalid key target"));
        QString ivText = HlsManifest::attributeValue(tagLine, QStringLiteral("IV"));
        if (ivText.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            ivText.remove(0, 2);
        const std::optional<QByteArray> iv = hexBytes(ivText);
        // An absent IV is accepted and leaves the choice to sourceIv(); a given one must be
        // exactly 16 bytes.
        if (!iv || (!iv->isEmpty() && iv->size() != SourceIvBytes))
            return refuse(400, QStringLiteral("Invalid HLS source IV"));
        // Stored only once the whole line has passed, and valid until the next key line. Nothing
        // is written to the output, as the player gets the proxy's own key line or none.
        m_keyUrl = keyUrl.toString(QUrl::FullyEncoded);
        m_explicitIv = *iv;
        return true;
    }

    [[nodiscard]] bool takeMap(QStringView line)
    {
        const QString tagLine = line.toString();
        const QUrl url = resolve(HlsManifest::attributeValue(tagLine, QStringLiteral("URI")));
        if (!MediaNetworkPolicy::validHttpsDestination(url))
            return refuse(403, QStringLiteral("Invalid map target"));
        QString byteRange = HlsManifest::attributeValue(tagLine, QStringLiteral("BYTERANGE"));
        // A range without an offset starts at the beginning of the resource here, so "720" becomes
        // "720@0". It does not continue from m_nextByteOffset as a segment's range does.
        if (!byteRange.isEmpty() && !byteRange.contains(u'@'))
            byteRange += QStringLiteral("@0");
        // The values follow the field order of Chunk, so reordering that struct would silently mix
        // up its numbers. The key and IV are those in force at this line.
        const QString chunkUrl = m_registrar.registerChunk(
            {url, m_keyUrl, sourceIv(), byteRange, -1, 0, 0, m_renditionId, m_fragmentedMp4});
        appendLine(QStringLiteral("#EXT-X-MAP:URI=\"%1\"").arg(chunkUrl));
        return true;
    }

    void takeByteRange(QStringView line)
    {
        const QList<QStringView> parts = afterFirstColon(line).trimmed().split(u'@');
        const qint64 length = signedOrZero(parts.at(0));
        // Without an offset the range continues where the last one ended: "1000@500" sets the next
        // offset to 1500, so a following "200" becomes "200@1500".
        const qint64 offset = parts.size() > 1 ? signedOrZero(parts.at(1)) : m_nextByteOffset;
        m_pendingByteRange = QStringLiteral("%1@%2").arg(length).arg(offset);
        // Nonsense values are refused when the segment is asked for; they must not overflow here.
        if (qAddOverflow(offset, length, &m_nextByteOffset))
            m_nextByteOffset = std::numeric_limits<qint64>::max();
    }

    [[nodiscard]] bool takeSegment(QStringView line)
    {
        const QUrl url = resolve(line);
        if (!MediaNetworkPolicy::validHttpsDestination(url))
            return refuse(403, QStringLiteral("Invalid media target"));
        // Must run before the state below advances, because the chunk takes its own start,
        // sequence and IV from it.
        appendLine(m_registrar.registerChunk({url, m_keyUrl, sourceIv(), m_pendingByteRange, m_nextStartMs,
                                              m_pendingDurationMs, m_mediaSequence, m_renditionId,
                                              m_fragmentedMp4}));
        // Range and duration belong to one segment only; the next one without a range tag is
        // registered as a whole resource. Durations of 4000 and 5000 ms give starts of 0 and 4000,
        // then 9000 for the third.
        m_pendingByteRange.clear();
        m_nextStartMs += m_pendingDurationMs;
        m_pendingDurationMs = 0;
        ++m_mediaSequence;
        return true;
    }

    const QUrl m_playlistUrl;
    const PlaylistRewriter::SessionValues &m_session;
    const PlaylistRewriter::Registrar &m_registrar;
    const QString m_renditionId;
    const bool m_fragmentedMp4;
    PlaylistRewriter::Result m_result;
    QString m_output;
    quint64 m_mediaSequence = 0;
    qint64 m_nextStartMs = 0;
    qint64 m_pendingDurationMs = 0;
    QString m_keyUrl;
    QByteArray m_explicitIv;
    QString m_pendingByteRange;
    qint64 m_nextByteOffset = 0;
    // Of a master, with firstVariantOnly: a variant has been written; the next URI line ends a
    // variant that is left out.
    bool m_variantKept = false;
    bool m_droppingVariant = false;
};

} // namespace

PlaylistRewriter::Result PlaylistRewriter::rewrite(const QByteArray &body, const QString &playlistUrl,
                                                   const SessionValues &session, const Registrar &registrar)
{
    // Checked on the raw bytes, before the body is decoded or anything is registered.
    if (body.size() > MaximumPlaylistBytes) {
        Result tooLarge;
        tooLarge.status = 413;
        tooLarge.reason = QStringLiteral("Playlist too large");
        return tooLarge;
    }
    const QString text = QString::fromUtf8(body);
    // Both facts come from a search of the whole text, since the constructor decides on the key
    // line before the first line is taken.
    Rewrite rewrite(playlistUrl, session, registrar, kindOf(text), text.contains(u"#EXT-X-MAP:"));
    // The tokens are views into text, which must stay alive and unchanged during the loop.
    // Trimming also removes the carriage return of a CRLF line end.
    for (const QStringView line : qTokenize(text, u'\n')) {
        if (!rewrite.take(line.trimmed()))
            return rewrite.failure();
    }
    return rewrite.finish();
}

PlaylistRewriter::Kind PlaylistRewriter::kindOf(const QString &text)
{
    return text.contains(u"#EXTINF") ? Kind::Media : Kind::Master;
}

std::optional<qint64> PlaylistRewriter::durationMs(QStringView text)
{
    bool read = false;
    // Reads the number in the C locale, so the decimal separator is a point whatever the system's
    // language.
    const double seconds = text.toDouble(&read);
    if (!read || !std::isfinite(seconds) || seconds < 0 || seconds > HlsManifest::MaximumSegmentSeconds)
        return std::nullopt;
    // The shortest decimal that reads back as the same double is the number the playlist wrote;
    // rounding its digits avoids the binary error that multiplying by 1000 would round on.
    const QString decimal = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    // The 'f' format writes no exponent, so the digits can be split at the point; a whole number
    // has none.
    const qsizetype point = decimal.indexOf(u'.');
    const QStringView whole = QStringView(decimal).first(point < 0 ? decimal.size() : point);
    const QString fraction = point < 0 ? QString() : decimal.sliced(point + 1);
    // The padding gives three digits even for a short fraction: "9.5" yields "500" and so 9500 ms.
    // For "5.0005" the first three are "000", giving 5000.
    qint64 milliseconds =
        whole.toLongLong() * 1000 + (fraction + QStringLiteral("000")).first(3).toLongLong();
    // The fourth digit alone decides the rounding: the last 5 of "5.0005" makes 5001. Adding to
    // the total lets a carry through, as 0.9996 goes from 999 to 1000.
    if (fraction.size() > 3 && fraction.at(3) >= u'5')
        ++milliseconds;
    return milliseconds;
}

} // namespace quorin
