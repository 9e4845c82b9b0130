#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringView>
#include <QtGlobal>

namespace quorin {

// The check the store's writer ends its text with, and what a reader learns from it. The writer
// lists every line it wrote: a section's header as it stands, a blank line as such, a key's line
// by its length, its CRC-32 and a check of its name. So a reader tells, whatever the bytes,
// whether the text is as written, finds every line that still is, wherever damage stood and
// whatever it made of the line breaks, and knows which written lines damage took and, by their
// sections and names, whether a key may have been among them. The list is
// written twice, each copy checking itself, as comment lines, which Qt's own INI reader and
// earlier releases pass over: damage to one copy leaves the other. A text without them (an
// earlier release's, a hand edit that dropped them) is unchecked.
class SettingsTextCheck
{
public:
    // One line of the text as its writer wrote it.
    struct WrittenLine
    {
        // A section's header as written ("[name]"); empty for any other line.
        QByteArray header;
        bool blank = false;
        // A key's line: its length, its CRC-32, and the check of its name (nameCheckOf()).
        qsizetype length = 0;
        quint32 crc = 0;
        quint16 name = 0;

        [[nodiscard]] bool isKey() const { return header.isEmpty() && !blank; }
    };

    // A stretch of the text's own lines, in the text's order: one written line found as written,
    // or damage standing where written lines were.
    struct Stretch
    {
        // Its bytes, through the line break that ends it.
        qsizetype from = 0;
        qsizetype to = 0;
        // The written lines it stands for: the one found, or those damage took (none when it only
        // added bytes or changed a line break).
        qsizetype firstWritten = 0;
        qsizetype endWritten = 0;
        bool found = false;
        // Found: the line break that ends it was damaged into another byte, the last of the
        // stretch.
        bool breakDamaged = false;
        // Found: the line break that ends it was lost, and the next line follows its last byte.
        bool breakLost = false;

        // Found, and its line break as written.
        [[nodiscard]] bool isWhole() const { return found && !breakDamaged && !breakLost; }
    };

    enum class State {
        // No check follows the text, or only one of a format this reader does not know.
        Unchecked,
        // A check follows, but no copy of it reads whole: the text is not as written, and where
        // it differs is not known.
        Unreadable,
        // Every line as written, and the check as written.
        Whole,
        // Damage stands in the text's lines or in its check; stretches say where.
        Damaged,
    };

    struct Reading
    {
        State state = State::Unchecked;
        // Where the first copy of its check starts: the whole text when it has none. Any lines
        // but the check's after it are damage.
        qsizetype linesEnd = 0;
        // The lines the check lists, when a copy of it reads.
        QList<WrittenLine> written;
        // Checked: the text's own lines, stretch by stretch. Unchecked or unreadable: none.
        QList<Stretch> stretches;
        // Checked: damage stands in the check's own lines or after them; no written line is lost
        // to it.
        bool checkDamaged = false;
    };

    SettingsTextCheck() = delete;

    // The check lines of a text its writer made: lines ending with "\n".
    [[nodiscard]] static QByteArray linesFor(QByteArrayView text);
    [[nodiscard]] static Reading read(QByteArrayView text);
    // Whether the text starts with what starts a copy of the check. The writers escape it in a
    // value, so a text holds it nowhere but in its check, or where damage moved a piece of it.
    [[nodiscard]] static bool startsACopy(QStringView text);
    // The check of a key's name as its line holds it (escaped, without its section): the low 16
    // bits of its CRC-32. Two names may share one; a name never has two.
    [[nodiscard]] static quint16 nameCheckOf(QByteArrayView name);
};

} // namespace quorin
