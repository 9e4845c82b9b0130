/*
 * Checks from tables how AnswerCompleteness judges whether an HTTP answer is whole. Each test has
 * a _data function that Qt Test runs first, and the test body then runs once for each row,
 * fetching the columns by name. The tables cover the framing given by the headers, the verdict
 * drawn from a later answer about the bytes after those held, and the reading of Content-Range on
 * which such a verdict can rest. The rows share no state, so they can be added or reordered
 * freely.
 */
#include "downloads/AnswerCompleteness.h"

#include <QTest>

using Confirmation = AnswerCompleteness::Confirmation;
using Framing = AnswerCompleteness::Framing;

// When an answer that ended without an error is known to be whole: by its framing, or by what
// the origin says of the bytes after it.
class tst_AnswerCompleteness : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data()
    {
        QTest::addColumn<QByteArray>("contentLength");
        QTest::addColumn<QByteArray>("transferEncoding");
        QTest::addColumn<Framing>("framing");

        QTest::newRow("a length") << QByteArray("5000") << QByteArray() << Framing::Length;
        // Zero is a real length and must not be taken for a header that isn't there.
        QTest::newRow("a length of 0") << QByteArray("0") << QByteArray() << Framing::Length;
        QTest::newRow("a length with blanks") << QByteArray(" 12 ") << QByteArray() << Framing::Length;
        QTest::newRow("chunked") << QByteArray() << QByteArray("chunked") << Framing::Chunked;
        // Chunked wins over a length, as HTTP/1.1 has it, and the coding's name is matched without
        // regard to case.
        QTest::newRow("chunked in capitals, beside a length")
            << QByteArray("10") << QByteArray("Chunked") << Framing::Chunked;
        QTest::newRow("neither") << QByteArray() << QByteArray() << Framing::Close;
        // A length that can't be read, or is below zero, counts as none, so the end of the answer
        // is marked only by the connection closing.
        QTest::newRow("a length that is no number") << QByteArray("many") << QByteArray() << Framing::Close;
        QTest::newRow("a negative length") << QByteArray("-1") << QByteArray() << Framing::Close;
        QTest::newRow("another coding alone") << QByteArray() << QByteArray("identity") << Framing::Close;
    }

    void framing()
    {
        QFETCH(QByteArray, contentLength);
        QFETCH(QByteArray, transferEncoding);
        QFETCH(Framing, framing);
        QCOMPARE(AnswerCompleteness::framing(contentLength, transferEncoding), framing);
    }

    void confirm_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<QByteArray>("contentLength");
        QTest::addColumn<Confirmation>("confirmation");

        // 5000 bytes held in every row.
        QTest::newRow("416 naming the size held")
            << 416 << QByteArray("bytes */5000") << QByteArray() << Confirmation::Whole;
        // The server has nothing to send from the offset asked for, and no size speaks against the
        // 5000 bytes held, so they count as whole. A size of * is treated alike.
        QTest::newRow("416 naming no size") << 416 << QByteArray() << QByteArray() << Confirmation::Whole;
        QTest::newRow("416 naming a size of *")
            << 416 << QByteArray("bytes */*") << QByteArray() << Confirmation::Whole;
        // A size that is named must equal the size held: both 9000 and 4000 fail against 5000.
        QTest::newRow("416 naming a larger size")
            << 416 << QByteArray("bytes */9000") << QByteArray() << Confirmation::Differs;
        QTest::newRow("416 naming a smaller size")
            << 416 << QByteArray("bytes */4000") << QByteArray() << Confirmation::Differs;
        // The bytes held are 0 to 4999, so a part that starts at 5000 follows on without a gap or
        // an overlap.
        QTest::newRow("206 going on from the bytes held")
            << 206 << QByteArray("bytes 5000-9999/10000") << QByteArray("5000") << Confirmation::Continues;
        QTest::newRow("206 of an unknown total going on")
            << 206 << QByteArray("bytes 5000-5999/*") << QByteArray() << Confirmation::Continues;
        // The start decides here: 0 is not 5000, although the total is the same as in the row that
        // continues.
        QTest::newRow("206 starting elsewhere")
            << 206 << QByteArray("bytes 0-9999/10000") << QByteArray() << Confirmation::Differs;
        // A Content-Length of 5000 doesn't help, because it tells how long the part is and not
        // where it starts.
        QTest::newRow("206 naming no range")
            << 206 << QByteArray() << QByteArray("5000") << Confirmation::Differs;
        // A 200 carries the full resource, so its length is compared with the size held.
        QTest::newRow("200 of the size held")
            << 200 << QByteArray() << QByteArray("5000") << Confirmation::Whole;
        QTest::newRow("200 of another size")
            << 200 << QByteArray() << QByteArray("10000") << Confirmation::Differs;
        // Without a length there is nothing to compare, so the outcome stays open rather than
        // counting as a difference.
        QTest::newRow("200 without a length") << 200 << QByteArray() << QByteArray() << Confirmation::Unknown;
        QTest::newRow("500") << 500 << QByteArray() << QByteArray() << Confirmation::Unknown;
        // Status 0 stands for a request that got no HTTP answer.
        QTest::newRow("no answer") << 0 << QByteArray() << QByteArray() << Confirmation::Unknown;
    }

    void confirm()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(QByteArray, contentLength);
        QFETCH(Confirmation, confirmation);
        // The 5000 is the size held that the rows above are written for; change it only together
        // with them.
        QCOMPARE(AnswerCompleteness::confirm(status, contentRange, contentLength, 5000), confirmation);
    }

    void ranges_data()
    {
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("total");

        QTest::newRow("a part of a known total")
            << QByteArray("bytes 1000-1999/2000") << qint64(1000) << qint64(2000);
        QTest::newRow("blanks around") << QByteArray("  bytes 0-9/10 ") << qint64(0) << qint64(10);
        // An unknown total reads as 0, while an unknown start reads as -1, since 0 is a valid
        // first byte.
        QTest::newRow("an unknown total") << QByteArray("bytes 5-9/*") << qint64(5) << qint64(0);
        QTest::newRow("no range, a total") << QByteArray("bytes */2000") << qint64(-1) << qint64(2000);
        // The two halves are read apart: a unit other than bytes voids the start, yet the total
        // after the slash still counts.
        QTest::newRow("another unit") << QByteArray("items 0-9/10") << qint64(-1) << qint64(10);
        QTest::newRow("nothing") << QByteArray() << qint64(-1) << qint64(0);
        // The minus sign must not pass as a separator or give a start of -5.
        QTest::newRow("a negative start") << QByteArray("bytes -5-9/10") << qint64(-1) << qint64(10);
    }

    void ranges()
    {
        QFETCH(QByteArray, contentRange);
        QFETCH(qint64, start);
        QFETCH(qint64, total);
        // Both readers get the same header, so each row also shows that one half can fail without
        // the other.
        QCOMPARE(AnswerCompleteness::rangeStart(contentRange), start);
        QCOMPARE(AnswerCompleteness::rangeTotal(contentRange), total);
    }
};

// Runs without an application object, as the functions under test take plain values and need no
// event loop.
QTEST_APPLESS_MAIN(tst_AnswerCompleteness)
#include "tst_AnswerCompleteness.moc"
