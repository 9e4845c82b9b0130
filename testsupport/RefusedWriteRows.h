#pragma once

#include <QTest>

namespace quorin::test {

// The rows of a test whose owner's write a full disk refused, room made since: what the file holds
// when it can be written again (column "returning": "as it was", "another key changed" or "the
// same key changed", the last two by another program's save, AnotherProgramsSave) and what happens
// next (column "next": "a write of another key" that lands, or "the quit").
inline void addRefusedWriteRows()
{
    QTest::addColumn<QString>("returning");
    QTest::addColumn<QString>("next");
    for (const char *returning : {"as it was", "another key changed", "the same key changed"}) {
        for (const char *next : {"a write of another key", "the quit"}) {
            QTest::addRow("room made, the file %s%s; then %s",
                          qstrcmp(returning, "as it was") == 0 ? "" : "with ", returning, next)
                << QString::fromLatin1(returning) << QString::fromLatin1(next);
        }
    }
}

} // namespace quorin::test
