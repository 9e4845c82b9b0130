/*
 * Reads playlist text line by line and fills a Result. parse() checks size and header, decides
 * master or media from the whole text, then hands each trimmed line to a PlaylistParser. Tag
 * handlers store state there, and the next URI line turns that state into a variant or a segment.
 * A handler that returns false ends the parse with its error set; otherwise finish() has to run
 * last, since it alone sets valid. Attribute expressions are kept per thread, so concurrent calls
 * share no mutable state.
 */
#include "media/HlsManifest.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringTokenizer>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace {

const QString Aes128 = QStringLiteral("AES-128");

// The values index the name table in AttributeExpressions, so both must list the attributes in the
// same order.
enum class Attribute { Bandwidth, Resolution, Method, Uri, Iv, ByteRange };

// NAME=value or NAME="value" after the start or a comma; group 1 holds a quoted value, group 2 a
// bare one.
[[nodiscard]] QString attributePattern(const QString &name)
{
    // The name has to open the text or follow a comma, so a search for BANDWIDTH does not match
    // inside AVERAGE-BANDWIDTH. A quoted value runs to its closing quote and may hold commas; a
    // bare one ends at the next comma.
    return QStringLiteral("(?:^|,)\\s*%1=(?:\"([^\"]*)\"|([^,]*))").arg(QRegularExpression::escape(name));
}

// One compiled expression per attribute name. Compiling costs tens of microseconds, far more than
// a match, so each thread builds the set once; QRegularExpression objects are not shared across
// threads.
class AttributeExpressions
{
public:
    AttributeExpressions()
    {
        static constexpr std::array<const char *, 6> names = {"BANDWIDTH", "RESOLUTION", "METHOD",
                                                              "URI",       "IV",         "BYTERANGE"};
        for (std::size_t i = 0; i < names.size(); ++i)
            m_expressions[i].setPattern(attributePattern(QLatin1String(names[i])));
    }

    [[nodiscard]] const QRegularExpression &of(Attribute attribute) const
    {
        return m_expressions[std::size_t(attribute)];
    }

private:
    std::array<QRegularExpression, 6> m_expressions;
};

[[nodiscard]] QStringView afterFirstColon(QStringView line)
{
    // Without a colon indexOf gives -1, so the slice starts at 0 and keeps the whole line.
    return line.sliced(line.indexOf(u':') + 1);
}

// The value of an attribute expression's match in a tag line, without quotes and trimmed; null
// when the attribute is absent.
[[nodiscard]] QStringView matchedAttribute(const QRegularExpression &expression, QStringView tagLine)
{
    // The subject is a slice of a string decoded from UTF-8, cut at ASCII characters: valid UTF-16.
    const QRegularExpressionMatch match =
        expression.match(afterFirstColon(tagLine), 0, QRegularExpression::NormalMatch,
                         QRegularExpression::DontCheckSubjectStringMatchOption);
    if (!match.hasMatch())
        return {};
    const int quotedGroup = 1;
    const int bareGroup = 2;
    // A group that took no part in the match starts at -1. An empty quoted value still has a real
    // start, so it is told apart from a bare one by position and not by length.
    return match.capturedView(match.capturedStart(quotedGroup) >= 0 ? quotedGroup : bareGroup).trimmed();
}

[[nodiscard]] QStringView attributeValue(QStringView tagLine, Attribute attribute)
{
    thread_local const AttributeExpressions expressions;
    return matchedAttribute(expressions.of(attribute), tagLine);
}

// Digits with an optional fraction ("6.006"), the form packagers write.
[[nodiscard]] bool isPlainDecimal(QStringView text)
{
    const auto isDigit = [](QChar character) { return character >= u'0' && character <= u'9'; };
    const qsizetype point = text.indexOf(u'.');
    // Both sides of a point need a digit, so "6." and ".5" are refused here. In "1.2.3" the second
    // point falls into the fraction and fails the digit test.
    const QStringView whole = point < 0 ? text : text.first(point);
    const QStringView fraction = point < 0 ? QStringView() : text.sliced(point + 1);
    return !whole.isEmpty() && std::all_of(whole.begin(), whole.end(), isDigit) &&
           (point < 0 || (!fraction.isEmpty() && std::all_of(fraction.begin(), fraction.end(), isDigit)));
}

// QStringView::toDouble costs about half a microsecond a call; std::from_chars reads the plain
// form with the same correct rounding in a tenth of that. Everything else goes to Qt.
[[nodiscard]] double readDecimal(QStringView text, bool *ok)
{
    std::array<char, 32> ascii;
    // The size test protects the fixed buffer. Once the text is known to be digits and a point,
    // narrowing each character to char loses nothing.
    if (text.size() <= qsizetype(ascii.size()) && isPlainDecimal(text)) {
        std::transform(text.begin(), text.end(), ascii.begin(),
                       [](QChar character) { return char(character.unicode()); });
        const char *end = ascii.data() + text.size();
        double value = 0;
        const auto [stop, error] = std::from_chars(ascii.data(), end, value);
        if (error == std::errc() && stop == end) {
            *ok = true;
            return value;
        }
    }
    return text.toDouble(ok);
}

[[nodiscard]] int intOrZero(QStringView text)
{
    bool ok = false;
    // Empty, non-numeric or overflowing text clears ok: "720" gives 720, "720p" gives 0.
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// The running state of one parse; it never outlives the call.
class PlaylistParser
{
public:
    PlaylistParser(const QUrl &playlistUrl, HlsManifest::Result &result)
        : m_playlistUrl(playlistUrl)
        , m_result(result)
    {
    }

    // False when the line stops the parse; the result then holds the error.
    [[nodiscard]] bool handle(QStringView line)
    {
        // A blank line must stop here; handleUri would resolve the empty reference to the
        // playlist's own URL and list it as a segment.
        if (line.isEmpty())
            return true;
        if (line.startsWith(u"#EXT-X-MEDIA-SEQUENCE:"))
            return handleMediaSequence(line);
        if (line.startsWith(u"#EXT-X-STREAM-INF:"))
            return handleStreamInf(line);
        if (line.startsWith(u"#EXT-X-KEY:"))
            return handleKey(line);
        if (line.startsWith(u"#EXT-X-MAP:"))
            return handleMap(line);
        if (line.startsWith(u"#EXT-X-BYTERANGE:")) {
            // Copied and held for the next segment; a second such tag before that segment replaces
            // the first.
            m_pendingByteRange = afterFirstColon(line).trimmed().toString();
            return true;
        }
        if (line.startsWith(u"#EXTINF:"))
            return handleDuration(line);
        // Has to follow the tests for known tags, since they start with '#' too. Comments and
        // other tags, the header line among them, are skipped without an error.
        if (line.startsWith(u'#'))
            return true;
        handleUri(line);
        return true;
    }

    void finish()
    {
        // Keys and initialisation segments also land in resources, so an empty media playlist is
        // recognised by the segment counter and not by the size of that list.
        if (m_result.master) {
            if (m_result.variants.isEmpty())
                m_result.error = QStringLiteral("Master playlist has no variants");
        } else if (m_segmentCount == 0) {
            m_result.error = QStringLiteral("Media playlist has no segments");
        }
        m_result.valid = m_result.error.isEmpty();
    }

private:
    [[nodiscard]] bool fail(const QString &error)
    {
        m_result.error = error;
        return false;
    }

    [[nodiscard]] QUrl resolve(QStringView reference) const
    {
        // For a playlist at /a/list.m3u8, "seg1.ts" becomes /a/seg1.ts on the same host; an
        // absolute reference keeps its own host.
        return m_playlistUrl.resolved(QUrl(reference.toString(), QUrl::TolerantMode));
    }

    [[nodiscard]] QByteArray ivFor(quint64 sequence) const
    {
        // An explicit IV stays the same until the next key line, while the fallback changes with
        // every segment.
        return m_iv.isEmpty() ? HlsManifest::sequenceIv(sequence) : m_iv;
    }

    bool handleMediaSequence(QStringView line)
    {
        bool ok = false;
        const quint64 sequence = afterFirstColon(line).trimmed().toULongLong(&ok, 10);
        // An unreadable number restarts the count at 0 instead of failing the parse. Segments
        // already appended keep their numbers.
        m_sequence = ok ? sequence : 0;
        return true;
    }

    bool handleStreamInf(QStringView line)
    {
        bool ok = false;
        const qint64 bandwidth = attributeValue(line, Attribute::Bandwidth).toLongLong(&ok, 10);
        m_variant.bandwidth = ok ? bandwidth : 0;
        // "1280x720" splits into two parts and gives width 1280, height 720 and the label "720p".
        // Without two parts the label stays empty and appendVariant chooses one.
        const QList<QStringView> resolution = attributeValue(line, Attribute::Resolution).split(u'x');
        if (resolution.size() == 2) {
            m_variant.width = intOrZero(resolution.at(0));
            m_variant.height = intOrZero(resolution.at(1));
            m_variant.label = QString::number(m_variant.height) + u'p';
        }
        m_variantPending = true;
        return true;
    }

    bool handleKey(QStringView line)
    {
        const QStringView method = attributeValue(line, Attribute::Method);
        // Later segments are clear again. The cached key URI text and its resolved URL may stay,
        // because they still belong together.
        if (method == u"NONE") {
            m_keyMethod.clear();
            m_keyUrl.clear();
            m_iv.clear();
            return true;
        }
        // A missing METHOD gives a null view, which differs from the constant too and so also ends
        // the parse.
        if (method != Aes128)
            return fail(QStringLiteral("Unsupported encryption method: %1").arg(method));
        // Without a URI the key would resolve to the playlist itself and be fetched as the key.
        const QStringView uri = attributeValue(line, Attribute::Uri);
        if (uri.isEmpty())
            return fail(QStringLiteral("Missing AES-128 key URI"));
        m_keyMethod = Aes128;
        // Packagers that repeat the key line for every segment mostly repeat its URI as well.
        if (uri != m_keyUriText) {
            // Text and resolved URL must change together. The cache holds for the whole parse
            // because the playlist URL is fixed, and the first key always fills it, since an empty
            // URI was refused above.
            m_keyUriText = uri.toString();
            m_resolvedKeyUri = resolve(uri);
        }
        m_keyUrl = m_resolvedKeyUri;
        QStringView ivText = attributeValue(line, Attribute::Iv);
        // The prefix has to go first: fromHex skips the x but counts the 0 as a digit, so 32 real
        // digits would become 33 and give 17 bytes, failing the size test below.
        if (ivText.startsWith(u"0x", Qt::CaseInsensitive))
            ivText = ivText.sliced(2);
        m_iv = QByteArray::fromHex(ivText.toLatin1());
        // Empty is allowed and makes ivFor derive the IV from the sequence number.
        if (!m_iv.isEmpty() && m_iv.size() != 16)
            return fail(QStringLiteral("Invalid AES-128 IV"));
        // Appended for each accepted key line, even one that repeats the last URI, so the list can
        // hold the same key URL several times.
        HlsResource key;
        key.type = HlsResource::Type::Key;
        key.url = m_keyUrl;
        m_result.resources.append(std::move(key));
        return true;
    }

    bool handleMap(QStringView line)
    {
        HlsResource init;
        init.type = HlsResource::Type::InitSegment;
        init.url = resolve(attributeValue(line, Attribute::Uri));
        init.byteRange = attributeValue(line, Attribute::ByteRange).toString();
        // Borrows the number of the next segment without using it up. The key is the one in force
        // at this line; a later key line does not change this entry.
        init.sequence = m_sequence;
        init.keyMethod = m_keyMethod;
        init.keyUrl = m_keyUrl;
        init.iv = ivFor(m_sequence);
        m_result.resources.append(std::move(init));
        return true;
    }

    bool handleDuration(QStringView line)
    {
        QStringView value = afterFirstColon(line);
        const qsizetype comma = value.indexOf(u',');
        // Drops the title: "9.009,Intro" leaves "9.009".
        if (comma >= 0)
            value = value.first(comma);
        bool ok = false;
        const double seconds = readDecimal(value.trimmed(), &ok);
        // "nan", "inf" and huge values read as numbers, but cannot become a duration in ms.
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > HlsManifest::MaximumSegmentSeconds)
            return fail(QStringLiteral("Invalid EXTINF duration"));
        // 6.006 becomes 6006. Rounding matters because the binary product can fall just below the
        // whole number, and truncation would lose a millisecond.
        m_pendingDurationMs = std::llround(seconds * 1000.0);
        return true;
    }

    void handleUri(QStringView line)
    {
        // Reading the flag also clears it, so one stream tag claims one URI. In a master playlist
        // a URI without such a tag is dropped.
        if (std::exchange(m_variantPending, false)) {
            appendVariant(resolve(line));
        } else if (!m_result.master) {
            appendSegment(resolve(line));
        }
    }

    void appendVariant(const QUrl &url)
    {
        // Leaves a fresh variant behind; otherwise a size or label from this one would show up in
        // the next variant whose tag lacks a resolution.
        HlsVariant variant = std::exchange(m_variant, HlsVariant());
        variant.url = url;
        if (variant.label.isEmpty()) {
            // Integer division: 1280000 gives "1280 kbps". A missing or unreadable bandwidth was
            // stored as 0 and gives "Variant".
            variant.label = variant.bandwidth >= 1 ? QStringLiteral("%1 kbps").arg(variant.bandwidth / 1000)
                                                   : QStringLiteral("Variant");
        }
        m_result.variants.append(std::move(variant));
    }

    void appendSegment(const QUrl &url)
    {
        HlsResource segment;
        segment.type = HlsResource::Type::Segment;
        segment.url = url;
        // Byte range and duration apply to one segment and are reset as they are taken, while key
        // and IV stay for the following ones.
        segment.byteRange = std::exchange(m_pendingByteRange, QString());
        segment.sequence = m_sequence;
        segment.startMs = m_startMs;
        segment.durationMs = std::exchange(m_pendingDurationMs, 0);
        segment.keyMethod = m_keyMethod;
        segment.keyUrl = m_keyUrl;
        segment.iv = ivFor(m_sequence);
        // Both counters move only after the segment has copied them and its IV was derived.
        // Durations of 6006 and 4000 ms give starts of 0 and 6006, and 10006 for the next segment.
        ++m_sequence;
        m_startMs += segment.durationMs;
        ++m_segmentCount;
        m_result.resources.append(std::move(segment));
    }

    const QUrl &m_playlistUrl;
    HlsManifest::Result &m_result;
    quint64 m_sequence = 0;
    qint64 m_startMs = 0;
    qint64 m_pendingDurationMs = 0;
    QString m_pendingByteRange;
    bool m_variantPending = false;
    HlsVariant m_variant;
    // The key in force: method and URL are both empty while segments are clear, and m_iv is empty
    // when the key line gave none.
    QString m_keyMethod;
    QUrl m_keyUrl;
    QByteArray m_iv;
    QString m_keyUriText;
    QUrl m_resolvedKeyUri;
    qsizetype m_segmentCount = 0;
};

} // namespace

QString HlsManifest::oversizeError()
{
    // The figure is written out by hand, so it has to change together with MaximumPlaylistBytes.
    return QStringLiteral("Playlist exceeds the 2 MiB limit");
}

HlsManifest::Result HlsManifest::parse(const QByteArray &data, const QUrl &playlistUrl)
{
    Result result;
    // Checked before decoding, so an oversized body costs no conversion. Exactly 2097152 bytes
    // still pass.
    if (data.size() > MaximumPlaylistBytes) {
        result.error = oversizeError();
        return result;
    }
    // Has to outlive the loop below: the lines and the attribute values cut from them are views
    // into this string.
    const QString text = QString::fromUtf8(data);
    if (!QStringView(text).trimmed().startsWith(u"#EXTM3U")) {
        result.error = QStringLiteral("Missing EXTM3U header");
        return result;
    }
    // Any mention counts, even in a comment: such a playlist is read as a master playlist.
    result.master = text.contains(u"#EXT-X-STREAM-INF");

    PlaylistParser parser(playlistUrl, result);
    for (const QStringView line : qTokenize(text, u'\n')) {
        // Trimming also removes the carriage return of CRLF line ends. On failure the entries
        // gathered so far stay in the result, so callers must look at valid first.
        if (!parser.handle(line.trimmed()))
            return result;
    }
    parser.finish();
    return result;
}

QString HlsManifest::attributeValue(const QString &tagLine, const QString &name)
{
    // Callers ask for a handful of names; each thread keeps their compiled expressions.
    thread_local QHash<QString, QRegularExpression> expressions;
    auto expression = expressions.find(name);
    if (expression == expressions.end())
        expression = expressions.insert(name, QRegularExpression(attributePattern(name)));
    const QStringView value = matchedAttribute(*expression, tagLine);
    return value.isNull() ? QString() : value.toString();
}

QByteArray HlsManifest::sequenceIv(quint64 sequence)
{
    QByteArray iv(16, '\0');
    // The eight bytes written at offset 8 fill the array exactly. Sequence 258 ends in the bytes 1
    // and 2, with fourteen zero bytes before them.
    qToBigEndian(sequence, iv.data() + 8);
    return iv;
}
