/*
 * Tests how DownloadManager handles a damaged HLS download: finding a lecture's renditions in
 * course JSON, resolving the qualities to offer, and replacing the download once the chosen
 * playlist has passed a preflight request. A typical test seeds damaged records and their
 * permanent copies, obtains the manager, calls one of its public methods, and then reads its
 * signals, the fixture server's request log, the diagnostic log and the stored records. Resolution
 * goes through stages, from stored choices to the playlist and then the course call, and the tests
 * tell them apart by the requests made. Several failure tests compare the stored text before and
 * after, because a failed attempt must leave the damaged download untouched.
 */
#include "app/DiagnosticLogger.h"
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/HlsManifest.h"
#include "media/ResourceCache.h"
#include "net/NetworkFailure.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/MediaFixtures.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using quorin::test::DownloadEngineHarness;
using quorin::test::DownloadRecordsFixture;
using quorin::test::FixtureServer;
using quorin::test::LogRecorder;
using quorin::test::MediaFixtures;

namespace {

const QString kLecture = QStringLiteral("lec-1");
const QString kOther = QStringLiteral("lec-2");
// The whole Accept header expected on playlist requests. Both the resolution and the preflight
// tests compare it as one string, so a change in order, spacing or q values fails them.
const QByteArray kPlaylistAccept = "application/vnd.apple.mpegurl, application/x-mpegURL;q=0.9, */*;q=0.5";
// Expected for a failed resolution whatever its logged classification, so tests that need the
// cause read the log and not this text.
const QString kUnresolved =
    QStringLiteral("No downloadable video quality could be resolved. The damaged download was preserved.");
// Expected when the preflight gets an error, a redirect to another origin or an unparsable body. A
// master playlist has its own message.
const QString kNotValidated =
    QStringLiteral("The selected video quality could not be validated. The damaged download was preserved.");

// Builds a choice in the shape the manager offers. sizeKnown follows from the size, so the default
// of 0 gives false and a size of 456 would give true. One test compares a whole offered map with
// this result, so a key added or renamed here changes what that test demands.
QVariantMap choice(const QString &label, const QString &url, qint64 size = 0)
{
    return {{QStringLiteral("label"), label},
            {QStringLiteral("url"), url},
            {QStringLiteral("fileSizeBytes"), size},
            {QStringLiteral("sizeKnown"), size > 0}};
}

// Goes through choice(), so a stored choice carries the same four keys, with fileSizeBytes 0 and
// sizeKnown false.
QJsonObject jsonChoice(const QString &label, const QString &url)
{
    return QJsonObject::fromVariantMap(choice(label, url));
}

// JSON written with single quotes, which keeps the tables readable.
QByteArray quoted(const char *text)
{
    // Every single quote is replaced, so a text passed here cannot contain an apostrophe inside a
    // value.
    return QByteArray(text).replace('\'', '"');
}

// Text that is not a JSON object yields an empty object and no error, so a broken input shows up
// only later, as a search that finds nothing.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// The tests share one harness and keep their own state in locals. Helpers above the slots seed
// records and count requests; the slots follow the order of the feature: search, resolution,
// replacement, cancelling.
class tst_DamagedDownload : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }

    // Takes a path without the "/media/" prefix and gives an absolute URL.
    // media("master/master.m3u8") shows up in the server's log as "/media/master/master.m3u8",
    // which is the form requestsFor() needs.
    QString media(const QString &path) { return m_harness.mediaUrl(path); }

    // A damaged HLS download of two segments, with its permanent copies, as a returning user's
    // computer holds it.
    QJsonObject damagedRecord(const QString &lectureId, const QString &url, const QString &masterUrl,
                              const QJsonArray &choices = {}, const QString &courseId = QStringLiteral("c-1"))
    {
        QJsonObject record = DownloadRecordsFixture::hlsRecord(
            lectureId, 2, server().url().toString(QUrl::StripTrailingSlash));
        // Without this flag the record counts as an ordinary download, and resolving its qualities
        // fails at once.
        record.insert(QStringLiteral("damaged"), true);
        record.insert(QStringLiteral("url"), url);
        record.insert(QStringLiteral("masterUrl"), masterUrl);
        // Empty by default, which leaves the manager nothing stored to offer and forces it to ask
        // the network.
        record.insert(QStringLiteral("qualityChoices"), choices);
        record.insert(QStringLiteral("courseId"), courseId);
        record.insert(QStringLiteral("courseTitle"), QStringLiteral("Algebra"));
        // These two values end differently after a replacement: watermarkEnabled false is carried
        // over, while isShareable true becomes false. successfulPreflightReplacesTheDownload
        // depends on both starting values.
        record.insert(QStringLiteral("isShareable"), true);
        record.insert(QStringLiteral("watermarkEnabled"), false);
        return record;
    }

    // Stores the records and creates their permanent copies before asking for the manager, so that
    // it finds them in place. Calling m_harness.manager() earlier in a test would upset that
    // order.
    DownloadManager &managerWith(const QJsonArray &records)
    {
        DownloadRecordsFixture::storeRecords(records);
        for (const QJsonValue record : records)
            DownloadRecordsFixture::makeAllPermanent(record.toObject());
        DownloadManager &manager = m_harness.manager();
        // Checked without waiting: the manager must already know the records as damaged when the
        // harness hands it over.
        for (const QJsonValue record : records)
            Q_ASSERT(manager.isDamaged(record.toObject().value(QStringLiteral("lectureId")).toString()));
        return manager;
    }

    // Matches the path exactly and counts whatever the server's log still holds. Tests that need a
    // count for one action alone clear the log before it.
    int requestsFor(const QString &path)
    {
        int count = 0;
        for (const FixtureServer::Request &request : server().requests())
            count += request.path == path.toUtf8() ? 1 : 0;
        return count;
    }

    // Matches by prefix, so a result of 0 shows that no course was asked for under any id.
    int courseRequests()
    {
        int count = 0;
        for (const FixtureServer::Request &request : server().requests())
            count += request.path.startsWith("/api/v1/courses/") ? 1 : 0;
        return count;
    }

    // Event names in the order they were logged, limited to the "download" category so that
    // entries of other categories do not disturb a comparison of the full list.
    static QStringList events(const LogRecorder &log)
    {
        QStringList names;
        for (const LogRecorder::Record &record : log.inCategory(QStringLiteral("download")))
            names.append(record.event);
        return names;
    }

    void serveCourse(const QString &courseId, const QJsonObject &course, int status = 200)
    {
        // The route adds the API prefix, so the course id "c-1" is answered at the path that
        // courseRequests() counts under "/api/v1/courses/". The status can be an error while the
        // body stays valid JSON.
        server().setResponse(m_harness.net().route(QStringLiteral("courses/") + courseId),
                             FixtureServer::Response::json(QJsonDocument(course).toJson(), status));
    }

    // A round trip through the same NetworkManager: an answer sent before it has been handled.
    void networkBarrier()
    {
        // The route needs an answer of its own, since the callback below is what shows the round
        // trip is over.
        const QString route = m_harness.net().route(QStringLiteral("barrier"));
        server().setResponse(route, FixtureServer::Response::json("{}"));
        bool answered = false;
        m_harness.network().sendRequestDetailed(
            NetworkManager::HttpMethod::Get, QStringLiteral("barrier"), QJsonObject(),
            [&answered](const QJsonDocument &, const NetworkFailure &) { answered = true; });
        // Waiting this way keeps the event loop running, which is what lets earlier replies be
        // delivered before this one is seen.
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    // Qt Test calls init() and cleanup() around every data row as well as every plain test, so one
    // row does not start in the middle of another's harness state.
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // The course search, on its own.

    void courseSearch_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("lectureId");
        QTest::addColumn<QString>("base");
        // Entries list the label, the URL and, where it matters, fileSizeBytes. A size left out is
        // read back as 0, which then has to be the size found too.
        QTest::addColumn<QVariantList>("expected");

        const QString base = QStringLiteral("https://localhost:4443/v/master.m3u8");
        // The first match has the right id but an empty list, so the search must go on and descend
        // into "b" to the copy that has renditions. Quality 240 becomes the label "240p".
        QTest::newRow("later copy with renditions")
            << quoted(
                   "{'a':[{'id':'L','videoRenditions':[]}],"
                   "'b':{'x':{'id':'L','videoRenditions':[{'quality':240,'hlsPlaylistKey':'240/i.m3u8'}]}}}")
            << "L" << base
            << QVariantList{QVariantMap{{"label", "240p"}, {"url", "https://localhost:4443/v/240/i.m3u8"}}};
        // The id is a JSON number while the lecture id is text; 42 has to match "42".
        QTest::newRow("numeric id")
            << quoted("{'items':[{'id':42,'videoRenditions':[{'quality':360,'hlsPlaylistKey':'a.m3u8'}]}]}")
            << "42" << base
            << QVariantList{QVariantMap{{"label", "360p"}, {"url", "https://localhost:4443/v/a.m3u8"}}};
        // One rendition has no key and the other an empty one. Neither gives a URL, so the copy
        // under "a" counts as having none and the one under "b" is used.
        QTest::newRow("renditions without keys are passed over")
            << quoted("{'a':{'id':'L','videoRenditions':[{'quality':240},{'hlsPlaylistKey':''}]},"
                      "'b':{'id':'L','videoRenditions':[{'quality':480,'hlsPlaylistKey':'480.m3u8'}]}}")
            << "L" << base
            << QVariantList{QVariantMap{{"label", "480p"}, {"url", "https://localhost:4443/v/480.m3u8"}}};
        // Written out of order: the members are searched by ascending key, so "a" wins.
        QTest::newRow("ascending key order")
            << quoted("{'z':{'id':'L','videoRenditions':[{'quality':1,'hlsPlaylistKey':'z.m3u8'}]},"
                      "'a':{'id':'L','videoRenditions':[{'quality':2,'hlsPlaylistKey':'a.m3u8'}]}}")
            << "L" << base
            << QVariantList{QVariantMap{{"label", "2p"}, {"url", "https://localhost:4443/v/a.m3u8"}}};
        // The root is an array here, so the search must accept a list as well as an object at the
        // top.
        QTest::newRow("relative key")
            << quoted("[{'id':'L','videoRenditions':[{'quality':720,'hlsPlaylistKey':'720/index.m3u8'}]}]")
            << "L" << base
            << QVariantList{
                   QVariantMap{{"label", "720p"}, {"url", "https://localhost:4443/v/720/index.m3u8"}}};
        // A key that is already a full URL is kept as it is, and the base plays no part.
        QTest::newRow("absolute key")
            << quoted("[{'id':'L','videoRenditions':[{'quality':720,'hlsPlaylistKey':'https://cdn.example/"
                      "x.m3u8'}]}]")
            << "L" << base
            << QVariantList{QVariantMap{{"label", "720p"}, {"url", "https://cdn.example/x.m3u8"}}};
        // With an empty base there is nothing to resolve against, so the key itself is returned as
        // the URL.
        QTest::newRow("no valid base")
            << quoted("[{'id':'L','videoRenditions':[{'quality':720,'hlsPlaylistKey':'720/index.m3u8'}]}]")
            << "L" << QString() << QVariantList{QVariantMap{{"label", "720p"}, {"url", "720/index.m3u8"}}};
        // The label is the quality followed by "p", so a missing quality leaves just "p". The
        // rendition is still offered, because it has a key.
        QTest::newRow("no quality") << quoted("[{'id':'L','videoRenditions':[{'hlsPlaylistKey':'q.m3u8'}]}]")
                                    << "L" << base
                                    << QVariantList{QVariantMap{{"label", "p"},
                                                                {"url", "https://localhost:4443/v/q.m3u8"}}};
        // '123' is a string and not a JSON number, so it is passed over and 456 from mp4FileSize
        // is taken.
        QTest::newRow("size as text falls back to the mp4 size")
            << quoted("[{'id':'L','videoRenditions':[{'quality':240,'hlsPlaylistKey':'s.m3u8',"
                      "'fileSizeBytes':'123','mp4FileSize':456}]}]")
            << "L" << base
            << QVariantList{QVariantMap{
                   {"label", "240p"}, {"url", "https://localhost:4443/v/s.m3u8"}, {"fileSizeBytes", 456}}};
        // Both sizes are numbers here, and fileSizeBytes wins: 789, not 456.
        QTest::newRow("size as number")
            << quoted("[{'id':'L','videoRenditions':[{'quality':240,'hlsPlaylistKey':'s.m3u8',"
                      "'fileSizeBytes':789,'mp4FileSize':456}]}]")
            << "L" << base
            << QVariantList{QVariantMap{
                   {"label", "240p"}, {"url", "https://localhost:4443/v/s.m3u8"}, {"fileSizeBytes", 789}}};
        QTest::newRow("lecture absent")
            << quoted("{'sections':[{'id':'other'}]}") << "L" << base << QVariantList{};
        // A lecture that is found but has no renditions gives the same empty list as one that is
        // absent, so callers cannot tell the two apart from the result.
        QTest::newRow("only an empty list")
            << quoted("[{'id':'L','videoRenditions':[]}]") << "L" << base << QVariantList{};
    }

    void courseSearch()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, lectureId);
        QFETCH(QString, base);
        QFETCH(QVariantList, expected);

        const QJsonDocument parsed = QJsonDocument::fromJson(document);
        // The search takes a single JSON value, so the root is wrapped according to its kind.
        // Treating an array root as an object would give an empty object and find nothing.
        const QJsonValue value = parsed.isArray() ? QJsonValue(parsed.array()) : QJsonValue(parsed.object());
        // Called on the class, with no manager or stored record involved, so these rows test the
        // search apart from networking.
        const QVariantList found = DownloadManager::findLectureRenditions(value, lectureId, QUrl(base));
        // QCOMPARE leaves the test on a mismatch, so the loop below can index the expected list
        // without running past its end.
        QCOMPARE(found.size(), expected.size());
        for (qsizetype index = 0; index < found.size(); ++index) {
            const QVariantMap entry = found.at(index).toMap();
            const QVariantMap wanted = expected.at(index).toMap();
            QCOMPARE(entry.value("label").toString(), wanted.value("label").toString());
            QCOMPARE(entry.value("url").toString(), wanted.value("url").toString());
            // A missing key converts to 0 on both sides, so rows without a size also check that
            // none was made up.
            QCOMPARE(entry.value("fileSizeBytes").toLongLong(), wanted.value("fileSizeBytes").toLongLong());
            // The search result must not carry this key yet, although the choices handed out by
            // the damagedQualitiesReady signal do.
            QVERIFY(!entry.contains("sizeKnown"));
        }
    }

    void sampleCourseLecture()
    {
        // QUORIN_SAMPLE_COURSE has to be a string literal supplied by the build, because
        // QStringLiteral accepts nothing else.
        QFile file(QStringLiteral(QUORIN_SAMPLE_COURSE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject course = parse(file.readAll());
        // Serves only as the base for relative keys; the search sends no request, so nothing needs
        // to answer at this address.
        const QString master = QStringLiteral("https://localhost:8443/media/master/master.m3u8");
        const QVariantList found =
            DownloadManager::findLectureRenditions(course, QStringLiteral("r-1001"), QUrl(master));
        QStringList labels;
        QStringList urls;
        for (const QVariant &entry : found) {
            labels.append(entry.toMap().value("label").toString());
            urls.append(entry.toMap().value("url").toString());
        }
        // The outer parentheses are needed: without them the commas inside the braces would split
        // the list into extra macro arguments.
        QCOMPARE(labels, (QStringList{"240p", "360p", "480p"}));
        QCOMPARE(urls, (QStringList{"https://localhost:8443/media/master/240p/index.m3u8",
                                    "https://localhost:8443/media/master/360p/index.m3u8",
                                    "https://localhost:8443/media/master/480p/index.m3u8"}));
    }

    // Resolving the qualities.

    void resolutionWithoutDamagedTask_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("no task") << false;
        QTest::newRow("not damaged") << true;
    }

    void resolutionWithoutDamagedTask()
    {
        QFETCH(bool, stored);
        // A stored but healthy download must be treated just like a missing one, so both rows
        // share the assertions below.
        if (stored) {
            DownloadRecordsFixture::storeRecords({DownloadRecordsFixture::fileRecord(kLecture)});
            DownloadRecordsFixture::makeAllPermanent(DownloadRecordsFixture::fileRecord(kLecture));
        }
        DownloadManager &manager = m_harness.manager();
        QSignalSpy failed(&manager, &DownloadManager::damagedQualityResolutionFailed);
        QSignalSpy ready(&manager, &DownloadManager::damagedQualitiesReady);
        manager.resolveDamagedDownloadQualities(kLecture);
        // No waiting here: the failure is emitted before the call returns, and no request goes
        // out.
        QCOMPARE(failed.size(), 1);
        // The second signal argument is the failure; the first identifies the lecture.
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.code, QStringLiteral("DOWNLOAD_QUALITY_FAILED"));
        QCOMPARE(failure.userMessage, QStringLiteral("The damaged download no longer exists."));
        QCOMPARE(failure.category, QStringLiteral("download"));
        QCOMPARE(failure.severity, QStringLiteral("error"));
        // Trying again cannot help when there is no damaged download to resolve, unlike the
        // network failures tested below, which are retryable.
        QVERIFY(!failure.retryable);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(server().requests().size(), 0);
    }

    void storedChoicesAreOfferedAtOnce()
    {
        const QString master = media(QStringLiteral("master/master.m3u8"));
        // Two of the four choices point at the master playlist and are not specific qualities, so
        // only "240p" and "360p" may be offered, in their stored order.
        const QJsonArray choices{jsonChoice("240p", media("master/240p/index.m3u8")),
                                 jsonChoice("Auto", master), jsonChoice("master", master),
                                 jsonChoice("360p", media("master/360p/index.m3u8"))};
        DownloadManager &manager = managerWith({damagedRecord(kLecture, master, master, choices)});
        LogRecorder log;
        // Drops whatever was logged during set-up, so the request count of 0 below speaks for the
        // resolution alone.
        server().clearLog();
        QSignalSpy ready(&manager, &DownloadManager::damagedQualitiesReady);

        manager.resolveDamagedDownloadQualities(kLecture);

        // Stored choices are offered inside the call itself, so the signal is there without
        // running the event loop.
        QCOMPARE(ready.size(), 1);
        const QVariantList offered = ready.first().at(1).toList();
        QCOMPARE(offered.size(), 2);
        QCOMPARE(offered.at(0).toMap().value("url").toString(), media("master/240p/index.m3u8"));
        QCOMPARE(offered.at(1).toMap().value("url").toString(), media("master/360p/index.m3u8"));
        // The third argument is the master URL, passed along so that the receiver can hand it back
        // when it asks for the replacement.
        QCOMPARE(ready.first().at(2).toString(), master);
        QCOMPARE(server().requests().size(), 0);
        QCOMPARE(events(log), (QStringList{"quality_resolution_started", "quality_resolution_result"}));
        const LogRecorder::Record result = log.withEvent("quality_resolution_result").first();
        // The source names the stage that supplied the choices: "persisted" here, and "master",
        // "inferred_media_playlist" or "course_metadata" in the tests that follow.
        QCOMPARE(result.field("source"), QStringLiteral("persisted"));
        QCOMPARE(result.fields.value("choices").toInt(), 2);
        // The log identifies the lecture by its fingerprint, not by its plain id.
        QCOMPARE(result.field("lecture_fp"), DiagnosticLogger::fingerprint(kLecture));
    }

    void masterPlaylistVariantsAreOfferedAndStored()
    {
        const QString master = media(QStringLiteral("master/master.m3u8"));
        // Both stored choices lead to the master playlist. The label "x" shows that the URL
        // decides and not the name "Auto", so nothing usable is left and the manager has to fetch
        // the playlist.
        DownloadManager &manager = managerWith(
            {damagedRecord(kLecture, master, master, {jsonChoice("Auto", master), jsonChoice("x", master)})});
        LogRecorder log;
        server().clearLog();
        QSignalSpy ready(&manager, &DownloadManager::damagedQualitiesReady);

        manager.resolveDamagedDownloadQualities(kLecture);

        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
        QCOMPARE(requestsFor("/media/master/master.m3u8"), 1);
        QCOMPARE(server().requests().first().header("Accept"), kPlaylistAccept);
        // Variants found in the playlist end the search, so the course must not be asked even
        // though the record has a course id.
        QCOMPARE(courseRequests(), 0);
        QStringList labels;
        QStringList urls;
        for (const QVariant &entry : ready.first().at(1).toList()) {
            labels.append(entry.toMap().value("label").toString());
            urls.append(entry.toMap().value("url").toString());
        }
        QCOMPARE(labels, (QStringList{"240p", "360p", "480p"}));
        QCOMPARE(urls, (QStringList{media("master/240p/index.m3u8"), media("master/360p/index.m3u8"),
                                    media("master/480p/index.m3u8")}));
        QCOMPARE(ready.first().at(2).toString(), master);

        // The choices found are written back to the record, so a later resolution can offer them
        // without a request.
        const QJsonObject stored = DownloadRecordsFixture::storedRecord(kLecture);
        QCOMPARE(stored.value("masterUrl").toString(), master);
        QStringList storedUrls;
        for (const QJsonValue entry : stored.value("qualityChoices").toArray())
            storedUrls.append(entry.toObject().value("url").toString());
        QCOMPARE(storedUrls, urls);
        QCOMPARE(log.withEvent("quality_resolution_result").first().field("source"),
                 QStringLiteral("master"));
    }

    void mediaPlaylistOffersTheOriginal_data()
    {
        QTest::addColumn<QString>("courseId");
        QTest::newRow("no course") << QString();
        QTest::newRow("course without the lecture") << QStringLiteral("c-1");
    }

    // The record's URL is a media playlist, which names segments and no variants. With nothing
    // better from the course, the manager offers that same URL as a single choice labelled
    // "Original".
    void mediaPlaylistOffersTheOriginal()
    {
        QFETCH(QString, courseId);
        const QString own = media(QStringLiteral("master/240p/index.m3u8"));
        // Served for both rows, but only the row with a course id may ask for it. The course has
        // no lecture in it, so it adds no rendition.
        serveCourse(QStringLiteral("c-1"), {{"id", "c-1"}, {"sections", QJsonArray{}}});
        DownloadManager &manager = managerWith({damagedRecord(kLecture, own, QString(), {}, courseId)});
        const QString before = DownloadRecordsFixture::storedText();
        LogRecorder log;
        server().clearLog();
        QSignalSpy ready(&manager, &DownloadManager::damagedQualitiesReady);

        manager.resolveDamagedDownloadQualities(kLecture);

        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
        const QVariantList offered = ready.first().at(1).toList();
        QCOMPARE(offered.size(), 1);
        // Compares the full map, so the size must be 0 and sizeKnown false along with the label
        // and URL.
        QCOMPARE(offered.first().toMap(), choice("Original", own));
        QCOMPARE(ready.first().at(2).toString(), QString());
        QCOMPARE(requestsFor("/media/master/240p/index.m3u8"), 1);
        // Without a course id the choice is offered straight after the playlist: no course call,
        // no write to the record and no result event.
        if (courseId.isEmpty()) {
            QCOMPARE(courseRequests(), 0);
            QCOMPARE(DownloadRecordsFixture::storedText(), before);
            QVERIFY(log.withEvent("quality_resolution_result").isEmpty());
        } else {
            // With a course id the course is asked first. Only after it turns out not to hold the
            // lecture is "Original" offered, and this time it is stored and logged.
            QCOMPARE(courseRequests(), 1);
            const QJsonArray stored =
                DownloadRecordsFixture::storedRecord(kLecture).value("qualityChoices").toArray();
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored.first().toObject().value("url").toString(), own);
            QCOMPARE(log.withEvent("quality_resolution_result").first().field("source"),
                     QStringLiteral("inferred_media_playlist"));
        }
    }

    void courseDataOffersItsRenditions()
    {
        // This path gives no usable playlist, which sends the resolution on to the course data.
        const QString own = media(QStringLiteral("missing/index.m3u8"));
        // The lecture sits two lists deep, under sections and content. With no master URL, its
        // relative key is resolved against the record's own URL: from "/media/missing/index.m3u8",
        // "../master/360p/index.m3u8" leads to "/media/master/360p/index.m3u8".
        const QJsonObject course{
            {"id", "c-1"},
            {"sections",
             QJsonArray{QJsonObject{
                 {"content",
                  QJsonArray{QJsonObject{
                      {"id", kLecture},
                      {"videoRenditions",
                       QJsonArray{QJsonObject{{"quality", 360},
                                              {"hlsPlaylistKey", "../master/360p/index.m3u8"}}}}}}}}}}};
        serveCourse(QStringLiteral("c-1"), course);
        DownloadManager &manager = managerWith({damagedRecord(kLecture, own, QString())});
        LogRecorder log;
        QSignalSpy ready(&manager, &DownloadManager::damagedQualitiesReady);

        manager.resolveDamagedDownloadQualities(kLecture);

        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
        const QVariantList offered = ready.first().at(1).toList();
        QCOMPARE(offered.size(), 1);
        QCOMPARE(offered.first().toMap().value("url").toString(), media("master/360p/index.m3u8"));
        QCOMPARE(log.withEvent("quality_resolution_result").first().field("source"),
                 QStringLiteral("course_metadata"));
    }

    void resolutionFailures_data()
    {
        QTest::addColumn<int>("courseStatus");
        // The user sees the same message in both rows; the logged classification is what separates
        // a failed call from a course that simply lacks the lecture.
        QTest::addColumn<QString>("classification");
        QTest::newRow("course call fails") << 500 << "course_lookup";
        QTest::newRow("course without the lecture") << 200 << "no_rendition";
    }

    void resolutionFailures()
    {
        QFETCH(int, courseStatus);
        QFETCH(QString, classification);
        const QString own = media(QStringLiteral("missing/index.m3u8"));
        serveCourse(QStringLiteral("c-1"), {{"id", "c-1"}}, courseStatus);
        DownloadManager &manager = managerWith({damagedRecord(kLecture, own, QString())});
        const QString before = DownloadRecordsFixture::storedText();
        LogRecorder log;
        QSignalSpy failed(&manager, &DownloadManager::damagedQualityResolutionFailed);
        QSignalSpy ready(&manager, &DownloadManager::damagedQualitiesReady);

        manager.resolveDamagedDownloadQualities(kLecture);

        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.code, QStringLiteral("DOWNLOAD_QUALITY_FAILED"));
        QCOMPARE(failure.userMessage, kUnresolved);
        // Retryable, because a later attempt may reach the server or find the lecture, and the
        // damaged download is still there to resolve.
        QVERIFY(failure.retryable);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(log.withEvent("quality_resolution_failed").first().field("classification"), classification);
        QVERIFY(manager.isDamaged(kLecture));
        // Compares the complete stored text, so even a harmless rewrite of the record during a
        // failed resolution would be noticed.
        QCOMPARE(DownloadRecordsFixture::storedText(), before);
    }

    // The course id is one path segment: "/" is escaped, and an id that cannot be a segment
    // counts as none, so nothing is asked.
    void courseIdIsOneSegment_data()
    {
        QTest::addColumn<QString>("courseId");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("slash") << "a/b" << QByteArray("/api/v1/courses/a%2Fb");
        // Left unescaped, "?" would start a query and "#" a fragment, and the server would be
        // asked for course "a". Escaped, the whole id stays in the path as "a%3Fx%23y".
        QTest::newRow("query and fragment") << "a?x#y" << QByteArray("/api/v1/courses/a%3Fx%23y");
        // Dot segments are removed when a URL path is normalised, so "." and ".." would point at a
        // different resource than a course.
        QTest::newRow("dot") << "." << QByteArray();
        QTest::newRow("dot dot") << ".." << QByteArray();
    }

    void courseIdIsOneSegment()
    {
        QFETCH(QString, courseId);
        QFETCH(QByteArray, path);
        DownloadManager &manager =
            managerWith({damagedRecord(kLecture, media("missing/index.m3u8"), QString(), {}, courseId)});
        server().clearLog();
        QSignalSpy failed(&manager, &DownloadManager::damagedQualityResolutionFailed);

        manager.resolveDamagedDownloadQualities(kLecture);

        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
        QCOMPARE(failed.first().at(1).value<AppFailure>().userMessage, kUnresolved);
        QList<QByteArray> asked;
        // The playlist request for the record's URL is logged as well, so only API paths are
        // collected for the comparison.
        for (const FixtureServer::Request &request : server().requests()) {
            if (request.path.startsWith("/api/"))
                asked.append(request.path);
        }
        // An empty path in the row means that no API request at all is expected. Otherwise there
        // must be exactly one, already escaped.
        QCOMPARE(asked, path.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{path});
    }

    // The task goes away, or stops being damaged, while a request is out: its answer is dropped.
    void answerAfterTheTaskChangedIsDropped_data()
    {
        QTest::addColumn<bool>("courseCall");
        QTest::addColumn<bool>("repair");
        QTest::newRow("deleted during the playlist GET") << false << false;
        QTest::newRow("repaired during the playlist GET") << false << true;
        QTest::newRow("deleted during the course call") << true << false;
        QTest::newRow("repaired during the course call") << true << true;
    }

    void answerAfterTheTaskChangedIsDropped()
    {
        QFETCH(bool, courseCall);
        QFETCH(bool, repair);
        // The held answer is a valid master playlist. If it were wrongly accepted, it would
        // produce a damagedQualitiesReady signal, which the end of the test would catch.
        const QString master = media(QStringLiteral("held/master.m3u8"));
        FixtureServer::Response held(200, MediaFixtures::readFile("master/master.m3u8"),
                                     "application/vnd.apple.mpegurl");
        // A held answer stays on the server until release(), which leaves time to change the task
        // while the request is out.
        held.held = true;
        server().setResponse(QStringLiteral("/media/held/master.m3u8"), held);
        const QString courseRoute = m_harness.net().route(QStringLiteral("courses/c-1"));
        FixtureServer::Response course = FixtureServer::Response::json("{}");
        course.held = true;
        server().setResponse(courseRoute, course);
        // For the course call the record gets an unusable URL and no master, so the playlist stage
        // fails and the resolution moves on to the held course answer.
        const QString url = courseCall ? media("missing/index.m3u8") : master;
        const QString otherMaster = media(QStringLiteral("master/master.m3u8"));
        DownloadManager &manager = managerWith({damagedRecord(kLecture, url, courseCall ? QString() : master),
                                                damagedRecord(kOther, otherMaster, otherMaster)});
        QSignalSpy ready(&manager, &DownloadManager::damagedQualitiesReady);
        QSignalSpy failed(&manager, &DownloadManager::damagedQualityResolutionFailed);

        manager.resolveDamagedDownloadQualities(kLecture);
        const QString heldKey = courseCall ? courseRoute : QStringLiteral("/media/held/master.m3u8");
        // The request must have reached the server before the task changes; otherwise the test
        // might cover a request that was never sent.
        QTRY_COMPARE_WITH_TIMEOUT(requestsFor(heldKey), 1, 60000);
        if (repair) {
            QSignalSpy started(&manager, &DownloadManager::replacementStarted);
            manager.replaceDamagedDownload(kLecture, media("master/240p/index.m3u8"), {});
            // The old download is no longer damaged once replacementStarted has been emitted, so
            // this is the earliest moment at which the held answer is out of date.
            QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 60000);
        } else {
            manager.deleteDownload(kLecture);
        }
        QSignalSpy finished(&server(), &FixtureServer::responseFinished);
        server().release(heldKey);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        // Round trips sent after the held answer went out, through both networks the resolution
        // uses: once they are answered, the held answer has been handled too.
        networkBarrier();
        manager.resolveDamagedDownloadQualities(kOther);
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 60000);
        // The first and only ready signal belongs to the second lecture. One for kLecture would
        // mean that the late answer was used.
        QCOMPARE(ready.first().at(0).toString(), kOther);
        QCOMPARE(failed.size(), 0);
    }

    // The bearer goes only where the engine would send it: to HTTPS, never in the clear.
    void bearerOnlyOverHttps_data()
    {
        QTest::addColumn<bool>("preflight");
        QTest::addColumn<bool>("https");
        QTest::newRow("resolution, HTTPS") << false << true;
        QTest::newRow("resolution, plain HTTP") << false << false;
        QTest::newRow("preflight, HTTPS") << true << true;
        QTest::newRow("preflight, plain HTTP") << true << false;
    }

    void bearerOnlyOverHttps()
    {
        QFETCH(bool, preflight);
        QFETCH(bool, https);
        // A separate server without TLS. The row decides which of the two servers plays the
        // origin, and the path and the 404 answer stay the same.
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(plain.listen());
        FixtureServer &origin = https ? server() : plain;
        const QString path = QStringLiteral("/elsewhere/index.m3u8");
        // A 404 makes both operations end in a failure signal, so the test has a definite point at
        // which to look at the request.
        origin.setResponse(path, FixtureServer::Response(404));
        const QString url = origin.url(path).toString();
        const QString master = media(QStringLiteral("master/master.m3u8"));
        // In the resolution rows the record itself points at the tested URL. In the preflight rows
        // the record is an ordinary one and the URL is passed as the chosen quality.
        DownloadManager &manager =
            managerWith({damagedRecord(kLecture, preflight ? master : url, preflight ? master : QString())});
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        QSignalSpy unresolved(&manager, &DownloadManager::damagedQualityResolutionFailed);

        if (preflight)
            manager.replaceDamagedDownload(kLecture, url, {});
        else
            manager.resolveDamagedDownloadQualities(kLecture);

        // The preflight reports through downloadFailed and the resolution through
        // damagedQualityResolutionFailed, so the sum reaches 1 whichever was run.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size() + unresolved.size(), 1, 60000);
        const QList<FixtureServer::Request> asked = origin.requests(path);
        // Looks only at the tested path; a resolution may go on to ask the course API afterwards.
        QCOMPARE(asked.size(), 1);
        if (https)
            QCOMPARE(asked.first().header("Authorization"), "Bearer " + m_harness.accessToken());
        else
            QVERIFY(!asked.first().hasHeader("Authorization"));
    }

    // Replacing.

    void mediaFileIsRefused()
    {
        const QString master = media(QStringLiteral("master/master.m3u8"));
        DownloadManager &manager = managerWith({damagedRecord(kLecture, master, master)});
        const QString before = DownloadRecordsFixture::storedText();
        server().clearLog();
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);

        // An MP4 address is turned down before any request, within the call, so the checks below
        // need no waiting.
        manager.replaceDamagedDownload(kLecture, media("mp4/lecture.mp4"), {});

        QCOMPARE(failed.size(), 1);
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.code, QStringLiteral("DOWNLOAD_FAILED"));
        QCOMPARE(failure.userMessage, QStringLiteral("The selected video quality is not a media playlist."));
        QCOMPARE(failure.category, QStringLiteral("download"));
        QCOMPARE(failure.severity, QStringLiteral("error"));
        QVERIFY(failure.retryable);
        QCOMPARE(server().requests().size(), 0);
        QVERIFY(manager.isDamaged(kLecture));
        QCOMPARE(DownloadRecordsFixture::storedText(), before);
    }

    // Starting a download for a lecture that is damaged must take the same road as a replacement:
    // check the chosen playlist first and fetch nothing else until it has passed.
    void startOnDamagedLectureSendsOnlyThePreflight()
    {
        const QString master = media(QStringLiteral("master/master.m3u8"));
        DownloadManager &manager = managerWith({damagedRecord(kLecture, master, master)});
        // Holding the answer allows the request count to be checked while the preflight is still
        // open, and the 404 then ends it without a download.
        FixtureServer::Response held(404);
        held.held = true;
        server().setResponse(QStringLiteral("/media/master/240p/index.m3u8"), held);
        server().clearLog();
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);

        manager.startDownload("c-1", kLecture, media("master/240p/index.m3u8"), "T", "VIDEO", master, {},
                              "Algebra", true, true);
        QTRY_COMPARE_WITH_TIMEOUT(server().requests().size(), 1, 60000);
        server().release(QStringLiteral("/media/master/240p/index.m3u8"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
        // Still one request after the failure, so neither segments nor a second try followed.
        QCOMPARE(server().requests().size(), 1);
        QCOMPARE(server().requests().first().path, QByteArray("/media/master/240p/index.m3u8"));
        QCOMPARE(server().requests().first().header("Accept"), kPlaylistAccept);
    }

    void preflightFailuresKeepTheDamagedDownload_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("classification");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("not found") << "404"
                                   << "network" << 404 << kNotValidated;
        // The playlist is valid but lists variants instead of segments, so the user is told to
        // pick a specific quality, not that validation failed.
        QTest::newRow("master playlist")
            << "master"
            << "master_playlist" << 200 << QStringLiteral("Select a specific video quality, not Auto.");
        QTest::newRow("unparsable") << "junk"
                                    << "invalid_playlist" << 200 << kNotValidated;
        // The redirect is not followed, so the answer counts as a network failure even though the
        // target is a working server.
        QTest::newRow("redirect to another origin") << "redirect"
                                                    << "network" << 302 << kNotValidated;
    }

    void preflightFailuresKeepTheDamagedDownload()
    {
        QFETCH(QString, script);
        QFETCH(QString, classification);
        QFETCH(int, status);
        QFETCH(QString, message);

        FixtureServer elsewhere;
        // Another loopback address makes this a different origin from the main server. It really
        // listens, so a redirect that was followed would leave an entry in its log.
        QVERIFY(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        const QString chosenPath = QStringLiteral("/media/chosen/index.m3u8");
        if (script == QLatin1String("404"))
            server().setResponse(chosenPath, FixtureServer::Response(404));
        else if (script == QLatin1String("master"))
            server().setResponse(chosenPath,
                                 FixtureServer::Response(200, MediaFixtures::readFile("master/master.m3u8"),
                                                         "application/vnd.apple.mpegurl"));
        else if (script == QLatin1String("junk"))
            server().setResponse(chosenPath, FixtureServer::Response(200, "not a playlist", "text/plain"));
        else
            server().setResponse(chosenPath,
                                 FixtureServer::Response::redirect(
                                     QStringLiteral("https://127.0.0.2:%1/media/master/240p/index.m3u8")
                                         .arg(elsewhere.port())
                                         .toUtf8()));

        const QString master = media(QStringLiteral("master/master.m3u8"));
        const QJsonObject record = damagedRecord(kLecture, master, master);
        DownloadManager &manager = managerWith({record});
        const QString before = DownloadRecordsFixture::storedText();
        // The vault key combines the lecture id and the resource URL. The first segment's copy is
        // checked before and after, since a failed preflight must not delete files that still
        // belong to the damaged download.
        const QString firstCopy = ResourceCache::instance()->getPermanentPath(
            ResourceCache::vaultKey(kLecture, record.value("resourceUrls").toArray().first().toString()));
        QVERIFY(QFile::exists(firstCopy));
        LogRecorder log;
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        QSignalSpy started(&manager, &DownloadManager::replacementStarted);

        manager.replaceDamagedDownload(kLecture, media("chosen/index.m3u8"), {});

        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        QCOMPARE(failure.code, QStringLiteral("DOWNLOAD_FAILED"));
        QCOMPARE(failure.userMessage, message);
        QVERIFY(failure.retryable);
        // replacementStarted is the point at which the old download is given up, so it must not be
        // emitted after a failed preflight.
        QCOMPARE(started.size(), 0);
        const LogRecorder::Record record0 = log.withEvent("replacement_preflight_failed").first();
        QCOMPARE(record0.field("classification"), classification);
        if (script == QLatin1String("404"))
            QCOMPARE(record0.fields.value("status").toInt(), status);
        // The bearer went with the preflight, so following the redirect would have handed it over.
        QCOMPARE(server().requests(chosenPath).first().header("Authorization"),
                 "Bearer " + m_harness.accessToken());
        QCOMPARE(elsewhere.requests().size(), 0);
        QVERIFY(manager.isDamaged(kLecture));
        QVERIFY(QFile::exists(firstCopy));
        QCOMPARE(DownloadRecordsFixture::storedText(), before);
    }

    void successfulPreflightReplacesTheDownload()
    {
        const QString master = media(QStringLiteral("master/master.m3u8"));
        const QJsonObject record =
            damagedRecord(kLecture, master, master, {jsonChoice("240p", media("master/240p/index.m3u8"))});
        DownloadManager &manager = managerWith({record});
        // The paths are gathered in advance, because the replacement overwrites the stored record
        // they are derived from.
        QStringList oldCopies;
        for (const QJsonValue url : record.value("resourceUrls").toArray())
            oldCopies.append(DownloadEngineHarness::permanentPath(kLecture, url.toString()));
        for (const QString &copy : oldCopies)
            QVERIFY(QFile::exists(copy));
        LogRecorder log;
        bool rowGoneWhenStarted = false;
        // The state is sampled inside the signal, because the old row has to be gone at that very
        // moment. By the time the download completes, the lecture has a record again and the gap
        // could no longer be observed.
        connect(&manager, &DownloadManager::replacementStarted, this, [&](const QString &lectureId) {
            bool listed = false;
            for (const QVariant &row : manager.allDownloads())
                listed = listed || row.toMap().value("lectureId").toString() == lectureId;
            rowGoneWhenStarted = !listed && !manager.isDamaged(lectureId);
        });
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        const QString chosen = media(QStringLiteral("master/360p/index.m3u8"));

        // Neither choices nor a master URL are passed, so the ones in the damaged record have to
        // be carried over, which the checks on masterUrl and qualityChoices confirm.
        manager.replaceDamagedDownload(kLecture, chosen, {}, QString());

        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
        QVERIFY(rowGoneWhenStarted);
        for (const QString &copy : oldCopies)
            QVERIFY2(!QFile::exists(copy), qPrintable(copy));
        QStringList names;
        for (const LogRecorder::Record &entry : log.inCategory("download"))
            names.append(entry.event);
        // The order matters: the preflight has to be logged as started before it is logged as
        // successful.
        QVERIFY(names.indexOf("replacement_preflight_started") <
                names.indexOf("replacement_preflight_succeeded"));
        const LogRecorder::Record startedRecord = log.withEvent("replacement_preflight_started").first();
        QCOMPARE(startedRecord.field("rendition_fp"), DiagnosticLogger::fingerprint(chosen));
        QCOMPARE(startedRecord.field("lecture_fp"), DiagnosticLogger::fingerprint(kLecture));
        // The expected count comes from parsing the same fixture with the same parser, so the test
        // keeps working when the fixture gains or loses segments.
        const HlsManifest::Result chosenPlaylist = HlsManifest::parse(
            MediaFixtures::readFile(QStringLiteral("master/360p/index.m3u8")), QUrl(chosen));
        QCOMPARE(
            log.withEvent("replacement_preflight_succeeded").first().fields.value("segments").toLongLong(),
            qint64(chosenPlaylist.resources.size()));

        const QJsonObject stored = DownloadRecordsFixture::storedRecord(kLecture);
        QCOMPARE(stored.value("url").toString(), chosen);
        // The course, title and type were not passed to the replacement, so these values can only
        // come from the damaged record.
        QCOMPARE(stored.value("courseId").toString(), QStringLiteral("c-1"));
        QCOMPARE(stored.value("courseTitle").toString(), QStringLiteral("Algebra"));
        QCOMPARE(stored.value("title").toString(), record.value("title").toString());
        QCOMPARE(stored.value("type").toString(), QStringLiteral("VIDEO"));
        QCOMPARE(stored.value("watermarkEnabled").toBool(), false);
        // The damaged record had true here; a replacement does not inherit it.
        QCOMPARE(stored.value("isShareable").toBool(), false);
        QCOMPARE(stored.value("masterUrl").toString(), master);
        QCOMPARE(stored.value("qualityChoices").toArray().size(), 1);
        QVERIFY(!stored.value("damaged").toBool());
        // Maps each stored URL back to its fixture by cutting "/media/" from the path, then
        // compares the decrypted copy with the original bytes. This proves that the new files are
        // complete and readable, not merely present.
        for (const QJsonValue url : stored.value("resourceUrls").toArray()) {
            const QString relative = QUrl(url.toString()).path().mid(QStringLiteral("/media/").size());
            QCOMPARE(DownloadEngineHarness::decryptedPermanent(kLecture, url.toString()),
                     MediaFixtures::readFile(relative));
        }
    }

    // Counterpart to the test above: values passed by the caller take precedence over those in the
    // damaged record.
    void givenMasterAndChoicesAreKept()
    {
        const QString master = media(QStringLiteral("master/master.m3u8"));
        DownloadManager &manager = managerWith({damagedRecord(kLecture, master, master)});
        QSignalSpy started(&manager, &DownloadManager::replacementStarted);
        const QString chosen = media(QStringLiteral("master/240p/index.m3u8"));
        const QString otherMaster = media(QStringLiteral("other/master.m3u8"));

        // Of the three choices, "Auto" is left out and " 360p " is trimmed, so two are stored and
        // the one at index 1 is labelled "360p".
        manager.replaceDamagedDownload(kLecture, chosen,
                                       {choice("240p", chosen), choice("Auto", master),
                                        choice(" 360p ", media("master/360p/index.m3u8"))},
                                       otherMaster);

        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 60000);
        const QJsonObject stored = DownloadRecordsFixture::storedRecord(kLecture);
        QCOMPARE(stored.value("masterUrl").toString(), otherMaster);
        const QJsonArray choices = stored.value("qualityChoices").toArray();
        QCOMPARE(choices.size(), 2);
        QCOMPARE(choices.at(1).toObject().value("label").toString(), QStringLiteral("360p"));
        // The test waits only for the start of the replacement, so the lecture is removed here
        // instead of letting its download run on.
        manager.deleteDownload(kLecture);
    }

    // The damaged data are kept until a replacement can really start.
    void vaultNotReadyKeepsTheDamagedDownload()
    {
        const QString master = media(QStringLiteral("master/master.m3u8"));
        const QJsonObject record = damagedRecord(kLecture, master, master);
        DownloadManager &manager = managerWith({record});
        const QString before = DownloadRecordsFixture::storedText();
        const QString copy = ResourceCache::instance()->getPermanentPath(
            ResourceCache::vaultKey(kLecture, record.value("resourceUrls").toArray().first().toString()));
        const QString chosenPath = QStringLiteral("/media/master/240p/index.m3u8");
        FixtureServer::Response held(200, MediaFixtures::readFile("master/240p/index.m3u8"),
                                     "application/vnd.apple.mpegurl");
        // Holding the playlist opens the gap this test needs: the vault is ready when the
        // preflight starts and gone when its answer arrives.
        held.held = true;
        server().setResponse(chosenPath, held);
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        QSignalSpy started(&manager, &DownloadManager::replacementStarted);

        manager.replaceDamagedDownload(kLecture, media("master/240p/index.m3u8"), {});
        QTRY_COMPARE_WITH_TIMEOUT(requestsFor(chosenPath), 1, 60000);
        // With the keychain unable to copy, running init() again leaves the CryptoManager without
        // a vault, so canDownload() turns false in the middle of the preflight.
        m_harness.net().keychain().fail(quorin::test::InMemoryKeychain::Operation::Copy,
                                        QStringLiteral("The keyring is locked"));
        CryptoManager::instance()->init();
        // Clearing the fault does not bring the vault back by itself; that takes another init(),
        // which happens at the end of the test.
        m_harness.net().keychain().clearFaults();
        QVERIFY(!manager.canDownload());
        server().release(chosenPath);

        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
        const AppFailure failure = failed.first().at(1).value<AppFailure>();
        // The playlist itself was fine, so the user is given the manager's own reason for offline
        // downloads being unavailable, not a message about the chosen quality.
        QCOMPARE(failure.userMessage, manager.offlineDownloadsUnavailableReason());
        QVERIFY(failure.retryable);
        QCOMPARE(started.size(), 0);
        QVERIFY(manager.isDamaged(kLecture));
        QVERIFY(QFile::exists(copy));
        QCOMPARE(DownloadRecordsFixture::storedText(), before);
        // CryptoManager is a single shared instance, so the vault is restored here; otherwise
        // tests that run later would find downloads unavailable.
        CryptoManager::instance()->init();
        QVERIFY(CryptoManager::instance()->hasSecureVault());
    }

    void cancellingOnlyLogs_data()
    {
        QTest::addColumn<QString>("lectureId");
        QTest::newRow("known") << kLecture;
        QTest::newRow("unknown") << QStringLiteral("nobody");
    }

    // Cancelling is no more than a note in the log: nothing is requested, changed or reported as
    // failed, and an unknown lecture is treated like a known one.
    void cancellingOnlyLogs()
    {
        QFETCH(QString, lectureId);
        const QString master = media(QStringLiteral("master/master.m3u8"));
        DownloadManager &manager = managerWith({damagedRecord(kLecture, master, master)});
        const QString before = DownloadRecordsFixture::storedText();
        LogRecorder log;
        server().clearLog();
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);

        manager.cancelDamagedReplacement(lectureId);

        // Counts records of all categories, so the cancellation must be the only thing logged.
        QCOMPARE(log.records().size(), 1);
        QCOMPARE(log.records().first().event, QStringLiteral("replacement_cancelled"));
        QCOMPARE(log.records().first().field("lecture_fp"), DiagnosticLogger::fingerprint(lectureId));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(server().requests().size(), 0);
        QVERIFY(manager.isDamaged(kLecture));
        QCOMPARE(DownloadRecordsFixture::storedText(), before);
    }
};

// Runs the tests under a QCoreApplication, which gives the event loop that the waiting macros need
// without a display. The moc file is included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DamagedDownload)
#include "tst_DamagedDownload.moc"
