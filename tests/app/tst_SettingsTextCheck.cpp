#include "app/Crc32.h"
#include "app/SettingsFileCodec.h"
#include "app/SettingsTextCheck.h"

#include <QFile>
#include <QPoint>
#include <QTemporaryDir>
#include <QTest>

using quorin::SettingsFileCodec;
using quorin::SettingsTextCheck;

Q_DECLARE_METATYPE(quorin::SettingsTextCheck::State)

namespace {

QSettings::SettingsMap sampleValues()
{
    return {{QStringLiteral("OfflineDownloads"),
             QStringLiteral("[{\"lectureId\":\"lec-1\",\"title\":\"a, b; c = d\"}]")},
            {QStringLiteral("signedOut"), true},
            {QStringLiteral("themeMode"), QStringLiteral("dark")},
            {QStringLiteral("learningActivity/u-1"), QVariantList{QVariantMap{{QStringLiteral("r_id"), 1}}}},
            {QStringLiteral("learningProgressPending/u-1"), QVariantList{}},
            {QStringLiteral("profileCache/u-1/fullName"), QString::fromUtf8("سارة")},
            {QStringLiteral("quiz/autoAdvance"), false},
            {QStringLiteral("video_player/volume"), 0.8},
            {QStringLiteral("window/place"), QPoint(3, 4)}};
}

QByteArray replacedOnce(QByteArray text, const QByteArray &what, const QByteArray &with)
{
    const qsizetype at = text.indexOf(what);
    return at < 0 ? QByteArray() : text.replace(at, what.size(), with);
}

// The indexes of the written lines damage took.
QList<qsizetype> lostLines(const SettingsTextCheck::Reading &reading)
{
    QList<qsizetype> lost;
    for (const SettingsTextCheck::Stretch &stretch : reading.stretches) {
        for (qsizetype index = stretch.firstWritten; !stretch.found && index < stretch.endWritten; ++index)
            lost.append(index);
    }
    return lost;
}

qsizetype brokenBreaks(const SettingsTextCheck::Reading &reading)
{
    return std::count_if(
        reading.stretches.cbegin(), reading.stretches.cend(),
        [](const SettingsTextCheck::Stretch &stretch) { return stretch.breakDamaged || stretch.breakLost; });
}

// The index among the written lines of the line that starts with the text given.
qsizetype writtenIndexOf(const QByteArray &text, const QByteArray &beginning)
{
    const QList<QByteArray> lines = text.left(SettingsTextCheck::read(text).linesEnd).split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        if (beginning.isEmpty() ? lines.at(index).isEmpty() : lines.at(index).startsWith(beginning))
            return index;
    }
    return -1;
}

} // namespace

// The check the store's writer ends its text with: what Qt's own INI reader makes of it, and what
// a reader learns from it of every damage, wherever it stands.
class tst_SettingsTextCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    int m_files = 0;

    // What Qt 6.4's own INI reader makes of the text, in a file no settings object has seen.
    QVariantMap readByQt(const QByteArray &text)
    {
        const QString path = m_scratch.filePath(QStringLiteral("qt-%1.ini").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return {};
        file.close();
        const QSettings settings(path, QSettings::IniFormat);
        QVariantMap values;
        for (const QString &key : settings.allKeys())
            values.insert(key, settings.value(key));
        return values;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_scratch.isValid()); }

    // Qt 6.4.2's own INI reader (an earlier release's store, a hand opening it) passes over the
    // check as the comments they are: the checked text reads as the text alone. So does this
    // reader for a check of a format it does not know.
    void qtReadsACheckedTextAsTheTextAlone()
    {
        const QByteArray text = SettingsFileCodec::serialize(sampleValues());
        const QByteArray checked = SettingsFileCodec::serializeWithCheck(sampleValues());
        QVERIFY(checked.startsWith(text));
        QVERIFY(checked.size() > text.size());
        const QVariantMap alone = readByQt(text);
        QVERIFY(!alone.isEmpty());
        QCOMPARE(readByQt(checked), alone);
        // The check stands after the last section's keys, where a comment passes for none.
        QCOMPARE(readByQt(checked + "tail=1\n").value(QStringLiteral("window/tail")),
                 QVariant(QStringLiteral("1")));

        QSettings::SettingsMap values;
        QVERIFY(SettingsFileCodec::parse(checked, values).isEmpty());
        QCOMPARE(SettingsFileCodec::serialize(values), text);
        QByteArray laterCheck = ";quorin-check 2 lines of another kind";
        laterCheck +=
            " #" + QByteArray::number(quorin::Crc32::of(laterCheck), 16).rightJustified(8, '0') + '\n';
        const SettingsTextCheck::Reading later = SettingsTextCheck::read(text + laterCheck + laterCheck);
        QCOMPARE(later.state, SettingsTextCheck::State::Unchecked);
        QCOMPARE(later.linesEnd, text.size());
    }

    void findsWhatDamageTook_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<SettingsTextCheck::State>("state");
        // The written lines damage took, by the text they started with.
        QTest::addColumn<QByteArrayList>("lost");
        QTest::addColumn<int>("brokenBreaks");
        QTest::addColumn<bool>("checkDamaged");

        using State = SettingsTextCheck::State;
        const QByteArray checked = SettingsFileCodec::serializeWithCheck(sampleValues());
        const QByteArray text = SettingsFileCodec::serialize(sampleValues());
        const qsizetype checkAt = text.size();
        const auto row = [](const char *name, const QByteArray &damaged, State state,
                            const QByteArrayList &lost, int breaks, bool checkDamaged) {
            QTest::newRow(name) << damaged << state << lost << breaks << checkDamaged;
        };
        const auto at = [&checked](qsizetype offset, char byte) {
            QByteArray damaged = checked;
            damaged[offset] = byte;
            return damaged;
        };
        row("as written", checked, State::Whole, {}, 0, false);
        row("no check", text, State::Unchecked, {}, 0, false);
        row("a letter of the mark's value", replacedOnce(checked, "signedOut=true", "signedOut=trud"),
            State::Damaged, {"signedOut="}, 0, false);
        row("a letter of a name to another letter", replacedOnce(checked, "themeMode=", "themeMide="),
            State::Damaged, {"themeMode="}, 0, false);
        row("a line feed in place of the mark's first letter",
            replacedOnce(checked, "\nsignedOut=", "\n\nignedOut="), State::Damaged, {"signedOut="}, 0, false);
        row("the mark's line break run into a letter",
            replacedOnce(checked, "true\nthemeMode=", "trueJthemeMode="), State::Damaged, {}, 1, false);
        row("the line break after a header run into a letter",
            replacedOnce(checked, "[General]\n", "[General]J"), State::Damaged, {}, 1, false);
        // A line break taken out leaves the next line whole, its first letter with it.
        row("the mark's line break taken out", replacedOnce(checked, "true\nthemeMode=", "truethemeMode="),
            State::Damaged, {}, 1, false);
        row("the line break after a header taken out", replacedOnce(checked, "[General]\n", "[General]"),
            State::Damaged, {}, 1, false);
        // Its first letter taken with it reads as the line break changed into that letter.
        row("the line break after a header taken out, the next line's first letter with it",
            replacedOnce(checked, "[General]\nO", "[General]"), State::Damaged, {"OfflineDownloads="}, 1,
            false);
        row("the blank line before a header run into a byte",
            replacedOnce(checked, "\n\n[learningActivity]", "\n*[learningActivity]"), State::Damaged, {}, 1,
            false);
        row("the line break before the blank line run into a byte",
            replacedOnce(checked, "\n\n[learningActivity]", "J\n[learningActivity]"), State::Damaged, {}, 1,
            false);
        row("a header's letter",
            replacedOnce(checked, "[learningActivity]",
                         "[learning\x01"
                         "ctivity]"),
            State::Damaged, {"[learningActivity]"}, 0, false);
        row("a header and the line break after it", replacedOnce(checked, "[quiz]\n", "[quiz\x01\x01"),
            State::Damaged, {"[quiz]"}, 0, false);
        row("a line's last letter and its line break", replacedOnce(checked, "dark\n", "dar\x01\x01"),
            State::Damaged, {"themeMode=", ""}, 0, false);
        row("a line added by hand", replacedOnce(checked, "\nthemeMode=", "\nadded=1\nthemeMode="),
            State::Damaged, {}, 0, false);
        row("a line removed by hand", replacedOnce(checked, "themeMode=dark\n", ""), State::Damaged,
            {"themeMode="}, 0, false);
        row("the first copy of the check damaged", at(checkAt + 5, 'X'), State::Damaged, {}, 0, true);
        row("the line break between the copies damaged", at(checked.indexOf('\n', checkAt), 'J'),
            State::Damaged, {}, 0, true);
        row("the second copy of the check damaged", at(checked.size() - 3, 'X'), State::Damaged, {}, 0, true);
        row("both copies damaged", at(checked.size() - 3, 'X').replace(checkAt + 20, 1, "Y"),
            State::Unreadable, {}, 0, false);
        row("bytes after the check", checked + QByteArray(16, '\0'), State::Damaged, {}, 0, true);
        row("cut short in its lines", checked.left(checkAt - 10), State::Unchecked, {}, 0, false);
        row("cut short in its check", checked.left(checked.size() - 10), State::Damaged, {}, 0, true);
    }

    void findsWhatDamageTook()
    {
        QFETCH(QByteArray, text);
        QFETCH(SettingsTextCheck::State, state);
        QFETCH(QByteArrayList, lost);
        QFETCH(int, brokenBreaks);
        QFETCH(bool, checkDamaged);
        QVERIFY2(!text.isEmpty(), "the damage found no place in the text");
        const QByteArray written = SettingsFileCodec::serializeWithCheck(sampleValues());
        const SettingsTextCheck::Reading reading = SettingsTextCheck::read(text);
        QCOMPARE(reading.state, state);
        if (state != SettingsTextCheck::State::Damaged && state != SettingsTextCheck::State::Whole)
            return;
        QList<qsizetype> expected;
        for (const QByteArray &beginning : std::as_const(lost))
            expected.append(writtenIndexOf(written, beginning));
        QCOMPARE(lostLines(reading), expected);
        QCOMPARE(::brokenBreaks(reading), brokenBreaks);
        QCOMPARE(reading.checkDamaged, checkDamaged);
        // Every line damage did not take is found, in order, where it stands.
        qsizetype found = 0;
        for (const SettingsTextCheck::Stretch &stretch : reading.stretches) {
            if (!stretch.found)
                continue;
            ++found;
            const QByteArray line = text.mid(stretch.from, stretch.to - stretch.from);
            QVERIFY2(line.endsWith('\n') || stretch.breakDamaged || stretch.breakLost ||
                         stretch.to == reading.linesEnd,
                     line.constData());
        }
        QCOMPARE(found + lost.size(), reading.written.size());
    }
};

QTEST_GUILESS_MAIN(tst_SettingsTextCheck)
#include "tst_SettingsTextCheck.moc"
