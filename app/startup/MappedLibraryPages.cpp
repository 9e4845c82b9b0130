#include "app/startup/MappedLibraryPages.h"

#include <QFile>
#include <QHash>
#include <QList>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <sys/mman.h>
#endif

namespace quorin {
namespace {

// One mapping of a smaps text: its header line and the fields below it that matter here.
struct Mapping
{
    MappedLibraryPages::Region region;
    QByteArray permissions;
    QByteArray path;
    qint64 residentKiB = 0;
    // Pages of the process's own in it: written copies of the file's pages.
    qint64 anonymousKiB = 0;
    qint64 privateDirtyKiB = 0;
};

// "7f12a000-7f12b000 r-xp 00000000 08:01 1234   /usr/lib/libx.so"
bool readHeader(const QByteArray &line, Mapping &mapping)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 5)
        return false;
    const QList<QByteArray> range = fields.at(0).split('-');
    if (range.size() != 2)
        return false;
    bool startRead = false;
    bool endRead = false;
    mapping.region.start = quintptr(range.at(0).toULongLong(&startRead, 16));
    mapping.region.end = quintptr(range.at(1).toULongLong(&endRead, 16));
    if (!startRead || !endRead || mapping.region.end <= mapping.region.start || fields.at(1).size() != 4)
        return false;
    mapping.permissions = fields.at(1);
    mapping.path = fields.size() > 5 ? fields.mid(5).join(' ') : QByteArray();
    return true;
}

qint64 kibOf(const QByteArray &line)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

QList<Mapping> mappingsOf(const QByteArray &smaps)
{
    QList<Mapping> mappings;
    for (const QByteArray &line : smaps.split('\n')) {
        Mapping header;
        // A header starts with the range; a field line with its name.
        if (readHeader(line, header)) {
            mappings.append(header);
            continue;
        }
        if (mappings.isEmpty())
            continue;
        Mapping &current = mappings.last();
        if (line.startsWith("Rss:"))
            current.residentKiB = kibOf(line);
        else if (line.startsWith("Anonymous:"))
            current.anonymousKiB = kibOf(line);
        else if (line.startsWith("Private_Dirty:"))
            current.privateDirtyKiB = kibOf(line);
    }
    return mappings;
}

// A mapping of a file on disk (not the heap, a stack, a memfd or a deleted file).
bool ofAFile(const Mapping &mapping)
{
    return mapping.path.startsWith('/') && !mapping.path.endsWith("(deleted)");
}

QByteArray readSmaps()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    return smaps.open(QIODevice::ReadOnly) ? smaps.readAll() : QByteArray();
}

} // namespace

MappedLibraryPages MappedLibraryPages::now()
{
    MappedLibraryPages pages;
    pages.m_starts = fileMappingStarts(readSmaps());
    return pages;
}

QSet<quintptr> MappedLibraryPages::fileMappingStarts(const QByteArray &smaps)
{
    QSet<quintptr> starts;
    for (const Mapping &mapping : mappingsOf(smaps)) {
        if (ofAFile(mapping))
            starts.insert(mapping.region.start);
    }
    return starts;
}

QList<MappedLibraryPages::Region> MappedLibraryPages::releasable(const QByteArray &smaps,
                                                                 const QSet<quintptr> &earlier)
{
    QList<Region> regions;
    for (const Mapping &mapping : mappingsOf(smaps)) {
        // Written pages of a private mapping would be lost, and a writable one may get some at any
        // moment; a shared one is a file's own content, not a library's.
        const bool readOnlyPrivate = mapping.permissions.at(0) == 'r' && mapping.permissions.at(1) != 'w' &&
                                     mapping.permissions.at(3) == 'p';
        if (!ofAFile(mapping) || !readOnlyPrivate || mapping.anonymousKiB != 0 ||
            mapping.privateDirtyKiB != 0 || mapping.residentKiB == 0 ||
            earlier.contains(mapping.region.start))
            continue;
        Region region = mapping.region;
        region.path = mapping.path;
        region.residentBytes = mapping.residentKiB * 1024;
        regions.append(region);
    }
    return regions;
}

qint64 MappedLibraryPages::releaseSince(const MappedLibraryPages &earlier) const
{
    qint64 released = 0;
#if defined(Q_OS_LINUX)
    // A reference of this process's own to each library first: from then on none of them can be
    // unloaded, so the regions read afterwards stay theirs until the references go.
    QHash<QByteArray, void *> held;
    for (const Region &region : releasable(readSmaps(), earlier.m_starts)) {
        if (held.contains(region.path))
            continue;
        // Only a library already loaded; a mapped file of another kind is left alone.
        if (void *library = dlopen(region.path.constData(), RTLD_LAZY | RTLD_NOLOAD))
            held.insert(region.path, library);
    }
    for (const Region &region : releasable(readSmaps(), earlier.m_starts)) {
        if (!held.contains(region.path))
            continue;
        // Unwritten pages of a private file mapping come back from the file (its cache) when next
        // read; the mapping stays.
        if (madvise(reinterpret_cast<void *>(region.start), region.end - region.start, MADV_DONTNEED) == 0)
            released += region.residentBytes;
    }
    for (void *library : std::as_const(held))
        dlclose(library);
#else
    Q_UNUSED(earlier)
#endif
    return released;
}

} // namespace quorin
