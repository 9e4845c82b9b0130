/*
 * Finds memory files by the name the kernel shows for them, among descriptor links and in the
 * mapping table.
 */
#include "testsupport/MemoryDocuments.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <unistd.h>

namespace quorin::test {

namespace {

const QByteArray kName = QByteArrayLiteral("/memfd:quorin-pdf");

} // namespace

QList<int> openMemoryDocuments()
{
    QList<int> descriptors;
    const QDir folder(QStringLiteral("/proc/self/fd"));
    // These links point to no existing path, and QDir lists such links only with the System
    // filter.
    for (const QString &name : folder.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char buffer[256] = {};
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof(buffer) - 1);
        // readlink() adds no terminator, hence the explicit length; it is -1 for a descriptor
        // closed since the listing.
        if (length > 0 && QByteArray(buffer, length).startsWith(kName))
            descriptors.append(name.toInt());
    }
    return descriptors;
}

int mappedMemoryDocuments()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    // The file is generated as it is read: line by line, never by its size.
    while (!maps.atEnd()) {
        // Counts mapped ranges, so a file mapped twice can count as two.
        if (maps.readLine().contains(kName))
            ++count;
    }
    return count;
}

} // namespace quorin::test
