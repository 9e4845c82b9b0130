#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace quorin {

// What the student changed in the learning activity since the stored activity was last read: for
// each resource, the keys of its record that an opening, a report, a hide or a mark set, with
// their latest values, and the completions the queue settled (confirmed or refused). A record made
// meanwhile holds defaults besides (an opening starts a new record at position 0, not completed);
// laid over the stored record of the same resource, only the keys changed count, so a lecture
// opened again keeps the place and the completion the file holds. Laid over the activity of a file
// that could not be read when it was read, or that holds another text since (a copy restored).
class ActivityChanges
{
public:
    // The record of the resource was given these keys, as it now holds them.
    void set(const QVariantMap &record, const QStringList &keys);
    // A change of these keys was undone: what the file holds for them stands.
    void forget(const QString &resourceId, const QStringList &keys);
    // The queued completion of the resource was confirmed or refused, and left the queue.
    void settled(const QString &resourceId) { m_settled.insert(resourceId); }
    // The stored activity was read: what changed counts from now on.
    void clear()
    {
        m_changed.clear();
        m_settled.clear();
    }

    // The stored records with the current ones laid over them: the current records first, in
    // their order (the latest opening first), each over its stored record when there is one, then
    // the stored records of other resources; at most limit records.
    [[nodiscard]] QVariantList activityOver(const QVariantList &stored, const QVariantList &current,
                                            qsizetype limit) const;

    // The stored queue of completions but those settled meanwhile, then the current entries of
    // resources it does not queue, each told the stored record of its resource as the record
    // before its mark when there is one.
    [[nodiscard]] QVariantList queueOver(const QVariantList &stored, const QVariantList &current,
                                         const QVariantList &storedActivity) const;

private:
    QHash<QString, QVariantMap> m_changed;
    QSet<QString> m_settled;
};

} // namespace quorin
