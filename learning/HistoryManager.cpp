#include "learning/HistoryManager.h"

#include "app/PreferencesStore.h"
#include "learning/ActivityRecordKeys.h"
#include "learning/RecordIndex.h"

#include <QVariantMap>
#include <utility>

using namespace quorin::ActivityRecordKeys;

namespace {

const QString kHistoryKey = QStringLiteral("recentHistory");

// The stored list, kept whole however long; a record gets the flag every reader relies on, and
// the repair reaches the store with the next save.
QVariantList storedItems(const QVariant &stored)
{
    if (stored.typeId() != QMetaType::QVariantList)
        return {};
    QVariantList items = stored.toList();
    for (QVariant &item : items) {
        QVariantMap record = item.toMap();
        if (record.value(kShareable).typeId() != QMetaType::Bool)
            record.insert(kShareable, false);
        item = record;
    }
    return items;
}

} // namespace

HistoryManager::HistoryManager(std::function<QDateTime()> currentUtc, QObject *parent)
    : QObject(parent)
    , m_currentUtc(std::move(currentUtc))
{
    if (!m_currentUtc)
        m_currentUtc = [] { return QDateTime::currentDateTimeUtc(); };
    loadHistory();
}

HistoryManager::~HistoryManager()
{
    saveHistory();
}

HistoryManager *HistoryManager::instance()
{
    static HistoryManager manager;
    return &manager;
}

void HistoryManager::addRecentItem(const QString &resourceId, const QString &courseId, const QString &title,
                                   const QString &courseName, const QString &type, const QString &imageUrl,
                                   float progress)
{
    addRecentItem(resourceId, courseId, title, courseName, type, imageUrl, progress, false);
}

void HistoryManager::addRecentItem(const QString &resourceId, const QString &courseId, const QString &title,
                                   const QString &courseName, const QString &type, const QString &imageUrl,
                                   float progress, bool isShareable)
{
    catchUpWithStore();
    const qsizetype existing = quorin::indexOfResource(m_recentItems, resourceId);
    if (existing >= 0)
        m_recentItems.removeAt(existing);
    m_removedSinceRead.remove(resourceId);
    m_recentItems.prepend(QVariantMap{
        {kResourceId, resourceId},
        {kCourseId, courseId},
        {kTitle, title},
        {kCourseName, courseName},
        {kType, type},
        {kImage, imageUrl},
        {kProgress, progress},
        {kShareable, isShareable},
        {kTimestamp, m_currentUtc().toUTC().toString(Qt::ISODate)},
    });
    if (m_recentItems.size() > m_historyCapacity)
        m_recentItems.resize(m_historyCapacity);
    saveHistory();
    Q_EMIT recentItemsChanged();
}

void HistoryManager::removeRecentItem(const QString &resourceId)
{
    catchUpWithStore();
    const qsizetype existing = quorin::indexOfResource(m_recentItems, resourceId);
    if (existing < 0)
        return;
    m_recentItems.removeAt(existing);
    m_removedSinceRead.insert(resourceId);
    saveHistory();
    Q_EMIT recentItemsChanged();
}

void HistoryManager::loadHistory()
{
    const auto store = quorin::PreferencesStore::open();
    // Unknown, not empty: nothing is written over what the file holds until it is read.
    if (quorin::PreferencesStore::readFailed(*store))
        return;
    m_reading = quorin::StoreReading::of(*store);
    m_recentItems = storedItems(store->value(kHistoryKey));
}

void HistoryManager::saveHistory()
{
    if (catchUpWithStore())
        (void)quorin::PreferencesStore::writeValues({{kHistoryKey, m_recentItems}});
}

// The list is written only over the text of the file it was read from. When that could not be read,
// or the file holds another text since (a copy put back), and it reads now, the list is what was
// added meanwhile, newest first, then what the file holds but what was removed since, and it is
// written. False while the file cannot be read.
bool HistoryManager::catchUpWithStore()
{
    const auto store = quorin::PreferencesStore::open();
    if (m_reading.isCurrentIn(*store))
        return true;
    if (quorin::PreferencesStore::readFailed(*store))
        return false;
    m_reading = quorin::StoreReading::of(*store);
    for (const QVariant &item : storedItems(store->value(kHistoryKey))) {
        const QString resourceId = item.toMap().value(kResourceId).toString();
        if (!m_removedSinceRead.contains(resourceId) &&
            quorin::indexOfResource(m_recentItems, resourceId) < 0)
            m_recentItems.append(item);
    }
    m_removedSinceRead.clear();
    if (m_recentItems.size() > m_historyCapacity)
        m_recentItems.resize(m_historyCapacity);
    (void)quorin::PreferencesStore::writeValues({{kHistoryKey, m_recentItems}});
    Q_EMIT recentItemsChanged();
    return true;
}
