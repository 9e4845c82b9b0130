#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quorin {

// What the student changed in one of the interface's settings categories and is not written yet,
// with what each property held as the store held it (the base the change was made over). A write
// sets the changed keys under the category, and lays a changed list (listProperties: a JSON array
// in text, a PDF's strokes) over the list the store holds now (JsonListMerge), so that the entries
// the store holds that the student never saw stay beside those the student added. Kept apart from
// the category's document, so that what waits for the store outlives a page that closes. The
// store's thread only.
class CategoryChanges
{
public:
    enum class Outcome {
        Written,
        // The store cannot be read (a FIFO or a folder in its place, its file gone for a moment):
        // nothing was written, and the changes wait for it.
        StoreUnreadable,
        // The store reads but the write did not land (a full disk): the changes stay.
        Failed,
    };

    [[nodiscard]] QString category() const { return m_category; }
    // What changed belongs to the category it was made in: a new category starts with none.
    void setCategory(const QString &category);
    [[nodiscard]] QStringList listProperties() const { return m_listProperties; }
    void setListProperties(const QStringList &names) { m_listProperties = names; }

    [[nodiscard]] QString keyOf(const QString &name) const;
    [[nodiscard]] bool isEmpty() const { return m_changed.isEmpty(); }
    [[nodiscard]] bool changed(const QString &name) const { return m_changed.contains(name); }
    void change(const QString &name, const QVariant &value) { m_changed.insert(name, value); }
    // What the property holds as the store holds it (or by default, while the store cannot be read).
    void setStored(const QString &name, const QVariant &value) { m_asStored.insert(name, value); }

    // Writes the changes, each list laid over the stored one first. taken: the lists the merge
    // changed, by name, for the owner to show. A change that does not land stays, and a merged
    // list stays merged over the list its merge took, which is its base from then on: laid again
    // over that list it would add that list's entries a second time.
    [[nodiscard]] Outcome write(QVariantMap *taken = nullptr);

private:
    // False when a stored list that cannot be merged (no JSON array) could not be kept in a copy
    // before the change replaces it.
    [[nodiscard]] bool layListsOverStored(QVariantMap *taken);

    QString m_category;
    QStringList m_listProperties;
    // The changes not yet written, by property name.
    QVariantMap m_changed;
    // What each property held as the store held it: what a change not yet written was made over.
    QVariantMap m_asStored;
};

} // namespace quorin
