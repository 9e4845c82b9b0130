#include "app/PreferencesStore.h"
#include "app/SettingsCategory.h"
#include "app/SettingsFileCodec.h"
#include "app/StoreReturnWatch.h"
#include "testsupport/StoreObstacle.h"
#include "testsupport/StoreObstacleRows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
};

QTEST_MAIN(tst_SettingsCategory)
#include "tst_SettingsCategory.moc"
