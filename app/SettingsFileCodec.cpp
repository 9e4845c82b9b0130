#include "app/SettingsFileCodec.h"

#include <QDataStream>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace quorin {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kLineEnd = '\n';

bool isHexDigit(char16_t ch)
{
    return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
}

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

bool isAsciiLetterOrDigit(char16_t ch)
{
    return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9');
}

// The bytes Qt's writer puts in a key as they are: letters, digits, "_", "-", "." and its escapes.
bool isKeyByte(char ch)
{
    return isAsciiLetterOrDigit(char16_t(uchar(ch))) || ch == '_' || ch == '-' || ch == '.' || ch == '%' ||
           ch == '\\';
}

// The text without the spaces around it. Only spaces: the writers leave no TAB, VT or FF as it is,
// so one around a name is damage, though Qt's reader passes over it as a blank.
QByteArrayView withoutSpacesAround(QByteArrayView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from) == ' ')
        ++from;
    while (to > from && text.at(to - 1) == ' ')
        --to;
    return text.sliced(from, to - from);
}

// ---- Keys and section names

// Letters, digits, "_", "-" and "." stay; "/" becomes "\"; anything else becomes %XX, or %UXXXX
// beyond Latin-1.
void appendEscapedKey(const QString &key, std::string &out)
{
    for (const QChar qch : key) {
        const char16_t ch = qch.unicode();
        if (ch == u'/') {
            out += '\\';
        } else if (isAsciiLetterOrDigit(ch) || ch == u'_' || ch == u'-' || ch == u'.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHexDigits[ch / 16];
            out += kHexDigits[ch % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHexDigits[(ch >> shift) & 0xF];
        }
    }
}

QString unescapedKey(const QString &decoded)
{
    QString result;
    result.reserve(decoded.size());
    qsizetype i = 0;
    while (i < decoded.size()) {
        const QChar ch = decoded.at(i);
        if (ch == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (ch != u'%' || i == decoded.size() - 1) {
            result += ch;
            ++i;
            continue;
        }
        qsizetype firstDigit = i + 1;
        qsizetype digits = 2;
        if (decoded.at(firstDigit) == u'U') {
            ++firstDigit;
            digits = 4;
        }
        bool ok = false;
        const ushort code =
            firstDigit + digits <= decoded.size() ? decoded.mid(firstDigit, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            // A "%" that starts no escape stands for itself.
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = firstDigit + digits;
    }
    return result;
}

QString unescapedKey(QByteArrayView key)
{
    return unescapedKey(QString::fromUtf8(key));
}

// ---- Values: text to variant

QStringList splitArguments(const QString &text, qsizetype openingParenthesis)
{
    return text.mid(openingParenthesis + 1, text.size() - openingParenthesis - 2).split(u' ');
}

QVariant fromDataStream(const QString &text, qsizetype offset, QDataStream::Version version)
{
    QByteArray bytes = text.mid(offset).toLatin1();
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant result;
    stream >> result;
    return result;
}

// What a single value's text stands for: "@" forms name a type, "@@" escapes a leading "@".
QVariant textToVariant(const QString &text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return text.mid(11, text.size() - 12).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return text.mid(8, text.size() - 9);
        if (text.startsWith(QLatin1String("@Variant(")))
            return fromDataStream(text, 9, QDataStream::Qt_4_0);
        if (text.startsWith(QLatin1String("@DateTime(")))
            return fromDataStream(text, 10, QDataStream::Qt_5_6);
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList arguments = splitArguments(text, 5);
            if (arguments.size() == 4)
                return QRect(arguments[0].toInt(), arguments[1].toInt(), arguments[2].toInt(),
                             arguments[3].toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList arguments = splitArguments(text, 5);
            if (arguments.size() == 2)
                return QSize(arguments[0].toInt(), arguments[1].toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList arguments = splitArguments(text, 6);
            if (arguments.size() == 2)
                return QPoint(arguments[0].toInt(), arguments[1].toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return {};
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

// A list stays a list of texts unless one item is a typed "@" form: then every item is a value.
QVariant listToVariant(const QStringList &items)
{
    QStringList texts = items;
    for (QString &text : texts) {
        if (!text.startsWith(u'@'))
            continue;
        if (text.startsWith(QLatin1String("@@"))) {
            text.remove(0, 1);
            continue;
        }
        QVariantList values;
        values.reserve(items.size());
        for (const QString &item : items)
            values.append(textToVariant(item));
        return values;
    }
    return texts;
}

void chopTrailingBlanks(QString &text, qsizetype limit)
{
    while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
}

// The characters written as a backslash and a letter, both ways.
struct LetterEscape
{
    char16_t character;
    char letter;
};
constexpr LetterEscape kLetterEscapes[] = {{u'\a', 'a'}, {u'\b', 'b'}, {u'\f', 'f'},
                                           {u'\n', 'n'}, {u'\r', 'r'}, {u'\t', 't'},
                                           {u'\v', 'v'}, {u'"', '"'},  {u'\\', '\\'}};

// What a backslash and the letter stand for; 0 when the letter makes no such escape. Readers also
// take "\?" and "\'".
char16_t escapedCharacter(char letter)
{
    if (letter == '?' || letter == '\'')
        return char16_t(letter);
    for (const LetterEscape &escape : kLetterEscapes) {
        if (escape.letter == letter)
            return escape.character;
    }
    return 0;
}

// The letter that stands for the character after a backslash; 0 when it has none.
char escapeLetter(char16_t character)
{
    for (const LetterEscape &escape : kLetterEscapes) {
        if (escape.character == character)
            return escape.letter;
    }
    return 0;
}

// Reads the text after "=": backslash escapes, quoted stretches (which keep their blanks and
// commas), and commas outside quotes that make the value a list. Blanks around an unquoted item
// are dropped; escaped ones are kept.
class ValueReader
{
public:
    explicit ValueReader(QByteArrayView text)
        : m_text(text)
    {
    }

    QVariant read()
    {
        skipBlanks();
        while (m_at < m_text.size()) {
            const char ch = m_text.at(m_at);
            if (ch == '\\')
                readEscape();
            else if (ch == '"')
                toggleQuotes();
            else if (ch == ',' && !m_inQuotes)
                endItem();
            else
                readPlainRun();
        }
        if (!m_itemQuoted && !m_endedInEscape)
            chopTrailingBlanks(m_item, m_keepUpTo);
        if (!m_isList)
            return textToVariant(m_item);
        m_items.append(m_item);
        return listToVariant(m_items);
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
    QString m_item;
    QStringList m_items;
    qsizetype m_keepUpTo = 0; // blanks before this index of the item are never dropped
    bool m_inQuotes = false;
    bool m_itemQuoted = false;
    bool m_isList = false;
    bool m_endedInEscape = false;

    void skipBlanks()
    {
        while (m_at < m_text.size() && (m_text.at(m_at) == ' ' || m_text.at(m_at) == '\t'))
            ++m_at;
        m_keepUpTo = m_item.size();
    }

    void toggleQuotes()
    {
        ++m_at;
        m_itemQuoted = true;
        m_inQuotes = !m_inQuotes;
        if (!m_inQuotes)
            skipBlanks();
    }

    void endItem()
    {
        if (!m_itemQuoted)
            chopTrailingBlanks(m_item, m_keepUpTo);
        m_isList = true;
        m_items.append(m_item);
        m_item.clear();
        m_itemQuoted = false;
        ++m_at;
        skipBlanks();
    }

    void readPlainRun()
    {
        qsizetype end = m_at + 1;
        while (end < m_text.size() && m_text.at(end) != '\\' && m_text.at(end) != '"' &&
               m_text.at(end) != ',')
            ++end;
        m_item += QString::fromUtf8(m_text.sliced(m_at, end - m_at));
        m_at = end;
    }

    void readEscape()
    {
        ++m_at;
        if (m_at >= m_text.size()) {
            m_endedInEscape = true;
            return;
        }
        const char ch = m_text.at(m_at++);
        if (const char16_t escaped = escapedCharacter(ch)) {
            m_item += QChar(escaped);
        } else if (ch == 'x') {
            if (m_at >= m_text.size()) {
                m_endedInEscape = true;
                return;
            }
            if (hexValue(m_text.at(m_at)) >= 0)
                readNumber(16, 0);
        } else if (ch >= '0' && ch <= '7') {
            readNumber(8, char16_t(ch - '0'));
        } else if (ch == '\n' || ch == '\r') {
            // A line continued on the next: "\r\n" and "\n\r" count as one break.
            if (m_at < m_text.size()) {
                const char next = m_text.at(m_at);
                if ((next == '\n' || next == '\r') && next != ch)
                    ++m_at;
            }
        }
        // Any other escaped character is dropped.
        m_keepUpTo = m_item.size();
    }

    // Digits of the base, as many as follow; the value wraps at 16 bits as Qt's does.
    void readNumber(int base, char16_t value)
    {
        while (m_at < m_text.size()) {
            const int digit = hexValue(m_text.at(m_at));
            if (digit < 0 || digit >= base)
                break;
            value = char16_t(value * base + digit);
            ++m_at;
        }
        m_item += QChar(value);
        if (m_at >= m_text.size())
            m_endedInEscape = true;
    }
};

// ---- Values: variant to text

QString variantToText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(bytes) + u')';
    }
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        const QString text = value.toString();
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + u')';
        return text.startsWith(u'@') ? u'@' + text : text;
    }
    case QMetaType::QRect: {
        const QRect rect = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)")
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height());
    }
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(size.width()).arg(size.height());
    }
    case QMetaType::QPoint: {
        const QPoint point = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(point.x()).arg(point.y());
    }
    default: {
        const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes) + u')';
    }
    }
}

// "\x" and the code in lower-case hexadecimal digits, without leading zeros.
void appendHexEscape(char16_t ch, std::string &out)
{
    out += "\\x";
    int shift = 12;
    while (shift > 0 && ((ch >> shift) & 0xF) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        out += "0123456789abcdef"[(ch >> shift) & 0xF];
}

// Quotes guard a value with ";", "," or "=", or with a blank at either end (no escape starts or
// ends with one).
bool needsQuotes(const QString &text)
{
    if (text.startsWith(u' ') || text.endsWith(u' '))
        return true;
    for (const QChar ch : text) {
        if (ch == u';' || ch == u',' || ch == u'=')
            return true;
    }
    return false;
}

// Binary forms keep one character a byte and escape everything outside printable ASCII; texts go
// out as UTF-8. After a numeric escape a hexadecimal digit is escaped too, or it would read as
// part of the number.
void appendEscapedText(const QString &text, std::string &out)
{
    const bool binary = text.startsWith(QLatin1String("@ByteArray(")) ||
                        text.startsWith(QLatin1String("@Variant(")) ||
                        text.startsWith(QLatin1String("@DateTime("));
    const bool quoted = needsQuotes(text);
    if (quoted)
        out += '"';
    bool escapeHexDigit = false;
    // Characters beyond ASCII go out together, so a surrogate pair is encoded as one character.
    qsizetype beyondAsciiFrom = -1;
    const auto flushBeyondAscii = [&](qsizetype to) {
        if (beyondAsciiFrom < 0)
            return;
        const QByteArray utf8 = QStringView(text).sliced(beyondAsciiFrom, to - beyondAsciiFrom).toUtf8();
        out.append(utf8.constData(), size_t(utf8.size()));
        beyondAsciiFrom = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text.at(i).unicode();
        if (ch >= 0x80 && !binary) {
            if (beyondAsciiFrom < 0)
                beyondAsciiFrom = i;
            escapeHexDigit = false;
            continue;
        }
        flushBeyondAscii(i);
        if (escapeHexDigit && isHexDigit(ch)) {
            appendHexEscape(ch, out);
            continue;
        }
        escapeHexDigit = false;
        if (ch == u'\0') {
            out += "\\0";
            escapeHexDigit = true;
        } else if (const char letter = escapeLetter(ch)) {
            out += '\\';
            out += letter;
        } else if (ch <= 0x1F || (ch >= 0x7F && binary)) {
            appendHexEscape(ch, out);
            escapeHexDigit = true;
        } else {
            out += char(ch);
        }
    }
    flushBeyondAscii(text.size());
    if (quoted)
        out += '"';
}

void appendValue(const QVariant &value, std::string &out)
{
    const int type = value.metaType().id();
    // A one-item variant list is written as one value: Qt would read "a" back as a text, not a list.
    const bool asList =
        type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1);
    if (!asList) {
        appendEscapedText(variantToText(value), out);
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
        // Nothing else tells an empty list from a list of one empty text.
        out += "@Invalid()";
        return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendEscapedText(variantToText(items.at(i)), out);
    }
}

// ---- Lines

struct Line
{
    QByteArrayView text;
    qsizetype equals = -1; // the first "=" outside quotes, within text
    // Where the line ends in the whole text, past its line break.
    qsizetype end = 0;
    // The line ended inside a quoted stretch, on a backslash that escapes nothing, or in a comment
    // that holds the rest of its value: no writer of the store leaves any, so the line was damaged.
    bool cutShort = false;
    // The line break before or after the line was damaged into another byte, which ran the two
    // lines it parted into one.
    bool breakDamaged = false;
};

bool isLineEnd(char ch)
{
    return ch == '\n' || ch == '\r';
}

// Splits the text into lines. A line break always ends a line: the store's writers escape every
// line break inside a value, so a quote or a backslash that would carry a line over a break is
// damage, and reading on would swallow the keys below it into one value. ";" outside quotes
// starts a comment. A line break that damage turned into another byte ends a line too: damage
// past a key's "=" or a header's "]", outside quotes, followed by a key's name and its "=", is
// where one line ended and the next began, for the writers quote every value that holds a "=".
class LineReader
{
public:
    explicit LineReader(QByteArrayView text)
        : m_text(text)
    {
    }

    bool next(Line &line)
    {
        if (!skipToLine())
            return false;
        line = Line();
        line.breakDamaged = std::exchange(m_breakDamaged, false);
        const qsizetype start = m_at;
        const bool header = m_text.at(start) == '[';
        // Past the key's "=" or the header's "]": where a line may have ended.
        bool pastName = false;
        bool inQuotes = false;
        bool escapeCut = false;
        bool commentHoldsValue = false;
        // Past the damaged byte where a line break stood.
        qsizetype brokenBreakEnd = -1;
        qsizetype i = start;
        while (i < m_text.size() && !isLineEnd(m_text.at(i))) {
            const char ch = m_text.at(i);
            // Judged as the first character of the next line's name would be.
            const DamagedName::Character character =
                DamagedName::characterAt(m_text, i, DamagedName::Part::Name);
            if (pastName && !inQuotes && character.damage && startsAKey(i + character.bytes)) {
                brokenBreakEnd = i + character.bytes;
                break;
            }
            if (ch == '\\') {
                if (i + 1 >= m_text.size() || isLineEnd(m_text.at(i + 1))) {
                    escapeCut = true;
                    ++i;
                } else {
                    i += 1 + DamagedName::characterAt(m_text, i + 1, DamagedName::Part::Value).bytes;
                }
                continue;
            }
            if (ch == '"') {
                inQuotes = !inQuotes;
            } else if (ch == '=' && !inQuotes && line.equals == -1) {
                line.equals = i - start;
                pastName = true;
            } else if (ch == ']' && header && line.equals == -1) {
                pastName = true;
            } else if (ch == ';' && !inQuotes) {
                commentHoldsValue = line.equals >= 0 && commentHoldsQuoteOrEscape(i + 1);
                break;
            }
            i += character.bytes;
        }
        line.text = m_text.sliced(start, i - start);
        line.cutShort = inQuotes || escapeCut || commentHoldsValue;
        if (brokenBreakEnd >= 0) {
            line.breakDamaged = true;
            m_breakDamaged = true;
            m_at = brokenBreakEnd;
            line.end = brokenBreakEnd;
            return true;
        }
        m_at = i;
        skipRestOfLine();
        line.end = pastLineBreak();
        return true;
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
    // The line read last ended at a line break that damage changed.
    bool m_breakDamaged = false;

    // Passes over blank lines, the spaces a line starts with and comment lines; false at the
    // text's end.
    bool skipToLine()
    {
        while (true) {
            while (m_at < m_text.size() && (m_text.at(m_at) == ' ' || isLineEnd(m_text.at(m_at))))
                ++m_at;
            if (m_at >= m_text.size())
                return false;
            if (m_text.at(m_at) != ';')
                return true;
            skipRestOfLine();
        }
    }

    // Whether a key's name and its "=" start there.
    [[nodiscard]] bool startsAKey(qsizetype from) const
    {
        qsizetype at = from;
        while (at < m_text.size() && isKeyByte(m_text.at(at)))
            ++at;
        return at > from && at < m_text.size() && m_text.at(at) == '=';
    }

    // The writers quote every value that holds a ";", so a comment after a value that holds a
    // quote or a backslash is the rest of a value whose opening quote was lost.
    [[nodiscard]] bool commentHoldsQuoteOrEscape(qsizetype from) const
    {
        for (qsizetype at = from; at < m_text.size() && !isLineEnd(m_text.at(at)); ++at) {
            if (m_text.at(at) == '"' || m_text.at(at) == '\\')
                return true;
        }
        return false;
    }

    void skipRestOfLine()
    {
        while (m_at < m_text.size() && !isLineEnd(m_text.at(m_at)))
            ++m_at;
    }

    // Past the line break at the reader's place ("\r\n" is one).
    [[nodiscard]] qsizetype pastLineBreak() const
    {
        if (m_at + 1 < m_text.size() && m_text.at(m_at) == '\r' && m_text.at(m_at + 1) == '\n')
            return m_at + 2;
        return m_at < m_text.size() ? m_at + 1 : m_at;
    }
};

// "[General]" is the root; "[%General]" a group that is really called so.
QString sectionPrefix(QByteArrayView name)
{
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return {};
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.sliced(1)) + u'/';
    return unescapedKey(name) + u'/';
}

QByteArrayView withoutByteOrderMark(QByteArrayView text)
{
    return text.startsWith("\xef\xbb\xbf") ? text.sliced(3) : text;
}

// What a line that did not read as a key is called in the report: the characters up to the first
// one that a written key never holds, so "themeMode<system" is reported as "themeMode". A value
// made only of such characters, behind a '=' damaged into '-' or '.', is reported with the name:
// the file holds no secret (those are in the keychain), and the log masks what looks like one.
QString nameOfDroppedLine(QByteArrayView text)
{
    qsizetype end = 0;
    while (end < text.size() && isKeyByte(text.at(end)))
        ++end;
    return unescapedKey(text.first(end));
}

// A character of a name as written, or damage in its place.
bool showsNameCharacter(QChar ch)
{
    const char16_t code = ch.unicode();
    return DamagedName::isDamage(code, DamagedName::Part::Name) || (code < 0x80 && isKeyByte(char(code)));
}

// The name a line of a key shows, damage and all, without its section. A line that lost its "=" shows its
// name up to the first character that neither a written key holds nor damage put there; a "[" that starts a
// key's line was its first letter.
DamagedName shownName(QByteArrayView text, qsizetype equals)
{
    const bool endShown = equals >= 0;
    QString decoded = QString::fromUtf8(endShown ? withoutSpacesAround(text.first(equals)) : text);
    if (decoded.startsWith(u'['))
        decoded[0] = QChar(DamagedName::kUnreadable);
    if (!endShown) {
        qsizetype end = 0;
        while (end < decoded.size() && showsNameCharacter(decoded.at(end)))
            ++end;
        decoded.truncate(end);
    }
    return {unescapedKey(decoded), endShown};
}

// One line of the text as the store reads it.
struct ReadLine
{
    enum class Kind {
        Section,
        // Read as a key, damaged or not.
        Key,
        // Read as no key.
        Dropped,
    };
    Kind kind = Kind::Key;
    // Where the line lies in the text: from its first character to past its line break.
    qsizetype start = 0;
    qsizetype end = 0;
    // The prefix of the section the line stands in; for a header, the one its keys take.
    QString prefix;
    // Key: its name, the prefix included.
    QString key;
    QByteArrayView value;
    // Whether the line read as it was written.
    bool readable = true;
    // Whether the line holds a "=".
    bool hasEquals = false;
    // Section: whether its header ends with "]".
    bool hasClosingBracket = true;
    // Key and Dropped: what its name shows, when damage reached it; under a damaged section header
    // both with that section and, if it may have been the root's, without one.
    QList<DamagedName> names;
    // Dropped: the name it is reported by; empty when it names nothing.
    QString reportedName;
};

// Reads the text line by line as Qt's reader does, and says what each line was.
class TextReader
{
public:
    explicit TextReader(QByteArrayView text)
        : m_text(text)
        , m_lines(text)
    {
    }

    bool next(ReadLine &read)
    {
        Line line;
        if (!m_lines.next(line))
            return false;
        read = ReadLine();
        read.start = line.text.data() - m_text.data();
        read.end = line.end;
        read.hasEquals = line.equals >= 0;
        const qsizetype close = line.text.indexOf(']');
        // A "[" that lost its "]" still starts a section, as Qt reads it, unless the line is a key
        // whose first letter became "[".
        if (line.text.startsWith('[') && (line.equals < 0 || (close >= 0 && close < line.equals))) {
            readSection(line, close, read);
            return true;
        }
        const QByteArrayView name =
            line.equals < 0 ? QByteArrayView() : withoutSpacesAround(line.text.first(line.equals));
        // A name that damage reached is no key's: read, it would be another key of a name damage made.
        const bool dropped = line.equals < 0 || line.text.startsWith('[') || name.isEmpty() ||
                             DamagedName::firstDamage(name, DamagedName::Part::Name) >= 0;
        read.kind = dropped ? ReadLine::Kind::Dropped : ReadLine::Kind::Key;
        read.prefix = m_prefix;
        if (dropped) {
            read.readable = false;
            read.reportedName =
                nameOfDroppedLine(line.text.startsWith('[') ? line.text.sliced(1) : line.text);
        } else {
            read.key = m_prefix + unescapedKey(name);
            read.value = line.text.sliced(line.equals + 1);
            read.readable = !line.cutShort && !line.breakDamaged &&
                            DamagedName::firstDamage(read.value, DamagedName::Part::Value) < 0;
        }
        if (!read.readable || m_damagedSection)
            nameDamage(line, read);
        return true;
    }

private:
    QByteArrayView m_text;
    LineReader m_lines;
    QString m_prefix;
    // The header of the section the lines stand in, when damage reached its name.
    std::optional<DamagedName> m_damagedSection;

    void readSection(const Line &line, qsizetype close, ReadLine &read)
    {
        read.kind = ReadLine::Kind::Section;
        const QByteArrayView name =
            withoutSpacesAround(line.text.sliced(1, (close < 0 ? line.text.size() : close) - 1));
        // Anything after the "]" is ignored, as Qt does; damage there is the header line's all the same.
        const QByteArrayView rest = close < 0 ? QByteArrayView() : line.text.sliced(close + 1);
        const bool nameDamaged = DamagedName::firstDamage(name, DamagedName::Part::Name) >= 0;
        read.readable = !nameDamaged && !line.cutShort && !line.breakDamaged &&
                        DamagedName::firstDamage(rest, DamagedName::Part::Value) < 0;
        read.hasClosingBracket = close >= 0;
        read.reportedName = QString::fromUtf8(name);
        m_prefix = sectionPrefix(name);
        m_damagedSection.reset();
        // A header whose name damage reached leaves its lines' section unknown; one that lost its
        // "]" alone still names it. One that may have been "[General]" was most likely the root's:
        // its lines are read as the root's, not into a group named after the damage, where every
        // owner of a root key would miss its key, and the next write would keep them for good.
        if (nameDamaged) {
            m_damagedSection = DamagedName(unescapedKey(QString::fromUtf8(name)), true);
            read.reportedName = m_damagedSection->shown();
            if (m_damagedSection->mayBeTheRootSection())
                m_prefix.clear();
        }
        read.prefix = m_prefix;
    }

    void nameDamage(const Line &line, ReadLine &read) const
    {
        const DamagedName own = shownName(line.text, line.equals);
        // A line that shows nothing of its own name names no key of its section either.
        if (!own.namesSomething()) {
            read.names.append(own);
            return;
        }
        const QString section = m_damagedSection ? m_damagedSection->shown() + u'/' : m_prefix;
        read.names.append(DamagedName(section + own.shown(), own.endShown()));
        if (m_damagedSection && m_damagedSection->mayBeTheRootSection())
            read.names.append(own);
    }
};

void appendSection(const QString &name, const QMap<QString, QVariant> &entries, std::string &out)
{
    std::string header;
    appendEscapedKey(name, header);
    // A group called General in any case is written as "%General", as Qt writes it.
    if (header.empty())
        header = "General";
    else if (QByteArrayView(header.data(), qsizetype(header.size()))
                 .compare("general", Qt::CaseInsensitive) == 0)
        header = "%General";
    if (!out.empty())
        out += kLineEnd;
    out += '[';
    out += header;
    out += ']';
    out += kLineEnd;
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        appendEscapedKey(entry.key(), out);
        out += '=';
        appendValue(entry.value(), out);
        out += kLineEnd;
    }
}

// Whether the name is one of the keys (a key that ends with "/" stands for its group).
bool holdsKey(const QString &name, const QStringList &keys)
{
    return std::any_of(keys.cbegin(), keys.cend(), [&name](const QString &key) {
        return key.endsWith(u'/') ? name.startsWith(key) : name == key;
    });
}

// Whether the line reads whole as one of the keys.
bool holdsOneOf(const ReadLine &line, const QStringList &keys)
{
    return line.kind == ReadLine::Kind::Key && line.names.isEmpty() && holdsKey(line.key, keys);
}

// Whether damage reached the line and its name may be one of the keys, or damage took its name
// whole while it holds a value.
bool mayHoldOneOf(const ReadLine &line, const QStringList &keys)
{
    if (line.names.isEmpty() || keys.isEmpty())
        return false;
    const auto namesNothing = [](const DamagedName &name) { return !name.namesSomething(); };
    if (line.hasEquals && std::all_of(line.names.cbegin(), line.names.cend(), namesNothing))
        return true;
    return std::any_of(line.names.cbegin(), line.names.cend(), [&keys](const DamagedName &name) {
        return std::any_of(keys.cbegin(), keys.cend(),
                           [&name](const QString &key) { return name.mayBe(key); });
    });
}

} // namespace

bool SettingsFileCodec::Damage::isEmpty() const
{
    return dropped.isEmpty() && altered.isEmpty() && unnamedLines == 0;
}

bool SettingsFileCodec::Damage::mayHaveCost(const QString &key) const
{
    return std::any_of(names.cbegin(), names.cend(),
                       [&key](const DamagedName &name) { return name.mayBe(key); });
}

void SettingsFileCodec::Damage::add(const Damage &other)
{
    dropped += other.dropped;
    altered += other.altered;
    unnamedLines += other.unnamedLines;
    names += other.names;
}

SettingsFileCodec::Damage SettingsFileCodec::parse(const QByteArray &text, QSettings::SettingsMap &settings,
                                                   const QStringList &withheld)
{
    Damage damage;
    settings.clear();
    TextReader lines(withoutByteOrderMark(text));
    ReadLine line;
    bool withheldLineDamaged = false;
    while (lines.next(line)) {
        damage.names += line.names;
        withheldLineDamaged = withheldLineDamaged || mayHoldOneOf(line, withheld);
        switch (line.kind) {
        case ReadLine::Kind::Section:
            if (!line.readable || !line.hasClosingBracket)
                damage.altered.append(u'[' + line.reportedName + u']');
            break;
        case ReadLine::Kind::Dropped:
            if (line.reportedName.isEmpty())
                ++damage.unnamedLines;
            else
                damage.dropped.append(line.prefix + line.reportedName);
            break;
        case ReadLine::Kind::Key:
            if (!mayHoldOneOf(line, withheld))
                settings.insert(line.key, ValueReader(line.value).read());
            if (!line.readable)
                damage.altered.append(line.key);
            break;
        }
    }
    if (withheldLineDamaged)
        settings.removeIf([&withheld](const auto &entry) { return holdsKey(entry.key(), withheld); });
    return damage;
}

QByteArray SettingsFileCodec::withoutKeys(const QByteArray &text, const QStringList &keys)
{
    const QByteArrayView body = withoutByteOrderMark(text);
    const qsizetype bodyStart = text.size() - body.size();
    QByteArray kept;
    qsizetype copiedUpTo = 0;
    TextReader lines(body);
    ReadLine line;
    while (lines.next(line)) {
        if (!holdsOneOf(line, keys) && !mayHoldOneOf(line, keys))
            continue;
        kept += QByteArrayView(text).sliced(copiedUpTo, bodyStart + line.start - copiedUpTo);
        copiedUpTo = bodyStart + line.end;
    }
    if (copiedUpTo == 0)
        return text;
    kept += QByteArrayView(text).sliced(copiedUpTo);
    return kept;
}

QByteArray SettingsFileCodec::serialize(const QSettings::SettingsMap &settings, qsizetype expectedSize)
{
    // Sections by name, the root ("") first, each with its keys in order.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto entry = settings.cbegin(); entry != settings.cend(); ++entry) {
        const QString &key = entry.key();
        const qsizetype slash = key.indexOf(u'/');
        const QString section = slash < 0 ? QString() : key.left(slash);
        sections[section].insert(slash < 0 ? key : key.mid(slash + 1), entry.value());
    }
    // A standard string takes one character at a time cheaply. The store can reach megabytes, and
    // growing a buffer that large step by step costs more than writing it.
    std::string out;
    out.reserve(size_t(std::max<qsizetype>(expectedSize, 0)));
    for (auto section = sections.cbegin(); section != sections.cend(); ++section)
        appendSection(section.key(), section.value(), out);
    return QByteArray::fromStdString(out);
}

} // namespace quorin
