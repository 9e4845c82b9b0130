/*
 * Moves a file aside under the suffix ".away", sets an obstacle in its place and later undoes
 * both. m_standing records whether the obstacle is in place, and takeAway() clears it. bringBack()
 * runs takeAway() itself before renaming the file back, while putBackACopy() refuses until
 * takeAway() has been called.
 */
#include "testsupport/StoreObstacle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace quorin::test {

StoreObstacle::StoreObstacle(const QString &path, Kind kind)
    : m_path(path)
    , m_away(path + QStringLiteral(".away"))
    , m_kind(kind)
{
    // A rename keeps the file's size and time.
    if (QFileInfo::exists(m_path) && !QDir().rename(m_path, m_away))
        return;
    if (m_kind == Kind::Nothing) {
        m_standing = !QFileInfo::exists(m_path);
    } else if (m_kind == Kind::Fifo) {
        m_fifo = std::make_unique<WatchedFifo>(m_path);
        m_standing = m_fifo->made();
    } else {
        // The inner folder keeps the obstacle from being empty, so neither rmdir nor a rename over
        // it can displace it.
        m_standing = QDir().mkpath(m_path + QStringLiteral("/inside"));
    }
}

StoreObstacle::~StoreObstacle()
{
    // Whatever a failed test left in the place gives way to the file as it was.
    (void)takeAway();
    // QDir::rename() does not replace an existing file, so the place is cleared first. With
    // nothing aside, the file at m_path stays untouched.
    if (QFileInfo::exists(m_away)) {
        (void)QFile::remove(m_path);
        (void)QDir().rename(m_away, m_path);
    }
}

StoreObstacle::Kind StoreObstacle::kindNamed(const QString &name)
{
    if (name == QLatin1String("nothing"))
        return Kind::Nothing;
    // Any other name, not just "FIFO", gives a FIFO.
    return name == QLatin1String("folder") ? Kind::Folder : Kind::Fifo;
}

int StoreObstacle::readersMet() const
{
    return m_fifo ? m_fifo->readersMet() : m_readersMet;
}

bool StoreObstacle::bringBack()
{
    if (!takeAway())
        return false;
    return !QFileInfo::exists(m_away) || QDir().rename(m_away, m_path);
}

bool StoreObstacle::takeAway()
{
    // With no obstacle standing, a file written there meanwhile gives false, so bringBack() does
    // not overwrite it.
    if (!m_standing)
        return !QFileInfo::exists(m_path);
    m_standing = false;
    if (m_kind == Kind::Nothing)
        return !QFileInfo::exists(m_path);
    if (m_fifo) {
        // The count is saved before the FIFO goes, so readersMet() can still answer afterwards.
        m_readersMet = m_fifo->readersMet();
        m_fifo.reset();
        return true;
    }
    return QDir(m_path).removeRecursively();
}

bool StoreObstacle::putBackACopy()
{
    if (m_standing || !QFileInfo::exists(m_away))
        return false;
    const QDateTime modified = QFileInfo(m_away).lastModified();
    // The copy gets its content and old time under another name, so the final rename shows it at
    // m_path complete.
    const QString copy = m_path + QStringLiteral(".copy");
    if (!QFile::copy(m_away, copy))
        return false;
    QFile file(copy);
    const bool timed =
        file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime);
    file.close();
    // Over whatever file was made meanwhile, as the copy would be.
    return timed &&
           ::rename(QFile::encodeName(copy).constData(), QFile::encodeName(m_path).constData()) == 0 &&
           QFile::remove(m_away);
}

} // namespace quorin::test
