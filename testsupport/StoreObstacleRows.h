#pragma once

#include <QTest>

namespace quorin::test {

// The rows of a test that meets each StoreObstacle in the store's place: the column "object"
// holds the name StoreObstacle::kindNamed() reads.
inline void addStoreObstacleRows()
{
    QTest::addColumn<QString>("object");
    QTest::newRow("a FIFO in its place") << QStringLiteral("FIFO");
    QTest::newRow("a folder in its place") << QStringLiteral("folder");
}

} // namespace quorin::test
