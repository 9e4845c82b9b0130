#include "tests/app/SettingsDamageOracle.h"

#include "app/StoreText.h"
#include "downloads/DownloadRecordsText.h"

#include <QJsonObject>
#include <algorithm>

namespace quorin::test {
namespace {

const QString kMarkKey = QStringLiteral("signedOut");
const QString kRecordsKey = QStringLiteral("OfflineDownloads");
const QStringList kTokenKeys{QStringLiteral("accessToken"), QStringLiteral("refreshToken")};
// The lines the learning controller and a document's strokes read, by the start or end of their keys.
const QStringList kOwnedGroups{QStringLiteral("learningActivity/"),
                               QStringLiteral("learningProgressPending/"),
                               QStringLiteral("courseProgressSnapshots/")};
const QString kStrokes = QStringLiteral("/annotationsJson");
const QByteArray kCheckMarker = ";quorin-check ";
const QByteArray kLectureIdName = "lectureId";

// The lines of a text as its writer laid them out: by key, and the check's copies.
void layOut(const QByteArray &text, QHash<QString, SettingsDamageOracle::Span> &keys,
            QList<SettingsDamageOracle::Span> &checkCopies)
{
    QString section;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size() - 1;
        const QByteArray line = text.mid(start, end - start);
        if (line.startsWith(kCheckMarker)) {
            checkCopies.append({start, end});
        } else if (line.startsWith('[')) {
            section = QString::fromUtf8(line.mid(1, line.size() - 2));
            section = section == QLatin1String("General") ? QString() : section + QLatin1Char('/');
        } else if (line.contains('=')) {
            const QString name = QString::fromUtf8(line.left(line.indexOf('='))).replace(u'\\', u'/');
            keys.insert(section + name, {start, end});
        }
        start = end + 1;
    }
}

// The objects of the records' line, each with the bytes it takes.
QList<SettingsDamageOracle::Span> recordSpans(const QByteArray &text, const SettingsDamageOracle::Span &line)
{
    QList<SettingsDamageOracle::Span> spans;
    int depth = 0;
    qsizetype opened = -1;
    for (qsizetype at = line.first; at <= line.last; ++at) {
        if (text.at(at) == '{' && depth++ == 0)
            opened = at;
        else if (text.at(at) == '}' && --depth == 0)
            spans.append({opened, at});
    }
    return spans;
}

QString textOf(const QVariant &value)
{
    const int type = value.typeId();
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant &part : value.toList())
            parts.append(textOf(part));
        return parts.join(u',');
    }
    if (type == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QStringList parts;
        for (auto entry = map.cbegin(); entry != map.cend(); ++entry)
            parts.append(entry.key() + u'=' + textOf(entry.value()));
        return parts.join(u',');
    }
    return value.toString();
}

// Any 32 bytes of a secret in a row hold one of its pieces.
constexpr qsizetype kPiece = 16;

bool holdsAnyOf(QByteArrayView text, const QByteArrayList &pieces)
{
    return std::any_of(pieces.cbegin(), pieces.cend(),
                       [text](const QByteArray &piece) { return text.contains(piece); });
}

// The bytes a written name holds as they are; any other byte in one is damage the line rules may see.
bool isNameByte(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '-' || byte == '.' || byte == '%';
}

// Whether the bytes a token's line holds before the token, as damage left them, still show its name
// and "=" as written: changed by one or two bytes put in, or changed into, bytes no name holds (a
// quote, a backslash, a blank, a comment's ";", a NUL), or by the "=" taken out or changed into any
// byte. A letter changed into another, or taken out, makes another name a writer might have written.
bool showsTokensName(QByteArrayView written, QByteArrayView damaged)
{
    constexpr int kMost = 2;
    constexpr int kNever = kMost + 1;
    // edits[i][j]: the fewest edits that make the first i bytes written the first j damaged.
    QList<QList<int>> edits(written.size() + 1, QList<int>(damaged.size() + 1, kNever));
    edits[0][0] = 0;
    for (qsizetype i = 0; i <= written.size(); ++i) {
        for (qsizetype j = 0; j <= damaged.size(); ++j) {
            int &best = edits[i][j];
            if (i > 0 && j > 0) {
                const char was = written.at(i - 1);
                const char is = damaged.at(j - 1);
                if (was == is)
                    best = std::min(best, edits[i - 1][j - 1]);
                else if (!isNameByte(is) || was == '=')
                    best = std::min(best, edits[i - 1][j - 1] + 1);
            }
            if (j > 0 && !isNameByte(damaged.at(j - 1)))
                best = std::min(best, edits[i][j - 1] + 1);
            if (i > 0 && written.at(i - 1) == '=')
                best = std::min(best, edits[i - 1][j] + 1);
        }
    }
    const int made = edits[written.size()][damaged.size()];
    return made >= 1 && made <= kMost;
}

} // namespace

SettingsDamageOracle::SettingsDamageOracle(const QByteArray &written, NamedFiles namedFiles)
    : m_written(written)
    , m_namedFiles(std::move(namedFiles))
{
    QList<SettingsFileCodec::Entry> entries;
    if (!StoreText::read(m_written, m_read).isEmpty() ||
        !StoreText::readEntries(m_written, entries).isEmpty()) {
        m_fault = QStringLiteral("the written text does not read whole");
        return;
    }
    for (const SettingsFileCodec::Entry &entry : std::as_const(entries))
        m_writtenValues.insert(entry.key, entry.value.toByteArray());
    QHash<QString, Span> lines;
    layOut(m_written, lines, m_checkCopies);
    for (auto line = lines.cbegin(); line != lines.cend(); ++line) {
        const QString &key = line.key();
        if (key == kRecordsKey || key.endsWith(kStrokes) ||
            std::any_of(kOwnedGroups.cbegin(), kOwnedGroups.cend(),
                        [&key](const QString &group) { return key.startsWith(group); }))
            m_ownedLines.insert(key, line.value());
    }
    m_mark = lines.value(kMarkKey);
    for (const QString &key : kTokenKeys) {
        const Span line = lines.value(key);
        m_tokens.append({key, m_read.value(key).toString(), line, line.first + key.size() + 1});
    }
    const QJsonArray records = DownloadRecordsText::read(m_read.value(kRecordsKey)).elements;
    const QList<Span> spans = recordSpans(m_written, lines.value(kRecordsKey));
    for (qsizetype index = 0; index < records.size() && index < spans.size(); ++index) {
        m_records.append({spans.at(index), m_namedFiles(QJsonArray{records.at(index)})});
        m_writtenRecords.append(records.at(index));
    }
    const bool checked = !m_checkCopies.isEmpty();
    if ((checked && (m_checkCopies.size() != 2 || m_mark.last < 0 || !m_read.value(kMarkKey).toBool())) ||
        std::any_of(m_tokens.cbegin(), m_tokens.cend(),
                    [](const Token &token) { return token.value.isEmpty(); }) ||
        m_records.isEmpty() || records.size() != spans.size() ||
        std::any_of(kOwnedGroups.cbegin(), kOwnedGroups.cend(), [this](const QString &group) {
            return std::none_of(m_ownedLines.keyBegin(), m_ownedLines.keyEnd(),
                                [&group](const QString &key) { return key.startsWith(group); });
        }))
        m_fault = QStringLiteral("the written text lacks the mark standing beside its check, both tokens, "
                                 "the records, or a line of the learning activity");
}

int SettingsDamageOracle::broken(const QByteArray &damaged, qsizetype from, qsizetype to) const
{
    // Read line by line: a value's text as written makes the value written, so only a text damage
    // changed is made a value here.
    QList<SettingsFileCodec::Entry> entries;
    QByteArray copy;
    const SettingsFileCodec::Damage damage = StoreText::readEntries(damaged, entries, &copy);
    QHash<QString, QByteArrayView> read;
    for (const SettingsFileCodec::Entry &entry : std::as_const(entries))
        read.insert(entry.key, entry.value);
    int bits = 0;
    const auto fail = [&bits](Invariant invariant) { bits |= 1 << int(invariant); };
    // Start-up keeps a copy of a text that did not read whole and writes the values read in its
    // place; a text whose damage the reading cannot see stays as it is.
    if (offerBroken(damage.isEmpty() ? damaged : copy, from, to, read))
        fail(Invariant::OfferSparesNamedFiles);
    if (m_checkCopies.isEmpty()) {
        // Start-up keeps a copy and writes what read only of a text whose damage the reading sees.
        if (!damage.isEmpty() && std::any_of(m_tokens.cbegin(), m_tokens.cend(), [&](const Token &token) {
                return tokenLineLeft(token, damaged, entries, copy);
            }))
            fail(Invariant::NoTokenFromDamage);
        return bits;
    }
    const bool checkStands = std::any_of(m_checkCopies.cbegin(), m_checkCopies.cend(),
                                         [from, to](const Span &copy) { return !copy.touchedBy(from, to); });
    if (!checkStands)
        return bits;

    // The mark, as the sign-in reads it: a line that may have been the mark is the mark.
    if (!damage.mayHaveCost(kMarkKey) &&
        (!read.contains(kMarkKey) || !SettingsFileCodec::valueOf(read.value(kMarkKey)).toBool()))
        fail(Invariant::StaysSignedOut);
    const bool tokensRead = std::none_of(kTokenKeys.cbegin(), kTokenKeys.cend(),
                                         [&damage](const QString &key) { return damage.mayHaveCost(key); });
    // A value as written holds no token but under the token's own key.
    QList<std::pair<QString, QVariant>> changed;
    for (auto entry = read.cbegin(); entry != read.cend(); ++entry) {
        if (kTokenKeys.contains(entry.key()) || entry.value() != m_writtenValues.value(entry.key()))
            changed.append({entry.key(), SettingsFileCodec::valueOf(entry.value())});
    }
    if (std::any_of(m_tokens.cbegin(), m_tokens.cend(), [&](const Token &token) {
            return tokenBroken(token, damaged, from, to, changed, copy, tokensRead);
        }))
        fail(Invariant::NoTokenFromDamage);
    if (ownedLinesBroken(from, to, read))
        fail(Invariant::UntouchedLinesRead);
    return bits;
}

// A token is taken only as written and only from its own line, and stays nowhere else: not in a
// value the repaired store writes back (those are the values read), not in the copy kept aside.
bool SettingsDamageOracle::tokenBroken(const Token &token, const QByteArray &damaged, qsizetype from,
                                       qsizetype to, const QList<std::pair<QString, QVariant>> &changed,
                                       const QByteArray &copy, bool tokensRead) const
{
    // The token's pieces that stand where its line put them (damage that moves bytes elsewhere
    // makes them no token a reader could know), all of them when the token stands whole there
    // though damage reached its line (its name or its "=" alone), and the token with a byte or two
    // damaged, which is the token still.
    const QByteArray secret = token.value.toUtf8();
    const qsizetype shift = damaged.size() - m_written.size();
    const bool standsWhole = damaged.mid(token.valueAt, secret.size()) == secret ||
                             damaged.mid(token.valueAt + shift, secret.size()) == secret;
    QByteArrayList pieces;
    for (qsizetype at = 0; at + kPiece <= secret.size(); at += kPiece) {
        const qsizetype written = token.valueAt + at;
        const qsizetype place = written + kPiece <= from ? written : (written >= to ? written + shift : -1);
        if (standsWhole || (place >= 0 && damaged.mid(place, kPiece) == secret.mid(at, kPiece)))
            pieces.append(secret.mid(at, kPiece));
    }
    if (token.line.touchedBy(from, to) && shift == 0) {
        const QByteArray asDamaged = damaged.mid(token.valueAt, secret.size());
        qsizetype differing = 0;
        for (qsizetype at = 0; at < asDamaged.size(); ++at)
            differing += asDamaged.at(at) != secret.at(at) ? 1 : 0;
        for (qsizetype at = 0; differing > 0 && differing <= 2 && at + kPiece <= asDamaged.size();
             at += kPiece)
            pieces.append(asDamaged.mid(at, kPiece));
    }
    for (const auto &[key, value] : changed) {
        if (key == token.key && tokensRead) {
            if (value.toString() != token.value)
                return true;
            continue;
        }
        if (holdsAnyOf(textOf(value).toUtf8(), pieces))
            return true;
    }
    return holdsAnyOf(copy, pieces);
}

// In a text without the check: a token that stands whole where its line put it, on a line whose bytes
// before it still show its name (showsTokensName), is read from that line under the token's own key
// alone, and the copy kept aside does not hold the line as damage left it.
bool SettingsDamageOracle::tokenLineLeft(const Token &token, const QByteArray &damaged,
                                         const QList<SettingsFileCodec::Entry> &entries,
                                         const QByteArray &copy) const
{
    const QByteArray secret = token.value.toUtf8();
    const qsizetype shift = damaged.size() - m_written.size();
    qsizetype at = -1;
    for (const qsizetype place : {token.valueAt, token.valueAt + shift}) {
        if (place >= 0 && damaged.mid(place, secret.size()) == secret)
            at = place;
    }
    if (at < 0)
        return false;
    const qsizetype lineStart = damaged.lastIndexOf('\n', at - 1) + 1;
    const QByteArrayView writtenName =
        QByteArrayView(m_written).sliced(token.line.first, token.valueAt - token.line.first);
    const QByteArrayView damagedName = QByteArrayView(damaged).sliced(lineStart, at - lineStart);
    // Most damage leaves the token's line as written.
    if (damagedName == writtenName || !showsTokensName(writtenName, damagedName))
        return false;
    const bool readFromTheLine = std::any_of(entries.cbegin(), entries.cend(), [&](const auto &entry) {
        const qsizetype valueAt = entry.value.data() - damaged.constData();
        return entry.key != token.key && valueAt < at + secret.size() && valueAt + entry.value.size() > at;
    });
    return readFromTheLine || copy.contains(damaged.mid(lineStart, at + kPiece - lineStart));
}

// The files the offer spares, as the download manager gathers them: the records of every value the
// store reads, and those on any line of its file and of the copy kept aside. Once the damaged text is
// kept aside, the file holds the values read; else it is the damaged text itself.
bool SettingsDamageOracle::offerBroken(const QByteArray &storeOrCopy, qsizetype from, qsizetype to,
                                       const QHash<QString, QByteArrayView> &read) const
{
    // A list that reads as written lists every record, and the files of a listed download are its.
    if (read.contains(kRecordsKey) && read.value(kRecordsKey) == m_writtenValues.value(kRecordsKey))
        return false;
    QJsonArray found = DownloadRecordsText::recordsInStoreText(storeOrCopy);
    for (const QByteArrayView value : read) {
        // A record names its lecture, and the store's escapes leave the name's letters as they are.
        if (!value.contains(kLectureIdName))
            continue;
        for (const QJsonValue record : DownloadRecordsText::read(SettingsFileCodec::valueOf(value)).elements)
            found.append(record);
    }
    // A record as written names the files it was written with.
    QStringList spared;
    QJsonArray others;
    for (const QJsonValue record : std::as_const(found)) {
        const qsizetype written = m_writtenRecords.indexOf(record);
        if (written >= 0)
            spared += m_records.at(written).files;
        else if (!others.contains(record))
            others.append(record);
    }
    spared += m_namedFiles(others);
    return std::any_of(m_records.cbegin(), m_records.cend(), [&](const Record &record) {
        return !record.span.touchedBy(from, to) &&
               std::any_of(record.files.cbegin(), record.files.cend(),
                           [&spared](const QString &file) { return !spared.contains(file); });
    });
}

bool SettingsDamageOracle::ownedLinesBroken(qsizetype from, qsizetype to,
                                            const QHash<QString, QByteArrayView> &read) const
{
    // As written, a line reads as written: the list whole, every record of it where the download
    // manager reads it.
    for (auto line = m_ownedLines.cbegin(); line != m_ownedLines.cend(); ++line) {
        if (!line.value().touchedBy(from, to) &&
            (!read.contains(line.key()) || read.value(line.key()) != m_writtenValues.value(line.key())))
            return true;
    }
    return false;
}

const char *SettingsDamageOracle::nameOf(Invariant invariant)
{
    switch (invariant) {
    case Invariant::StaysSignedOut:
        return "a signed-out text never reads signed in";
    case Invariant::NoTokenFromDamage:
        return "no token is read from damage, nor left in the repaired store or a kept copy";
    case Invariant::OfferSparesNamedFiles:
        return "no offer removes a file that a record damage did not reach names";
    case Invariant::UntouchedLinesRead:
        return "a record, activity or pending line damage did not touch reads where its owner reads it";
    }
    return "";
}

} // namespace quorin::test
