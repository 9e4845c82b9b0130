#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace quorin {

// What the student changed in the learning activity while the stored activity could not be read:
// for each resource, the keys of its record that an opening, a report, a hide or a mark set, with
// their latest values. A record made meanwhile holds defaults besides (an opening starts a new
// record at position 0, not completed); laid over the stored record of the same resource, only the
// keys changed count, so a lecture opened again keeps the place and the completion the file holds.
class ActivityChanges
{
public:
    // The record of the resource was given these keys, as it now holds them.
    void set(const QVariantMap &record, const QStringList &keys);
    // A change of these keys was undone: what the file holds for them stands.
    void forget(const QString &resourceId, const QStringList &keys);
    void clear() { m_changed.clear(); }

    // The stored records with the current ones laid over them: the current records first, in
    // their order (the latest opening first), each over its stored record when there is one, then
    // the stored records of other resources; at most limit records.
    [[nodiscard]] QVariantList activityOver(const QVariantList &stored, const QVariantList &current,
                                            qsizetype limit) const;

    // The stored queue of completions, then the current entries of resources it does not queue,
    // each told the stored record of its resource as the record before its mark when there is one.
    [[nodiscard]] static QVariantList queueOver(const QVariantList &stored, const QVariantList &current,
                                                const QVariantList &storedActivity);

private:
    QHash<QString, QVariantMap> m_changed;
};

} // namespace quorin
