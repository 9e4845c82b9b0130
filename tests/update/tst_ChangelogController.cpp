/*
 * Checks which changelog entries a start lists, which ids it records as seen, and how it reads
 * entries and languages from the JSON file. A test first puts its inputs in place: the default
 * locale, the two application properties for the file path and the fresh installation, and the
 * changelog group of the preferences store. It then builds a controller with start() and reads the
 * outcome from the controller and from a newly opened store. These inputs are shared by the whole
 * process, so init() resets them before each test. A second start() within a test stands for the
 * next run of the application.
 */
#include "app/PreferencesStore.h"
#include "app/SettingsController.h"
#include "update/ChangelogController.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

const QString kShippedPath = QStringLiteral(":/qt/qml/Quorin/config/changelog.json");
// Two forms of the same record: a list of entry ids, and a single version text. A start that finds
// only the version turns it into ids and removes it.
const QString kSeenKey = QStringLiteral("seenEntryIds");
const QString kLegacyKey = QStringLiteral("lastSeenVersion");
// In file order, since the tests compare whole lists and pick entries by index: 0 has version
// 1.0.0, 1 has 1.4.1, and 2 is the current entry, which shows the running version.
const QStringList kShippedIds{QStringLiteral("welcome-desktop-1"), QStringLiteral("fullscreen-media-1-4-1"),
                              QStringLiteral("playback-polish-pip-1")};

// Opens a new store on each call, with keys relative to the changelog group. In a statement such
// as changelogStore()->setValue(...) the store is destroyed at the end of the statement, and
// QSettings writes pending changes on destruction, so a controller built next finds the value.
std::unique_ptr<QSettings> changelogStore()
{
    std::unique_ptr<QSettings> store = quorin::PreferencesStore::open();
    store->beginGroup(QStringLiteral("changelog"));
    return store;
}

// What the store holds under a key: an invalid variant when the key is absent.
QVariant storedList(const QString &key)
{
    const std::unique_ptr<QSettings> store = changelogStore();
    if (!store->contains(key))
        return {};
    // Sorted, so that a comparison does not depend on the order in which ids were recorded. A
    // stored empty list comes back as a valid variant, which differs from the invalid one for an
    // absent key.
    QStringList ids = store->value(key).toStringList();
    ids.sort();
    return ids;
}

// An absent key gives a null text. QString compares null and empty as equal, so an expected
// QString() covers both.
QString storedText(const QString &key)
{
    const std::unique_ptr<QSettings> store = changelogStore();
    return store->contains(key) ? store->value(key).toString() : QString();
}

// Brings an expected list into the form storedList() returns: sorted, and wrapped in a variant.
QVariant sorted(QStringList ids)
{
    ids.sort();
    return ids;
}

// A file that cannot be opened gives no bytes, the same as an empty file. For the shipped file
// initTestCase() rules the first case out.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An entry without an id adds an empty string instead of being left out, so a wrong entry shows up
// in the comparison.
QStringList idsOf(const QVariantList &entries)
{
    QStringList ids;
    for (const QVariant &entry : entries)
        ids.append(entry.toMap().value(QStringLiteral("id")).toString());
    return ids;
}

QList<bool> expandedFlagsOf(const QVariantList &entries)
{
    QList<bool> flags;
    for (const QVariant &entry : entries)
        flags.append(entry.toMap().value(QStringLiteral("expanded")).toBool());
    return flags;
}

// The flags expected of a list in which the first entry alone is open: a count of 3 gives true,
// false, false. The guard is needed because first() must not be called on an empty list.
QList<bool> onlyFirstExpanded(qsizetype count)
{
    QList<bool> flags(count, false);
    if (count > 0)
        flags.first() = true;
    return flags;
}

QVariantMap card(const QString &category, const QString &title, const QStringList &changes)
{
    return {{QStringLiteral("category"), category},
            {QStringLiteral("title"), title},
            {QStringLiteral("changes"), changes}};
}

// The expanded flag is true because entryMaps() lists a single entry, which is therefore the first
// one. A test with more entries has to even out the flag before it compares.
QVariantMap entryMap(const QString &id, const QString &version, const QString &build, const QString &title,
                     const QVariantList &cards = {})
{
    return {{QStringLiteral("id"), id},       {QStringLiteral("version"), version},
            {QStringLiteral("build"), build}, {QStringLiteral("title"), title},
            {QStringLiteral("cards"), cards}, {QStringLiteral("expanded"), true}};
}

// The entries are pasted in as raw text, so a test can pass elements of a wrong type. Several
// entries need their own commas between them, and empty input gives an empty array.
QByteArray fileOf(const QByteArray &entries)
{
    return "{\"schemaVersion\": 2, \"entries\": [" + entries + "]}";
}

} // namespace

class tst_ChangelogController : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    // Numbers the files, so each call of useFile() writes to a path of its own within the
    // temporary folder: changelog-1.json, changelog-2.json and so on.
    int m_fileNumber = 0;

    // Points the next controllers at a file holding contents.
    void useFile(const QByteArray &contents)
    {
        const QString path = m_folder.filePath(QStringLiteral("changelog-%1.json").arg(++m_fileNumber));
        QFile file(path);
        // A failed check here returns from this helper only. The calling test is marked failed but
        // runs on, with the property still naming the earlier file.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
        // Closed before the path is handed on, so the contents are on disk when a controller opens
        // the file.
        file.close();
        qApp->setProperty("quorinChangelogPath", path);
    }

    // With an empty path the controller reads the file from the resources.
    static void useShippedFile() { qApp->setProperty("quorinChangelogPath", QString()); }

    static void setFresh(bool fresh) { qApp->setProperty("quorinFreshInstallation", fresh); }

    // One call is one start of the application: the rules for a fresh installation and for the
    // version text have run when it returns, as startUp() reads their results straight away. The
    // controller has no parent, so the returned pointer is its sole owner.
    static std::unique_ptr<ChangelogController> start()
    {
        return std::make_unique<ChangelogController>(nullptr);
    }

    // The shipped file with one more entry, as a later release would ship it.
    static QByteArray laterFile()
    {
        // The JSON classes hand out copies, so the longer array has to be put back into the root.
        // The new entry comes last and has neither build nor cards. Its version 1.1.0 lies below
        // the 1.4.1 of an earlier entry, so file order and version order differ.
        QJsonObject root = QJsonDocument::fromJson(readFile(kShippedPath)).object();
        QJsonArray entries = root.value(QLatin1String("entries")).toArray();
        entries.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("later-release-1")},
            {QStringLiteral("version"), QStringLiteral("1.1.0")},
            {QStringLiteral("title"), QJsonObject{{QStringLiteral("en"), QStringLiteral("Later")}}}});
        root.insert(QStringLiteral("entries"), entries);
        return QJsonDocument(root).toJson();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // The version the current entry must show. constants(), entryMaps_data() and
        // shippedEnglishTexts() expect this same text.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.8"));
        // Checked once at the beginning, because without the resource most tests would fail on
        // empty lists that say nothing about the cause.
        QVERIFY2(QFile::exists(kShippedPath), "the changelog resource is not linked in");
    }

    void init()
    {
        // Removing the group drops both the id list and the version text. Without this, ids
        // recorded by one test would hide entries from the next.
        quorin::PreferencesStore::open()->remove(QStringLiteral("changelog"));
        // Some tests leave Arabic as the default locale, and the texts expected elsewhere are
        // English.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        setFresh(false);
        useShippedFile();
    }

    void startUp_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("freshStartBefore");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<QVariant>("seenBefore");
        QTest::addColumn<QString>("legacyBefore");
        QTest::addColumn<QStringList>("shownIds");
        QTest::addColumn<QVariant>("seenAfter");
        QTest::addColumn<QString>("legacyAfter");

        // An invalid variant, which means two things in the rows: as seenBefore it leaves the key
        // unwritten, and as seenAfter it demands that the key is missing. An empty list is a
        // different, valid value.
        const QVariant absent;
        const QString welcome = kShippedIds.at(0);
        const QString fullscreen = kShippedIds.at(1);
        const QString current = kShippedIds.at(2);

        // Listing entries does not record them: all three are shown and the store still has no
        // list. The ids are written on dismissal.
        QTest::newRow("existing installation, nothing stored")
            << "shipped" << false << false << absent << QString() << kShippedIds << absent << QString();
        QTest::newRow("fresh installation marks everything seen")
            << "shipped" << false << true << absent << QString() << QStringList() << sorted(kShippedIds)
            << QString();
        // The earlier start was fresh and recorded the three shipped ids. The start under test is
        // not fresh and lists just the id it does not find among them.
        QTest::newRow("later release after a fresh one shows its new entry")
            << "later" << true << false << absent << QString()
            << QStringList{QStringLiteral("later-release-1")} << sorted(kShippedIds) << QString();
        // The fresh flag marks everything seen only while no list is stored. Here one id is
        // stored, so the other two are still shown.
        QTest::newRow("fresh flag with ids already stored keeps them")
            << "shipped" << false << true << QVariant(QStringList{welcome}) << QString()
            << QStringList{fullscreen, current} << QVariant(QStringList{welcome}) << QString();
        // An entry counts as seen when its version is not above the stored one. 1.0.0 covers the
        // first entry, 1.4.1 lies above it, and the version text is gone afterwards.
        QTest::newRow("legacy 1.0.0")
            << "shipped" << false << false << absent << "1.0.0" << QStringList{fullscreen, current}
            << QVariant(QStringList{welcome}) << QString();
        // The current entry shows 1.0.8, which is below 1.4.1, and yet it stays listed: the stored
        // version does not decide about the current entry.
        QTest::newRow("legacy equal to an entry's version counts it seen")
            << "shipped" << false << false << absent << "1.4.1" << QStringList{current}
            << sorted({welcome, fullscreen}) << QString();
        QTest::newRow("legacy 9.0.0 never hides the current entry")
            << "shipped" << false << false << absent << "9.0.0" << QStringList{current}
            << sorted({welcome, fullscreen}) << QString();
        // Once an id list exists the version text is neither used nor removed, so 9.0.0 is still
        // there at the end.
        QTest::newRow("stored ids win over the legacy version")
            << "shipped" << false << false << QVariant(QStringList{welcome}) << "9.0.0"
            << QStringList{fullscreen, current} << QVariant(QStringList{welcome}) << "9.0.0";
        // A file that cannot be read leaves the store alone even on a fresh installation. The
        // version text survives, and a later start with a readable file can still turn it into
        // ids.
        QTest::newRow("unreadable file touches nothing")
            << "unreadable" << false << true << absent << "1.0.0" << QStringList() << absent << "1.0.0";
        // Unlike a missing file, one that opens but does not parse counts as a file without
        // entries. The version text is used up and an empty list is stored in its place.
        QTest::newRow("malformed JSON still migrates")
            << "malformed" << false << true << absent << "1.0.0" << QStringList() << QVariant(QStringList())
            << QString();
        QTest::newRow("no entries array still migrates")
            << "no entries" << false << true << absent << "1.0.0" << QStringList() << QVariant(QStringList())
            << QString();
        QTest::newRow("entries not an array still migrates")
            << "entries not an array" << false << true << absent << "1.0.0" << QStringList()
            << QVariant(QStringList()) << QString();
        // The same outcome without a version text, so here the empty list comes from the fresh
        // installation rule alone.
        QTest::newRow("fresh installation with an empty file stores an empty list")
            << "no entries" << false << true << absent << QString() << QStringList()
            << QVariant(QStringList()) << QString();
    }

    void startUp()
    {
        QFETCH(QString, file);
        QFETCH(bool, freshStartBefore);
        QFETCH(bool, fresh);
        QFETCH(QVariant, seenBefore);
        QFETCH(QString, legacyBefore);
        QFETCH(QStringList, shownIds);
        QFETCH(QVariant, seenAfter);
        QFETCH(QString, legacyAfter);

        // This start has to come before the store is prepared below: it runs on the shipped file
        // with an empty store, and the ids it records are what the start under test finds.
        if (freshStartBefore) {
            setFresh(true);
            QVERIFY(!start()->shouldShow());
        }
        // Validity decides, not emptiness, so a row could also store an empty list. The version
        // text works the same way, with a null string for an absent key.
        if (seenBefore.isValid())
            changelogStore()->setValue(kSeenKey, seenBefore.toStringList());
        if (!legacyBefore.isNull())
            changelogStore()->setValue(kLegacyKey, legacyBefore);
        // Set again even when the earlier start has set it, because that start left the flag on.
        setFresh(fresh);
        // The value shipped matches no branch and keeps the path that init() has set.
        if (file == QLatin1String("later"))
            useFile(laterFile());
        else if (file == QLatin1String("unreadable"))
            qApp->setProperty("quorinChangelogPath", m_folder.filePath(QStringLiteral("missing.json")));
        else if (file == QLatin1String("malformed"))
            useFile(R"({"entries": [{"id": "welcome-desktop-1", "version": "1.0.0"})");
        else if (file == QLatin1String("no entries"))
            useFile(R"({"schemaVersion": 2})");
        else if (file == QLatin1String("entries not an array"))
            useFile(R"({"schemaVersion": 2, "entries": {"id": "welcome-desktop-1"}})");

        const std::unique_ptr<ChangelogController> controller = start();

        QCOMPARE(idsOf(controller->entries()), shownIds);
        QCOMPARE(expandedFlagsOf(controller->entries()), onlyFirstExpanded(shownIds.size()));
        QCOMPARE(controller->shouldShow(), !shownIds.isEmpty());
        QCOMPARE(controller->mode(), ChangelogController::Automatic);
        QCOMPARE(storedList(kSeenKey), seenAfter);
        QCOMPARE(storedText(kLegacyKey), legacyAfter);
    }

    // The store keeps an empty list apart from no list at all, so a fresh start after one that
    // recorded nothing does not mark the new file's entries seen.
    void emptySeenListIsRememberedAsPresent()
    {
        useFile(R"({"schemaVersion": 2})");
        // With nothing listed, dismissing still writes a list, an empty one. The next start is
        // flagged fresh, but it finds a list present and so shows all three shipped entries.
        start()->dismiss();
        QCOMPARE(storedList(kSeenKey), QVariant(QStringList()));

        setFresh(true);
        useShippedFile();
        QCOMPARE(idsOf(start()->entries()), kShippedIds);
    }

    void constants()
    {
        const std::unique_ptr<ChangelogController> controller = start();
        QCOMPARE(controller->currentVersion(), QStringLiteral("1.0.8"));
        // These tests set the version but not the build. When the build changes, this value
        // changes together with the 22 in entryMaps_data() and shippedEnglishTexts().
        QCOMPARE(controller->currentBuild(), QStringLiteral("22"));
    }

    void entryMaps_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QVariantMap>("expected");

        // The version 9.9.9 and build 99 in the file are ignored for the current entry and
        // replaced by those of the running application.
        QTest::newRow("current entry shows the running release")
            << QByteArray(R"({"id": "now", "current": true, "version": "9.9.9", "build": "99",
                              "title": {"en": "Now"}})")
            << entryMap(QStringLiteral("now"), QStringLiteral("1.0.8"), QStringLiteral("22"),
                        QStringLiteral("Now"));
        // A number is not converted to text: the build comes out empty, not as 22.
        QTest::newRow("build given as a number")
            << QByteArray(R"({"id": "n", "version": "1.2.0", "build": 22})")
            << entryMap(QStringLiteral("n"), QStringLiteral("1.2.0"), QString(), QString());
        // Only the JSON value true makes an entry current. With the text or the number 1 the entry
        // keeps the version from the file, so 1.1.0 is expected here and not 1.0.8.
        QTest::newRow("current as text is not current")
            << QByteArray(R"({"id": "t", "current": "true", "version": "1.1.0", "build": "7"})")
            << entryMap(QStringLiteral("t"), QStringLiteral("1.1.0"), QStringLiteral("7"), QString());
        QTest::newRow("current as the number 1 is not current")
            << QByteArray(R"({"id": "one", "current": 1, "version": "1.1.0"})")
            << entryMap(QStringLiteral("one"), QStringLiteral("1.1.0"), QString(), QString());
        QTest::newRow("version not a string")
            << QByteArray(R"({"id": "v", "version": 1.5})")
            << entryMap(QStringLiteral("v"), QString(), QString(), QString());
        // Cards of the wrong type as a whole give no card at all, whereas in the next row each
        // element of the wrong type gives a blank card, so that three elements remain three cards.
        QTest::newRow("cards not an array")
            << QByteArray(R"({"id": "c", "version": "1.0.0", "cards": {"category": "Playback"}})")
            << entryMap(QStringLiteral("c"), QStringLiteral("1.0.0"), QString(), QString());
        QTest::newRow("cards that are not objects")
            << QByteArray(R"({"id": "c", "version": "1.0.0", "cards": ["Playback", 3, null]})")
            << entryMap(QStringLiteral("c"), QStringLiteral("1.0.0"), QString(), QString(),
                        {card({}, {}, {}), card({}, {}, {}), card({}, {}, {})});
        // Wrong elements become empty lines and keep their place, so five changes stay five. The
        // spaces around the category show that it is passed on untrimmed.
        QTest::newRow("changes that are not strings")
            << QByteArray(R"({"id": "c", "version": "1.0.0", "cards": [{"category": " playback ",
                              "title": {"en": "Card"}, "changes": {"en": ["a", 5, null, {"x": 1}, "b"]}}]})")
            << entryMap(QStringLiteral("c"), QStringLiteral("1.0.0"), QString(), QString(),
                        {card(QStringLiteral(" playback "), QStringLiteral("Card"),
                              {QStringLiteral("a"), QString(), QString(), QString(), QStringLiteral("b")})});
        // Changes must be grouped by language. A bare array is not taken for English and gives no
        // lines.
        QTest::newRow("changes not an object")
            << QByteArray(R"({"id": "c", "cards": [{"category": "Documents", "changes": ["a"]}]})")
            << entryMap(QStringLiteral("c"), QString(), QString(), QString(),
                        {card(QStringLiteral("Documents"), QString(), {})});
    }

    void entryMaps()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QVariantMap, expected);

        useFile(fileOf(entry));
        const QVariantList entries = start()->entries();

        // Checked first, as first() needs an entry. The whole map is compared next, so an
        // additional or missing key fails as well as a wrong value.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().toMap(), expected);
    }

    // An element without a usable id is neither listed nor recorded, whichever rule records ids.
    void elementsWithoutIdAreSkipped_data()
    {
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<QString>("legacy");
        QTest::addColumn<QStringList>("shownIds");
        QTest::addColumn<QVariant>("seenAfter");

        // The ids are checked under three rules: plain listing, which records nothing, the fresh
        // installation, and the version text. In the last one 9.0.0 covers version 1.0.0, so the
        // kept entry is recorded and not shown.
        QTest::newRow("listing") << false << QString() << QStringList{QStringLiteral("kept")} << QVariant();
        QTest::newRow("fresh installation")
            << true << QString() << QStringList() << QVariant(QStringList{QStringLiteral("kept")});
        QTest::newRow("legacy migration")
            << false << "9.0.0" << QStringList() << QVariant(QStringList{QStringLiteral("kept")});
    }

    void elementsWithoutIdAreSkipped()
    {
        QFETCH(bool, fresh);
        QFETCH(QString, legacy);
        QFETCH(QStringList, shownIds);
        QFETCH(QVariant, seenAfter);

        // Of the six elements the last alone has a usable id. The others have a number, an empty
        // text, no id, a null, and a bare 12 in place of an object.
        useFile(fileOf(R"({"id": 7, "version": "1.0.0"}, {"id": "", "version": "1.0.0"},
                          {"version": "1.0.0"}, {"id": null, "version": "1.0.0"}, 12,
                          {"id": "kept", "version": "1.0.0"})"));
        setFresh(fresh);
        if (!legacy.isNull())
            changelogStore()->setValue(kLegacyKey, legacy);

        const std::unique_ptr<ChangelogController> controller = start();

        QCOMPARE(idsOf(controller->entries()), shownIds);
        QCOMPARE(storedList(kSeenKey), seenAfter);
    }

    // The rows follow one fallback: the Arabic text if it has the right type and is not empty,
    // then the English one under the same conditions, then nothing. No other language in the file
    // is used, as the French row shows.
    void language_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QByteArray>("changes");
        QTest::addColumn<QString>("expectedTitle");
        QTest::addColumn<QStringList>("expectedChanges");

        const QString english = QStringLiteral("Title");
        const QString arabic = QStringLiteral("عنوان");
        const QStringList englishLines{QStringLiteral("One"), QStringLiteral("Two")};
        const QStringList arabicLines{QStringLiteral("واحد")};

        QTest::newRow("Arabic where present")
            << "ar_EG" << QByteArray(R"({"en": "Title", "ar": "عنوان"})")
            << QByteArray(R"({"en": ["One", "Two"], "ar": ["واحد"]})") << arabic << arabicLines;
        QTest::newRow("English interface")
            << "en_US" << QByteArray(R"({"en": "Title", "ar": "عنوان"})")
            << QByteArray(R"({"en": ["One", "Two"], "ar": ["واحد"]})") << english << englishLines;
        QTest::newRow("Arabic missing") << "ar_EG" << QByteArray(R"({"en": "Title"})")
                                        << QByteArray(R"({"en": ["One", "Two"]})") << english << englishLines;
        QTest::newRow("Arabic empty")
            << "ar_EG" << QByteArray(R"({"en": "Title", "ar": ""})")
            << QByteArray(R"({"en": ["One", "Two"], "ar": []})") << english << englishLines;
        // The types are swapped between the two members: a list where a title belongs and a text
        // where lines belong. Both count as missing and fall back to English.
        QTest::newRow("Arabic of the wrong type")
            << "ar_EG" << QByteArray(R"({"en": "Title", "ar": ["عنوان"]})")
            << QByteArray(R"({"en": ["One", "Two"], "ar": "واحد"})") << english << englishLines;
        QTest::newRow("neither language") << "ar_EG" << QByteArray(R"({"fr": "Titre"})")
                                          << QByteArray(R"({"fr": ["Un"]})") << QString() << QStringList();
        QTest::newRow("English not a string either")
            << "ar_EG" << QByteArray(R"({"en": 5})") << QByteArray(R"({"en": "One"})") << QString()
            << QStringList();
        // The language decides and not the region: ar_SA gets the same texts as ar_EG.
        QTest::newRow("language of another region")
            << "ar_SA" << QByteArray(R"({"en": "Title", "ar": "عنوان"})")
            << QByteArray(R"({"en": ["One", "Two"], "ar": ["واحد"]})") << arabic << arabicLines;
    }

    void language()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, title);
        QFETCH(QByteArray, changes);
        QFETCH(QString, expectedTitle);
        QFETCH(QStringList, expectedChanges);

        // Has to precede start(), since the controller settles on its language there.
        QLocale::setDefault(QLocale(locale));
        // The same title goes into the entry and into its card, so one expected text checks the
        // fallback in both places.
        useFile(fileOf(R"({"id": "l", "version": "1.0.0", "title": )" + title +
                       R"(, "cards": [{"category": "Playback", "title": )" + title + R"(, "changes": )" +
                       changes + "}]}"));

        // value(0) gives an invalid variant when the list is empty, so a missing entry fails the
        // comparisons below instead of reading past the end.
        const QVariantMap entry = start()->entries().value(0).toMap();

        QCOMPARE(entry.value(QStringLiteral("title")).toString(), expectedTitle);
        const QVariantMap firstCard = entry.value(QStringLiteral("cards")).toList().value(0).toMap();
        QCOMPARE(firstCard.value(QStringLiteral("title")).toString(), expectedTitle);
        QCOMPARE(firstCard.value(QStringLiteral("changes")).toStringList(), expectedChanges);
    }

    // The language is the one of the start: changing the preference later rebuilds nothing.
    void languageIsFixedForTheRun()
    {
        const QString preferences = m_folder.filePath(QStringLiteral("preferences.conf"));
        // This temporary store is destroyed at the end of the statement, which writes the file
        // before the settings controller opens its own store on the same path.
        QSettings(preferences, QSettings::IniFormat)
            .setValue(QStringLiteral("language"), QStringLiteral("ar"));
        const std::unique_ptr<SettingsController> settings = SettingsController::createWithStore(
            [preferences] { return std::make_unique<QSettings>(preferences, QSettings::IniFormat); });
        // Creating the settings controller has already changed the default locale from the en_US
        // of init(). The changelog controller must be built after it to come out in Arabic.
        QCOMPARE(QLocale().name(), QStringLiteral("ar_EG"));

        const std::unique_ptr<ChangelogController> controller = start();
        const QVariantList arabicEntries = controller->entries();
        QCOMPARE(arabicEntries.first().toMap().value(QStringLiteral("title")).toString(),
                 QStringLiteral("مرحبًا بك في Quorin Desktop"));
        QSignalSpy changed(controller.get(), &ChangelogController::entriesChanged);

        settings->setLanguage(QStringLiteral("en"));

        // Shows that the preference really took effect. Without this check, unchanged entries
        // could just mean that the language had never been switched.
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        QCOMPARE(controller->entries(), arabicEntries);
        QCOMPARE(changed.count(), 0);
    }

    // Every text of the shipped file, in English exactly as it ships.
    void shippedEnglishTexts()
    {
        const QVariantList entries = start()->entries();
        // Written out in full, so any edit to an English text in the shipped file has to be
        // repeated here. The third entry's version and build are those of the running application.
        const QVariantList expected{
            entryMap(
                kShippedIds.at(0), QStringLiteral("1.0.0"), QString(),
                QStringLiteral("Welcome to Quorin Desktop"),
                {card(QStringLiteral("Interface"), QStringLiteral("One place to learn"),
                      {QStringLiteral("Learn from videos, PDFs, and quizzes in one secure desktop app.")})}),
            entryMap(
                kShippedIds.at(1), QStringLiteral("1.4.1"), QString(),
                QStringLiteral("Fullscreen viewers and smoother media."),
                {card(
                    QStringLiteral("Playback"), QStringLiteral("Fullscreen and smoother media"),
                    {QStringLiteral("Use native fullscreen in video and PDF viewers with keyboard controls."),
                     QStringLiteral(
                         "Choose Fit or Fill video framing and precise playback speeds from 0.25× to 3×."),
                     QStringLiteral("PDF annotations stay aligned while zooming, scrolling, resizing, and "
                                    "using fullscreen."),
                     QStringLiteral("Improved direct and HLS video playback on Windows, plus more reliable "
                                    "offline downloads."),
                     QStringLiteral("Improved account-creation dropdown styling."),
                     QStringLiteral("See versioned “What’s new” summaries after skipping releases.")})}),
            entryMap(
                kShippedIds.at(2), QStringLiteral("1.0.8"), QStringLiteral("22"),
                QStringLiteral("Keep learning your way"),
                {card(QStringLiteral("Playback"), QStringLiteral("Picture in picture"),
                      {QStringLiteral("Keep a video playing in a resizable, always-on-top window and return "
                                      "without losing your place."),
                       QStringLiteral("See buffered ranges and use smoother seek and volume controls.")}),
                 card(QStringLiteral("Documents"), QStringLiteral("Predictable PDF exports"),
                      {QStringLiteral(
                          "PDF exports now give clearer progress and preserve annotations consistently.")}),
                 card(QStringLiteral("Interface"), QStringLiteral("Help that fits"),
                      {QStringLiteral(
                          "Keyboard shortcut help now adapts cleanly to compact and wide windows.")}),
                 card(QStringLiteral("Reliability"), QStringLiteral("Playback that recovers"),
                      {QStringLiteral("Playback recovery preserves position and intent more reliably, with "
                                      "stronger HLS handling on unstable connections.")})}),
        };
        QCOMPARE(entries.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QVariantMap entry = entries.at(i).toMap();
            // entryMap() expects each entry to be expanded, while a start expands the first alone.
            // The flag is evened out here, since this test is about texts.
            entry.insert(QStringLiteral("expanded"), true);
            QCOMPARE(entry, expected.at(i).toMap());
        }
        // Read from the raw JSON, because the entry maps compared above do not carry the schema
        // version.
        QCOMPARE(
            QJsonDocument::fromJson(readFile(kShippedPath)).object().value(QLatin1String("schemaVersion")),
            QJsonValue(2));
    }

    // Each shipped text has its own Arabic form, in the same shape as the English one.
    void shippedArabicTexts()
    {
        const QVariantList english = start()->entries();
        // A second controller is needed, as the first keeps the language it started with. init()
        // puts English back before the next test.
        QLocale::setDefault(QLocale(QStringLiteral("ar_EG")));
        const QVariantList arabic = start()->entries();

        // A failed check leaves just this lambda. The loops go on, so one run can report several
        // untranslated texts.
        const auto checkTranslated = [](const QString &englishText, const QString &arabicText) {
            QVERIFY2(!arabicText.isEmpty() && arabicText != englishText, qPrintable(englishText));
            // Alef (U+0627) and lam (U+0644) are among the most frequent Arabic letters. Looking
            // for either tells Arabic from a text that merely differs from the English one; a very
            // short translation with neither would fail.
            QVERIFY2(arabicText.contains(QChar(0x0627)) || arabicText.contains(QChar(0x0644)),
                     qPrintable(arabicText));
        };
        QCOMPARE(arabic.size(), english.size());
        for (qsizetype i = 0; i < english.size(); ++i) {
            const QVariantMap englishEntry = english.at(i).toMap();
            const QVariantMap arabicEntry = arabic.at(i).toMap();
            checkTranslated(englishEntry.value(QStringLiteral("title")).toString(),
                            arabicEntry.value(QStringLiteral("title")).toString());
            const QVariantList englishCards = englishEntry.value(QStringLiteral("cards")).toList();
            const QVariantList arabicCards = arabicEntry.value(QStringLiteral("cards")).toList();
            // The sizes are compared before the loop because at() must not be given an index past
            // the end of the Arabic list.
            QCOMPARE(arabicCards.size(), englishCards.size());
            for (qsizetype c = 0; c < englishCards.size(); ++c) {
                const QVariantMap englishCard = englishCards.at(c).toMap();
                const QVariantMap arabicCard = arabicCards.at(c).toMap();
                // The category is the same in both languages, unlike the titles and changes around
                // it.
                QCOMPARE(arabicCard.value(QStringLiteral("category")),
                         englishCard.value(QStringLiteral("category")));
                checkTranslated(englishCard.value(QStringLiteral("title")).toString(),
                                arabicCard.value(QStringLiteral("title")).toString());
                const QStringList englishLines = englishCard.value(QStringLiteral("changes")).toStringList();
                const QStringList arabicLines = arabicCard.value(QStringLiteral("changes")).toStringList();
                QCOMPARE(arabicLines.size(), englishLines.size());
                for (qsizetype l = 0; l < englishLines.size(); ++l)
                    checkTranslated(englishLines.at(l), arabicLines.at(l));
            }
        }
    }

    void dismissRecordsTheListedEntries()
    {
        // An id that the file does not contain. It must survive the dismissal, which adds to the
        // stored list and does not replace it.
        changelogStore()->setValue(kSeenKey, QStringList{QStringLiteral("retired-entry")});
        useFile(laterFile());
        const std::unique_ptr<ChangelogController> controller = start();
        const QVariantList entries = controller->entries();
        QCOMPARE(entries.size(), 4);
        QSignalSpy changed(controller.get(), &ChangelogController::entriesChanged);

        controller->dismiss();

        QCOMPARE(changed.count(), 1);
        QVERIFY(!controller->shouldShow());
        // Dismissing changes what is shown, not what is listed: the entries stay although
        // shouldShow() is now false.
        QCOMPARE(controller->entries(), entries);
        QCOMPARE(controller->mode(), ChangelogController::Automatic);
        QStringList expected = kShippedIds;
        // The four listed ids and the one stored before make five. Sorting lets the comparison
        // ignore the order in which they were joined.
        expected << QStringLiteral("later-release-1") << QStringLiteral("retired-entry");
        QCOMPARE(storedList(kSeenKey), sorted(expected));
        QVERIFY(!start()->shouldShow());
    }

    void dismissWithNothingListed()
    {
        useFile(fileOf({}));
        const std::unique_ptr<ChangelogController> controller = start();
        // The start has written nothing, so the empty list found at the end can only come from
        // dismiss().
        QVERIFY(!changelogStore()->contains(kSeenKey));
        QSignalSpy changed(controller.get(), &ChangelogController::entriesChanged);

        controller->dismiss();

        QCOMPARE(changed.count(), 1);
        QVERIFY(!controller->shouldShow());
        QCOMPARE(storedList(kSeenKey), QVariant(QStringList()));
    }

    void reopenListsTheWholeFile_data()
    {
        // The rows differ in how much the start lists by itself: nothing, the last two entries, or
        // all three. After reopening the result must be the same for each.
        QTest::addColumn<QStringList>("seenBefore");

        QTest::newRow("everything seen") << kShippedIds;
        QTest::newRow("first entry seen, second shown expanded") << QStringList{kShippedIds.first()};
        QTest::newRow("nothing seen") << QStringList();
    }

    void reopenListsTheWholeFile()
    {
        QFETCH(QStringList, seenBefore);

        changelogStore()->setValue(kSeenKey, seenBefore);
        const std::unique_ptr<ChangelogController> controller = start();
        QSignalSpy changed(controller.get(), &ChangelogController::entriesChanged);

        controller->reopen();

        QCOMPARE(changed.count(), 1);
        QCOMPARE(controller->mode(), ChangelogController::History);
        QCOMPARE(idsOf(controller->entries()), kShippedIds);
        // With the first entry seen, the start had expanded the second. Reopening has to work the
        // flags out again for the full list, leaving the first entry alone open.
        QCOMPARE(expandedFlagsOf(controller->entries()), onlyFirstExpanded(3));
        QVERIFY(controller->shouldShow());
        // Reopening records nothing by itself; the store holds what it held before.
        QCOMPARE(storedList(kSeenKey), sorted(seenBefore));

        controller->dismiss();

        // Dismissing the history records all three ids, whatever was seen before, and the mode
        // stays History.
        QCOMPARE(storedList(kSeenKey), sorted(kShippedIds));
        QVERIFY(!controller->shouldShow());
        QCOMPARE(controller->mode(), ChangelogController::History);
    }

    void reopenWithAnUnreadableFile()
    {
        qApp->setProperty("quorinChangelogPath", m_folder.filePath(QStringLiteral("missing.json")));
        const std::unique_ptr<ChangelogController> controller = start();
        QSignalSpy changed(controller.get(), &ChangelogController::entriesChanged);

        controller->reopen();

        // The signal is sent even though the list was empty before and is empty after.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!controller->shouldShow());
        QVERIFY(controller->entries().isEmpty());
        QVERIFY(!changelogStore()->contains(kSeenKey));
    }

    void entriesSharingAnId()
    {
        useFile(fileOf(R"({"id": "twin", "version": "1.0.0", "title": {"en": "First"}},
                          {"id": "twin", "version": "1.1.0", "title": {"en": "Second"}})"));
        const std::unique_ptr<ChangelogController> controller = start();
        // Entries are not merged by id: both are listed, but dismissing them stores the shared id
        // once, and that one id hides both at the next start.
        QCOMPARE(idsOf(controller->entries()), (QStringList{QStringLiteral("twin"), QStringLiteral("twin")}));

        controller->dismiss();

        QCOMPARE(storedList(kSeenKey), QVariant(QStringList{QStringLiteral("twin")}));
        QVERIFY(!start()->shouldShow());
    }

    // Ids are free text: the store must give back exactly what was written, however it encodes lists.
    void seenIdsSurviveTheStore_data()
    {
        QTest::addColumn<QStringList>("ids");

        QTest::newRow("lone id") << QStringList{QStringLiteral("lone")};
        QTest::newRow("lone id with a comma") << QStringList{QStringLiteral("a,b")};
        QTest::newRow("lone id with quotes") << QStringList{QStringLiteral("say \"hi\"")};
        // QSettings writes an invalid variant as this very text in its INI form, so an id that
        // looks like it has to come back as plain text.
        QTest::newRow("lone id like a stored type") << QStringList{QStringLiteral("@Invalid()")};
        // Commas, quotes, backslashes and semicolons all have a meaning of their own in INI text.
        // Lists with one id have separate rows because a list of one is easily mistaken for plain
        // text when read back.
        QTest::newRow("several") << QStringList{QStringLiteral("x, y"), QStringLiteral("it's \"quoted\""),
                                                QStringLiteral("plain"),
                                                QStringLiteral("back\\slash;semi=colon")};
    }

    void seenIdsSurviveTheStore()
    {
        QFETCH(QStringList, ids);

        QJsonArray entries;
        for (const QString &id : std::as_const(ids))
            entries.append(QJsonObject{{QStringLiteral("id"), id},
                                       {QStringLiteral("version"), QStringLiteral("1.0.0")}});
        // Built with the JSON classes instead of fileOf(), so quotes and backslashes in the ids
        // are escaped correctly. The file has no schemaVersion, and its entries are listed all the
        // same.
        useFile(QJsonDocument(QJsonObject{{QStringLiteral("entries"), entries}}).toJson());
        const std::unique_ptr<ChangelogController> first = start();
        QCOMPARE(idsOf(first->entries()), ids);

        first->dismiss();

        QCOMPARE(storedList(kSeenKey), sorted(ids));
        const std::unique_ptr<ChangelogController> next = start();
        // The round trip that matters: the next start must recognise each id it reads from the
        // store as the one in the file, or the same entries would appear again.
        QVERIFY(!next->shouldShow());
        QVERIFY(next->entries().isEmpty());
    }
};

QTEST_MAIN(tst_ChangelogController)
#include "tst_ChangelogController.moc"
