#include "testsupport/StoreObstacle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorin::test {

StoreObstacle::StoreObstacle(const QString &path, Kind kind)
    : m_path(path)
    , m_away(path + QStringLiteral(".away"))
    , m_kind(kind)
{
    // A rename keeps the file's size and time.
    if (QFileInfo::exists(m_path) && !QDir().rename(m_path, m_away))
        return;
    if (m_kind == Kind::Fifo) {
        m_fifo = std::make_unique<WatchedFifo>(m_path);
        m_standing = m_fifo->made();
    } else {
        m_standing = QDir().mkpath(m_path + QStringLiteral("/inside"));
    }
}

StoreObstacle::~StoreObstacle()
{
    (void)bringBack();
}

StoreObstacle::Kind StoreObstacle::kindNamed(const QString &name)
{
    return name == QLatin1String("folder") ? Kind::Folder : Kind::Fifo;
}

int StoreObstacle::readersMet() const
{
    return m_fifo ? m_fifo->readersMet() : m_readersMet;
}

bool StoreObstacle::bringBack()
{
    if (!m_standing)
        return false;
    m_standing = false;
    if (m_fifo) {
        m_readersMet = m_fifo->readersMet();
        m_fifo.reset();
    } else if (!QDir(m_path).removeRecursively()) {
        return false;
    }
    return !QFileInfo::exists(m_away) || QDir().rename(m_away, m_path);
}

} // namespace quorin::test
