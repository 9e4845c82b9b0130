#include "app/SettingsFileCodec.h"

#include "app/SettingsTextCheck.h"

#include <QDataStream>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QStringDecoder>
#include <QStringList>
#include <QtEndian>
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

// A character of a token as the store keeps it: those of base64 and base64url, a JWT's dots, and the
// "=" after a key's name.
bool isSecretCharacter(char byte)
{
    return isAsciiLetterOrDigit(char16_t(uchar(byte))) || byte == '-' || byte == '_' || byte == '.' ||
           byte == '~' || byte == '+' || byte == '/' || byte == '=';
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

// A key as Qt's settings look it up: no "/" at either end, none twice in a row.
QString normalizedKey(const QString &key)
{
    if (!key.startsWith(u'/') && !key.endsWith(u'/') && !key.contains(QLatin1String("//")))
        return key;
    return key.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

// ---- Values: text to variant

QStringList splitArguments(const QString &text, qsizetype openingParenthesis)
{
    return text.mid(openingParenthesis + 1, text.size() - openingParenthesis - 2).split(u' ');
}

// Walks a value as QDataStream streams a QVariant, without making it: whether every list of it
// holds the items it counts. Qt 6.4 makes room for a list's items before it reads them, so a count
// that damage made huge would have the reader ask for up to 128 GB, and fail the process. A type
// it does not know the streamed size of is no value it can vouch for.
class StreamedVariant
{
public:
    StreamedVariant(QByteArrayView bytes, QDataStream::Version version)
        : m_bytes(bytes)
        , m_version(version)
    {
    }

    // Whether the value starts with a list, a map or a hash: only those make room before they read.
    [[nodiscard]] bool isContainer() const
    {
        StreamedVariant start(*this);
        quint32 type = 0;
        return start.typeOfValue(type) && isContainerType(type);
    }

    [[nodiscard]] bool holdsWhatItCounts() { return variant(0); }

    // Whether a value made of such bytes holds values of the kinds the walk knows alone.
    [[nodiscard]] static bool isKnown(const QVariant &value, int depth = 0)
    {
        if (depth > kDeepest)
            return false;
        const auto allKnown = [depth](const auto &values) {
            return std::all_of(values.cbegin(), values.cend(),
                               [depth](const QVariant &item) { return isKnown(item, depth + 1); });
        };
        switch (value.typeId()) {
        case QMetaType::QVariantList:
            return allKnown(value.toList());
        case QMetaType::QVariantMap:
            return allKnown(value.toMap());
        case QMetaType::QVariantHash:
            return allKnown(value.toHash());
        case QMetaType::QDateTime:
            return false;
        default:
            return value.typeId() == QMetaType::UnknownType || isScalarType(quint32(value.typeId()));
        }
    }

private:
    static constexpr int kDeepest = 64;

    QByteArrayView m_bytes;
    QDataStream::Version m_version;
    qsizetype m_at = 0;

    static bool isContainerType(quint32 type)
    {
        return type == QMetaType::QVariantMap || type == QMetaType::QVariantList ||
               type == QMetaType::QStringList || type == QMetaType::QVariantHash ||
               type == QMetaType::QByteArrayList;
    }

    [[nodiscard]] bool peek32(quint32 &value) const
    {
        if (m_bytes.size() - m_at < 4)
            return false;
        value = qFromBigEndian<quint32>(m_bytes.data() + m_at);
        return true;
    }

    bool read32(quint32 &value)
    {
        if (!peek32(value))
            return false;
        m_at += 4;
        return true;
    }

    bool skip(qint64 bytes)
    {
        if (bytes < 0 || m_bytes.size() - m_at < bytes)
            return false;
        m_at += bytes;
        return true;
    }

    // A text or bytes: their length, or all ones for a null one.
    bool lengthAndBytes()
    {
        quint32 length = 0;
        return read32(length) && (length == 0xFFFFFFFFU || skip(length));
    }

    // The kind of the value that starts here, read as QVariant reads it: by the number its stream
    // version gives the kind, or by the name that follows the number of a kind it names.
    bool typeOfValue(quint32 &type)
    {
        quint32 streamed = 0;
        if (!read32(streamed))
            return false;
        if (m_version >= QDataStream::Qt_4_2 && !skip(1))
            return false;
        type = currentType(streamed);
        if (type != QMetaType::User)
            return true;
        quint32 length = 0;
        if (!read32(length) || length == 0xFFFFFFFFU || m_bytes.size() - m_at < qsizetype(length))
            return false;
        const QByteArrayView name = m_bytes.sliced(m_at, length);
        m_at += length;
        type = quint32(QMetaType::fromName(name.endsWith('\0') ? name.chopped(1) : name).id());
        return type != QMetaType::UnknownType && type != QMetaType::User;
    }

    bool variant(int depth)
    {
        quint32 type = 0;
        if (depth > kDeepest || !typeOfValue(type))
            return false;
        return value(type, depth);
    }

    bool items(int depth, bool keyed, bool (StreamedVariant::*item)(int))
    {
        quint32 count = 0;
        if (!read32(count))
            return false;
        // Each item takes four bytes at least: the walk ends where the bytes do.
        for (quint32 index = 0; index < count; ++index) {
            if ((keyed && !lengthAndBytes()) || !(this->*item)(depth + 1))
                return false;
        }
        return true;
    }

    bool text(int) { return lengthAndBytes(); }

    // The kinds of value the walk knows the streamed size of, but lists, maps and hashes.
    static bool isScalarType(quint32 type)
    {
        switch (type) {
        case QMetaType::Nullptr:
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::QChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::QTime:
        case QMetaType::Float:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QSize:
        case QMetaType::QPoint:
        case QMetaType::QDate:
        case QMetaType::QRect:
        case QMetaType::QLine:
        case QMetaType::QUuid:
        case QMetaType::QSizeF:
        case QMetaType::QPointF:
        case QMetaType::QRectF:
        case QMetaType::QLineF:
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QUrl:
        case QMetaType::QStringList:
        case QMetaType::QByteArrayList:
            return true;
        default:
            return false;
        }
    }

    // A stream of Qt 4 numbers the kinds Qt 5 added to the core from 128 on and names a kind by
    // 127, one of Qt 5 names it by 1024: Qt writes the @Variant form that way (a QUuid, a signed
    // char or a null pointer in a list among them), so a walk that took those numbers for unknown
    // kinds would refuse a list the store wrote itself.
    [[nodiscard]] quint32 currentType(quint32 type) const
    {
        constexpr quint32 kQt4Named = 127;
        constexpr quint32 kQt4FirstMoved = 128;
        constexpr quint32 kQt4Moved = 97;
        constexpr quint32 kQt5Named = 1024;
        if (m_version < QDataStream::Qt_5_0) {
            if (type == kQt4Named)
                return QMetaType::User;
            if (type >= kQt4FirstMoved && type != QMetaType::User)
                return type - kQt4Moved;
        } else if (m_version < QDataStream::Qt_6_0 && type == kQt5Named) {
            return QMetaType::User;
        }
        return type;
    }

    bool value(quint32 type, int depth)
    {
        const bool modern = m_version >= QDataStream::Qt_5_0;
        switch (type) {
        case QMetaType::UnknownType:
            return m_version >= QDataStream::Qt_5_0 || lengthAndBytes();
        case QMetaType::Nullptr:
            return true;
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return skip(1);
        case QMetaType::QChar:
        case QMetaType::Short:
        case QMetaType::UShort:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::QTime:
            return skip(4);
        case QMetaType::Float:
            return skip(m_version >= QDataStream::Qt_4_6 ? 8 : 4);
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QSize:
        case QMetaType::QPoint:
            return skip(8);
        case QMetaType::QDate:
            return skip(modern ? 8 : 4);
        case QMetaType::QDateTime:
            return !modern && skip(9);
        case QMetaType::QRect:
        case QMetaType::QLine:
        case QMetaType::QUuid:
        case QMetaType::QSizeF:
        case QMetaType::QPointF:
            return skip(16);
        case QMetaType::QRectF:
        case QMetaType::QLineF:
            return skip(32);
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QUrl:
            return lengthAndBytes();
        case QMetaType::QStringList:
        case QMetaType::QByteArrayList:
            return items(depth, false, &StreamedVariant::text);
        case QMetaType::QVariantList:
            return items(depth, false, &StreamedVariant::variant);
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return items(depth, true, &StreamedVariant::variant);
        default:
            return false;
        }
    }
};

QVariant fromDataStream(const QString &text, qsizetype offset, QDataStream::Version version)
{
    QByteArray bytes = text.mid(offset).toLatin1();
    StreamedVariant walk(bytes, version);
    // A list whose counts its bytes cannot hold is damage: its text is all that reads of it. So is
    // a list that holds a value of a kind the walk cannot vouch for, which its writing again would
    // not read back.
    if (walk.isContainer() && !walk.holdsWhatItCounts())
        return text;
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant result;
    stream >> result;
    if (walk.isContainer() && !StreamedVariant::isKnown(result))
        return text;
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

void chopTrailingBlanks(std::u16string &text, qsizetype limit)
{
    while (qsizetype(text.size()) > limit && (text.back() == u' ' || text.back() == u'\t'))
        text.pop_back();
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
        // The text is built a code unit at a time: a value of binary data is mostly escapes.
        m_item.reserve(size_t(m_text.size()));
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
            return textToVariant(QString::fromStdU16String(m_item));
        m_items.append(QString::fromStdU16String(m_item));
        return listToVariant(m_items);
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
    std::u16string m_item;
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
        m_keepUpTo = qsizetype(m_item.size());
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
        m_items.append(QString::fromStdU16String(m_item));
        m_item.clear();
        m_itemQuoted = false;
        ++m_at;
        skipBlanks();
    }

    void readPlainRun()
    {
        qsizetype end = m_at + 1;
        bool ascii = uchar(m_text.at(m_at)) < 0x80;
        while (end < m_text.size() && m_text.at(end) != '\\' && m_text.at(end) != '"' &&
               m_text.at(end) != ',') {
            ascii = ascii && uchar(m_text.at(end)) < 0x80;
            ++end;
        }
        // Most of a stored value is ASCII, often in runs of a few characters between escapes.
        const QByteArrayView run = m_text.sliced(m_at, end - m_at);
        if (ascii) {
            m_item.append(run.begin(), run.end());
        } else {
            // A U+FEFF the value holds is a character of it, though it starts the run: QString::fromUtf8
            // would take it for a byte order mark and drop it. A character the run ends inside reads
            // as a replacement character, as there.
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
            const QString decoded = decoder.decode(run);
            m_item.append(reinterpret_cast<const char16_t *>(decoded.utf16()), size_t(decoded.size()));
        }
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
        // Binary values are mostly "\0" and "\x" escapes.
        if (ch >= '0' && ch <= '7') {
            readNumber(8, char16_t(ch - '0'));
        } else if (const char16_t escaped = escapedCharacter(ch)) {
            m_item.push_back(escaped);
        } else if (ch == 'x') {
            if (m_at >= m_text.size()) {
                m_endedInEscape = true;
                return;
            }
            if (hexValue(m_text.at(m_at)) >= 0)
                readNumber(16, 0);
        } else if (ch == '\n' || ch == '\r') {
            // A line continued on the next: "\r\n" and "\n\r" count as one break.
            if (m_at < m_text.size()) {
                const char next = m_text.at(m_at);
                if ((next == '\n' || next == '\r') && next != ch)
                    ++m_at;
            }
        }
        // Any other escaped character is dropped.
        m_keepUpTo = qsizetype(m_item.size());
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
        m_item.push_back(value);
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

// Whether a copy of the store's check would start at that place of the text: no value shows what
// starts one, so that whatever starts one in a text is one.
bool startsACheck(const QString &text, qsizetype at)
{
    return text.at(at) == u';' && SettingsTextCheck::startsACopy(QStringView(text).sliced(at));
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
        } else if (ch <= 0x1F || (ch >= 0x7F && binary) || startsACheck(text, i)) {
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
    // A blank line stands before it.
    bool afterBlank = false;
    // Damage in the name (the whole line without a "="), and in the value.
    bool nameDamaged = false;
    bool valueDamaged = false;
    // A second "=" outside quotes, in the value: one the writers would have quoted.
    bool equalsInValue = false;
};

// Writers end lines with "\n" (a hand edit may with "\r\n"); a lone "\r" no writer leaves is
// damage, read as a character of the line it stands in, not as a line break.
bool isLineBreakAt(QByteArrayView text, qsizetype at)
{
    const char ch = text.at(at);
    return ch == '\n' || (ch == '\r' && at + 1 < text.size() && text.at(at + 1) == '\n');
}

// Splits the text into lines. A line break always ends a line: the store's writers escape every
// line break inside a value, so a quote or a backslash that would carry a line over a break is
// damage, and reading on would swallow the keys below it into one value. ";" outside quotes
// starts a comment. A line break that damage turned into another byte ends a line too: damage
// past a key's "=" or a header's "]", outside quotes, followed by a key's name and its "=" (or
// by more damage and then a name, or by a header), is where one line ended and the next began,
// for the writers quote every value that holds a "=". So is any byte right after a header's "]"
// before a key's name: the writers end a header there.
class LineReader
{
public:
    explicit LineReader(QByteArrayView text)
        : m_text(text)
    {
    }

    bool next(Line &line)
    {
        const bool afterBlank = skipToLine();
        if (m_at >= m_text.size())
            return false;
        line = Line();
        line.afterBlank = afterBlank;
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
        while (i < m_text.size() && !isLineBreakAt(m_text, i)) {
            const char ch = m_text.at(i);
            // Judged as the first character of the next line's name would be.
            const DamagedName::Character character =
                DamagedName::characterAt(m_text, i, DamagedName::Part::Name);
            if (pastName && !inQuotes && character.damage && startsALine(i + character.bytes)) {
                brokenBreakEnd = i + character.bytes;
                break;
            }
            if (character.damage)
                noteDamage(line, i);
            if (ch == '\\') {
                if (i + 1 >= m_text.size() || isLineBreakAt(m_text, i + 1)) {
                    escapeCut = true;
                    ++i;
                } else {
                    const DamagedName::Character escaped =
                        DamagedName::characterAt(m_text, i + 1, DamagedName::Part::Name);
                    if (escaped.damage)
                        noteDamage(line, i + 1);
                    i += 1 + escaped.bytes;
                }
                continue;
            }
            if (ch == '"') {
                inQuotes = !inQuotes;
            } else if (ch == '=' && !inQuotes && line.equals == -1) {
                line.equals = i - start;
                pastName = true;
            } else if (ch == '=' && !inQuotes) {
                line.equalsInValue = true;
            } else if (ch == ']' && header && line.equals == -1) {
                pastName = true;
                if (i + 2 < m_text.size() && !isLineBreakAt(m_text, i + 1) && startsAKey(i + 2)) {
                    i += 1;
                    brokenBreakEnd = i + 1;
                    break;
                }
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
        m_at = pastLineBreak();
        line.end = m_at;
        return true;
    }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
    // The line read last ended at a line break that damage changed.
    bool m_breakDamaged = false;

    // A character that is damage in a name, at that offset: damage in the line's name, or in its
    // value when it is damage there too.
    void noteDamage(Line &line, qsizetype at) const
    {
        if (line.equals < 0)
            line.nameDamaged = true;
        else if (DamagedName::characterAt(m_text, at, DamagedName::Part::Value).damage)
            line.valueDamaged = true;
    }

    // Passes over blank lines, the spaces a line starts with and comment lines; returns whether a
    // blank line was passed over.
    bool skipToLine()
    {
        bool blank = false;
        while (true) {
            while (m_at < m_text.size() && (m_text.at(m_at) == ' ' || isLineBreakAt(m_text, m_at))) {
                if (m_text.at(m_at) == '\n')
                    blank = true;
                ++m_at;
            }
            if (m_at >= m_text.size() || m_text.at(m_at) != ';')
                return blank;
            // A comment's own line break makes no blank line.
            skipRestOfLine();
            m_at = pastLineBreak();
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

    // Whether another line starts there: a key's name, or a header, after any further damage.
    [[nodiscard]] bool startsALine(qsizetype from) const
    {
        qsizetype at = from;
        while (at < m_text.size() && !isLineBreakAt(m_text, at)) {
            const DamagedName::Character character =
                DamagedName::characterAt(m_text, at, DamagedName::Part::Name);
            if (!character.damage)
                break;
            at += character.bytes;
        }
        return at < m_text.size() && (m_text.at(at) == '[' || startsAKey(at));
    }

    // The writers quote every value that holds a ";", so a comment after a value that holds a
    // quote or a backslash is the rest of a value whose opening quote was lost.
    [[nodiscard]] bool commentHoldsQuoteOrEscape(qsizetype from) const
    {
        for (qsizetype at = from; at < m_text.size() && !isLineBreakAt(m_text, at); ++at) {
            if (m_text.at(at) == '"' || m_text.at(at) == '\\')
                return true;
        }
        return false;
    }

    void skipRestOfLine()
    {
        while (m_at < m_text.size() && !isLineBreakAt(m_text, m_at))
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

// The name a line of a key shows, damage and all, without its section. A name holds nothing but the
// characters a written key holds and damage: a line that lost its "=" shows its name up to the first
// other character, where the name ends (that character stands where its "=" stood, or the line is a
// piece of a value a line break cut), and only one that runs to the line's end may go on past it; a
// line with its "=" shows it from the last other character before the "=", which stands where its
// first letters stood, or ends a piece of a value before it. A "[" that starts a key's line was its
// first letter. startLost: the line's first letters may be gone.
DamagedName shownName(QByteArrayView text, qsizetype equals, bool startLost)
{
    bool endShown = equals >= 0;
    QString decoded = QString::fromUtf8(endShown ? withoutSpacesAround(text.first(equals)) : text);
    if (decoded.startsWith(u'['))
        decoded[0] = QChar(DamagedName::kUnreadable);
    if (endShown) {
        qsizetype start = decoded.size();
        while (start > 0 && showsNameCharacter(decoded.at(start - 1)))
            --start;
        startLost = startLost || start > 0;
        decoded.remove(0, start);
    } else {
        qsizetype end = 0;
        while (end < decoded.size() && showsNameCharacter(decoded.at(end)))
            ++end;
        endShown = end < decoded.size();
        decoded.truncate(end);
    }
    if (startLost)
        decoded.prepend(QChar(DamagedName::kUnreadable));
    return {unescapedKey(decoded), endShown};
}

// A line that damage ran into a value: where its name's run starts in the value, and the names it may
// have had.
struct RunIn
{
    qsizetype from = 0;
    QStringList names;
};

// The lines damage ran into a value: the name that ends at an "=" the value holds outside quotes (the
// writers quote every value that holds one) starts anywhere in the run of a name's characters before
// it, so each end of that run stands for a name.
QList<RunIn> linesRunIntoValue(QByteArrayView value)
{
    constexpr qsizetype kLongestName = 128;
    QList<RunIn> runs;
    bool inQuotes = false;
    for (qsizetype at = 0; at < value.size(); ++at) {
        const char ch = value.at(at);
        if (ch == '\\') {
            ++at;
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == '=' && !inQuotes) {
            qsizetype from = at;
            while (from > 0 && at - from < kLongestName && isKeyByte(value.at(from - 1)))
                --from;
            RunIn run{from, {}};
            for (qsizetype first = from; first < at; ++first)
                run.names.append(unescapedKey(value.sliced(first, at - first)));
            if (!run.names.isEmpty())
                runs.append(run);
        }
    }
    return runs;
}

// The name a value starts with, up to its "=": a line whose own name damage took whole, or that an "="
// put in or in place of its first letter cut off, still shows the rest of it there. Empty when the value
// starts with none.
QByteArrayView nameStartingValue(QByteArrayView value)
{
    qsizetype end = 0;
    while (end < value.size() && isKeyByte(value.at(end)))
        ++end;
    return end > 0 && end < value.size() && value.at(end) == '=' ? value.first(end) : QByteArrayView();
}

// The most bytes that no written name holds a name may show among its characters and still be
// told by them: the damage of a byte, or of a pair of bytes.
constexpr qsizetype kMostHidingBytes = 2;

// The name the bytes up to a line's "=" show when damage put a byte or two that no written name
// holds among its characters or in place of some of them: a quote or a backslash that hides the
// "=" from the line rules, a ";" that makes the line a comment, a "#", a blank, another "=", each
// read as a stretch of damage. A backslash is one right before the "=" (it escapes it), and
// anywhere in a root key's name, whose writers put a group's keys under its section. None when the
// bytes hold no such byte (they show their own name), more than two, or no character of a name.
std::optional<DamagedName> nameHiddenIn(QByteArrayView head, const QString &prefix, bool endShown)
{
    const QByteArrayView bytes = withoutSpacesAround(head);
    const auto hides = [&bytes, &prefix](qsizetype at) {
        const char byte = bytes.at(at);
        const bool groupSeparator = byte == '\\' && !prefix.isEmpty() && at + 1 < bytes.size();
        return !isKeyByte(byte) || (byte == '\\' && !groupSeparator);
    };
    // Most names hold none: they are judged without a copy.
    qsizetype hiding = 0;
    for (qsizetype at = 0; at < bytes.size() && hiding <= kMostHidingBytes; ++at)
        hiding += hides(at) ? 1 : 0;
    if (hiding == 0 || hiding > kMostHidingBytes || hiding == bytes.size())
        return std::nullopt;
    QString shown;
    shown.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size(); ++at)
        shown += hides(at) ? QChar(DamagedName::kUnreadable) : QChar(QLatin1Char(bytes.at(at)));
    return DamagedName(prefix + unescapedKey(shown), endShown);
}

// The names a line may have had that damage hid from the line rules behind a byte or two no written
// name holds (nameHiddenIn): up to its first "=", wherever it stands (in quotes, escaped, in a
// comment), and, when its value starts with a name's characters and an "=", up to that one, the "="
// between read as damage put in. A line without any "=" may have lost its name's last letters and
// its "=" to such bytes, when only a secret's characters follow them: it shows the start of its name.
// fullLine: the line's bytes, any comment at its end among them; equals: where its "=" stands, -1
// when it has none that the line rules read.
QList<DamagedName> namesHiddenIn(QByteArrayView fullLine, qsizetype equals, const QString &prefix)
{
    QList<DamagedName> names;
    const auto add = [&names](std::optional<DamagedName> name) {
        if (name)
            names.append(*name);
    };
    if (equals >= 0) {
        add(nameHiddenIn(fullLine.first(equals), prefix, true));
        const QByteArrayView run = nameStartingValue(fullLine.sliced(equals + 1));
        if (!run.isEmpty())
            add(nameHiddenIn(fullLine.first(equals + 1 + run.size()), prefix, true));
        return names;
    }
    if (const qsizetype anyEquals = fullLine.indexOf('='); anyEquals >= 0) {
        add(nameHiddenIn(fullLine.first(anyEquals), prefix, true));
        return names;
    }
    qsizetype nameEnd = 0;
    while (nameEnd < fullLine.size() && isKeyByte(fullLine.at(nameEnd)))
        ++nameEnd;
    qsizetype secretStart = nameEnd;
    while (secretStart < fullLine.size() && !isSecretCharacter(fullLine.at(secretStart)))
        ++secretStart;
    const QByteArrayView rest = fullLine.sliced(secretStart);
    if (nameEnd > 0 && secretStart > nameEnd && secretStart - nameEnd <= kMostHidingBytes &&
        !rest.isEmpty() && std::all_of(rest.cbegin(), rest.cend(), isSecretCharacter))
        add(nameHiddenIn(fullLine.first(secretStart), prefix, true));
    return names;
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
    // Key: the lines damage ran into its value, each by where its name's run starts in the line.
    struct RunInNames
    {
        qsizetype from = 0;
        QList<DamagedName> names;
    };
    QList<RunInNames> runIns;
    // In a checked text: the keys the written lines damage took where the line stands may have
    // been; they take the place of the names.
    QList<SettingsFileCodec::LostKey> lost;
    // Whether the line stands in a text whose check reads: what it may cost, or hold, is what the
    // check says was written where it stands.
    bool checked = false;
    // Dropped: the name it is reported by; empty when it names nothing.
    QString reportedName;
    // What its own name shows, without its section, when damage reached it.
    std::optional<DamagedName> ownName;

    // Whether damage reached the line, its section's header or, in a checked text, the written
    // lines where it stands: the one judgement of a line's damage, wherever a line is judged.
    [[nodiscard]] bool damageReached() const { return !readable || !names.isEmpty() || !lost.isEmpty(); }
    // Where its text ends, before its line break.
    [[nodiscard]] qsizetype textEnd(QByteArrayView text) const
    {
        qsizetype at = end;
        if (at > start && text.at(at - 1) == '\n')
            --at;
        if (at > start && text.at(at - 1) == '\r')
            --at;
        return at;
    }
};

// The name a line shows, without its section: what damage left of it, or the key it read as.
DamagedName ownNameOf(const ReadLine &line)
{
    if (line.ownName)
        return *line.ownName;
    return DamagedName(
        line.kind == ReadLine::Kind::Key ? line.key.mid(line.prefix.size()) : line.reportedName, true);
}

// Whether the name is one of the keys (a key that ends with "/" stands for its group).
bool holdsKey(const QString &name, const QStringList &keys)
{
    return std::any_of(keys.cbegin(), keys.cend(), [&name](const QString &key) {
        return key.endsWith(u'/') ? name.startsWith(key) : name == key;
    });
}

bool mayBeOneOf(const DamagedName &name, const QStringList &keys)
{
    return std::any_of(keys.cbegin(), keys.cend(), [&name](const QString &key) { return name.mayBe(key); });
}

// Whether the name, read in a section (prefix), is one of the keys that no section holds, the root's:
// a root key's line that a section header damage put before it stands in that section.
bool isARootKeyOf(const QString &inSection, const QStringList &keys, const QString &prefix)
{
    return !prefix.isEmpty() && !inSection.contains(u'/') && keys.contains(inSection);
}

// Whether the name may be one of the keys, or, read in a section (prefix), one of the root's keys
// there (isARootKeyOf).
bool mayBeOneOfInSection(const DamagedName &name, const QStringList &keys, const QString &prefix)
{
    return mayBeOneOf(name, keys) ||
           (!prefix.isEmpty() &&
            std::any_of(keys.cbegin(), keys.cend(), [&name, &prefix](const QString &key) {
                return !key.contains(u'/') && name.mayBe(prefix + key);
            }));
}

// Whether the line's name, in its section or in any other, may be one of the keys: a copy of such a
// line damage put elsewhere is judged by its name alone. A line that lost its "=" shows its name up
// to the first character no name holds.
bool mayBearOneOfTheNames(const ReadLine &line, const QStringList &keys)
{
    const QString inSection =
        line.kind == ReadLine::Kind::Key ? line.key.mid(line.prefix.size()) : line.reportedName;
    return holdsKey(line.prefix + inSection, keys) || holdsKey(inSection, keys) ||
           mayBeOneOf(ownNameOf(line), keys);
}

// Reads the text line by line as Qt's reader does, and says what each line was.
class TextReader
{
public:
    explicit TextReader(QByteArrayView text, QString prefix = {})
        : m_text(text)
        , m_lines(text)
        , m_prefix(std::move(prefix))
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
        // A header behind the damaged line break of the blank line before it.
        if (const qsizetype open = headerAfterDamage(line); open > 0) {
            Line header = line;
            header.text = line.text.sliced(open);
            header.breakDamaged = true;
            readSection(header, header.text.indexOf(']'), read);
            return true;
        }
        const QByteArrayView name =
            line.equals < 0 ? QByteArrayView() : withoutSpacesAround(line.text.first(line.equals));
        // A name that damage reached is no key's: read, it would be another key of a name damage made.
        const QString key = name.isEmpty() ? QString() : normalizedKey(m_prefix + unescapedKey(name));
        const bool dropped =
            line.equals < 0 || line.text.startsWith('[') || key.isEmpty() || line.nameDamaged;
        read.kind = dropped ? ReadLine::Kind::Dropped : ReadLine::Kind::Key;
        read.prefix = m_prefix;
        // A blank line between two lines of a section is a line break damage put in place of a
        // letter: the line after it may have lost its first letters, the one before its last.
        const bool startLost = line.afterBlank && m_linesRead > 0;
        ++m_linesRead;
        QList<RunIn> runIntoValue;
        if (dropped) {
            read.readable = false;
            read.reportedName =
                nameOfDroppedLine(line.text.startsWith('[') ? line.text.sliced(1) : line.text);
        } else {
            read.key = key;
            read.value = line.text.sliced(line.equals + 1);
            if (line.equalsInValue)
                runIntoValue = linesRunIntoValue(read.value);
            read.readable = !line.cutShort && !line.breakDamaged && !startLost && runIntoValue.isEmpty() &&
                            !line.valueDamaged;
        }
        if (!read.readable || m_damagedSection)
            nameDamage(line, startLost, read);
        read.names += namesHiddenIn(m_text.sliced(read.start, read.textEnd(m_text) - read.start), line.equals,
                                    m_prefix);
        for (const RunIn &run : std::as_const(runIntoValue)) {
            ReadLine::RunInNames names{line.equals + 1 + run.from, {}};
            for (const QString &runName : run.names)
                names.names.append(DamagedName(m_prefix + runName, true));
            read.runIns.append(names);
        }
        if (startLost && !m_previousKey.isEmpty())
            read.names.append(DamagedName(m_previousKey, true));
        m_previousKey = dropped ? QString() : read.key;
        m_previousNames = dropped ? read.names : QList<DamagedName>{DamagedName(read.key, true)};
        return true;
    }

    // The section the next lines stand in.
    void setPrefix(const QString &prefix)
    {
        m_prefix = prefix;
        m_damagedSection.reset();
    }

private:
    QByteArrayView m_text;
    LineReader m_lines;
    QString m_prefix;
    // The header of the section the lines stand in, when damage reached its name.
    std::optional<DamagedName> m_damagedSection;
    // The key read last, while the next line follows it.
    QString m_previousKey;
    // What the name of the line read last may be, while the next line follows it in its section.
    QList<DamagedName> m_previousNames;
    qsizetype m_linesRead = 0;

    // Where a header starts in a line that holds no key: a line of damage or of a name's
    // characters, then "[", a name and "]"; 0 when it holds none.
    static qsizetype headerAfterDamage(const Line &line)
    {
        if (line.equals >= 0)
            return 0;
        const QByteArrayView text = withoutSpacesAround(line.text);
        const qsizetype open = text.lastIndexOf('[');
        if (open <= 0 || !text.endsWith(']'))
            return 0;
        for (qsizetype at = 0; at < open; ++at) {
            if (!isKeyByte(text.at(at)) &&
                !DamagedName::characterAt(text, at, DamagedName::Part::Name).damage)
                return 0;
        }
        return open + (text.data() - line.text.data());
    }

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
        m_previousKey.clear();
        m_previousNames.clear();
        ++m_linesRead;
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

    // What the line's name may be. A line that starts with its "=" lost its name: to an "=" put
    // in or in place of its first letter, when its value starts with the rest of it; else to a line
    // break put in or in place of a byte of the line before, whose name, or whose value's piece, it
    // is.
    void nameDamage(const Line &line, bool startLost, ReadLine &read) const
    {
        DamagedName own = shownName(line.text, line.equals, startLost);
        if (!own.namesSomething() && line.equals >= 0) {
            const QByteArrayView rest = nameStartingValue(line.text.sliced(line.equals + 1));
            if (!rest.isEmpty()) {
                own = DamagedName(QChar(DamagedName::kUnreadable) + unescapedKey(rest), true);
            } else if (!line.afterBlank && withoutSpacesAround(line.text.first(line.equals)).isEmpty() &&
                       !m_previousNames.isEmpty()) {
                read.names += m_previousNames;
                return;
            }
        }
        read.ownName = own;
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

// The lines of the store's text. A text whose check reads is read stretch by stretch: each line
// found as written where the check puts it, in the section the check gives it, as its writer wrote
// it, whatever damage did around it; the damage between by the line rules, its keys kept only
// where a written line damage took could have held them, and what it may have cost told by the
// keys found around it. A text without a check, or whose check does not read, is read by the line
// rules alone.
class StoreLines
{
public:
    // secrets: the keys whose lines are never pieces of another's value.
    StoreLines(QByteArrayView text, const QStringList &secrets)
        : m_text(text)
        , m_check(SettingsTextCheck::read(text))
        , m_secrets(secrets)
    {
        // The rules pass over the copies of a check as the comments they are.
        if (!isChecked()) {
            m_reader.emplace(m_text);
            return;
        }
        prefixesOfWrittenLines();
    }

    // Every line, in the text's order.
    [[nodiscard]] QList<ReadLine> all()
    {
        QList<ReadLine> lines;
        ReadLine line;
        while (next(line))
            lines.append(line);
        return lines;
    }

    // Whether the text's check reads: its lines found as written are as written.
    [[nodiscard]] bool isChecked() const
    {
        return m_check.state == SettingsTextCheck::State::Whole ||
               m_check.state == SettingsTextCheck::State::Damaged;
    }

    bool next(ReadLine &read)
    {
        while (true) {
            if (m_pending) {
                read = *std::exchange(m_pending, std::nullopt);
                return true;
            }
            if (m_reader && m_reader->next(read)) {
                placeInDamage(read);
                if (std::exchange(m_firstInDamage, false) && m_damageTookOneKey &&
                    read.kind == ReadLine::Kind::Key)
                    joinPieces(read);
                return true;
            }
            m_reader.reset();
            if (!isChecked() || m_stretch >= m_check.stretches.size())
                return false;
            const SettingsTextCheck::Stretch &stretch = m_check.stretches.at(m_stretch++);
            if (!stretch.found)
                beginDamage(stretch);
            else if (readWritten(stretch, read))
                return true;
        }
    }

    // Whether the text's check lists a line that may have been one of the secrets'.
    [[nodiscard]] bool writesSecrets() const { return m_writesSecrets; }

    // The bytes of the stretches of damage that took a written line that may have held one of the
    // keys, up to where the check starts: any byte there may be that line's.
    [[nodiscard]] QList<std::pair<qsizetype, qsizetype>> damageOf(const QStringList &keys) const
    {
        QList<std::pair<qsizetype, qsizetype>> stretches;
        if (keys.isEmpty() || !isChecked())
            return stretches;
        for (const SettingsTextCheck::Stretch &stretch : m_check.stretches) {
            const QList<SettingsFileCodec::LostKey> lost =
                stretch.found ? QList<SettingsFileCodec::LostKey>() : lostKeys(stretch);
            const bool holdsKey = std::any_of(lost.cbegin(), lost.cend(), [&keys](const auto &line) {
                return std::any_of(keys.cbegin(), keys.cend(),
                                   [&line](const QString &key) { return line.holds(key); });
            });
            const qsizetype to = std::min(stretch.to, std::max(stretch.from, m_check.linesEnd));
            if (holdsKey && to > stretch.from)
                stretches.append({stretch.from, to});
        }
        return stretches;
    }

    // What damage the check found beyond the lines' own: written lines it took, line breaks
    // changed, the check's own lines damaged.
    void addCheckDamage(SettingsFileCodec::Damage &damage) const
    {
        if (m_check.state == SettingsTextCheck::State::Unreadable)
            damage.checkDamaged = true;
        if (m_check.state != SettingsTextCheck::State::Damaged)
            return;
        damage.checkDamaged = m_check.checkDamaged;
        for (const SettingsTextCheck::Stretch &stretch : m_check.stretches) {
            if (stretch.breakDamaged || stretch.breakLost)
                ++damage.brokenLineBreaks;
            else if (!stretch.found && stretch.from == stretch.to)
                ++damage.lostLines;
            if (!stretch.found)
                damage.lost += lostKeys(stretch);
        }
    }

private:
    QByteArrayView m_text;
    SettingsTextCheck::Reading m_check;
    // The line rules, over the whole text when unchecked, else over the stretch of damage read now.
    std::optional<TextReader> m_reader;
    qsizetype m_stretch = 0;
    qsizetype m_damageOffset = 0;
    QList<SettingsFileCodec::LostKey> m_damageLost;
    // The sections of the headers the stretch of damage took, in order, not yet given to a header
    // read in it.
    QStringList m_headersTaken;
    // The prefix each written line stands in.
    QStringList m_prefixOf;
    // The stretch of damage read now took one written key's line, and blank lines at most; its
    // first line is not read yet.
    bool m_damageTookOneKey = false;
    bool m_firstInDamage = false;
    // A line read past the pieces of a line, to be given next.
    std::optional<ReadLine> m_pending;
    // The checks of the names of the keys' lines the writer wrote.
    QSet<quint16> m_writtenNames;
    QStringList m_secrets;
    // The check lists a line that may be one of the secrets'.
    bool m_writesSecrets = false;

    // A stretch of damage that took one key's line alone holds nothing but that line and damage:
    // when it starts with the key's name, the lines after it are pieces of its value that line
    // breaks damage put in or in place of its bytes cut off, and they are read with it, up to
    // where the check starts, or up to a line that starts with the name and "=" (or damage in its
    // place) of a line the writer wrote, a copy of that line damage put there. A record of a list that such a
    // line break cut off is still one of the list's.
    void joinPieces(ReadLine &read)
    {
        const qsizetype valueStart = read.value.data() - m_text.data();
        qsizetype end = read.end;
        qsizetype textEnd = read.textEnd(m_text);
        ReadLine piece;
        while (m_reader->next(piece)) {
            placeInDamage(piece);
            if (piece.start >= m_check.linesEnd || startsAWrittenKeysLine(piece) ||
                mayBeASecretsCopy(piece)) {
                m_pending = piece;
                break;
            }
            end = piece.end;
            textEnd = piece.textEnd(m_text);
        }
        read.value = m_text.sliced(valueStart, textEnd - valueStart);
        read.end = end;
    }

    // Whether the line's name may be a secret's whose line the writer wrote: a copy of it.
    [[nodiscard]] bool mayBeASecretsCopy(const ReadLine &line) const
    {
        return m_writesSecrets && mayBearOneOfTheNames(line, m_secrets);
    }

    [[nodiscard]] bool startsAWrittenKeysLine(const ReadLine &line) const
    {
        const QByteArrayView text = m_text.sliced(line.start, line.textEnd(m_text) - line.start);
        qsizetype end = 0;
        while (end < text.size() && isKeyByte(text.at(end)))
            ++end;
        // The "=" may be damage now.
        return end > 0 && end < text.size() &&
               (text.at(end) == '=' || DamagedName::characterAt(text, end, DamagedName::Part::Name).damage) &&
               m_writtenNames.contains(SettingsTextCheck::nameCheckOf(text.first(end)));
    }

    void prefixesOfWrittenLines()
    {
        QString prefix;
        m_prefixOf.reserve(m_check.written.size());
        for (const SettingsTextCheck::WrittenLine &written : std::as_const(m_check.written)) {
            if (!written.header.isEmpty())
                prefix = sectionPrefix(QByteArrayView(written.header).sliced(1, written.header.size() - 2));
            m_prefixOf.append(prefix);
            if (written.isKey())
                m_writtenNames.insert(written.name);
            const SettingsFileCodec::LostKey line{prefix, written.name};
            m_writesSecrets =
                m_writesSecrets ||
                (written.isKey() && std::any_of(m_secrets.cbegin(), m_secrets.cend(),
                                                [&line](const QString &key) { return line.holds(key); }));
        }
    }

    // A line found as written is its writer's: a header, or a name, "=" and the rest of the line
    // its value, which the writers quote when it holds a ";". False for a blank line.
    bool readWritten(const SettingsTextCheck::Stretch &stretch, ReadLine &read) const
    {
        const SettingsTextCheck::WrittenLine &written = m_check.written.at(stretch.firstWritten);
        if (written.blank)
            return false;
        read = ReadLine();
        read.checked = true;
        read.start = stretch.from;
        read.end = stretch.to;
        read.prefix = m_prefixOf.at(stretch.firstWritten);
        QByteArrayView line = m_text.sliced(stretch.from, stretch.to - stretch.from);
        if (line.endsWith('\n') || stretch.breakDamaged)
            line.chop(1);
        if (!written.header.isEmpty()) {
            read.kind = ReadLine::Kind::Section;
            read.reportedName = QString::fromUtf8(line.sliced(1, line.size() - 2));
            return true;
        }
        const qsizetype equals = line.indexOf('=');
        read.hasEquals = equals >= 0;
        if (equals <= 0) {
            read.kind = ReadLine::Kind::Dropped;
            read.readable = false;
            read.reportedName = nameOfDroppedLine(line);
            return true;
        }
        read.kind = ReadLine::Kind::Key;
        read.key = read.prefix + unescapedKey(line.first(equals));
        read.value = line.sliced(equals + 1);
        return true;
    }

    void beginDamage(const SettingsTextCheck::Stretch &stretch)
    {
        m_damageOffset = stretch.from;
        qsizetype keys = 0;
        bool onlyKeysAndBlanks = true;
        for (qsizetype index = stretch.firstWritten; index < stretch.endWritten; ++index) {
            const SettingsTextCheck::WrittenLine &written = m_check.written.at(index);
            keys += written.isKey() ? 1 : 0;
            onlyKeysAndBlanks = onlyKeysAndBlanks && (written.isKey() || written.blank);
        }
        m_damageTookOneKey = keys == 1 && onlyKeysAndBlanks;
        m_firstInDamage = true;
        const QString prefix =
            stretch.firstWritten > 0 ? m_prefixOf.value(stretch.firstWritten - 1) : QString();
        m_reader.emplace(m_text.sliced(stretch.from, stretch.to - stretch.from), prefix);
        m_damageLost = lostKeys(stretch);
        m_headersTaken.clear();
        for (qsizetype index = stretch.firstWritten; index < stretch.endWritten; ++index) {
            if (!m_check.written.at(index).header.isEmpty())
                m_headersTaken.append(m_prefixOf.at(index));
        }
    }

    void placeInDamage(ReadLine &read)
    {
        if (!isChecked())
            return;
        read.start += m_damageOffset;
        read.end += m_damageOffset;
        read.checked = true;
        read.names.clear();
        read.lost = m_damageLost;
        read.readable = false;
        if (read.kind == ReadLine::Kind::Section && !m_headersTaken.isEmpty()) {
            read.prefix = m_headersTaken.takeFirst();
            m_reader->setPrefix(read.prefix);
            return;
        }
        if (read.kind == ReadLine::Kind::Section)
            return;
        const bool key = read.kind == ReadLine::Kind::Key;
        if (key &&
            std::any_of(m_damageLost.cbegin(), m_damageLost.cend(),
                        [&read](const SettingsFileCodec::LostKey &lost) { return lost.holds(read.key); }))
            return;
        read.runIns.clear();
        // Any other line holds nothing its writer wrote there as a key's line: a key the lines
        // damage took could not have held, read under a name damage made, or a piece of a written
        // line that a line break cut off. None of it is read, and the check names every line its
        // writer wrote: what it may have cost, and what of it may be a secret, is what the lines
        // damage took there may have been, never what its own name looks like.
        read.kind = ReadLine::Kind::Dropped;
        read.reportedName = key ? read.key.mid(read.prefix.size()) : read.reportedName;
    }

    // The keys' lines a stretch of damage took.
    [[nodiscard]] QList<SettingsFileCodec::LostKey> lostKeys(const SettingsTextCheck::Stretch &stretch) const
    {
        QList<SettingsFileCodec::LostKey> lost;
        for (qsizetype index = stretch.firstWritten; index < stretch.endWritten; ++index) {
            const SettingsTextCheck::WrittenLine &written = m_check.written.at(index);
            const SettingsFileCodec::LostKey key{m_prefixOf.at(index), written.name};
            if (written.isKey() && !lost.contains(key))
                lost.append(key);
        }
        return lost;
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

// Whether the line reads whole as one of the keys.
bool holdsOneOf(const ReadLine &line, const QStringList &keys)
{
    return line.kind == ReadLine::Kind::Key && !line.damageReached() && holdsKey(line.key, keys);
}

// Where the bytes of the run of a name damage ran into the line's value start, when that name may be
// one of the keys; -1 when none may.
qsizetype runInKeysFrom(const ReadLine &line, const QStringList &keys)
{
    for (const ReadLine::RunInNames &run : line.runIns) {
        if (std::any_of(run.names.cbegin(), run.names.cend(),
                        [&keys](const DamagedName &name) { return mayBeOneOf(name, keys); }))
            return run.from;
    }
    return -1;
}

// What of a damaged line may hold one of the keys.
struct KeysInLine
{
    // Where those bytes start in the line: 0 for the whole line, -1 when none may.
    qsizetype from = -1;
    // Where in the line the secret they hold starts, when they are what such a line holds: in a
    // checked text, what follows the name of a line where damage took a key's written line; past a
    // key's whole name the line starts with, in any text. Where only the line rules judge, a name
    // damage reached otherwise may be a key's and its line a piece of any other: its bytes tell
    // nothing of a secret. -1 when they tell nothing.
    qsizetype secretAt = -1;
};

// The length of the whole name of one of the keys the line starts with, past which its "=" stood
// (taken out, or damaged into a name's character, it lets the name run on into the secret). A line of
// damage that shows a key's whole name right where its line starts is that key's line, in whatever
// section damage put it and whatever rules judge it, and what follows the name is its value.
std::optional<qsizetype> keysWholeNameIn(QByteArrayView text, const ReadLine &line, const QStringList &keys)
{
    const QByteArrayView bytes = text.sliced(line.start, line.textEnd(text) - line.start);
    for (const QString &key : keys) {
        if (!key.endsWith(u'/') && key.size() < bytes.size() && bytes.startsWith(key.toLatin1()))
            return key.size();
    }
    return std::nullopt;
}

// Where the secret a line holds past its name starts: the first of a secret's characters after the
// name and whatever stands where its "=" stood.
qsizetype secretAfterName(QByteArrayView text, const ReadLine &line, qsizetype nameLength)
{
    qsizetype at = line.start + nameLength;
    const qsizetype end = line.textEnd(text);
    while (at < end && !isSecretCharacter(text.at(at)))
        ++at;
    return at < end ? at - line.start : -1;
}

// What of a damaged line may hold one of the keys. In a checked text the check names the written
// lines damage took where the line stands: when one of them may have been one of the keys, a line
// that starts with the name of another of them is that line, and holds no key's bytes but those a
// line damage ran into its value took and the run of a secret's characters it ends with (damage
// keeps the written order, so what is left of a later line, a token's, its line break and what stood
// between them taken, follows what is left of it); any other line may be the key's, whole. Else the
// line's own name tells, and the names bytes no name holds may hide (namesHiddenIn): the whole line
// when it may be one of the keys (in its section, or, a root key's, in the one damage put it under),
// or when damage took it whole while the line holds a value; from the run of a name damage ran into
// its value when that name may be one. So a line that lost its line break to a key's line keeps what
// it holds before that key's name.
KeysInLine damagedKeysIn(QByteArrayView text, const ReadLine &line, const QStringList &keys, bool keysWritten)
{
    if (keys.isEmpty())
        return {};
    // A root key's line under another section's header, which only damage put there, is that key's.
    if (!line.checked && line.kind == ReadLine::Kind::Key && !line.damageReached() &&
        isARootKeyOf(line.key.mid(line.prefix.size()), keys, line.prefix)) {
        const qsizetype valueStart = line.value.data() - text.data();
        return {0, valueStart - line.start};
    }
    if (!line.damageReached())
        return {};
    const qsizetype runIn = runInKeysFrom(line, keys);
    if (line.checked) {
        const bool tookAKeysLine = std::any_of(
            line.lost.cbegin(), line.lost.cend(), [&keys](const SettingsFileCodec::LostKey &lost) {
                return std::any_of(keys.cbegin(), keys.cend(),
                                   [&lost](const QString &key) { return lost.holds(key); });
            });
        // One whose name may be a key's where the check says damage took no such line is a copy of
        // one the writer wrote elsewhere; the writer wrote none, it is none.
        if (line.kind == ReadLine::Kind::Dropped && (tookAKeysLine || keysWritten) &&
            mayBearOneOfTheNames(line, keys))
            return {0, secretAfterName(text, line,
                                       keysWholeNameIn(text, line, keys).value_or(line.reportedName.size()))};
        if (!tookAKeysLine)
            return {};
        // Any other line may be the key's, whole, damage in its name: what follows its "=", or its
        // name's characters and whatever stands where its "=" stood, is its secret, when it is one
        // (SecretPieces).
        if (line.kind != ReadLine::Kind::Key) {
            const QByteArrayView bytes = text.sliced(line.start, line.textEnd(text) - line.start);
            const qsizetype equals = bytes.indexOf('=');
            qsizetype nameEnd = equals + 1;
            while (equals < 0 && nameEnd < bytes.size() && isKeyByte(bytes.at(nameEnd)))
                ++nameEnd;
            const qsizetype secret = secretAfterName(text, line, nameEnd);
            // A line of a name's characters alone where damage took the key's line alone is that
            // line, its "=" made a name's character: the secret is among them.
            return {0, secret < 0 && line.lost.size() == 1 ? 0 : secret};
        }
        const qsizetype valueStart = line.value.data() - text.data();
        if (holdsKey(line.key, keys))
            return {0, valueStart - line.start};
        const qsizetype end = line.textEnd(text);
        qsizetype secretStart = end;
        while (secretStart > valueStart && isSecretCharacter(text.at(secretStart - 1)))
            --secretStart;
        if (secretStart < end && (runIn < 0 || secretStart - line.start < runIn))
            return {secretStart - line.start, -1};
        return {runIn, runIn};
    }
    const auto namesNothing = [](const DamagedName &name) { return !name.namesSomething(); };
    if (std::any_of(line.names.cbegin(), line.names.cend(), [&keys, &line](const DamagedName &name) {
            return mayBeOneOfInSection(name, keys, line.prefix);
        })) {
        const std::optional<qsizetype> wholeName = keysWholeNameIn(text, line, keys);
        return {0, wholeName ? secretAfterName(text, line, *wholeName) : -1};
    }
    if (!line.names.isEmpty() && line.hasEquals &&
        std::all_of(line.names.cbegin(), line.names.cend(), namesNothing))
        return {0, -1};
    return {runIn, -1};
}

// Every run of sixteen bytes of some secrets, to be found in a text: a run that long of a random
// secret stands in no other text by chance. A secret is a value made of a token's characters alone,
// but for a byte or two damage changed: one that holds more of another character is text damage put
// there unseen (a piece of the list, say), which it may share with other lines, and tells nothing of
// a secret.
class SecretPieces
{
public:
    static constexpr qsizetype kPiece = 16;

    // A secret that damage changed a byte or two of into another character still is one: the runs of
    // a token's characters around them are its pieces.
    void add(QByteArrayView secret)
    {
        if (std::count_if(secret.cbegin(), secret.cend(),
                          [](char byte) { return !isSecretCharacter(byte); }) > kMostHidingBytes)
            return;
        for (qsizetype from = 0; from < secret.size();) {
            qsizetype to = from;
            while (to < secret.size() && isSecretCharacter(secret.at(to)))
                ++to;
            addRun(secret.sliced(from, to - from));
            from = to + 1;
        }
    }

    [[nodiscard]] bool isEmpty() const { return m_pieces.empty(); }

    [[nodiscard]] bool foundIn(QByteArrayView text) { return secretFrom(text) >= 0; }

    // Where in the text the run of a secret's characters starts that holds the first piece found
    // there: what of the text may be that secret, from there on. -1 when it holds none.
    [[nodiscard]] qsizetype secretFrom(QByteArrayView text)
    {
        qsizetype at = firstPieceIn(text);
        while (at > 0 && isSecretCharacter(text.at(at - 1)))
            --at;
        return at;
    }

private:
    void addRun(QByteArrayView run)
    {
        for (qsizetype at = 0; at + kPiece <= run.size(); ++at) {
            const QByteArrayView piece = run.sliced(at, kPiece);
            const quint64 hash = hashOf(piece);
            m_pieces.push_back({hash, piece});
            m_seen[bitOf(hash) / 64] |= quint64(1) << (bitOf(hash) % 64);
        }
        m_sorted = false;
    }

    [[nodiscard]] qsizetype firstPieceIn(QByteArrayView text)
    {
        if (m_pieces.empty() || text.size() < kPiece)
            return -1;
        if (!m_sorted) {
            std::sort(m_pieces.begin(), m_pieces.end(),
                      [](const Piece &left, const Piece &right) { return left.hash < right.hash; });
            m_sorted = true;
        }
        quint64 power = 1;
        for (qsizetype at = 1; at < kPiece; ++at)
            power *= kBase;
        quint64 hash = hashOf(text.first(kPiece));
        for (qsizetype at = 0;; ++at) {
            // Most runs of a text are no piece: a bit of the hash's tells them at once.
            const size_t bit = bitOf(hash);
            if ((m_seen[bit / 64] >> (bit % 64)) & 1U) {
                if (holds(hash, text.sliced(at, kPiece)))
                    return at;
            }
            if (at + kPiece >= text.size())
                return -1;
            hash = (hash - uchar(text.at(at)) * power) * kBase + uchar(text.at(at + kPiece));
        }
    }

    static constexpr quint64 kBase = 257;
    static constexpr size_t kBits = 65536;
    struct Piece
    {
        quint64 hash;
        QByteArrayView bytes;
    };
    std::vector<Piece> m_pieces;
    std::vector<quint64> m_seen = std::vector<quint64>(kBits / 64, 0);
    bool m_sorted = true;

    static quint64 hashOf(QByteArrayView bytes)
    {
        quint64 hash = 0;
        for (const char byte : bytes)
            hash = hash * kBase + uchar(byte);
        return hash;
    }

    static size_t bitOf(quint64 hash) { return size_t((hash ^ (hash >> 29)) % kBits); }

    [[nodiscard]] bool holds(quint64 hash, QByteArrayView bytes) const
    {
        auto piece =
            std::lower_bound(m_pieces.cbegin(), m_pieces.cend(), hash,
                             [](const Piece &candidate, quint64 wanted) { return candidate.hash < wanted; });
        for (; piece != m_pieces.cend() && piece->hash == hash; ++piece) {
            if (piece->bytes == bytes)
                return true;
        }
        return false;
    }
};

// What of a text holds, or may hold, one of the keys (a key that ends with "/" stands for its
// group): the lines of one of them; the bytes of a damaged line that may be one of them
// (damagedKeysIn); in a checked text, the bytes between the lines of a stretch of damage that took
// the written line of one; and, where damage may have copied a secret, what of a damaged line holds
// sixteen bytes in a row of one, from the run of a secret's characters they stand in on, and a
// stretch between lines (a comment) that holds them. Only a line read whole as one of the keys tells
// what a secret is, and in a checked text a damaged line that starts with one's name where the check
// says damage took its line: the bytes a damaged line may hold are no secret's until then, and the
// lines that share text with them (a list and a cached profile that name the same course) keep what
// they hold. A line damage did not reach holds what its writer put there alone, though an earlier
// release's token line that damage reached unseen holds a piece of it.
class PartsOfKeys
{
public:
    // keysWritten: a checked text's writer wrote a line of one of the keys.
    PartsOfKeys(const QList<ReadLine> &lines, QByteArrayView text, const QStringList &keys,
                const QList<std::pair<qsizetype, qsizetype>> &damageOfKeys, bool keysWritten)
    {
        if (!keys.isEmpty())
            leaveOutCommentsOfKeys(lines, text, keys);
        // The lines of such a stretch of damage say for themselves what of them may be the key's;
        // the bytes between them (a comment) may all be.
        for (const auto &[from, to] : damageOfKeys) {
            qsizetype at = from;
            for (const ReadLine &line : lines) {
                if (line.end <= at || line.start >= to)
                    continue;
                if (line.start > at)
                    m_between.append({at, line.start});
                at = std::max(at, line.end);
            }
            if (to > at)
                m_between.append({at, to});
        }
        m_from.reserve(lines.size());
        SecretPieces secrets;
        for (const ReadLine &line : lines) {
            if (holdsOneOf(line, keys)) {
                m_from.append(0);
                secrets.add(line.value);
                continue;
            }
            const KeysInLine inLine = damagedKeysIn(text, line, keys, keysWritten);
            m_from.append(inLine.from);
            if (inLine.secretAt >= 0)
                secrets.add(text.sliced(line.start + inLine.secretAt,
                                        line.textEnd(text) - line.start - inLine.secretAt));
        }
        if (secrets.isEmpty())
            return;
        qsizetype covered = 0;
        for (qsizetype index = 0; index < lines.size(); ++index) {
            const ReadLine &line = lines.at(index);
            leaveOutIfHolding(secrets, text, covered, line.start);
            covered = std::max(covered, line.end);
            if (m_from.at(index) == 0 || !line.damageReached())
                continue;
            const qsizetype secret = secrets.secretFrom(text.sliced(line.start, line.end - line.start));
            if (secret >= 0 && (m_from.at(index) < 0 || secret < m_from.at(index)))
                m_from[index] = secret;
        }
        leaveOutIfHolding(secrets, text, covered, text.size());
    }

    // Whether a comment between the lines may be a line of one of the keys.
    [[nodiscard]] bool commentsOfKeys() const { return m_commentsOfKeys; }
    // Whether some bytes of the line hold, or may hold, the keys.
    [[nodiscard]] bool line(qsizetype index) const { return m_from.at(index) >= 0; }
    // Where those bytes start in the line: 0 for the whole line.
    [[nodiscard]] qsizetype from(qsizetype index) const { return m_from.at(index); }

    // The text without what holds, or may hold, the keys; every other byte as it was, the line
    // break of a line that keeps its first bytes among them.
    // linesStart: where the lines read start in the text (past a byte order mark).
    [[nodiscard]] QByteArray textWithout(const QByteArray &text, qsizetype linesStart,
                                         const QList<ReadLine> &lines) const
    {
        QList<std::pair<qsizetype, qsizetype>> ranges = m_between;
        for (qsizetype index = 0; index < lines.size(); ++index) {
            const ReadLine &line = lines.at(index);
            const qsizetype from = m_from.at(index);
            if (from == 0)
                ranges.append({line.start, line.end});
            else if (from > 0)
                ranges.append({line.start + from, line.textEnd(QByteArrayView(text).sliced(linesStart))});
        }
        if (ranges.isEmpty())
            return text;
        std::sort(ranges.begin(), ranges.end());
        QByteArray kept;
        qsizetype copiedUpTo = 0;
        for (const auto &[from, to] : std::as_const(ranges)) {
            if (linesStart + from > copiedUpTo)
                kept += QByteArrayView(text).sliced(copiedUpTo, linesStart + from - copiedUpTo);
            copiedUpTo = std::max(copiedUpTo, linesStart + to);
        }
        kept += QByteArrayView(text).sliced(copiedUpTo);
        return kept;
    }

private:
    // Per line: where its bytes of the keys start; -1 when it holds none.
    QList<qsizetype> m_from;
    // Stretches between lines to leave out, by their bytes.
    QList<std::pair<qsizetype, qsizetype>> m_between;
    bool m_commentsOfKeys = false;

    // The comment lines between the lines read whose text may be a line of one of the keys, a ";" put
    // in or in place of its first letter (namesHiddenIn): the writers write no comment but the copies
    // of their check, so any other is damage, and in a text without a check, or after where its check
    // starts, nothing else tells such a line from any other comment.
    void leaveOutCommentsOfKeys(const QList<ReadLine> &lines, QByteArrayView text, const QStringList &keys)
    {
        qsizetype from = 0;
        QString prefix;
        for (qsizetype index = 0; index <= lines.size(); ++index) {
            const qsizetype to = index < lines.size() ? lines.at(index).start : text.size();
            if (to > from)
                leaveOutCommentsIn(text.sliced(from, to - from), from, prefix, keys);
            if (index < lines.size()) {
                from = std::max(from, lines.at(index).end);
                prefix = lines.at(index).prefix;
            }
        }
    }

    // stretch: bytes between two lines read, from `offset` of the text on.
    void leaveOutCommentsIn(QByteArrayView stretch, qsizetype offset, const QString &prefix,
                            const QStringList &keys)
    {
        for (qsizetype start = 0; start < stretch.size();) {
            const qsizetype lineBreak = stretch.indexOf('\n', start);
            const qsizetype end = lineBreak < 0 ? stretch.size() : lineBreak + 1;
            const QByteArrayView comment = stretch.sliced(start, end - start).trimmed();
            const auto mayBeAKeys = [&keys, &prefix](const DamagedName &name) {
                return mayBeOneOfInSection(name, keys, prefix);
            };
            if (comment.startsWith(';') && !SettingsTextCheck::startsACopy(QString::fromLatin1(comment))) {
                const QList<DamagedName> names = namesHiddenIn(comment, -1, prefix);
                if (std::any_of(names.cbegin(), names.cend(), mayBeAKeys)) {
                    m_between.append({offset + start, offset + end});
                    m_commentsOfKeys = true;
                }
            }
            start = end;
        }
    }

    void leaveOutIfHolding(SecretPieces &secrets, QByteArrayView text, qsizetype from, qsizetype to)
    {
        if (to > from && secrets.foundIn(text.sliced(from, to - from)))
            m_between.append({from, to});
    }
};

// What did not read of a key's line whose bytes from `from` on may hold a secret: the line whole,
// by the key it read as, or the line damage ran into its value there.
QList<DamagedName> unreadOf(const ReadLine &line, qsizetype from)
{
    if (from == 0)
        return QList<DamagedName>{DamagedName(line.key, true)} + line.names;
    for (const ReadLine::RunInNames &run : line.runIns) {
        if (run.from == from)
            return run.names;
    }
    return {DamagedName()};
}

// A key's value up to where the line's bytes that may hold a secret start (`from` the line's start).
// What stands between its last closing quote and those bytes is damage, the line break damage changed
// among it: the writers put nothing after a closing quote but the next item of a list.
QByteArrayView valueBefore(QByteArrayView text, const ReadLine &line, qsizetype from)
{
    const qsizetype valueStart = line.value.data() - text.data();
    QByteArrayView value = text.sliced(valueStart, std::max<qsizetype>(0, line.start + from - valueStart));
    bool inQuotes = false;
    qsizetype afterClosingQuote = -1;
    for (qsizetype at = 0; at < value.size(); ++at) {
        if (value.at(at) == '\\') {
            ++at;
        } else if (value.at(at) == '"') {
            inQuotes = !inQuotes;
            if (!inQuotes)
                afterClosingQuote = at + 1;
        }
    }
    if (!inQuotes && afterClosingQuote >= 0 && !value.sliced(afterClosingQuote).contains(','))
        value.truncate(afterClosingQuote);
    return value;
}

} // namespace

bool SettingsFileCodec::LostKey::holds(const QString &key) const
{
    if (!key.startsWith(prefix))
        return false;
    // A key that ends with "/" stands for its group.
    if (key.endsWith(u'/'))
        return key.size() == prefix.size() || !prefix.isEmpty();
    const QString inSection = key.mid(prefix.size());
    if (prefix.isEmpty() && inSection.contains(u'/'))
        return false;
    std::string escaped;
    appendEscapedKey(inSection, escaped);
    return SettingsTextCheck::nameCheckOf(QByteArrayView(escaped.data(), qsizetype(escaped.size()))) == name;
}

bool SettingsFileCodec::Damage::isEmpty() const
{
    return dropped.isEmpty() && altered.isEmpty() && unnamedLines == 0 && lost.isEmpty() &&
           brokenLineBreaks == 0 && lostLines == 0 && !checkDamaged;
}

bool SettingsFileCodec::Damage::everyValueRead() const
{
    return unreadNames.isEmpty() && unreadLines.isEmpty();
}

bool SettingsFileCodec::Damage::mayHaveCost(const QString &key) const
{
    return std::any_of(names.cbegin(), names.cend(),
                       [&key](const DamagedName &name) { return name.mayBe(key); }) ||
           std::any_of(lost.cbegin(), lost.cend(), [&key](const LostKey &line) { return line.holds(key); });
}

void SettingsFileCodec::Damage::add(const Damage &other)
{
    dropped += other.dropped;
    altered += other.altered;
    unnamedLines += other.unnamedLines;
    names += other.names;
    lost += other.lost;
    brokenLineBreaks += other.brokenLineBreaks;
    unreadNames += other.unreadNames;
    unreadLines += other.unreadLines;
    lostLines += other.lostLines;
    checkDamaged = checkDamaged || other.checkDamaged;
}

SettingsFileCodec::Damage SettingsFileCodec::parse(const QByteArray &text, QSettings::SettingsMap &settings,
                                                   const QStringList &withheld, QByteArray *withoutWithheld)
{
    settings.clear();
    QList<Entry> entries;
    const Damage damage = readEntries(text, entries, withheld, withoutWithheld);
    for (const Entry &entry : std::as_const(entries))
        settings.insert(entry.key, valueOf(entry.value));
    return damage;
}

SettingsFileCodec::Damage SettingsFileCodec::readEntries(const QByteArray &text, QList<Entry> &entries,
                                                         const QStringList &withheld,
                                                         QByteArray *withoutWithheld)
{
    Damage damage;
    entries.clear();
    const QByteArrayView body = withoutByteOrderMark(text);
    StoreLines reader(body, withheld);
    reader.addCheckDamage(damage);
    const QList<ReadLine> lines = reader.all();
    const PartsOfKeys withheldParts(lines, body, withheld, reader.damageOf(withheld), reader.writesSecrets());
    bool withheldLineDamaged =
        withheldParts.commentsOfKeys() ||
        std::any_of(damage.lost.cbegin(), damage.lost.cend(), [&withheld](const LostKey &lost) {
            return std::any_of(withheld.cbegin(), withheld.cend(),
                               [&lost](const QString &key) { return lost.holds(key); });
        });
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const ReadLine &line = lines.at(index);
        damage.names += line.names;
        // In a checked text the check tells what damage may have cost, not the names in a value.
        for (const ReadLine::RunInNames &run : line.runIns)
            damage.names += line.checked ? QList<DamagedName>() : run.names;
        const bool mayHoldWithheld = withheldParts.line(index) && !holdsOneOf(line, withheld);
        withheldLineDamaged = withheldLineDamaged || mayHoldWithheld;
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
            // In a checked text what did not read is told by the written lines it took.
            if (!line.checked)
                damage.unreadNames.append(line.names.isEmpty() ? QList<DamagedName>{DamagedName()}
                                                               : line.names);
            break;
        case ReadLine::Kind::Key:
            if (!mayHoldWithheld)
                entries.append({line.key, line.value});
            else if (withheldParts.from(index) > 0)
                entries.append({line.key, valueBefore(body, line, withheldParts.from(index))});
            if (!line.readable)
                damage.altered.append(line.key);
            // A line that read as a key, but whose name damage may have made of a withheld key's, is
            // none: its value did not read.
            else if (mayHoldWithheld && withheldParts.from(index) == 0)
                damage.dropped.append(line.key);
            if (mayHoldWithheld && !line.checked)
                damage.unreadNames.append(unreadOf(line, withheldParts.from(index)));
            break;
        }
    }
    if (withheldLineDamaged) {
        entries.removeIf([&withheld, &damage](const Entry &entry) {
            const bool secret = holdsKey(entry.key, withheld);
            if (secret)
                damage.unreadNames.append({DamagedName(entry.key, true)});
            return secret;
        });
    }
    for (const LostKey &lost : std::as_const(damage.lost)) {
        if (std::none_of(entries.cbegin(), entries.cend(),
                         [&lost](const Entry &entry) { return lost.holds(entry.key); }) &&
            !damage.unreadLines.contains(lost))
            damage.unreadLines.append(lost);
    }
    if (withoutWithheld)
        *withoutWithheld = withheldParts.textWithout(text, text.size() - body.size(), lines);
    return damage;
}

QVariant SettingsFileCodec::valueOf(QByteArrayView text)
{
    return ValueReader(text).read();
}

QByteArray SettingsFileCodec::withoutKeys(const QByteArray &text, const QStringList &keys)
{
    const QByteArrayView body = withoutByteOrderMark(text);
    StoreLines reader(body, keys);
    const QList<ReadLine> lines = reader.all();
    return PartsOfKeys(lines, body, keys, reader.damageOf(keys), reader.writesSecrets())
        .textWithout(text, text.size() - body.size(), lines);
}

QByteArray SettingsFileCodec::serializeWithCheck(const QSettings::SettingsMap &settings,
                                                 qsizetype expectedSize)
{
    QByteArray text = serialize(settings, expectedSize);
    text += SettingsTextCheck::linesFor(text);
    return text;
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
