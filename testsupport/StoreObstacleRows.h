#pragma once

#include <QTest>

namespace quorin::test {

// The rows of a test that meets each StoreObstacle in the store's place, the file's absence for a
// moment among them: the column "object" holds the name StoreObstacle::kindNamed() reads.
inline void addStoreObstacleRows()
{
    QTest::addColumn<QString>("object");
    QTest::newRow("a FIFO in its place") << QStringLiteral("FIFO");
    QTest::newRow("a folder in its place") << QStringLiteral("folder");
    QTest::newRow("no file in its place a moment") << QStringLiteral("nothing");
}

} // namespace quorin::test
