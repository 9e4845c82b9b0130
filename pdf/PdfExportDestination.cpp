#include "pdf/PdfExportDestination.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QLatin1String kSuffix(".pdf");

// Whether `chosen` is what Qt's own dialog makes of the typed name in this folder, so that the
// name, not the URL it became, says where the file goes. A name typed before the student went
// to another folder or picked a file in the list no longer matches.
bool madeFromTypedName(const QUrl &chosen, const QUrl &folder, const QString &typedName)
{
    if (typedName.isEmpty())
        return false;
    const QUrl made(folder.path() + QLatin1Char('/') + typedName);
    if (made == chosen)
        return true;
    // The dialog adds its default suffix to the URL's path when no dot is anywhere in it, folders
    // included: after a name cut at "#", not after the name.
    QUrl suffixed = made;
    suffixed.setPath(made.path() + kSuffix);
    return suffixed == chosen;
}

// A URL without a scheme read back as the text it was made of; escapes in that text are lost.
QString textOf(const QUrl &url)
{
    QString text = url.path(QUrl::FullyDecoded);
    if (url.hasQuery())
        text += QLatin1Char('?') + url.query(QUrl::FullyDecoded);
    if (url.hasFragment())
        text += QLatin1Char('#') + url.fragment(QUrl::FullyDecoded);
    return text;
}

QString withHomeExpanded(const QString &name)
{
    if (name == QLatin1String("~") || name.startsWith(QLatin1String("~/")))
        return QDir::homePath() + name.mid(1);
    return name;
}

} // namespace

QUrl PdfExportDestination::resolve(const QUrl &chosen, const QUrl &folder, const QString &typedName)
{
    QString path;
    if (chosen.isLocalFile()) {
        path = chosen.toLocalFile();
    } else if (!chosen.isEmpty() && chosen.scheme().isEmpty()) {
        const QString name = madeFromTypedName(chosen, folder, typedName) ? typedName : textOf(chosen);
        path = QDir(folder.toLocalFile()).filePath(withHomeExpanded(name));
    }
    const QString fileName = path.section(QLatin1Char('/'), -1);
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        !QDir::isAbsolutePath(path))
        return {};
    path = QDir::cleanPath(path);
    if (!path.endsWith(kSuffix, Qt::CaseInsensitive))
        path += kSuffix;
    return QUrl::fromLocalFile(path);
}

QString PdfExportDestination::folderInTheWay(const QUrl &chosen, const QUrl &folder, const QString &typedName)
{
    if (chosen.isLocalFile()) {
        const QString picked = QDir::cleanPath(chosen.toLocalFile());
        if (QFileInfo(picked).isDir())
            return picked;
    }
    const QUrl destination = resolve(chosen, folder, typedName);
    if (destination.isLocalFile() && QFileInfo(destination.toLocalFile()).isDir())
        return destination.toLocalFile();
    return QString();
}
