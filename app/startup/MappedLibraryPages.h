#pragma once

#include <QBitArray>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <utility>

namespace quorin {

// The pages of shared libraries a process holds only because it read them once: the code and the
// read-only data of libraries it loaded, which it never wrote.
//
// Loading a library reads its symbol tables and runs its set-up, and the pages read stay in the
// process's resident memory as long as the library is mapped, used or not. The lecture warm-up loads
// every library of a lecture's pipeline (the media decoders bring a hundred with them) so that the
// first lecture does not wait for the loading; the pages read meanwhile need not stay. Handed back,
// they stay in the system's file cache, and the first lecture brings back what it runs from there,
// without reading the disk.
//
// The libraries the process had loaded already are read further by what it loads: their pages first
// read since the earlier moment go back too, and those resident then stay (the process was using
// them).
//
// Only what cannot hold a write of the process is handed back: a mapping of a loaded library that
// cannot be written, holding no page of the process's own (a relocated table is one). While its
// pages are handed back the process holds a reference of its own to each library, so that none can
// be unloaded, and its addresses taken by other memory, meanwhile. Linux only; elsewhere nothing.
class MappedLibraryPages
{
public:
    struct Region
    {
        quintptr start = 0;
        quintptr end = 0;
        QByteArray path;
        qint64 residentBytes = 0;
    };

    // The process's file mappings now.
    [[nodiscard]] static MappedLibraryPages now();

    // Hands back the resident pages of the regions that are mapped now and were not at `earlier`,
    // and the pages of the others that were not resident then, where they may be; returns how many
    // bytes it handed back.
    qint64 releaseSince(const MappedLibraryPages &earlier) const;

    // Of a smaps text, the file regions that may be handed back (read-only, private, none of the
    // process's own pages, some resident) and that start at none of the given addresses.
    [[nodiscard]] static QList<Region> releasable(const QByteArray &smaps, const QSet<quintptr> &earlier);
    // Of a smaps text, the start of every file mapping.
    [[nodiscard]] static QSet<quintptr> fileMappingStarts(const QByteArray &smaps);
    // The pages resident in `now` and not in `before` (one bit a page of the same region), as runs
    // of (first page, count); none when the two are not of the same region's size.
    [[nodiscard]] static QList<std::pair<qsizetype, qsizetype>> newlyResidentRuns(const QBitArray &before,
                                                                                  const QBitArray &now);

private:
    QSet<quintptr> m_starts;
    // Of each region that could be handed back then, by its start: which of its pages were resident.
    QHash<quintptr, QBitArray> m_resident;
};

} // namespace quorin
