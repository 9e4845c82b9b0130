#include "app/SettingsTextCheck.h"

#include "app/Crc32.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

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
// How many written lines at either end of a damaged stretch a damaged line may end with: damage
// that runs lines together runs few of them.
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

// A line of the text: where it starts, where its line break stands, where the next starts.
struct TextLine
{
    qsizetype from = 0;
    qsizetype end = 0;
    qsizetype next = 0;
    quint32 crc = 0;
};

// Matches the text's lines with the written ones: the most lines found as written, in order (the
// longest common run, so that a line damage copied elsewhere, or a blank line, takes no written
// line from where it stands). Between two lines found, the damage is looked at more closely: a
// line whose line break damage changed into another byte, or took out, holds the written line and
// the next, a line whose start damage reached still ends with a written one.
class Alignment
{
public:
    Alignment(QByteArrayView text, const QList<SettingsTextCheck::WrittenLine> &written)
        : m_text(text)
        , m_written(written)
    {
        for (qsizetype at = 0; at < m_text.size();) {
            qsizetype end = m_text.indexOf('\n', at);
            if (end < 0)
                end = m_text.size();
            const qsizetype next = end < m_text.size() ? end + 1 : end;
            // A copy of the check, whole or not, is none of the lines.
            if (!m_text.sliced(at).startsWith(kMarker))
                m_lines.append({at, end, next, Crc32::of(m_text.sliced(at, end - at))});
            at = next;
        }
    }

    QList<SettingsTextCheck::Stretch> stretches()
    {
        const QList<std::pair<qsizetype, qsizetype>> matches = longestCommonRun();
        qsizetype line = 0;
        qsizetype written = 0;
        for (const auto &[matchedLine, matchedWritten] : matches) {
            between(line, matchedLine, written, matchedWritten);
            const TextLine &text = m_lines.at(matchedLine);
            found(text.from, text.next, matchedWritten, Break::AsWritten);
            line = matchedLine + 1;
            written = matchedWritten + 1;
        }
        between(line, m_lines.size(), written, m_written.size());
        return m_stretches;
    }

private:
    QByteArrayView m_text;
    const QList<SettingsTextCheck::WrittenLine> &m_written;
    QList<TextLine> m_lines;
    QList<SettingsTextCheck::Stretch> m_stretches;
    // Where the damage not yet closed began, and the first written line it took; -1 when none.
    qsizetype m_damageFrom = -1;
    qsizetype m_damageFirstWritten = 0;
    // The next written line to find.
    qsizetype m_next = 0;

    [[nodiscard]] bool same(qsizetype line, qsizetype written) const
    {
        const TextLine &text = m_lines.at(line);
        const SettingsTextCheck::WrittenLine &expected = m_written.at(written);
        if (expected.isKey())
            return text.end - text.from == expected.length && text.crc == expected.crc;
        return isWritten(m_text.sliced(text.from, text.end - text.from), expected);
    }

    // The pairs (line, written line) found as written: those the text starts and ends with as
    // written, and the longest common run of the rest.
    [[nodiscard]] QList<std::pair<qsizetype, qsizetype>> longestCommonRun() const
    {
        QList<std::pair<qsizetype, qsizetype>> head;
        qsizetype first = 0;
        while (first < m_lines.size() && first < m_written.size() && same(first, first)) {
            head.append({first, first});
            ++first;
        }
        qsizetype lineEnd = m_lines.size();
        qsizetype writtenEnd = m_written.size();
        QList<std::pair<qsizetype, qsizetype>> tail;
        while (lineEnd > first && writtenEnd > first && same(lineEnd - 1, writtenEnd - 1)) {
            --lineEnd;
            --writtenEnd;
            tail.prepend({lineEnd, writtenEnd});
        }
        const qsizetype lines = lineEnd - first;
        const qsizetype writtenLines = writtenEnd - first;
        if (lines > 0 && writtenLines > 0) {
            // runs[i][j]: the longest common run of the lines from first + i and the written lines
            // from first + j on.
            std::vector<quint32> runs(size_t((lines + 1) * (writtenLines + 1)), 0);
            const auto at = [writtenLines](qsizetype i, qsizetype j) {
                return size_t(i * (writtenLines + 1) + j);
            };
            for (qsizetype i = lines - 1; i >= 0; --i) {
                for (qsizetype j = writtenLines - 1; j >= 0; --j) {
                    runs[at(i, j)] = same(first + i, first + j)
                                         ? runs[at(i + 1, j + 1)] + 1
                                         : std::max(runs[at(i + 1, j)], runs[at(i, j + 1)]);
                }
            }
            for (qsizetype i = 0, j = 0; i < lines && j < writtenLines;) {
                if (same(first + i, first + j) && runs[at(i, j)] == runs[at(i + 1, j + 1)] + 1) {
                    head.append({first + i, first + j});
                    ++i;
                    ++j;
                } else if (runs[at(i + 1, j)] >= runs[at(i, j + 1)]) {
                    ++i;
                } else {
                    ++j;
                }
            }
        }
        return head + tail;
    }

    // The lines from `line` up to `lineEnd`, standing where the written lines from `written` up to
    // `writtenEnd` were: what of those written lines they still hold, as written, and the damage.
    void between(qsizetype line, qsizetype lineEnd, qsizetype written, qsizetype writtenEnd)
    {
        m_next = written;
        for (; line < lineEnd; ++line) {
            const TextLine &text = m_lines.at(line);
            for (qsizetype at = text.from; at >= 0;)
                at = take(at, text.end, text.next, writtenEnd);
        }
        const qsizetype close = lineEnd < m_lines.size() ? m_lines.at(lineEnd).from : m_text.size();
        endDamage(close, writtenEnd);
    }

    // Takes the line from `at` up to its line break at `end`; returns where what is left of it
    // starts, -1 when nothing is.
    qsizetype take(qsizetype at, qsizetype end, qsizetype next, qsizetype writtenEnd)
    {
        const QByteArrayView line = m_text.sliced(at, end - at);
        const quint32 crc = Crc32::of(line);
        for (qsizetype later = m_next; later < writtenEnd; ++later) {
            // The line as written.
            const SettingsTextCheck::WrittenLine &written = m_written.at(later);
            const bool same = written.isKey()
                                  ? line.size() == written.length && crc == written.crc
                                  : isWritten(line, written) && (later == m_next || !written.blank);
            if (same) {
                found(at, next, later, Break::AsWritten);
                return -1;
            }
        }
        if (m_next < writtenEnd) {
            // The line as written, and its line break lost, so the next line as written follows
            // its last byte, or damaged into another byte: what follows that byte is the next line.
            const qsizetype length = lengthOf(m_written.at(m_next));
            if (line.size() > length && isWritten(line.first(length), m_written.at(m_next))) {
                const bool lost = startsWithWritten(line.sliced(length), m_next + 1, writtenEnd);
                found(at, at + length + (lost ? 0 : 1), m_next, lost ? Break::Lost : Break::Damaged);
                return at + length + (lost ? 0 : 1);
            }
        }
        // Damage, and a written line as written at the line's end: one of the first or the last
        // few the stretch stands for, where damage that ran lines together begins or ends.
        for (qsizetype later = m_next; later < writtenEnd; ++later) {
            if (later == m_next + kNearby && writtenEnd - kNearby > later)
                later = writtenEnd - kNearby;
            const SettingsTextCheck::WrittenLine &written = m_written.at(later);
            const qsizetype length = lengthOf(written);
            if (written.blank || line.size() <= length || !isWritten(line.last(length), written))
                continue;
            openDamage(at);
            found(end - length, next, later, Break::AsWritten);
            return -1;
        }
        openDamage(at);
        return -1;
    }

    void openDamage(qsizetype at)
    {
        if (m_damageFrom >= 0)
            return;
        m_damageFrom = at;
        m_damageFirstWritten = m_next;
    }

    // Closes the damage before a line found at `at`, or at the end of a stretch between two found
    // lines: it took the written lines up to `endWritten`.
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
        m_next = std::max(m_next, endWritten);
    }

    enum class Break {
        AsWritten,
        Damaged,
        Lost,
    };

    void found(qsizetype from, qsizetype to, qsizetype index, Break lineBreak)
    {
        endDamage(from, index);
        SettingsTextCheck::Stretch line;
        line.from = from;
        line.to = to;
        line.firstWritten = index;
        line.endWritten = index + 1;
        line.found = true;
        line.breakDamaged = lineBreak == Break::Damaged;
        line.breakLost = lineBreak == Break::Lost;
        m_stretches.append(line);
        m_next = index + 1;
    }

    // Whether the bytes start with the written line of that index, as written: one that is not
    // blank, before writtenEnd.
    [[nodiscard]] bool startsWithWritten(QByteArrayView bytes, qsizetype index, qsizetype writtenEnd) const
    {
        if (index >= writtenEnd || m_written.at(index).blank)
            return false;
        const qsizetype length = lengthOf(m_written.at(index));
        return bytes.size() >= length && isWritten(bytes.first(length), m_written.at(index));
    }
};

// Where the copies of the check start, wherever their marker stands: damage to the line break
// before a copy runs it into the line before.
QList<qsizetype> copyStarts(QByteArrayView text)
{
    QList<qsizetype> starts;
    for (qsizetype at = text.indexOf(kMarker); at >= 0; at = text.indexOf(kMarker, at + 1))
        starts.append(at);
    return starts;
}

QByteArrayView lineAt(QByteArrayView text, qsizetype start)
{
    const qsizetype end = text.indexOf('\n', start);
    return text.sliced(start, (end < 0 ? text.size() : end) - start);
}

} // namespace

bool SettingsTextCheck::startsACopy(QStringView text)
{
    return text.startsWith(QLatin1StringView(kMarker));
}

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
    reading.checkDamaged = starts.size() != 2 || text.sliced(reading.linesEnd) != asWritten + asWritten;
    reading.stretches = Alignment(text, reading.written).stretches();
    const bool whole = std::all_of(reading.stretches.cbegin(), reading.stretches.cend(),
                                   [](const Stretch &stretch) { return stretch.isWhole(); });
    reading.state = whole && !reading.checkDamaged ? State::Whole : State::Damaged;
    return reading;
}

} // namespace quorin
