#pragma once

#include <QByteArrayView>
#include <QString>

namespace quorin {

// The name of a settings line that damage reached, as far as the line still shows it, and which
// keys it may have been. Damage may stand where any run of characters stood, so a name is judged
// by every character it shows on either side of it: "s?enEntryIds" was never "signedOut", and
// "?ignedOut" may well have been.
//
// What damage is, wherever the settings text is read, is decided here alone. The store's writers
// leave the text UTF-8, escape every control character, and in a name (a key's or a section's)
// DEL and U+FFFD too: so a byte that is not UTF-8, a control character (TAB, VT and FF included:
// they are no blank of the text) and, in a name, DEL or U+FFFD were not written so.
class DamagedName
{
public:
    // Stands for a stretch of the name that damage made unreadable.
    static constexpr char16_t kUnreadable = u'\uFFFD';

    // Where a character stands in a line: a value may hold DEL and U+FFFD as they are.
    enum class Part {
        Name,
        Value,
    };

    // One character of a settings text as its bytes read.
    struct Character
    {
        // How many bytes it takes; one for a byte that starts no UTF-8 character.
        qsizetype bytes = 1;
        bool damage = false;
    };

    // Whether a character read from the text is damage in that part of a line; kUnreadable in a
    // name stands for bytes that were not UTF-8.
    [[nodiscard]] static bool isDamage(char32_t character, Part part);
    // The character whose bytes start at that offset of the text.
    [[nodiscard]] static Character characterAt(QByteArrayView text, qsizetype at, Part part)
    {
        // Printable ASCII, most of any text, is never damage.
        const uchar first = uchar(text.at(at));
        if (first >= 0x20 && first < 0x7F)
            return {};
        return otherCharacterAt(text, at, part);
    }
    // The offset of the first byte of damage in the text; -1 when it has none.
    [[nodiscard]] static qsizetype firstDamage(QByteArrayView text, Part part);

    DamagedName() = default;
    // shown: the name as read, its section's prefix ("quiz/") included, with kUnreadable where its
    // bytes were not UTF-8; every other character that is damage in a name counts as unreadable
    // too. endShown: whether the line shows where the name ends (its "="); without one the name
    // may end anywhere after a character it shows, or go on past the line's end.
    DamagedName(const QString &shown, bool endShown);

    [[nodiscard]] const QString &shown() const { return m_shown; }
    [[nodiscard]] bool endShown() const { return m_endShown; }
    // Whether the name shows at least one character of its own: a line of damage alone names
    // nothing.
    [[nodiscard]] bool namesSomething() const;
    // Whether the damaged line may have been the key's. A key that ends with "/" stands for every
    // key of that group.
    [[nodiscard]] bool mayBe(const QString &key) const;
    // Whether a damaged section header may have been "[General]", the root's, whose keys have no
    // prefix.
    [[nodiscard]] bool mayBeTheRootSection() const;

private:
    [[nodiscard]] static Character otherCharacterAt(QByteArrayView text, qsizetype at, Part part);

    QString m_shown;
    bool m_endShown = true;
};

} // namespace quorin
