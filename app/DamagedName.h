#pragma once

#include <QString>

namespace quorin {

// The name of a settings line that damage reached, as far as the line still shows it, and which
// keys it may have been. Damage (bytes that are not UTF-8, control characters) may stand where any
// run of characters stood, so a name is judged by every character it shows on either side of it:
// "s?enEntryIds" was never "signedOut", and "?ignedOut" may well have been.
class DamagedName
{
public:
    // Stands for a stretch of the name that damage made unreadable.
    static constexpr char16_t kUnreadable = u'\uFFFD';

    DamagedName() = default;
    // shown: the name as read, its section's prefix ("quiz/") included, with kUnreadable where its
    // bytes were not UTF-8; a control character counts as unreadable too. endShown: whether the
    // line shows where the name ends (its "="); without one the name may end anywhere after a
    // character it shows, or go on past the line's end.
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
    QString m_shown;
    bool m_endShown = true;
};

} // namespace quorin
