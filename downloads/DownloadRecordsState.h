#pragma once

#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>
#include <optional>

// What the download manager knows of its stored list of downloads, and what follows from it:
// whether the list may be written and what a change of the downloads is refused with, whether
// the student may start a new list, when the vault's files are searched for a list that was lost,
// which search's answer is taken, and the files offered to the student once a new list was
// started, an offer the store keeps until it is answered or no file of it is left. A value owned
// by the manager, which reads and writes the store, searches the files and removes them, and
// tells it each of those as it happens. No network, timers or files.
class DownloadRecordsState
{
public:
    enum class Reading {
        // Every stored record was read.
        Read,
        // Some entries are no download record: they are not listed, and are written back as
        // they were read.
        SomeUnreadable,
        // The settings store could not be read at all (an I/O error, which may pass): nothing is
        // listed, nothing is written over it, and no download can be added until it reads again.
        Unreadable,
        // The stored value did not read as one list: every whole record it still holds is
        // listed, and nothing is written over it, nor any download added, resumed, removed or
        // repaired, until the student starts a new list.
        Damaged,
        // No list is stored, yet the vault holds files of downloads: the list was lost (its line
        // of the store was damaged). Nothing is added until the student starts a new list.
        Lost,
    };

    // Why the list may not be written, and so which message refuses a change of the downloads.
    enum class Refusal {
        None,
        // Nothing of the store could be read since the start; no new list mends that.
        StoreUnreadable,
        // The list was damaged or lost; a new list is the way on.
        AwaitsNewList,
    };

    // What a search of the vault's files is for.
    enum class Search {
        // With no list stored: do the files tell of a list that was lost?
        LostCheck,
        // After a new list, and at every start until the student answers: the files no record
        // names, offered to the student.
        Offer,
    };

    // What the answer of a search changed.
    enum class Change {
        None,
        // The reading became Lost.
        ListLost,
        // The offered files are others than before.
        OfferChanged,
        // No file of the stored offer is left: it ends, and its word is to go from the store.
        OfferEnded,
    };

    // The files Remove would take: their paths, the size of each in the same order, and their sum.
    struct Offer
    {
        QStringList paths;
        QList<qint64> sizes;
        qint64 bytes = 0;
    };

    [[nodiscard]] Reading reading() const { return m_reading; }
    [[nodiscard]] Refusal refusal() const;
    [[nodiscard]] bool writable() const { return refusal() == Refusal::None; }
    [[nodiscard]] bool awaitsNewList() const;
    [[nodiscard]] const Offer &offer() const { return m_offer; }

    // Whether the store holds the word that the files no record names are offered: written with
    // a new list, it stays until the student answers or no such file is left, so that a quit
    // before the answer loses no offer.
    [[nodiscard]] bool offerStored() const { return m_offerStored; }

    // What the start read of the store: nothing at all; or the records' value (invalid when the
    // store holds none), whether it read as one list, and whether the store holds an offer's word.
    void storeUnreadable();
    void listRead(const QVariant &stored, bool whole, bool offerStored = false);
    // Some entries of the list read are no download record; true when that changed the reading.
    [[nodiscard]] bool someEntriesUnreadable();
    // The manager wrote the list, as it does only while writable.
    void listWritten();
    // The student's new list was written (only while awaitsNewList), with the word of an offer:
    // the list is read again.
    void newListWritten();
    // The offer's word went from the store.
    void offerUnstored();

    // Which search of the vault's files starts now, if any; asked once the files can be trusted,
    // and answered with a search once a run. With no list stored, none listed and the list read
    // whole: the search for the files of a lost list. With a list stored that read whole and an
    // offer's word: the search for the files it offers. downloadsListed: whether the manager lists
    // any download.
    [[nodiscard]] std::optional<Search> beginStartSearch(bool downloadsListed);
    // A search started; its answer is taken only while no later search has started.
    [[nodiscard]] quint64 searchStarted(Search purpose);
    // The files a search found and the size of each.
    [[nodiscard]] Change searchAnswered(quint64 search, const QStringList &paths, const QList<qint64> &sizes);
    // A download listed since the search writes files of these names: an offered file of such a
    // name is that download's now, and Remove leaves it, so the offer no longer counts it. The
    // offer ends when none of its files is left to it.
    [[nodiscard]] Change filesClaimed(const QSet<QString> &fileNames);

    // The student answered the offer: it ends, and what it held is handed back (nothing when
    // there was no offer).
    [[nodiscard]] Offer endOffer();

private:
    // The list read as one list, though some of its entries may be no record.
    [[nodiscard]] bool readWhole() const;

    Reading m_reading = Reading::Read;
    // Whether the store holds a list (any text but the empty one), as read or since written.
    bool m_listStored = false;
    bool m_offerStored = false;
    bool m_startSearchBegun = false;
    quint64 m_searches = 0;
    Search m_latestSearch = Search::LostCheck;
    Offer m_offer;
};
