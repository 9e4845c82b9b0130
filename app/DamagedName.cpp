#include "app/DamagedName.h"

#include <algorithm>
#include <vector>

namespace quorin {
namespace {

bool isUnreadable(QChar ch)
{
    return DamagedName::isDamage(ch.unicode(), DamagedName::Part::Name);
}

// The bytes of a well-formed UTF-8 character that starts with this byte, and the range its second
// byte must lie in (which rules out overlong forms, surrogates and what lies beyond U+10FFFF); 0
// bytes when no character starts with it.
struct Utf8Lead
{
    qsizetype bytes = 0;
    uchar secondLow = 0x80;
    uchar secondHigh = 0xBF;
    char32_t bits = 0;
};

Utf8Lead utf8Lead(uchar byte)
{
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2, 0x80, 0xBF, char32_t(byte & 0x1F)};
    if (byte >= 0xE0 && byte <= 0xEF)
        return {3, uchar(byte == 0xE0 ? 0xA0 : 0x80), uchar(byte == 0xED ? 0x9F : 0xBF),
                char32_t(byte & 0x0F)};
    if (byte >= 0xF0 && byte <= 0xF4)
        return {4, uchar(byte == 0xF0 ? 0x90 : 0x80), uchar(byte == 0xF4 ? 0x8F : 0xBF),
                char32_t(byte & 0x07)};
    return {};
}

// Which prefixes of the shown name match which prefixes of the key: matched[i][j] tells whether
// the first i characters shown can stand for the first j of the key, each unreadable stretch for
// any run of characters, none included.
class PrefixMatches
{
public:
    PrefixMatches(QStringView shown, QStringView key)
        : m_keyLength(key.size() + 1)
        , m_matched(size_t((shown.size() + 1) * m_keyLength), false)
    {
        set(0, 0);
        for (qsizetype i = 1; i <= shown.size(); ++i) {
            const bool unreadable = shown.at(i - 1) == DamagedName::kUnreadable;
            for (qsizetype j = 0; j < m_keyLength; ++j) {
                const bool matched = unreadable
                                         ? at(i - 1, j) || (j > 0 && at(i, j - 1))
                                         : j > 0 && at(i - 1, j - 1) && shown.at(i - 1) == key.at(j - 1);
                if (matched)
                    set(i, j);
            }
        }
    }

    [[nodiscard]] bool at(qsizetype shownLength, qsizetype keyLength) const
    {
        return m_matched[size_t(shownLength * m_keyLength + keyLength)];
    }

private:
    qsizetype m_keyLength;
    std::vector<bool> m_matched;

    void set(qsizetype shownLength, qsizetype keyLength)
    {
        m_matched[size_t(shownLength * m_keyLength + keyLength)] = true;
    }
};

} // namespace

bool DamagedName::isDamage(char32_t character, Part part)
{
    if (character < 0x20)
        return true;
    return part == Part::Name && (character == 0x7F || character == kUnreadable);
}

DamagedName::Character DamagedName::otherCharacterAt(QByteArrayView text, qsizetype at, Part part)
{
    const uchar first = uchar(text.at(at));
    if (first < 0x80)
        return {1, isDamage(first, part)};
    const Utf8Lead lead = utf8Lead(first);
    if (lead.bytes == 0 || at + lead.bytes > text.size())
        return {1, true};
    char32_t character = lead.bits;
    for (qsizetype next = 1; next < lead.bytes; ++next) {
        const uchar byte = uchar(text.at(at + next));
        const uchar low = next == 1 ? lead.secondLow : uchar(0x80);
        const uchar high = next == 1 ? lead.secondHigh : uchar(0xBF);
        if (byte < low || byte > high)
            return {1, true};
        character = (character << 6) | (byte & 0x3F);
    }
    return {lead.bytes, isDamage(character, part)};
}

qsizetype DamagedName::firstDamage(QByteArrayView text, Part part)
{
    for (qsizetype at = 0; at < text.size();) {
        const Character character = characterAt(text, at, part);
        if (character.damage)
            return at;
        at += character.bytes;
    }
    return -1;
}

DamagedName::DamagedName(const QString &shown, bool endShown)
    : m_endShown(endShown)
{
    // Runs of damage read as one stretch: how many bytes it took is not known anyway.
    m_shown.reserve(shown.size());
    for (const QChar ch : shown) {
        if (!isUnreadable(ch))
            m_shown += ch;
        else if (m_shown.isEmpty() || m_shown.back() != kUnreadable)
            m_shown += QChar(kUnreadable);
    }
}

bool DamagedName::namesSomething() const
{
    return std::any_of(m_shown.cbegin(), m_shown.cend(), [](QChar ch) { return ch != kUnreadable; });
}

bool DamagedName::mayBe(const QString &key) const
{
    if (!namesSomething() || key.isEmpty())
        return false;
    const bool group = key.endsWith(u'/');
    // A name whose end shows is a key of the group only with a key's name of its own after the
    // group's: the group's name alone, or followed by a "/", names none.
    const auto namesAKeyAfter = [this](qsizetype prefixEnd) {
        if (prefixEnd < m_shown.size())
            return m_shown.at(prefixEnd) != u'/';
        return prefixEnd > 0 && m_shown.at(prefixEnd - 1) == kUnreadable;
    };
    // A name damage left whole in what it shows is the key, or the start of a key it does not end.
    if (!m_shown.contains(QChar(kUnreadable))) {
        if (m_endShown && !group)
            return m_shown == key;
        if (m_endShown)
            return m_shown.startsWith(key) && namesAKeyAfter(key.size());
        return m_shown.startsWith(key) || key.startsWith(m_shown);
    }
    const PrefixMatches matches(m_shown, key);
    const qsizetype shownLength = m_shown.size();
    const qsizetype keyLength = key.size();
    // Without its "=", the name may go on past what the line shows.
    if (!m_endShown) {
        for (qsizetype j = 0; j <= keyLength; ++j) {
            if (matches.at(shownLength, j))
                return true;
        }
    }
    if (!group && m_endShown)
        return matches.at(shownLength, keyLength);
    // A key of the group, or a name that may end early: a part of the name that shows a character
    // of its own stands for the whole key, or the group's prefix.
    bool showsCharacter = false;
    for (qsizetype i = 1; i <= shownLength; ++i) {
        showsCharacter = showsCharacter || m_shown.at(i - 1) != kUnreadable;
        if (showsCharacter && matches.at(i, keyLength) && (!group || !m_endShown || namesAKeyAfter(i)))
            return true;
    }
    return false;
}

bool DamagedName::mayBeTheRootSection() const
{
    const DamagedName lowered(m_shown.toLower(), true);
    return !namesSomething() || lowered.mayBe(QStringLiteral("general"));
}

} // namespace quorin
