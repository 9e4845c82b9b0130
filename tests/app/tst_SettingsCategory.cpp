#include "app/PreferencesStore.h"
#include "app/SettingsCategory.h"
#include "app/SettingsFileCodec.h"
#include "app/StoreReturnWatch.h"
#include "app/ValuesNotTaken.h"
#include "testsupport/AnotherProgramsSave.h"
#include "testsupport/RefusedWriteRows.h"
#include "testsupport/SmallVolume.h"
#include "testsupport/StoreObstacle.h"
#include "testsupport/StoreObstacleRows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>

using quorin::PreferencesStore;
using quorin::SettingsCategory;
using quorin::SettingsFileCodec;
using quorin::StoreReturnWatch;
using quorin::test::SmallVolume;
using quorin::test::StoreObstacle;

namespace {

const QByteArray kPlayerCategory = R"(
import Quorin.Controllers
SettingsCategory {
    category: "video_player"
    property bool fillVideo: false
    property real volume: 1.0
    property bool muted: false
    property real lastNonzeroVolume: 1.0
}
)";

const QStringList kPlayerKeys{QStringLiteral("fillVideo"), QStringLiteral("volume"), QStringLiteral("muted"),
                              QStringLiteral("lastNonzeroVolume")};

QString storePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quorin/desktop.conf");
}

QVariant stored(const QString &key)
{
    return PreferencesStore::open()->value(key);
}

const QByteArray kStrokesCategory = R"(
import Quorin.Controllers
SettingsCategory {
    category: "annotations_A"
    listProperties: ["annotationsJson"]
    property string annotationsJson: "[]"
}
)";

const QString kStrokesKey = QStringLiteral("annotations_A/annotationsJson");

// A list of strokes as the PDF viewer keeps it, each stroke named by its number.
QString strokesText(const QList<int> &strokes)
{
    QJsonArray list;
    for (const int stroke : strokes)
        list.append(QJsonObject{{QStringLiteral("page"), 0}, {QStringLiteral("s"), stroke}});
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// The numbers of the strokes a list holds, in its order; {-1} when it is no list.
QList<int> strokesIn(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isArray())
        return {-1};
    QList<int> strokes;
    for (const QJsonValue stroke : document.array())
        strokes.append(stroke.toObject().value(QStringLiteral("s")).toInt());
    return strokes;
}

// The student draws one more stroke over what the page shows.
void draw(QObject &page, int stroke)
{
    QList<int> shown = strokesIn(page.property("annotationsJson").toString());
    shown.append(stroke);
    page.setProperty("annotationsJson", strokesText(shown));
}

// Each stroke of expected once, and no other, in any order; empty when so, else what was found.
QString strokesDiffer(const QString &text, QList<int> expected)
{
    QList<int> found = strokesIn(text);
    QList<int> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    if (sorted == expected)
        return {};
    QStringList names;
    for (const int stroke : found)
        names.append(QString::number(stroke));
    return QStringLiteral("strokes [%1] in %2").arg(names.join(u','), text);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The store's file on a volume just mounted over its folder, as it was before the mount hid it:
// no file there would be the file gone, not a store to write.
bool putOnVolume(const QByteArray &text)
{
    QFile file(storePath());
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The store's text put on its small volume, then strokes 1 and 2 written there with the values given.
bool strokesWrittenOnTheVolume(const SmallVolume &volume, const QByteArray &text, QVariantMap values)
{
    values.insert(kStrokesKey, strokesText({1, 2}));
    return volume.mounted() && putOnVolume(text) &&
           PreferencesStore::writeValues(values) == PreferencesStore::Write::Written;
}

// Keys the player's category would leave outside its group.
QStringList strayKeys()
{
    QStringList stray;
    const auto store = PreferencesStore::open();
    for (const QString &key : kPlayerKeys) {
        if (store->contains(key))
            stray.append(key);
    }
    return stray;
}

} // namespace

// The interface's settings categories: a group of the preferences store whose keys are the
// properties a document declares. They read the store when the document is complete and write
// what the student changes, and only that, under the group; while the store cannot be read they
// keep their defaults, and once it reads again they take its values, what changed meanwhile
// winning and written.
class tst_SettingsCategory : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlEngine> m_engine;

    std::unique_ptr<QObject> create(const QByteArray &document)
    {
        QQmlComponent component(m_engine.get());
        component.setData(document, QUrl(QStringLiteral("memory:/Category.qml")));
        // The engine may still be loading the document's import (the first document of a slow
        // run): it is ready, or has failed, once the status moves on.
        QSignalSpy statusChanged(&component, &QQmlComponent::statusChanged);
        while (component.isLoading() && statusChanged.wait(60000)) {
        }
        std::unique_ptr<QObject> category(component.create());
        if (!category)
            qWarning("%s", qPrintable(component.errorString()));
        return category;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        qmlRegisterType<SettingsCategory>("Quorin.Controllers", 1, 0, "SettingsCategory");
        m_engine = std::make_unique<QQmlEngine>();
    }

    void init()
    {
        QVERIFY(PreferencesStore::open());
        PreferencesStore::open()->clear();
    }

    void readsItsGroupAndWritesOnlyWhatChanged()
    {
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("video_player/muted"), true},
                                                {QStringLiteral("video_player/volume"), 0.4}}),
                 PreferencesStore::Write::Written);
        auto category = create(kPlayerCategory);
        QVERIFY(category);
        QCOMPARE(category->property("muted").toBool(), true);
        QCOMPARE(category->property("volume").toDouble(), 0.4);
        QCOMPARE(category->property("fillVideo").toBool(), false);

        category->setProperty("volume", 0.7);
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("video_player/volume")).toDouble(), 0.7, 60000);
        category.reset();
        QVERIFY(!stored(QStringLiteral("video_player/fillVideo")).isValid());
        QVERIFY(!stored(QStringLiteral("video_player/lastNonzeroVolume")).isValid());
        QCOMPARE(stored(QStringLiteral("video_player/muted")).toBool(), true);
        QCOMPARE(strayKeys(), QStringList());
    }

    // A stored value the property cannot take (a number damage made no number, a switch no switch, a
    // list of strokes no JSON list) leaves the property's default, and the category tells that it did
    // not take it; one it takes, it does not tell of.
    void aStoredValueItCannotTakeIsToldNotTaken_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a volume that is a number") << kPlayerCategory << QStringLiteral("video_player/volume")
                                                   << QVariant(QStringLiteral("0.4")) << true;
        QTest::newRow("a volume damage made no number")
            << kPlayerCategory << QStringLiteral("video_player/volume") << QVariant(QStringLiteral("0.~4"))
            << false;
        QTest::newRow("a switch damage made no switch")
            << kPlayerCategory << QStringLiteral("video_player/muted") << QVariant(QStringLiteral("tr~e"))
            << false;
        QTest::newRow("strokes that are a JSON list")
            << kStrokesCategory << kStrokesKey << QVariant(QStringLiteral("[{\"page\":0}]")) << true;
        QTest::newRow("strokes damage made no JSON list")
            << kStrokesCategory << kStrokesKey << QVariant(QStringLiteral("[{\"page\":0}")) << false;
    }

    void aStoredValueItCannotTakeIsToldNotTaken()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, taken);
        QCOMPARE(PreferencesStore::writeValues({{key, value}}), PreferencesStore::Write::Written);
        QSignalSpy noted(quorin::ValuesNotTaken::instance(), &quorin::ValuesNotTaken::noted);
        auto category = create(document);
        QVERIFY(category);
        QCOMPARE(noted.size(), taken ? 0 : 1);
        if (!taken)
            QCOMPARE(noted.first().first().toString(), key);
    }

    void aChangeIsWrittenAtTheEnd()
    {
        auto category = create(kPlayerCategory);
        QVERIFY(category);
        category->setProperty("fillVideo", true);
        category.reset();
        QCOMPARE(stored(QStringLiteral("video_player/fillVideo")).toBool(), true);
    }

    void storeThatCannotBeReadComesBack_data() { quorin::test::addStoreObstacleRows(); }

    void storeThatCannotBeReadComesBack()
    {
        QFETCH(QString, object);
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("video_player/muted"), true},
                                                {QStringLiteral("video_player/volume"), 0.4},
                                                {QStringLiteral("themeMode"), QStringLiteral("dark")}}),
                 PreferencesStore::Write::Written);
        StoreObstacle obstacle(storePath(), StoreObstacle::kindNamed(object));
        QVERIFY(obstacle.standing());
        QSignalSpy notSaved(StoreReturnWatch::instance(), &StoreReturnWatch::notSaved);
        auto category = create(kPlayerCategory);
        QVERIFY(category);
        // Unknown: the defaults, not what the store holds.
        QCOMPARE(category->property("muted").toBool(), false);

        category->setProperty("fillVideo", true);
        QMetaObject::invokeMethod(category.get(), "sync");
        QCOMPARE(notSaved.count(), 1);
        QCOMPARE(category->property("fillVideo").toBool(), true);

        QVERIFY(obstacle.bringBack());
        QVERIFY(StoreReturnWatch::instance()->lookNow());
        QCOMPARE(category->property("muted").toBool(), true);
        QCOMPARE(category->property("volume").toDouble(), 0.4);
        QCOMPARE(category->property("fillVideo").toBool(), true);
        QCOMPARE(stored(QStringLiteral("video_player/fillVideo")).toBool(), true);
        QCOMPARE(stored(QStringLiteral("video_player/muted")).toBool(), true);
        QCOMPARE(stored(QStringLiteral("themeMode")).toString(), QStringLiteral("dark"));
        category.reset();
        QCOMPARE(strayKeys(), QStringList());
        QCOMPARE(obstacle.readersMet(), 0);
    }

    // A category bound to a document's title follows it: a change is written to the category it was
    // made in, and the properties take the values of the next.
    void aNewCategoryIsReadAfresh()
    {
        QCOMPARE(PreferencesStore::writeValues(
                     {{QStringLiteral("annotations_B/annotationsJson"), QStringLiteral("[1]")}}),
                 PreferencesStore::Write::Written);
        auto category = create(R"(
import Quorin.Controllers
SettingsCategory {
    category: "annotations_A"
    property string annotationsJson: "[]"
}
)");
        QVERIFY(category);
        QCOMPARE(category->property("annotationsJson").toString(), QStringLiteral("[]"));
        category->setProperty("annotationsJson", QStringLiteral("[2]"));
        category->setProperty("category", QStringLiteral("annotations_B"));
        QCOMPARE(stored(QStringLiteral("annotations_A/annotationsJson")).toString(), QStringLiteral("[2]"));
        QCOMPARE(category->property("annotationsJson").toString(), QStringLiteral("[1]"));
        category->setProperty("annotationsJson", QStringLiteral("[3]"));
        QMetaObject::invokeMethod(category.get(), "sync");
        QCOMPARE(stored(QStringLiteral("annotations_B/annotationsJson")).toString(), QStringLiteral("[3]"));
    }

    void aListJoinsWhatTheStoreHolds_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("storedBefore");
        QTest::addColumn<QString>("storedMeanwhile");
        QTest::addColumn<QString>("expected");
        const QString two = QStringLiteral("[{\"s\":1},{\"s\":2}]");
        QTest::newRow("a FIFO in its place as the list is read")
            << QStringLiteral("FIFO") << two << QString()
            << QStringLiteral("[{\"s\":1},{\"s\":2},{\"s\":3}]");
        QTest::newRow("a folder in its place as the list is read")
            << QStringLiteral("folder") << two << QString()
            << QStringLiteral("[{\"s\":1},{\"s\":2},{\"s\":3}]");
        QTest::newRow("another text put in its place since the list was read")
            << QString() << two << QStringLiteral("[{\"s\":1},{\"s\":2},{\"s\":4}]")
            << QStringLiteral("[{\"s\":1},{\"s\":2},{\"s\":4},{\"s\":3}]");
        QTest::newRow("a stored text that is no list: the list replaces it, a copy kept")
            << QStringLiteral("FIFO") << QStringLiteral("nope") << QString() << QStringLiteral("[{\"s\":3}]");
    }

    // A category's list (a PDF's strokes) changed over what the student saw, while the store held
    // another list: the file could not be read as the document opened, so none of it showed, or
    // another text was put in the file's place since. The stroke drawn meanwhile joins those the
    // store holds, on the screen and in the file, and none is written over; a stored text that is
    // no list at all is kept in a copy before the list replaces it.
    void aListJoinsWhatTheStoreHolds()
    {
        QFETCH(QString, object);
        QFETCH(QString, storedBefore);
        QFETCH(QString, storedMeanwhile);
        QFETCH(QString, expected);
        const QString key = QStringLiteral("annotations_A/annotationsJson");
        QCOMPARE(PreferencesStore::writeValues({{key, storedBefore}}), PreferencesStore::Write::Written);
        std::optional<StoreObstacle> obstacle;
        if (!object.isEmpty()) {
            obstacle.emplace(storePath(), StoreObstacle::kindNamed(object));
            QVERIFY(obstacle->standing());
        }
        auto category = create(R"(
import Quorin.Controllers
SettingsCategory {
    category: "annotations_A"
    listProperties: ["annotationsJson"]
    property string annotationsJson: "[]"
}
)");
        QVERIFY(category);
        QCOMPARE(category->property("annotationsJson").toString(),
                 obstacle ? QStringLiteral("[]") : storedBefore);
        if (!storedMeanwhile.isEmpty()) {
            // Another text in the file's place, as another copy of the file put back leaves it.
            QFile file(storePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QSettings::SettingsMap values;
            QVERIFY(SettingsFileCodec::parse(file.readAll(), values).isEmpty());
            file.close();
            values.insert(key, storedMeanwhile);
            const QByteArray text = SettingsFileCodec::serialize(values);
            const QString copy = storePath() + QStringLiteral(".copy");
            QFile written(copy);
            QVERIFY(written.open(QIODevice::WriteOnly) && written.write(text) == text.size());
            written.close();
            QVERIFY(QFile::remove(storePath()) && QFile::rename(copy, storePath()));
        }

        // The student draws one more stroke over what the page shows.
        const QString shown = category->property("annotationsJson").toString();
        const QString drawn = shown == QLatin1String("[]") ? QStringLiteral("[{\"s\":3}]")
                                                           : shown.chopped(1) + QStringLiteral(",{\"s\":3}]");
        category->setProperty("annotationsJson", drawn);
        QMetaObject::invokeMethod(category.get(), "sync");
        if (obstacle) {
            QVERIFY(obstacle->bringBack());
            QVERIFY(StoreReturnWatch::instance()->lookNow());
        }
        QCOMPARE(category->property("annotationsJson").toString(), expected);
        QCOMPARE(stored(key).toString(), expected);
        if (storedBefore == QLatin1String("nope")) {
            const QFileInfo store(storePath());
            const QFileInfoList copies =
                QDir(store.absolutePath())
                    .entryInfoList({store.fileName() + QStringLiteral(".unreadable-*")});
            QVERIFY2(std::any_of(copies.cbegin(), copies.cend(),
                                 [](const QFileInfo &copy) {
                                     QFile file(copy.absoluteFilePath());
                                     return file.open(QIODevice::ReadOnly) &&
                                            file.readAll().contains("annotationsJson=nope");
                                 }),
                     "no copy holds the text the list replaced");
            for (const QFileInfo &copy : copies)
                QVERIFY(QFile::remove(copy.absoluteFilePath()));
        }
        category.reset();
        QCOMPARE(stored(key).toString(), expected);
        if (obstacle)
            QCOMPARE(obstacle->readersMet(), 0);
    }

    void eachStrokeIsStoredOnceWhateverWritesFailed_data()
    {
        QTest::addColumn<bool>("fifoAtStart");
        QTest::addColumn<QList<bool>>("lands");
        for (const bool fifoAtStart : {false, true}) {
            for (int outcomes = 0; outcomes < 8; ++outcomes) {
                QList<bool> lands;
                QStringList named;
                for (int write = 0; write < 3; ++write) {
                    lands.append((outcomes & (1 << write)) != 0);
                    named.append(lands.last() ? QStringLiteral("lands") : QStringLiteral("fails"));
                }
                QTest::addRow("%s; the three strokes' writes: %s",
                              fifoAtStart ? "a FIFO in the file's place as the page reads"
                                          : "another stroke stored since the page read",
                              qPrintable(named.join(QStringLiteral(", "))))
                    << fifoAtStart << lands;
            }
        }
    }

    // Three strokes drawn one after another over a list the page did not read whole (a FIFO stood
    // in the file's place, or another stroke was stored since), each write landing or meeting a
    // full disk: the first write that meets the stored list lays the page's list over it, and what
    // the merge took is its base from then on. So the file, once a write lands, and the page hold
    // every stroke once, none lost and none twice, whichever writes failed.
    void eachStrokeIsStoredOnceWhateverWritesFailed()
    {
        QFETCH(bool, fifoAtStart);
        QFETCH(QList<bool>, lands);
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        QCOMPARE(PreferencesStore::writeValues({{kStrokesKey, strokesText({1, 2})}}),
                 PreferencesStore::Write::Written);
        const QByteArray text = contentOf(storePath());
        SmallVolume volume(QFileInfo(storePath()).absolutePath(), 256 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        {
            // The file as it was, on a volume that fills; nothing opens the store in between.
            QFile file(storePath());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        std::optional<StoreObstacle> fifo;
        if (fifoAtStart) {
            fifo.emplace(storePath(), StoreObstacle::Kind::Fifo);
            QVERIFY(fifo->standing());
        }
        auto page = create(kStrokesCategory);
        QVERIFY(page);
        QList<int> expected{1, 2};
        if (fifoAtStart) {
            QCOMPARE(page->property("annotationsJson").toString(), QStringLiteral("[]"));
        } else {
            // The same document in another window stores a stroke of its own.
            QCOMPARE(PreferencesStore::writeValues({{kStrokesKey, strokesText({1, 2, 4})}}),
                     PreferencesStore::Write::Written);
            expected.append(4);
        }

        bool full = false;
        for (qsizetype write = 0; write < lands.size(); ++write) {
            const int stroke = 5 + int(write);
            draw(*page, stroke);
            expected.append(stroke);
            if (lands.at(write) && full)
                QVERIFY(volume.makeRoom());
            else if (!lands.at(write) && !full)
                QVERIFY(volume.fill());
            full = !lands.at(write);
            QMetaObject::invokeMethod(page.get(), "sync");
            if (fifo && write == 0) {
                // The file comes back: the page's list is laid over it, and that write lands or fails.
                QVERIFY(fifo->bringBack());
                QVERIFY(StoreReturnWatch::instance()->lookNow());
            }
            const QString shown = page->property("annotationsJson").toString();
            const QString onShow = strokesDiffer(shown, expected);
            QVERIFY2(onShow.isEmpty(),
                     qPrintable(QStringLiteral("write %1, on the page: %2").arg(write).arg(onShow)));
            if (lands.at(write)) {
                const QString inFile = strokesDiffer(stored(kStrokesKey).toString(), expected);
                QVERIFY2(inFile.isEmpty(),
                         qPrintable(QStringLiteral("write %1, in the file: %2").arg(write).arg(inFile)));
            }
        }
        if (full)
            QVERIFY(volume.makeRoom());
        QMetaObject::invokeMethod(page.get(), "sync");
        const QString inFile = strokesDiffer(stored(kStrokesKey).toString(), expected);
        QVERIFY2(inFile.isEmpty(), qPrintable(inFile));
        QCOMPARE(page->property("annotationsJson").toString(), stored(kStrokesKey).toString());
        page.reset();
        QVERIFY2(strokesDiffer(stored(kStrokesKey).toString(), expected).isEmpty(),
                 qPrintable(stored(kStrokesKey).toString()));
        if (fifo)
            QCOMPARE(fifo->readersMet(), 0);
    }

    void aStrokeAFullDiskRefusedReachesTheFile_data() { quorin::test::addRefusedWriteRows(); }

    // A stroke drawn while the store's disk is full is shown and kept. Room made, and the file as
    // it was or as another program saved it since (another key changed, or the same list with a
    // stroke of its own), the next write of any key that lands, or the quit, lays the page's list
    // over the list the file holds: every stroke once, and the other program's keys kept.
    void aStrokeAFullDiskRefusedReachesTheFile()
    {
        QFETCH(QString, returning);
        QFETCH(QString, next);
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QByteArray text = contentOf(storePath());
        SmallVolume volume(QFileInfo(storePath()).absolutePath(), 256 * 1024);
        QVERIFY2(
            strokesWrittenOnTheVolume(volume, text, {{QStringLiteral("themeMode"), QStringLiteral("dark")}}),
            qPrintable(volume.error()));
        auto page = create(kStrokesCategory);
        QVERIFY(page);
        QCOMPARE(page->property("annotationsJson").toString(), strokesText({1, 2}));

        QVERIFY(volume.fill());
        draw(*page, 3);
        QMetaObject::invokeMethod(page.get(), "sync");
        QCOMPARE(strokesIn(stored(kStrokesKey).toString()), (QList<int>{1, 2}));
        QVERIFY(volume.makeRoom());

        QList<int> expected{1, 2, 3};
        QString themeMode = QStringLiteral("dark");
        if (returning == QLatin1String("another key changed")) {
            themeMode = QStringLiteral("light");
            QVERIFY(quorin::test::AnotherProgramsSave::save(
                storePath(), {{QStringLiteral("themeMode"), themeMode},
                              {QStringLiteral("restoredBy"), QStringLiteral("another program")}}));
        } else if (returning == QLatin1String("the same key changed")) {
            expected.append(4);
            QVERIFY(quorin::test::AnotherProgramsSave::save(
                storePath(), {{kStrokesKey, strokesText({1, 2, 4})},
                              {QStringLiteral("restoredBy"), QStringLiteral("another program")}}));
        }
        if (next == QLatin1String("a write of another key"))
            QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                     PreferencesStore::Write::Written);
        else
            QVERIFY(StoreReturnWatch::instance()->lastLook());
        QTRY_VERIFY2(strokesDiffer(stored(kStrokesKey).toString(), expected).isEmpty(),
                     qPrintable(strokesDiffer(stored(kStrokesKey).toString(), expected)));
        QCOMPARE(stored(QStringLiteral("themeMode")).toString(), themeMode);
        QCOMPARE(stored(QStringLiteral("restoredBy")).isValid(), returning != QLatin1String("as it was"));
        QCOMPARE(page->property("annotationsJson").toString(), stored(kStrokesKey).toString());
        page.reset();
        QVERIFY2(strokesDiffer(stored(kStrokesKey).toString(), expected).isEmpty(),
                 qPrintable(stored(kStrokesKey).toString()));
    }

    // A page closed while the store's disk is full leaves its strokes waiting: the next write of
    // any key that lands once room is made writes them.
    void aStrokeOfAPageClosedOnAFullDiskReachesTheFile()
    {
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QByteArray text = contentOf(storePath());
        SmallVolume volume(QFileInfo(storePath()).absolutePath(), 256 * 1024);
        QVERIFY2(strokesWrittenOnTheVolume(volume, text, {}), qPrintable(volume.error()));
        auto page = create(kStrokesCategory);
        QVERIFY(page);
        QVERIFY(volume.fill());
        draw(*page, 3);
        page.reset();
        QCOMPARE(strokesIn(stored(kStrokesKey).toString()), (QList<int>{1, 2}));
        QVERIFY(volume.makeRoom());
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                 PreferencesStore::Write::Written);
        QTRY_VERIFY2(strokesDiffer(stored(kStrokesKey).toString(), {1, 2, 3}).isEmpty(),
                     qPrintable(stored(kStrokesKey).toString()));
    }

    void aStrokeDrawnWhileTheFileIsAwayReachesIt_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("away");
        QTest::addColumn<QString>("back");
        const QStringList aways{QStringLiteral("before the page reads"), QStringLiteral("before the stroke"),
                                QStringLiteral("before the stroke's write")};
        const QStringList backs{QStringLiteral("before the write"), QStringLiteral("after the write"),
                                QStringLiteral("after the page closed"),
                                QStringLiteral("never: the client quits")};
        for (const QString &object : {QStringLiteral("nothing"), QStringLiteral("FIFO")}) {
            for (const QString &away : aways) {
                for (const QString &back : backs) {
                    // What stands in the place as the client quits is never replaced.
                    if (object == QLatin1String("FIFO") && back.startsWith(QLatin1String("never")))
                        continue;
                    QTest::addRow("%s %s, the file back %s",
                                  object == QLatin1String("FIFO") ? "a FIFO in its place" : "the file away",
                                  qPrintable(away), qPrintable(back))
                        << object << away << back;
                }
            }
        }
    }

    // A stroke drawn while the file is away, at each moment of the page's read and write: no file
    // there for a moment (taken away to be put back, as a sync tool or a restore does, after the
    // file read in this run) or a FIFO. Nothing is made or written in its place meanwhile; once the
    // file is back, the stroke joins those it holds, each once, though the page closed meanwhile;
    // a file that never comes back gets the stroke when the client quits, in a file of its own.
    void aStrokeDrawnWhileTheFileIsAwayReachesIt()
    {
        QFETCH(QString, object);
        QFETCH(QString, away);
        QFETCH(QString, back);
        QCOMPARE(PreferencesStore::writeValues({{kStrokesKey, strokesText({1, 2})},
                                                {QStringLiteral("themeMode"), QStringLiteral("dark")}}),
                 PreferencesStore::Write::Written);
        std::optional<StoreObstacle> obstacle;
        const auto takeTheFileAway = [&obstacle, &object] {
            obstacle.emplace(storePath(), StoreObstacle::kindNamed(object));
            return obstacle->standing();
        };
        if (away == QLatin1String("before the page reads"))
            QVERIFY(takeTheFileAway());
        auto page = create(kStrokesCategory);
        QVERIFY(page);
        if (away == QLatin1String("before the stroke"))
            QVERIFY(takeTheFileAway());
        draw(*page, 3);
        if (away == QLatin1String("before the stroke's write"))
            QVERIFY(takeTheFileAway());
        const auto nothingMadeThere = [object] {
            return object != QLatin1String("nothing") || !QFileInfo::exists(storePath());
        };

        if (back == QLatin1String("before the write"))
            QVERIFY(obstacle->bringBack());
        QMetaObject::invokeMethod(page.get(), "sync");
        if (back == QLatin1String("after the write")) {
            QVERIFY2(nothingMadeThere(), "a file was made while none was there");
            QVERIFY(obstacle->bringBack());
            QVERIFY(StoreReturnWatch::instance()->lookNow());
        } else if (back == QLatin1String("after the page closed")) {
            page.reset();
            QVERIFY2(nothingMadeThere(), "a file was made while none was there");
            QVERIFY(obstacle->bringBack());
            QVERIFY(StoreReturnWatch::instance()->lookNow());
        } else if (back.startsWith(QLatin1String("never"))) {
            QVERIFY2(nothingMadeThere(), "a file was made while none was there");
            QVERIFY(StoreReturnWatch::instance()->lastLook());
            // The change made while it was away, laid over no list: the new file holds that stroke.
            const QString inFile = strokesDiffer(stored(kStrokesKey).toString(), {3});
            QVERIFY2(inFile.isEmpty(), qPrintable(inFile));
            QCOMPARE(page->property("annotationsJson").toString(), stored(kStrokesKey).toString());
            return;
        }

        const QString inFile = strokesDiffer(stored(kStrokesKey).toString(), {1, 2, 3});
        QVERIFY2(inFile.isEmpty(), qPrintable(inFile));
        QCOMPARE(stored(QStringLiteral("themeMode")).toString(), QStringLiteral("dark"));
        if (page) {
            QCOMPARE(page->property("annotationsJson").toString(), stored(kStrokesKey).toString());
            page.reset();
        }
        QVERIFY2(strokesDiffer(stored(kStrokesKey).toString(), {1, 2, 3}).isEmpty(),
                 qPrintable(stored(kStrokesKey).toString()));
        QCOMPARE(obstacle->readersMet(), 0);
    }
};

QTEST_MAIN(tst_SettingsCategory)
#include "tst_SettingsCategory.moc"
