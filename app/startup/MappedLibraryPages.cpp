#include "app/startup/MappedLibraryPages.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <vector>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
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

// Written pages of a private mapping would be lost, and a writable one may get some at any moment; a
// shared one is a file's own content, not a library's.
bool readOnlyPrivate(const Mapping &mapping)
{
    return mapping.permissions.at(0) == 'r' && mapping.permissions.at(1) != 'w' &&
           mapping.permissions.at(3) == 'p';
}

QByteArray readSmaps()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    return smaps.open(QIODevice::ReadOnly) ? smaps.readAll() : QByteArray();
}

qsizetype pageSize()
{
#if defined(Q_OS_LINUX)
    return qsizetype(sysconf(_SC_PAGESIZE));
#else
    return 4096;
#endif
}

// One bit a page of the region: whether the process has it resident, from the kernel's page map
// (its present bit needs no privilege). Empty when the map could not be read.
QBitArray residentPages(quintptr start, quintptr end)
{
#if defined(Q_OS_LINUX)
    const qsizetype pages = qsizetype((end - start) / quintptr(pageSize()));
    std::vector<quint64> entries(static_cast<size_t>(pages));
    const int map = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (map < 0)
        return {};
    const auto wanted = ssize_t(entries.size() * sizeof(quint64));
    const bool read = pread(map, entries.data(), size_t(wanted),
                            off_t(start / quintptr(pageSize()) * sizeof(quint64))) == wanted;
    close(map);
    if (!read)
        return {};
    QBitArray resident(pages);
    for (qsizetype page = 0; page < pages; ++page)
        resident.setBit(page, (entries[size_t(page)] >> 63) & 1);
    return resident;
#else
    Q_UNUSED(start)
    Q_UNUSED(end)
    return {};
#endif
}

// Hands back the pages of a region resident now and not at the earlier moment; returns the bytes.
qint64 releaseNewlyResident(const MappedLibraryPages::Region &region, const QBitArray &before)
{
    qint64 released = 0;
#if defined(Q_OS_LINUX)
    const QBitArray now = residentPages(region.start, region.end);
    for (const auto &[first, count] : MappedLibraryPages::newlyResidentRuns(before, now)) {
        const qsizetype length = count * pageSize();
        if (madvise(reinterpret_cast<void *>(region.start + quintptr(first * pageSize())), size_t(length),
                    MADV_DONTNEED) == 0)
            released += length;
    }
#else
    Q_UNUSED(region)
    Q_UNUSED(before)
#endif
    return released;
}

} // namespace

MappedLibraryPages MappedLibraryPages::now()
{
    MappedLibraryPages pages;
    const QByteArray smaps = readSmaps();
    pages.m_starts = fileMappingStarts(smaps);
    for (const Mapping &mapping : mappingsOf(smaps)) {
        if (ofAFile(mapping) && readOnlyPrivate(mapping))
            pages.m_resident.insert(mapping.region.start,
                                    residentPages(mapping.region.start, mapping.region.end));
    }
    return pages;
}

QList<std::pair<qsizetype, qsizetype>> MappedLibraryPages::newlyResidentRuns(const QBitArray &before,
                                                                             const QBitArray &now)
{
    QList<std::pair<qsizetype, qsizetype>> runs;
    if (before.size() != now.size())
        return runs;
    for (qsizetype page = 0; page < now.size(); ++page) {
        if (!now.testBit(page) || before.testBit(page))
            continue;
        if (!runs.isEmpty() && runs.last().first + runs.last().second == page)
            ++runs.last().second;
        else
            runs.append({page, 1});
    }
    return runs;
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
        if (!ofAFile(mapping) || !readOnlyPrivate(mapping) || mapping.anonymousKiB != 0 ||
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
    for (const Region &region : releasable(readSmaps(), {})) {
        if (held.contains(region.path))
            continue;
        // Only a library already loaded; a mapped file of another kind is left alone.
        if (void *library = dlopen(region.path.constData(), RTLD_LAZY | RTLD_NOLOAD))
            held.insert(region.path, library);
    }
    for (const Region &region : releasable(readSmaps(), {})) {
        if (!held.contains(region.path))
            continue;
        if (earlier.m_starts.contains(region.start)) {
            released += releaseNewlyResident(region, earlier.m_resident.value(region.start));
            continue;
        }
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
