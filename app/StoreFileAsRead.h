#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace quorin {

// The settings file as this process last read or wrote it: its text (by digest) and what the
// system told of the file that held it. Each look at the file tells whether it still holds that
// text, and each other text found there (a copy restored, another file moved into its place, a
// file emptied or gone, an edit by hand) starts a new reading. An owner that holds keys of the
// store as it read them compares the reading it read with the reading now before it writes: where
// they differ the file is another than the one it read, and it reads again and merges first.
// The store looks and reads and tells it here; no files, no clock.
class StoreFileAsRead
{
public:
    // What the system says of a file without reading it. Equal stamps are the same bytes: a
    // change of the text changes the time of the last change (ctime), which no one can set back,
    // and a file put in the place is another inode.
    struct Stamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;

        bool operator==(const Stamp &) const = default;

        // The stamp of the file at path, or of an open file; none when nothing is there or it
        // cannot be told.
        [[nodiscard]] static std::optional<Stamp> ofPath(const QString &path);
        [[nodiscard]] static std::optional<Stamp> ofDescriptor(int descriptor);
    };

    // Whether a look that found this stamp (none: no file) must read the file's text to tell
    // whether it is the text known. Not while the stamp is the one of the text known, nor when no
    // text is known yet and the file has bytes: the store's first read of it tells then.
    [[nodiscard]] bool mustReadText(const std::optional<Stamp> &stamp) const;
    // The text a file of that stamp holds (a missing or empty file holds the empty text) was
    // read. True when it is another text than the one known: the reading moves on. The first text
    // known is no other text.
    bool textRead(const QByteArray &text, const std::optional<Stamp> &stamp);
    // This process wrote the text in the file's place; the stamp of the file that holds it is
    // learned at the next look.
    void textWritten(const QByteArray &text);

    // Which text of the file the store holds: it grows by one at each other text read.
    [[nodiscard]] quint64 reading() const { return m_reading; }
    // Whether the text known was last seen in a file in the place, or written there by this
    // process: a look that finds no file there then finds that file gone (taken away to be put
    // back, as a sync tool or a restore does), not a store yet to be written.
    [[nodiscard]] bool heldInFile() const { return m_heldInFile; }

private:
    // The digest of the text known; empty while none is.
    QByteArray m_digest;
    // The stamp of the file last seen holding the text known; none while not seen since a write.
    std::optional<Stamp> m_stamp;
    quint64 m_reading = 0;
    bool m_heldInFile = false;
};

} // namespace quorin
