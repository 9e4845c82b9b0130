#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace quorin::test {

// Everything a folder holds, at every depth, to compare before and after: each file's bytes
// under its path relative to the folder, each folder under its path with a trailing "/", and
// each symbolic link under its path with "-> " and its target. Links are never followed.
class FolderContents
{
public:
    [[nodiscard]] static QMap<QString, QByteArray> of(const QString &folder);
};

} // namespace quorin::test
