#include "testsupport/NamedObjectFinder.h"

#include <QQuickItem>

namespace quorin::test {

QObject *findNamedObject(QObject *root, const QString &objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    auto *item = qobject_cast<QQuickItem *>(root);
    if (item) {
        for (QQuickItem *child : item->childItems()) {
            if (QObject *found = findNamedObject(child, objectName))
                return found;
        }
    }
    for (QObject *child : root->children()) {
        // Most child items are object children too, and were searched above: searching them
        // again would double the work at every level of the tree.
        auto *childItem = qobject_cast<QQuickItem *>(child);
        if (item && childItem && childItem->parentItem() == item)
            continue;
        if (QObject *found = findNamedObject(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace quorin::test
