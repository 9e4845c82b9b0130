#include "app/SettingsTextCheck.h"

#include "app/Crc32.h"

#include <QHash>
#include <algorithm>
#include <optional>

namespace quorin {
namespace {

// A copy of the check: the marker, the format's version, one word per written line and the copy's
// own CRC-32 after "#". A blank line is "-", a header its own text, any other line its CRC-32, its
// length and its name's check ("1a2b3c4d.57.9f3e").
constexpr QByteArrayView kMarker = ";quorin-check ";
constexpr QByteArrayView kVersion = "1";
constexpr QByteArrayView kBlank = "-";
constexpr QByteArrayView kSelfCheck = " #";
constexpr qsizetype kCrcDigits = 8;
// How many written lines further on the end of a damaged line is looked for: damage that runs
// lines together runs few of them.
constexpr qsizetype kNearby = 4;

QByteArray hexOf(quint32 value)
{
    return QByteArray::number(value, 16).rightJustified(kCrcDigits, '0');
}

bool isHeaderLine(QByteArrayView line)
{
    return line.size() >= 2 && line.startsWith('[') && line.endsWith(']') && !line.contains(' ');
}

QByteArray wordFor(QByteArrayView line)
{
    if (line.isEmpty())
        return kBlank.toByteArray();
    if (isHeaderLine(line))
        return line.toByteArray();
    const qsizetype equals = line.indexOf('=');
    const QByteArrayView name = equals < 0 ? line : line.first(equals);
    return hexOf(Crc32::of(line)) + '.' + QByteArray::number(line.size()) + '.' +
           QByteArray::number(SettingsTextCheck::nameCheckOf(name), 16).rightJustified(4, '0');
}

std::optional<SettingsTextCheck::WrittenLine> writtenLineOf(QByteArrayView word)
{
    SettingsTextCheck::WrittenLine line;
    if (word == kBlank) {
        line.blank = true;
        return line;
    }
    if (isHeaderLine(word)) {
        line.header = word.toByteArray();
        return line;
    }
    const qsizetype dot = word.indexOf('.');
    const qsizetype nameDot = word.lastIndexOf('.');
    if (dot != kCrcDigits || nameDot <= dot + 1 || word.size() != nameDot + 5)
        return std::nullopt;
    bool crcRead = false;
    bool lengthRead = false;
    bool nameRead = false;
    line.crc = word.first(dot).toUInt(&crcRead, 16);
    line.length = qsizetype(word.sliced(dot + 1, nameDot - dot - 1).toUInt(&lengthRead, 10));
    line.name = quint16(word.sliced(nameDot + 1).toUInt(&nameRead, 16));
    if (!crcRead || !lengthRead || !nameRead)
        return std::nullopt;
    return line;
}

// What a copy of the check says.
struct Copy
{
    enum class Reading {
        // It does not read whole: damage reached it.
        Damaged,
        // It reads whole but is of a format this reader does not know (a later release's).
        OtherFormat,
        Read,
    };
    Reading reading = Reading::Damaged;
    QList<SettingsTextCheck::WrittenLine> written;
};

Copy copyOf(QByteArrayView line)
{
    Copy copy;
    const qsizetype selfCheck = line.lastIndexOf(kSelfCheck);
    if (!line.startsWith(kMarker) || selfCheck < 0 ||
        line.size() != selfCheck + kSelfCheck.size() + kCrcDigits)
        return copy;
    bool read = false;
    const quint32 own = line.sliced(selfCheck + kSelfCheck.size()).toUInt(&read, 16);
    if (!read || own != Crc32::of(line.first(selfCheck)))
        return copy;
    const QByteArrayView words = line.sliced(kMarker.size(), selfCheck - kMarker.size());
    qsizetype at = 0;
    bool first = true;
    while (at <= words.size()) {
        qsizetype end = words.indexOf(' ', at);
        if (end < 0)
            end = words.size();
        const QByteArrayView word = words.sliced(at, end - at);
        if (first) {
            if (word != kVersion) {
                copy.reading = Copy::Reading::OtherFormat;
                return copy;
            }
            first = false;
        } else {
            const std::optional<SettingsTextCheck::WrittenLine> written = writtenLineOf(word);
            if (!written) {
                copy.reading = Copy::Reading::OtherFormat;
                return copy;
            }
            copy.written.append(*written);
        }
        at = end + 1;
    }
    copy.reading = Copy::Reading::Read;
    return copy;
}

qsizetype lengthOf(const SettingsTextCheck::WrittenLine &line)
{
    if (line.blank)
        return 0;
    return line.isKey() ? line.length : line.header.size();
}

bool isWritten(QByteArrayView line, const SettingsTextCheck::WrittenLine &written)
{
    if (written.blank)
        return line.isEmpty();
    if (!written.isKey())
        return line == written.header;
    return line.size() == written.length && Crc32::of(line) == written.crc;
}

// Walks the text's lines along the written ones. A line found as written is one; the rest is
// damage, standing where the written lines between the found ones were.
class Alignment
{
public:
    Alignment(QByteArrayView text, const QList<SettingsTextCheck::WrittenLine> &written)
        : m_text(text)
        , m_written(written)
    {
    }

    QList<SettingsTextCheck::Stretch> stretches()
    {
        qsizetype at = 0;
        while (at < m_text.size()) {
            qsizetype lineEnd = m_text.indexOf('\n', at);
            if (lineEnd < 0)
                lineEnd = m_text.size();
            const qsizetype next = lineEnd < m_text.size() ? lineEnd + 1 : lineEnd;
            at = take(at, lineEnd, next);
        }
        endDamage(m_text.size(), m_written.size());
        return m_stretches;
    }

private:
    QByteArrayView m_text;
    const QList<SettingsTextCheck::WrittenLine> &m_written;
    QList<SettingsTextCheck::Stretch> m_stretches;
    // The next written line to find.
    qsizetype m_next = 0;
    // Where the damage not yet closed began, and the first written line it took; -1 when none.
    qsizetype m_damageFrom = -1;
    qsizetype m_damageFirstWritten = 0;
    // The written key lines by what they hold, and the headers, for damage that ends in a line
    // found further on.
    std::optional<QMultiHash<QPair<qsizetype, quint32>, qsizetype>> m_keysByLine;
    std::optional<QMultiHash<QByteArray, qsizetype>> m_headers;

    [[nodiscard]] bool writtenAt(qsizetype index, QByteArrayView line) const
    {
        return index < m_written.size() && isWritten(line, m_written.at(index));
    }

    // Takes the line [at, lineEnd) whose line break ends before next; returns where the next
    // line starts.
    qsizetype take(qsizetype at, qsizetype lineEnd, qsizetype next)
    {
        const QByteArrayView line = m_text.sliced(at, lineEnd - at);
        if (writtenAt(m_next, line)) {
            found(at, next, m_next, false);
            return next;
        }
        // A blank line lost, and the header after it as written.
        if (m_next + 1 < m_written.size() && m_written.at(m_next).blank && writtenAt(m_next + 1, line)) {
            found(at, next, m_next + 1, false);
            return next;
        }
        // The line as written, and its line break damaged into another byte: what follows that
        // byte is the next line.
        if (m_next < m_written.size()) {
            const qsizetype length = lengthOf(m_written.at(m_next));
            if (line.size() > length && isWritten(line.first(length), m_written.at(m_next))) {
                found(at, at + length + 1, m_next, true);
                return at + length + 1;
            }
        }
        // Damage, and a written line further on as written at the line's end.
        for (qsizetype later = m_next + 1; later < m_written.size() && later <= m_next + kNearby; ++later) {
            const SettingsTextCheck::WrittenLine &written = m_written.at(later);
            const qsizetype length = lengthOf(written);
            if (written.blank || line.size() <= length || !isWritten(line.last(length), written))
                continue;
            openDamage(at);
            found(lineEnd - length, next, later, false);
            return next;
        }
        if (const qsizetype later = foundFurtherOn(line, next); later >= 0) {
            found(at, next, later, false);
            return next;
        }
        openDamage(at);
        return next;
    }

    // The first written line past the next one that this line is, when it is one; -1 when not.
    // Far from the next one, a blank line or a repeated one could be another's: the line after it
    // must be found as written too.
    qsizetype foundFurtherOn(QByteArrayView line, qsizetype next)
    {
        // Most often damage took the line before: a blank line is taken for the one after it
        // alone, a blank line being any section's.
        for (qsizetype later = m_next + 1; later <= m_next + 2 && (later == m_next + 1 || !line.isEmpty());
             ++later) {
            if (writtenAt(later, line))
                return later;
        }
        if (line.isEmpty())
            return -1;
        QList<qsizetype> candidates;
        if (isHeaderLine(line)) {
            if (!m_headers) {
                m_headers.emplace();
                for (qsizetype index = 0; index < m_written.size(); ++index) {
                    if (!m_written.at(index).header.isEmpty())
                        m_headers->insert(m_written.at(index).header, index);
                }
            }
            candidates = m_headers->values(line.toByteArray());
        } else {
            if (!m_keysByLine) {
                m_keysByLine.emplace();
                for (qsizetype index = 0; index < m_written.size(); ++index) {
                    const SettingsTextCheck::WrittenLine &written = m_written.at(index);
                    if (written.isKey())
                        m_keysByLine->insert({written.length, written.crc}, index);
                }
            }
            candidates = m_keysByLine->values({line.size(), Crc32::of(line)});
        }
        std::sort(candidates.begin(), candidates.end());
        for (const qsizetype candidate : std::as_const(candidates)) {
            if (candidate <= m_next)
                continue;
            if (candidate - m_next <= 2 || followedAsWritten(next, candidate + 1))
                return candidate;
        }
        return -1;
    }

    [[nodiscard]] bool followedAsWritten(qsizetype at, qsizetype index) const
    {
        if (index >= m_written.size())
            return at >= m_text.size();
        qsizetype lineEnd = m_text.indexOf('\n', at);
        if (lineEnd < 0)
            lineEnd = m_text.size();
        return at < m_text.size() && writtenAt(index, m_text.sliced(at, lineEnd - at));
    }

    void openDamage(qsizetype at)
    {
        if (m_damageFrom >= 0)
            return;
        m_damageFrom = at;
        m_damageFirstWritten = m_next;
    }

    // Closes the damage before a line found at `at`, or at the text's end: it took the written
    // lines up to `endWritten`.
    void endDamage(qsizetype at, qsizetype endWritten)
    {
        const bool open = m_damageFrom >= 0;
        const qsizetype firstWritten = open ? m_damageFirstWritten : m_next;
        if (open || endWritten > firstWritten) {
            SettingsTextCheck::Stretch damage;
            damage.from = open ? m_damageFrom : at;
            damage.to = at;
            damage.firstWritten = firstWritten;
            damage.endWritten = endWritten;
            m_stretches.append(damage);
        }
        m_damageFrom = -1;
    }

    void found(qsizetype from, qsizetype to, qsizetype index, bool breakDamaged)
    {
        endDamage(from, index);
        SettingsTextCheck::Stretch line;
        line.from = from;
        line.to = to;
        line.firstWritten = index;
        line.endWritten = index + 1;
        line.found = true;
        line.breakDamaged = breakDamaged;
        m_stretches.append(line);
        m_next = index + 1;
    }
};

// Where the copies of the check start: every line that starts with its marker.
QList<qsizetype> copyStarts(QByteArrayView text)
{
    QList<qsizetype> starts;
    if (text.startsWith(kMarker))
        starts.append(0);
    const QByteArray afterBreak = '\n' + kMarker.toByteArray();
    for (qsizetype at = text.indexOf(afterBreak); at >= 0; at = text.indexOf(afterBreak, at + 1))
        starts.append(at + 1);
    return starts;
}

QByteArrayView lineAt(QByteArrayView text, qsizetype start)
{
    const qsizetype end = text.indexOf('\n', start);
    return text.sliced(start, (end < 0 ? text.size() : end) - start);
}

} // namespace

quint16 SettingsTextCheck::nameCheckOf(QByteArrayView name)
{
    return quint16(Crc32::of(name) & 0xFFFFU);
}

QByteArray SettingsTextCheck::linesFor(QByteArrayView text)
{
    QByteArray copy = kMarker.toByteArray() + kVersion.toByteArray();
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        copy += ' ' + wordFor(text.sliced(at, end - at));
        at = end + 1;
    }
    copy += kSelfCheck.toByteArray() + hexOf(Crc32::of(copy)) + '\n';
    return copy + copy;
}

SettingsTextCheck::Reading SettingsTextCheck::read(QByteArrayView text)
{
    Reading reading;
    const QList<qsizetype> starts = copyStarts(text);
    reading.linesEnd = starts.isEmpty() ? text.size() : starts.constFirst();
    if (starts.isEmpty())
        return reading;
    QByteArrayView copy;
    bool otherFormat = false;
    for (qsizetype index = 0; index < starts.size() && copy.isNull(); ++index) {
        // A copy whose line break damage changed runs on into the next: it ends at its own check.
        const QByteArrayView line = lineAt(text, starts.at(index));
        for (qsizetype end = line.indexOf(kSelfCheck); end >= 0 && copy.isNull();
             end = line.indexOf(kSelfCheck, end + 1)) {
            const QByteArrayView candidate =
                line.first(std::min(line.size(), end + kSelfCheck.size() + kCrcDigits));
            Copy read = copyOf(candidate);
            otherFormat = otherFormat || read.reading == Copy::Reading::OtherFormat;
            if (read.reading == Copy::Reading::Read) {
                reading.written = std::move(read.written);
                copy = candidate;
            }
        }
    }
    // A later release's check says nothing this reader can use: the text is read as one without.
    if (copy.isNull()) {
        reading.state = otherFormat ? State::Unchecked : State::Unreadable;
        return reading;
    }
    const QByteArray asWritten = copy.toByteArray() + '\n';
    reading.checkDamaged = text.sliced(reading.linesEnd) != asWritten + asWritten;
    reading.stretches = Alignment(text.first(reading.linesEnd), reading.written).stretches();
    const bool whole =
        std::all_of(reading.stretches.cbegin(), reading.stretches.cend(),
                    [](const Stretch &stretch) { return stretch.found && !stretch.breakDamaged; });
    reading.state = whole && !reading.checkDamaged ? State::Whole : State::Damaged;
    return reading;
}

} // namespace quorin
