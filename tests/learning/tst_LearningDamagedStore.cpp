#include "app/PreferencesStore.h"
#include "app/SettingsTextCheck.h"
#include "app/ValuesNotTaken.h"
#include "tests/learning/LearningProgressHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using quorin::test::FixtureServer;
using quorin::test::LearningProgressHarness;

namespace {

const QString kUser = QStringLiteral("u1");
const QString kOtherUser = QStringLiteral("u0");
const QString kActivityKey = QStringLiteral("learningActivity/u1");
const QString kPendingKey = QStringLiteral("learningProgressPending/u1");

QStringList keptCopies()
{
    const QFileInfo store(LearningProgressHarness::storeFileName());
    return QDir(store.absolutePath())
        .entryList({store.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::Hidden);
}

// What the file holds: the student's four lectures opened and a completion made offline and not
// yet sent, and another student's activity on the line before the student's own.
void seedTheFile()
{
    QVariantList activity;
    for (int index = 1; index <= 4; ++index) {
        QVariantMap record =
            LearningProgressHarness::openedRecord(QStringLiteral("r%1").arg(index), QStringLiteral("VIDEO"),
                                                  QStringLiteral("https://media.example/r%1.m3u8").arg(index),
                                                  QStringLiteral("2024-04-0%1T09:00:00Z").arg(index));
        if (index == 1)
            record.insert(QStringLiteral("completed"), true);
        activity.append(record);
    }
    const QVariantList pending{QVariantMap{{QStringLiteral("resourceId"), QStringLiteral("r1")},
                                           {QStringLiteral("courseId"), QStringLiteral("c1")},
                                           {QStringLiteral("hadPreviousRecord"), false}}};
    const QVariantList other{LearningProgressHarness::openedRecord(
        QStringLiteral("r9"), QStringLiteral("PDF"), QStringLiteral("https://media.example/r9.pdf"),
        QStringLiteral("2024-04-09T09:00:00Z"))};
    QCOMPARE(
        quorin::PreferencesStore::writeValues({{kActivityKey, activity},
                                               {kPendingKey, pending},
                                               {QStringLiteral("learningActivity/") + kOtherUser, other}}),
        quorin::PreferencesStore::Write::Written);
}

// Puts the text in the store's place with a time of its own: Qt reads a settings file again only
// when its size or time changed.
void replaceStore(const QByteArray &text)
{
    static qint64 replacements = 0;
    QFile file(LearningProgressHarness::storeFileName());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-86400 + ++replacements),
                             QFileDevice::FileModificationTime));
}

} // namespace

// A damaged header of the learning activity's groups, or a damaged line break before one, costs the
// student nothing: "Continue learning" lists the lectures and the completion made offline reaches
// the platform, from the store as this release writes it and, where its rules can tell, from an
// earlier release's.
class tst_LearningDamagedStore : public QObject
{
    Q_OBJECT

private:
    LearningProgressHarness m_harness;

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }

    void cleanup()
    {
        for (const QString &copy : keptCopies())
            QVERIFY(QDir(QFileInfo(LearningProgressHarness::storeFileName()).absolutePath()).remove(copy));
        m_harness.cleanup();
    }

    void nothingIsLostToTheDamage_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("checked");

        const auto both = [](const char *name, const QByteArray &from, const QByteArray &to) {
            QTest::addRow("%s, the store as this release writes it", name) << from << to << true;
            QTest::addRow("%s, an earlier release's store", name) << from << to << false;
        };
        const auto checked = [](const char *name, const QByteArray &from, const QByteArray &to) {
            QTest::addRow("%s, the store as this release writes it", name) << from << to << true;
        };
        // Only the check names a group whose header damage reached: an earlier release's store
        // keeps its lines under a group named after the damage.
        checked("a letter of the activity's header", "[learningActivity]",
                "[learning\x01"
                "ctivity]");
        checked("a letter of the activity's header to another letter", "[learningActivity]",
                "[learningActivitz]");
        checked("a letter of the pending completions' header", "[learningProgressPending]",
                "[learningPro\x01"
                "ressPending]");
        checked("the pending completions' header without its bracket", "[learningProgressPending]",
                "[learningProgressPending\xff");
        both("the blank line before the activity's header damaged", "\n\n[learningActivity]",
             "\n\x8a[learningActivity]");
        both("the blank line before the activity's header run into a letter", "\n\n[learningActivity]",
             "\nJ[learningActivity]");
        both("the blank line before the pending completions' header damaged", "\n\n[learningProgressPending]",
             "\n\x8a[learningProgressPending]");
        checked("the line break before the blank line damaged", "\n\n[learningProgressPending]",
                "\x8a\n[learningProgressPending]");
        both("the line break after the pending completions' header damaged",
             "[learningProgressPending]\nu1=", "[learningProgressPending]\x8au1=");
        both("the line break after the pending completions' header run into a letter",
             "[learningProgressPending]\nu1=", "[learningProgressPending]Ju1=");
        // Run into the student's own line, which may have begun with the letter: only the check
        // tells where it begins.
        checked("the line break before the student's activity run into a letter", ")\nu1=@Variant",
                ")Ju1=@Variant");
        checked("the line break before the student's activity run into a *", ")\nu1=@Variant",
                ")*u1=@Variant");
    }

    // Start-up sets the damaged text aside as it does, then the student's activity loads.
    void nothingIsLostToTheDamage()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, checked);
        seedTheFile();
        QByteArray text = LearningProgressHarness::storeBytes();
        if (!checked)
            text.truncate(quorin::SettingsTextCheck::read(text).linesEnd);
        const qsizetype at = text.indexOf(from);
        QVERIFY2(at >= 0, "the damage found no place in the store");
        text.replace(at, from.size(), to);
        replaceStore(text);
        QVERIFY(!quorin::PreferencesStore::setAsideDamaged().isEmpty());

        auto controller = m_harness.makeSignedInController(kUser);
        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()),
                 (QStringList{QStringLiteral("r4"), QStringLiteral("r3"), QStringLiteral("r2")}));
        QVERIFY(controller->isCompleted(QStringLiteral("r1")));
        QVERIFY(controller->isPending(QStringLiteral("r1")));
        QCOMPARE(LearningProgressHarness::storedRecords(kUser).size(), 4);
        QCOMPARE(LearningProgressHarness::queuedIds(kUser), QStringList{QStringLiteral("r1")});

        // The completion made offline reaches the platform once the student is signed in.
        m_harness.network().server().setResponse(LearningProgressHarness::progressRoute(QStringLiteral("r1")),
                                                 FixtureServer::Response::json("{}"));
        QVERIFY(!m_harness.network().signIn(m_harness.manager()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(LearningProgressHarness::queuedIds(kUser), QStringList(), 60000);
        QCOMPARE(m_harness.network().server().requestCount(
                     LearningProgressHarness::progressRoute(QStringLiteral("r1"))),
                 1);
        QVERIFY(controller->isCompleted(QStringLiteral("r1")));
        QCOMPARE(LearningProgressHarness::storedRecords(kUser).size(), 4);
    }

    // A value whose line reads, but that damage made no list or record of (a count its bytes do not
    // hold): the student's queue reads as empty, or the activity without the oldest record, and the
    // controller tells that it did not take what the store holds, so the notice of the damaged file
    // names the learning progress.
    void aValueDamagedIntoNoListIsToldNotTaken_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("notTaken");
        QTest::addColumn<QStringList>("recent");
        // The activity's records are items of a list, each a map of eighteen keys.
        QTest::newRow("the count of keys of the activity's first record")
            << QByteArray("\nu1=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x12")
            << QByteArray("\nu1=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x19") << kActivityKey
            << QStringList{QStringLiteral("r4"), QStringLiteral("r3"), QStringLiteral("r2")};
        QTest::newRow("the pending completions' count")
            << QByteArray("\nu1=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1")
            << QByteArray("\nu1=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x9") << kPendingKey
            << QStringList{QStringLiteral("r4"), QStringLiteral("r3"), QStringLiteral("r2")};
    }

    void aValueDamagedIntoNoListIsToldNotTaken()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, notTaken);
        QFETCH(QStringList, recent);
        seedTheFile();
        QByteArray text = LearningProgressHarness::storeBytes();
        const qsizetype at = text.indexOf(from);
        QVERIFY2(at >= 0, "the damage found no place in the store");
        text.replace(at, from.size(), to);
        replaceStore(text);
        QVERIFY(!quorin::PreferencesStore::setAsideDamaged().isEmpty());
        QSignalSpy noted(quorin::ValuesNotTaken::instance(), &quorin::ValuesNotTaken::noted);

        auto controller = m_harness.makeSignedInController(kUser);
        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()), recent);
        QStringList keys;
        for (const QList<QVariant> &arguments : std::as_const(noted))
            keys.append(arguments.first().toString());
        QCOMPARE(keys, QStringList{notTaken});
    }
};

QTEST_GUILESS_MAIN(tst_LearningDamagedStore)
#include "tst_LearningDamagedStore.moc"
