/*
 * Checks by table how a title becomes a PDF file name and how long each cleanup retry waits. Qt
 * Test calls the slot with the _data suffix first and then runs the slot of the plain name once
 * for each row. The name test adds rules that hold for every row, whatever name is expected.
 */
#include "pdf/PdfPreparationPolicy.h"
#include "pdf/PdfTemporaryCleanupPolicy.h"

#include <QTest>

class tst_PdfPreparationPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sanitizedFileName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");

        const QString document = QStringLiteral("document.pdf");
        QTest::newRow("empty") << QString() << document;
        QTest::newRow("spaces") << QStringLiteral("   ") << document;
        // Cutting ".pdf" leaves a single dot, which does not count as a name, so the fallback is
        // expected.
        QTest::newRow("only the suffix after dots") << QStringLiteral("..pdf") << document;

        QTest::newRow("upper-case suffix")
            << QStringLiteral("Lecture 3.PDF") << QStringLiteral("Lecture 3.pdf");
        // One suffix comes off and one goes on: "Notes.pdf.pdf" becomes "Notes.pdf" and then
        // "Notes.pdf.pdf" again. Cutting repeatedly would lose part of the title.
        QTest::newRow("one suffix cut") << QStringLiteral("Notes.pdf.pdf") << QStringLiteral("Notes.pdf.pdf");
        QTest::newRow("uncovered dot stays")
            << QStringLiteral("report..pdf") << QStringLiteral("report..pdf");

        QTest::newRow("path characters") << QStringLiteral("a/b:c?") << QStringLiteral("a_b_c_.pdf");
        // The outer tabs vanish while the inner one turns into an underscore, so the ends are
        // trimmed before characters are replaced. The other order would give "_x_y_.pdf".
        QTest::newRow("tabs") << QStringLiteral("\tx\ty\t") << QStringLiteral("x_y.pdf");
        QTest::newRow("trailing dots and spaces")
            << QStringLiteral("Draft. . .") << QStringLiteral("Draft.pdf");
        // Nine punctuation marks and one control character give ten underscores: one for each,
        // with runs not merged.
        QTest::newRow("every forbidden character")
            << QStringLiteral("<>:\"/\\|?*") + QChar(0x01) + QStringLiteral("x")
            << QStringLiteral("__________x.pdf");

        QTest::newRow("device name") << QStringLiteral("con") << QStringLiteral("_con.pdf");
        QTest::newRow("device name with suffix") << QStringLiteral("CON.pdf") << QStringLiteral("_CON.pdf");
        // The trailing dot has to go before the device check, or "lpt1." would not match a device
        // name.
        QTest::newRow("device name with a dot") << QStringLiteral("lpt1.") << QStringLiteral("_lpt1.pdf");
        // The whole name is compared, not the part before the first dot, so "con.txt" gets no
        // underscore in front.
        QTest::newRow("device name with another suffix")
            << QStringLiteral("con.txt") << QStringLiteral("con.txt.pdf");
        QTest::newRow("port zero is no device") << QStringLiteral("COM0") << QStringLiteral("COM0.pdf");

        // The letter and its combining accent, two characters, come back as the single composed
        // one.
        QTest::newRow("composed") << QStringLiteral("e") + QChar(0x0301)
                                  << QString(QChar(0x00E9)) + QStringLiteral(".pdf");

        // 200 characters are cut to 120, and the suffix makes 124, the limit checked for every
        // row.
        QTest::newRow("long title") << QString(200, QLatin1Char('a'))
                                    << QString(120, QLatin1Char('a')) + ".pdf";
        // 121 characters are cut to 120, which leaves the space last. It stays, so the ends are
        // not trimmed again after the cut.
        QTest::newRow("space kept at the cut") << QString(119, QLatin1Char('a')) + QStringLiteral(" b")
                                               << QString(119, QLatin1Char('a')) + " .pdf";
        // A cut inside the emoji would leave half a character in the name.
        QTest::newRow("surrogate pair at the cut")
            << QString(119, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80")
            << QString(119, QLatin1Char('a')) + ".pdf";
        // 118 letters and the two halves of the emoji make exactly 120, so the pair is kept whole
        // and only "bb" is lost.
        QTest::newRow("surrogate pair before the cut")
            << QString(118, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("bb")
            << QString(118, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + ".pdf";
    }

    void sanitizedFileName()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        const QString name = PdfPreparationPolicy::sanitizedFileName(title);
        QCOMPARE(name, expected);
        QVERIFY(name.size() <= 124);
        // Each high surrogate needs its low half right behind it. The index is tested first, so a
        // name ending in a high surrogate fails the check instead of being read past its end.
        for (qsizetype index = 0; index < name.size(); ++index) {
            if (name.at(index).isHighSurrogate())
                QVERIFY(index + 1 < name.size() && name.at(index + 1).isLowSurrogate());
        }
        QCOMPARE(name.endsWith(QLatin1String(".pdf")), true);
    }

    // Attempts count from 1. The five delays add up to 1150 ms; a number outside 1 to 5 gives -1,
    // which is no delay at all.
    void retryDelays_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("delay");
        QTest::newRow("1") << 1 << 25;
        QTest::newRow("2") << 2 << 75;
        QTest::newRow("3") << 3 << 150;
        QTest::newRow("4") << 4 << 300;
        QTest::newRow("5") << 5 << 600;
        QTest::newRow("0") << 0 << -1;
        QTest::newRow("-3") << -3 << -1;
        QTest::newRow("6") << 6 << -1;
    }

    void retryDelays()
    {
        QFETCH(int, attempt);
        QFETCH(int, delay);
        QCOMPARE(PdfTemporaryCleanupPolicy::retryDelayMs(attempt), delay);
    }
};

QTEST_GUILESS_MAIN(tst_PdfPreparationPolicy)
#include "tst_PdfPreparationPolicy.moc"
