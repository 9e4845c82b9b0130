/*
 * Holds changed settings until the store takes them. write() first has layListsOverStored fold
 * newly stored list entries into the pending lists, then hands all changes over in one call. Only
 * a write that lands empties them and makes them the new base.
 */
#include "app/CategoryChanges.h"

#include "app/JsonListMerge.h"
#include "app/PreferencesStore.h"

namespace quorin {

void CategoryChanges::setCategory(const QString &category)
{
    m_category = category;
    m_changed.clear();
}

QString CategoryChanges::keyOf(const QString &name) const
{
    return m_category.isEmpty() ? name : m_category + QLatin1Char('/') + name;
}

bool CategoryChanges::layListsOverStored(QVariantMap *taken)
{
    const auto store = PreferencesStore::open();
    // Nothing is written now: the lists are laid over the stored ones once it reads.
    if (PreferencesStore::readFailed(*store))
        return true;
    for (const QString &name : std::as_const(m_listProperties)) {
        if (!m_changed.contains(name))
            continue;
        const QString stored = store->value(keyOf(name)).toString();
        // The store still holds the base, so the change can replace it as it is.
        if (stored == m_asStored.value(name).toString())
            continue;
        // With base ["a"], change ["a","b"] and stored ["a","c"], the merge needs all three: only
        // the base tells an added entry from a removed one.
        const std::optional<QString> merged = JsonListMerge::merged(m_asStored.value(name).toString(),
                                                                    m_changed.value(name).toString(), stored);
        if (merged) {
            m_changed.insert(name, *merged);
            m_asStored.insert(name, stored);
            // Filled before the write, so the owner gets the merged list even if the write then
            // fails.
            if (taken)
                taken->insert(name, *merged);
            continue;
        }
        QString error;
        if (PreferencesStore::keepCopyHolding(keyOf(name), &error).isEmpty())
            return false;
    }
    return true;
}

CategoryChanges::Outcome CategoryChanges::write(QVariantMap *taken)
{
    if (m_changed.isEmpty())
        return Outcome::Written;
    if (layListsOverStored(taken)) {
        QVariantMap values;
        for (auto change = m_changed.cbegin(); change != m_changed.cend(); ++change)
            values.insert(keyOf(change.key()), change.value());
        if (PreferencesStore::writeValues(values) == PreferencesStore::Write::Written) {
            for (auto change = m_changed.cbegin(); change != m_changed.cend(); ++change)
                m_asStored.insert(change.key(), change.value());
            m_changed.clear();
            return Outcome::Written;
        }
    }
    // A copy that could not be kept and a write that did not land both end here; opening the store
    // again tells which outcome to report.
    return PreferencesStore::readFailed(*PreferencesStore::open()) ? Outcome::StoreUnreadable
                                                                   : Outcome::Failed;
}

} // namespace quorin
