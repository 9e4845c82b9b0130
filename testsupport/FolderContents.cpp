/*
 * Walks a folder tree once and records its entries in a map sorted by relative path, so two
 * snapshots compare with ==.
 */
#include "testsupport/FolderContents.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace quorin::test {

QMap<QString, QByteArray> FolderContents::of(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    const QDir base(folder);
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        const QString path = base.relativeFilePath(entry.filePath());
        // Tested first because isDir() follows links: a link to a folder would otherwise be
        // recorded as a folder.
        if (entry.isSymLink()) {
            contents.insert(path, "-> " + QFile::encodeName(entry.symLinkTarget()));
        } else if (entry.isDir()) {
            contents.insert(path + QLatin1Char('/'), {});
        } else {
            QFile file(entry.filePath());
            // A file that cannot be opened still gets an entry, so its presence shows.
            contents.insert(path,
                            file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
        }
    }
    return contents;
}

} // namespace quorin::test
