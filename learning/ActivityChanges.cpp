/*
 * Lays the activity held in memory over the lists read from the store, guided by a log of changed
 * keys per resource and a set of settled ids. The merges read that log without altering it, so it
 * keeps counting until clear() is called.
 */
#include "learning/ActivityChanges.h"

#include "learning/ActivityRecordKeys.h"
#include "learning/RecordIndex.h"

namespace quorin {

using namespace ActivityRecordKeys;

void ActivityChanges::set(const QVariantMap &record, const QStringList &keys)
{
    QVariantMap &changed = m_changed[record.value(kResourceId).toString()];
    for (const QString &key : keys) {
        // A key the record no longer has loses its logged value too, so activityOver() leaves the
        // stored one in place.
        if (record.contains(key))
            changed.insert(key, record.value(key));
        else
            changed.remove(key);
    }
}

void ActivityChanges::forget(const QString &resourceId, const QStringList &keys)
{
    // Looked up with find() because operator[] would add an empty entry for an unknown resource.
    const auto changed = m_changed.find(resourceId);
    if (changed == m_changed.end())
        return;
    for (const QString &key : keys)
        changed->remove(key);
}

QVariantList ActivityChanges::activityOver(const QVariantList &stored, const QVariantList &current,
                                           qsizetype limit) const
{
    QVariantList merged;
    for (const QVariant &item : current) {
        const QVariantMap record = item.toMap();
        const QString resourceId = record.value(kResourceId).toString();
        const qsizetype storedIndex = indexOfResource(stored, resourceId);
        if (storedIndex < 0) {
            merged.append(record);
            continue;
        }
        // The stored record is the base, and unlogged values of the current one are dropped: a
        // stored position of 90000 survives a current 0 unless the position was set.
        QVariantMap over = stored.at(storedIndex).toMap();
        const QVariantMap changed = m_changed.value(resourceId);
        for (auto key = changed.cbegin(); key != changed.cend(); ++key)
            over.insert(key.key(), key.value());
        merged.append(over);
    }
    for (const QVariant &item : stored) {
        if (indexOfResource(current, item.toMap().value(kResourceId).toString()) < 0)
            merged.append(item);
    }
    // Stored records without a current one stand last, so the limit cuts them first.
    if (merged.size() > limit)
        merged.resize(limit);
    return merged;
}

QVariantList ActivityChanges::queueOver(const QVariantList &stored, const QVariantList &current,
                                        const QVariantList &storedActivity) const
{
    QVariantList merged;
    for (const QVariant &item : stored) {
        if (!m_settled.contains(item.toMap().value(kEntryResourceId).toString()))
            merged.append(item);
    }
    for (const QVariant &item : current) {
        QVariantMap entry = item.toMap();
        const QString resourceId = entry.value(kEntryResourceId).toString();
        // Checked against merged, not stored: a resource whose stored entry was settled can be
        // queued again, and a repeated current entry is added once.
        if (indexOfRecord(merged, kEntryResourceId, resourceId) >= 0)
            continue;
        const qsizetype storedIndex = indexOfResource(storedActivity, resourceId);
        if (storedIndex >= 0) {
            entry.insert(kHadPreviousRecord, true);
            entry.insert(kPreviousRecord, storedActivity.at(storedIndex).toMap());
        }
        merged.append(entry);
    }
    return merged;
}

} // namespace quorin
