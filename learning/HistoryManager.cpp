#include "learning/HistoryManager.h"

#include "app/PreferencesStore.h"
#include "learning/RecordIndex.h"

#include <QVariantMap>
#include <utility>

namespace {

const QString kHistoryKey = QStringLiteral("recentHistory");
const QString kShareable = QStringLiteral("isShareable");
const QString kResourceId = QStringLiteral("r_id");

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
    if (m_storedUnknown)
        catchUpWithStore();
    const qsizetype existing = quorin::indexOfResource(m_recentItems, resourceId);
    if (existing >= 0)
        m_recentItems.removeAt(existing);
    m_recentItems.prepend(QVariantMap{
        {kResourceId, resourceId},
        {QStringLiteral("c_id"), courseId},
        {QStringLiteral("title"), title},
        {QStringLiteral("course"), courseName},
        {QStringLiteral("r_type"), type},
        {QStringLiteral("img"), imageUrl},
        {QStringLiteral("prog"), progress},
        {kShareable, isShareable},
        {QStringLiteral("timestamp"), m_currentUtc().toUTC().toString(Qt::ISODate)},
    });
    if (m_recentItems.size() > m_historyCapacity)
        m_recentItems.resize(m_historyCapacity);
    saveHistory();
    Q_EMIT recentItemsChanged();
}

void HistoryManager::removeRecentItem(const QString &resourceId)
{
    if (m_storedUnknown)
        catchUpWithStore();
    const qsizetype existing = quorin::indexOfResource(m_recentItems, resourceId);
    if (existing < 0)
        return;
    m_recentItems.removeAt(existing);
    saveHistory();
    Q_EMIT recentItemsChanged();
}

void HistoryManager::loadHistory()
{
    const auto store = quorin::PreferencesStore::open();
    // Unknown, not empty: nothing is written over what the file holds until it is read.
    m_storedUnknown = quorin::PreferencesStore::readFailed(*store);
    if (!m_storedUnknown)
        m_recentItems = storedItems(store->value(kHistoryKey));
}

void HistoryManager::saveHistory()
{
    if (m_storedUnknown)
        catchUpWithStore();
    else
        (void)quorin::PreferencesStore::writeValues({{kHistoryKey, m_recentItems}});
}

// Once the store reads again, the list is what was added meanwhile, newest first, then what the
// file holds, and it is written.
void HistoryManager::catchUpWithStore()
{
    const auto store = quorin::PreferencesStore::open();
    if (quorin::PreferencesStore::readFailed(*store))
        return;
    m_storedUnknown = false;
    for (const QVariant &item : storedItems(store->value(kHistoryKey))) {
        if (quorin::indexOfResource(m_recentItems, item.toMap().value(kResourceId).toString()) < 0)
            m_recentItems.append(item);
    }
    if (m_recentItems.size() > m_historyCapacity)
        m_recentItems.resize(m_historyCapacity);
    saveHistory();
    Q_EMIT recentItemsChanged();
}
