#pragma once

#include "app/DamagedName.h"

#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QStringList>

namespace quorin {

// The text of the settings store: the INI dialect that Qt's own settings writer produces on this
// platform, read and written here so that the store's bytes pass through a writer that checks
// them. A store written by Qt reads into the same values Qt reads from it, and a map written here
// is the text Qt writes for it (sections in name order, keys sorted, "\n" line ends), so Qt and
// earlier releases read it unchanged.
class SettingsFileCodec
{
public:
    // A key's line of a checked text that damage took, by what its check tells of it: its
    // section and the check of its name.
    struct LostKey
    {
        // The section's prefix ("quiz/"; empty for the root's).
        QString prefix;
        quint16 name = 0;

        // Whether the line may have held the key (with its prefix); a key that ends with "/"
        // stands for its group.
        [[nodiscard]] bool holds(const QString &key) const;
        friend bool operator==(const LostKey &, const LostKey &) = default;
    };

    // What a text held that could not be read as it was written.
    struct Damage
    {
        // Lines that read as no key, by the name they start with (with the section's prefix):
        // a line without "=", a key whose name damage reached. Their values are lost.
        QStringList dropped;
        // Keys and "[section]" headers that read, their damaged part read as well as it can be:
        // a quote or an escape cut off by the line end, damage in a value (bytes that are not
        // UTF-8 read as replacement characters), a section header without "]" or whose name
        // damage reached (its lines read in the root when it may have been "[General]", else
        // in a group of the name as read), and both lines of a line break damage turned into
        // another byte, each read on its own.
        QStringList altered;
        // Dropped lines that start with no character a written name holds (appended NUL bytes,
        // say).
        int unnamedLines = 0;
        // The name of every line that damage reached, as far as it still shows: a key's line whose
        // name or value did not read, a line that read as no key, and every line under a section
        // header that did not read.
        QList<DamagedName> names;
        // Where the text's check tells damage from what was written: the keys' lines damage took,
        // line breaks damage changed into another byte or took out (the lines on both sides read
        // as written), written lines lost without a byte of them left (a blank line), and whether
        // the check's own lines are damaged, or did not read at all.
        QList<LostKey> lost;
        int brokenLineBreaks = 0;
        int lostLines = 0;
        bool checkDamaged = false;
        // The lines whose values did not read, withheld ones among them: each by what its name may
        // be (a line that shows none may have been any key's), and in a checked text the keys'
        // lines damage took that no line read. A value damage reached that still read (edited by
        // hand, say) is none of them, nor is damage that took no written line (a line break or the
        // check's lines changed).
        QList<QList<DamagedName>> unreadNames;
        QList<LostKey> unreadLines;

        [[nodiscard]] bool isEmpty() const;
        // Whether every value the text held read, though it was not as written.
        [[nodiscard]] bool everyValueRead() const;
        // Whether a damaged line may have been the key's: in a checked text, whether a key's line
        // damage took was in its section under a name of its check; else judged by every
        // character its name still shows on either side of the damage and by the section it
        // stands in. A line that shows
        // nothing of its name is told of no key. A key that ends with "/" stands for its group.
        [[nodiscard]] bool mayHaveCost(const QString &key) const;
        // Takes in the damage of another text.
        void add(const Damage &other);
    };

    // A key's line as read: its key (the section's prefix included) and the text of its value.
    struct Entry
    {
        QString key;
        // Points into the text read.
        QByteArrayView value;
    };

    // Reads every line that can be read, as Qt's reader reads it, into settings, and reports the
    // rest. A damaged line costs at most its own key: a line break always ends a line, so a quote
    // or a backslash cut off by damage carries nothing of the next lines into its value, where Qt's
    // reader would swallow every key up to the next quote.
    // The bytes of a line that damage reached and that may hold one of the withheld keys are
    // reported but not read (the whole line, or the part of it that a key's line damage ran into
    // a value took), and then no line of a withheld key is: a secret never comes back into the
    // store under a name damage made, and none stays behind in a store written from what read,
    // whose secrets damage may have parted (a token without its pair signs nobody in). What may be
    // a withheld key is judged by the line's own name, or in a checked text by the written lines
    // damage took where it stands, never by the text it shares with other lines. A byte or two that
    // no written name holds (a quote or a backslash that hides the "=", a blank, a "#", another "=")
    // hide no name from that judgement, nor does a ";" that made such a line a comment, nor a section
    // header damage put before a root key's line.
    // withoutWithheld (when given) takes the text without the bytes withoutKeys() leaves out for
    // the withheld keys.
    [[nodiscard]] static Damage parse(const QByteArray &text, QSettings::SettingsMap &settings,
                                      const QStringList &withheld = {},
                                      QByteArray *withoutWithheld = nullptr);
    // The same reading, line by line, before any value is made of its text: every key that
    // parse() reads, in the text's order (a key read again takes the place of the earlier), with
    // the text its value is made of by valueOf().
    [[nodiscard]] static Damage readEntries(const QByteArray &text, QList<Entry> &entries,
                                            const QStringList &withheld = {},
                                            QByteArray *withoutWithheld = nullptr);
    // The value the text after a key's "=" stands for: escapes, quotes, lists and "@" forms.
    [[nodiscard]] static QVariant valueOf(QByteArrayView text);
    // The text without the bytes that hold, or may hold, one of the keys (a key that ends with "/"
    // stands for its group): the lines of one of them, what of a damaged line may be one of them,
    // a line that holds a value under a name damage took whole, and whatever holds sixteen bytes
    // in a row of a line of one of them read whole. Every other byte stays as it was; a text
    // without such bytes comes back unchanged.
    [[nodiscard]] static QByteArray withoutKeys(const QByteArray &text, const QStringList &keys);
    // expectedSize: room to make for the text up front, such as the size of the file it replaces.
    [[nodiscard]] static QByteArray serialize(const QSettings::SettingsMap &settings,
                                              qsizetype expectedSize = 0);
    // The text, and after it the check of it (SettingsTextCheck): the store's own files.
    [[nodiscard]] static QByteArray serializeWithCheck(const QSettings::SettingsMap &settings,
                                                       qsizetype expectedSize = 0);
};

} // namespace quorin
