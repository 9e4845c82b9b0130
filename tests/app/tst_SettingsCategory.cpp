#include "app/PreferencesStore.h"
#include "app/SettingsCategory.h"
#include "app/StoreReturnWatch.h"
#include "testsupport/StoreObstacle.h"
#include "testsupport/StoreObstacleRows.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <memory>

using quorin::PreferencesStore;
using quorin::SettingsCategory;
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
        QMetaObject::invokeMethod(category.get(), "setValue",
                                  Q_ARG(QString, QStringLiteral("annotationsJson")),
                                  Q_ARG(QVariant, QStringLiteral("[3]")));
        QCOMPARE(stored(QStringLiteral("annotations_B/annotationsJson")).toString(), QStringLiteral("[3]"));
    }
};

QTEST_MAIN(tst_SettingsCategory)
#include "tst_SettingsCategory.moc"
