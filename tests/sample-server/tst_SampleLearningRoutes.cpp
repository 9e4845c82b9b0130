#include "downloads/DownloadManager.h"
#include "learning/CourseController.h"
#include "learning/LearningProgressController.h"
#include "learning/NotificationRecords.h"
#include "learning/NotificationsController.h"
#include "media/CryptoManager.h"
#include "net/NetworkManager.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "tests/sample-server/SamplePlatformSession.h"
#include "testsupport/InMemoryKeychain.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

namespace {

struct Answer
{
    int status = -1;
    QByteArray contentType;
    QByteArray body;
};

// Every content item of a section tree, depth first, with the depth of its section.
void collectItems(const QVariantList &sections, int depth, QList<QPair<int, QVariantMap>> &items)
{
    for (const QVariant &entry : sections) {
        const QVariantMap section = entry.toMap();
        for (const QVariant &item : section.value(QStringLiteral("content")).toList())
            items.append({depth, item.toMap()});
        collectItems(section.value(QStringLiteral("children")).toList(), depth + 1, items);
    }
}

} // namespace

// The sample platform's course and notification routes, as the demo client meets them: through
// the real controllers, signed in with the sample account.
class tst_SampleLearningRoutes : public QObject
{
    Q_OBJECT

private:
    quorin::test::InMemoryKeychain m_keychain;
    std::unique_ptr<quorin::test::SamplePlatformSession> m_platform;
    std::unique_ptr<NetworkManager> m_manager;
    QNetworkAccessManager m_network;

    [[nodiscard]] QUrl apiUrl(const QString &path) const
    {
        return m_platform->apiBase().resolved(QUrl(path));
    }

    [[nodiscard]] QByteArray accessToken() const
    {
        return m_manager->mediaAuthenticationSnapshot().authorization;
    }

    Answer fetch(const QByteArray &method, const QUrl &url, const QByteArray &authorization,
                 const QByteArray &body = {})
    {
        QNetworkRequest request(url);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, method, body));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(10000))
            return {};
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll()};
    }

    Answer head(const QUrl &url, const QByteArray &authorization)
    {
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", authorization);
        std::unique_ptr<QNetworkReply> reply(m_network.head(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(10000))
            return {};
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                {}};
    }

    void startSignedIn(bool progressUnavailable)
    {
        SampleServer::Options options = quorin::test::SamplePlatformSession::defaultOptions();
        options.progressUnavailable = progressUnavailable;
        startSignedIn(options);
    }

    void startSignedIn(const SampleServer::Options &options)
    {
        m_manager.reset();
        m_platform = std::make_unique<quorin::test::SamplePlatformSession>();
        QVERIFY2(m_platform->start(options), qPrintable(m_platform->errorString()));

        m_keychain.clear();
        NetworkManager::Configuration client;
        client.baseUrl = apiUrl(QString()).toString();
        client.credentialStore = m_keychain.createStore();
        m_manager = std::make_unique<NetworkManager>(std::move(client));
        QSignalSpy signedIn(m_manager.get(), &NetworkManager::loginSuccess);
        m_manager->login(QStringLiteral("+201012345678"), QStringLiteral("quorin-demo"), QString());
        QVERIFY(signedIn.wait(60000));
    }

    // Loads the course as the course page does; false when it failed or did not answer.
    bool load(CourseController &course, const QString &courseId)
    {
        course.setCourseId(courseId);
        QSignalSpy loaded(&course, &CourseController::courseLoaded);
        QSignalSpy failed(&course, &CourseController::courseError);
        course.fetchCourse();
        return QTest::qWaitFor([&] { return !loaded.isEmpty() || !failed.isEmpty(); }, 10000) &&
               !loaded.isEmpty();
    }

    // The completion of each content item of the course, by id, as the course page reads it.
    QHash<QString, QVariant> completionInCourse()
    {
        CourseController course(m_manager.get());
        course.setCourseId(QStringLiteral("c-101"));
        QSignalSpy loaded(&course, &CourseController::courseLoaded);
        course.fetchCourse();
        if (!loaded.wait(10000))
            return {};
        QList<QPair<int, QVariantMap>> items;
        collectItems(course.sections(), 0, items);
        QHash<QString, QVariant> completion;
        for (const auto &[depth, item] : items)
            completion.insert(item.value(QStringLiteral("id")).toString(),
                              item.value(QStringLiteral("isCompleted")));
        return completion;
    }

    // The course's item of that id as the route answers it; empty when there is none.
    QJsonObject courseItem(const QString &id)
    {
        const Answer answer = fetch("GET", apiUrl(QStringLiteral("courses/c-101")), accessToken());
        if (answer.status != 200)
            return {};
        std::function<QJsonObject(const QJsonArray &)> find = [&](const QJsonArray &sections) {
            for (const QJsonValue section : sections) {
                for (const char *list : {"content", "quizzes"}) {
                    for (const QJsonValue item : section.toObject().value(QLatin1String(list)).toArray()) {
                        if (item.toObject().value(QStringLiteral("id")).toString() == id)
                            return item.toObject();
                    }
                }
                const QJsonObject found =
                    find(section.toObject().value(QStringLiteral("children")).toArray());
                if (!found.isEmpty())
                    return found;
            }
            return QJsonObject();
        };
        return find(
            QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("sections")).toArray());
    }

    // What an HLS rendition's download fetches: its playlist and every segment it lists.
    qint64 renditionBytes(const QUrl &playlistUrl)
    {
        const Answer playlist = fetch("GET", playlistUrl, accessToken());
        if (playlist.status != 200 || !playlist.body.startsWith("#EXTM3U") ||
            playlist.body.contains("#EXT-X-STREAM-INF"))
            return -1;
        qint64 total = playlist.body.size();
        for (const QByteArray &line : playlist.body.split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const Answer segment =
                fetch("GET", playlistUrl.resolved(QUrl(QString::fromUtf8(line.trimmed()))), accessToken());
            if (segment.status != 200)
                return -1;
            total += segment.body.size();
        }
        return total;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        m_keychain.installAsNative();
    }

    // A fresh platform for every test: the read state of its notifications and the completion
    // marks live in memory.
    void init() { startSignedIn(false); }

    void cleanup()
    {
        m_manager.reset();
        m_platform.reset();
    }

    void routesNeedASignedInUser_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("course") << QByteArray("GET") << QStringLiteral("courses/c-101");
        QTest::newRow("unknown course") << QByteArray("GET") << QStringLiteral("courses/c-999");
        QTest::newRow("large course") << QByteArray("GET") << QStringLiteral("courses/c-102");
        QTest::newRow("course failing once") << QByteArray("GET") << QStringLiteral("courses/flaky");
        QTest::newRow("list") << QByteArray("GET")
                              << QStringLiteral("notifications?filter=all&page=1&limit=50");
        QTest::newRow("count") << QByteArray("GET") << QStringLiteral("notifications/unread-count");
        QTest::newRow("mark one") << QByteArray("PATCH") << QStringLiteral("notifications/nt-4004/read");
        QTest::newRow("mark all") << QByteArray("POST") << QStringLiteral("notifications/read-all");
        QTest::newRow("progress") << QByteArray("POST") << QStringLiteral("contents/r-1001/progress");
    }

    void routesNeedASignedInUser()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const QByteArray body = R"({"isCompleted":true})";
        QCOMPARE(fetch(method, apiUrl(path), QByteArray(), body).status, 401);
        QCOMPARE(fetch(method, apiUrl(path), QByteArrayLiteral("Bearer not-a-token"), body).status, 401);

        // Nothing was marked by the refused calls.
        QCOMPARE(fetch("GET", apiUrl(QStringLiteral("notifications/unread-count")), accessToken()).body,
                 QByteArray(R"({"count":3})"));
        QCOMPARE(completionInCourse().value(QStringLiteral("r-1001")), QVariant());
    }

    void enrolledCourse()
    {
        CourseController course(m_manager.get());
        course.setCourseId(QStringLiteral("c-101"));
        QSignalSpy loaded(&course, &CourseController::courseLoaded);
        course.fetchCourse();
        QVERIFY(loaded.wait(60000));

        QCOMPARE(course.title(), QStringLiteral("Foundations of Physics"));
        QVERIFY(!course.description().isEmpty());
        QCOMPARE(course.author(), QStringLiteral("Dr. Karim Nabil"));
        QCOMPARE(course.educationLevel(), QStringLiteral("Quorin Academy"));
        QVERIFY(course.watermarkEnabled());
        QVERIFY(!course.requireHeadphones());
        QCOMPARE(course.sections().size(), 3);

        const Answer cover = fetch("GET", QUrl(course.imageUrl()), QByteArray());
        QCOMPARE(cover.status, 200);
        QVERIFY(cover.body.startsWith("\x89PNG"));

        QList<QPair<int, QVariantMap>> items;
        collectItems(course.sections(), 0, items);
        QStringList types;
        int deepest = 0;
        QSet<QString> completed;
        QSet<QString> hidden;
        QHash<QString, int> occurrences;
        for (const auto &[depth, item] : items) {
            deepest = qMax(deepest, depth);
            types.append(item.value(QStringLiteral("type")).toString());
            const QString id = item.value(QStringLiteral("id")).toString();
            ++occurrences[id];
            if (item.value(QStringLiteral("isCompleted")).toBool())
                completed.insert(id);
            if (item.value(QStringLiteral("isHidden")) == QVariant(true))
                hidden.insert(id);
            for (const char *key : {"id", "title", "type", "url", "order"})
                QVERIFY2(item.contains(QLatin1String(key)), key);
            // Every item's media is there, on this server, for a signed-in user.
            const QUrl url(item.value(QStringLiteral("url")).toString());
            QCOMPARE(url.port(), m_platform->apiBase().port());
            // The 24 MiB PDF goes out slowly, so that the viewer's download can be watched: its
            // head says enough here.
            const bool paced = id == QLatin1String("r-1046");
            const Answer media = paced ? head(url, accessToken()) : fetch("GET", url, accessToken());
            // One shareable PDF whose file the origin lacks, so a failed export can be seen, and
            // one lecture whose master playlist it lacks, so the player's failure can be seen.
            if (id == QLatin1String("r-1041") || id == QLatin1String("r-1045")) {
                QCOMPARE(media.status, 404);
                continue;
            }
            // One PDF whose origin sends a web page, so the viewer's refusal can be seen.
            if (id == QLatin1String("r-1047")) {
                QCOMPARE(media.status, 200);
                QVERIFY(media.contentType.startsWith("text/html"));
                QVERIFY(!media.body.startsWith("%PDF"));
                continue;
            }
            if (paced) {
                QCOMPARE(media.status, 200);
                QCOMPARE(media.contentType, QByteArrayLiteral("application/pdf"));
                QVERIFY(item.value(QStringLiteral("fileSizeBytes")).toLongLong() > 16 * 1024 * 1024);
                continue;
            }
            QCOMPARE(media.status, 200);
            if (item.contains(QStringLiteral("fileSizeBytes")))
                QCOMPARE(item.value(QStringLiteral("fileSizeBytes")).toLongLong(), qint64(media.body.size()));
            if (types.last() == QLatin1String("PDF")) {
                QVERIFY(media.body.startsWith("%PDF"));
                QVERIFY(item.value(QStringLiteral("pageCount")).toInt() > 0);
                QVERIFY(item.contains(QStringLiteral("fileSizeBytes")));
            } else {
                QVERIFY(item.value(QStringLiteral("durationSeconds")).toInt() > 0);
            }
        }
        // Enough to scroll, three levels below a top-level section, a hidden lecture, a PDF listed in
        // two sections, and two items complete from the start.
        QCOMPARE(occurrences.size(), 42);
        QCOMPARE(deepest, 3);
        QCOMPARE(completed, QSet<QString>({QStringLiteral("r-1002"), QStringLiteral("r-1007")}));
        QCOMPARE(hidden, QSet<QString>({QStringLiteral("r-1009")}));
        QCOMPARE(occurrences.value(QStringLiteral("r-1002")), 2);
        const QVariantMap energy = course.sections().at(2).toMap();
        const QVariantList energyChildren = energy.value(QStringLiteral("children")).toList();
        const auto quizOnly =
            std::find_if(energyChildren.cbegin(), energyChildren.cend(), [](const QVariant &child) {
                const QVariantMap section = child.toMap();
                return section.value(QStringLiteral("content")).toList().isEmpty() &&
                       !section.value(QStringLiteral("quizzes")).toList().isEmpty();
            });
        QVERIFY(quizOnly != energyChildren.cend());
        QVERIFY(types.contains(QStringLiteral("VIDEO")));
        QVERIFY(types.contains(QStringLiteral("PDF")));
        const QVariantList quizzes =
            course.sections().first().toMap().value(QStringLiteral("quizzes")).toList();
        QVERIFY(!quizzes.isEmpty());
    }

    // The large course comes from a small template: 300 lectures and PDFs in 30 sections, five
    // top-level ones each holding five units, every id its own, every link on this server.
    void largeCourseIsGenerated()
    {
        CourseController course(m_manager.get());
        QVERIFY(load(course, QStringLiteral("c-102")));
        QCOMPARE(course.sections().size(), 5);
        QList<QPair<int, QVariantMap>> items;
        collectItems(course.sections(), 0, items);
        QCOMPARE(items.size(), 300);
        QSet<QString> ids;
        QSet<QString> urls;
        for (const auto &[depth, item] : items) {
            QVERIFY(depth <= 1);
            ids.insert(item.value(QStringLiteral("id")).toString());
            urls.insert(item.value(QStringLiteral("url")).toString());
            QVERIFY(!item.value(QStringLiteral("title")).toString().contains(QLatin1Char('%')));
        }
        QCOMPARE(ids.size(), 300);
        QCOMPARE(urls.size(), 4);
        for (const QString &url : std::as_const(urls))
            QCOMPARE(fetch("GET", QUrl(url), accessToken()).status, 200);
        int sections = 0;
        for (const QVariant &part : course.sections())
            sections += 1 + int(part.toMap().value(QStringLiteral("children")).toList().size());
        QCOMPARE(sections, 30);

        // Its generated items take completion marks like any other.
        const QString first = items.first().second.value(QStringLiteral("id")).toString();
        QCOMPARE(fetch("POST", apiUrl(QStringLiteral("contents/%1/progress").arg(first)), accessToken(),
                       R"({"isCompleted":true})")
                     .status,
                 200);
        QVERIFY(load(course, QStringLiteral("c-102")));
        QList<QPair<int, QVariantMap>> marked;
        collectItems(course.sections(), 0, marked);
        QCOMPARE(marked.first().second.value(QStringLiteral("isCompleted")), QVariant(true));
    }

    // The first request of "flaky" after each start fails with 503; the next ones load it. A
    // refused request does not use the failure up.
    void flakyCourseFailsOnceAfterEachStart()
    {
        for (int start = 0; start < 2; ++start) {
            if (start > 0)
                startSignedIn(false);
            QCOMPARE(fetch("GET", apiUrl(QStringLiteral("courses/flaky")), QByteArray()).status, 401);
            CourseController course(m_manager.get());
            QVERIFY(!load(course, QStringLiteral("flaky")));
            QCOMPARE(course.failure().httpStatus, 503);
            QVERIFY(course.failure().retryable);
            course.fetchCourse();
            QTRY_VERIFY_WITH_TIMEOUT(!course.isLoading(), 60000);
            QCOMPARE(course.title(), QStringLiteral("Waves and sound"));
            QCOMPARE(course.sections().size(), 2);
            QCOMPARE(course.author(), QString());
        }
    }

    // The hold that lets the loading placeholder be seen: each GET of the held course waits, then
    // is answered; other courses are not held.
    void heldCourseIsAnsweredAfterItsHold()
    {
        SampleServer::Options options = quorin::test::SamplePlatformSession::defaultOptions();
        options.heldCourse = QStringLiteral("c-102");
        options.courseHoldMs = 400;
        startSignedIn(options);
        if (QTest::currentTestFailed())
            return;

        for (int round = 0; round < 2; ++round) {
            CourseController course(m_manager.get());
            QElapsedTimer held;
            held.start();
            QVERIFY(load(course, QStringLiteral("c-102")));
            // A coarse timer may fire a little early.
            QVERIFY2(held.elapsed() >= 350, qPrintable(QString::number(held.elapsed())));
            QCOMPARE(course.sections().size(), 5);
        }
        CourseController other(m_manager.get());
        QVERIFY(load(other, QStringLiteral("c-101")));
    }

    // An unreachable course is never answered, as without a network: its page fails as offline,
    // each time; the other courses load.
    void unreachableCourseIsNeverAnswered()
    {
        SampleServer::Options options = quorin::test::SamplePlatformSession::defaultOptions();
        options.unreachableCourse = QStringLiteral("c-104");
        startSignedIn(options);
        if (QTest::currentTestFailed())
            return;

        for (int round = 0; round < 2; ++round) {
            CourseController course(m_manager.get());
            QVERIFY(!load(course, QStringLiteral("c-104")));
            QCOMPARE(course.failure().category, QStringLiteral("network"));
            QVERIFY(course.sections().isEmpty());
        }
        CourseController other(m_manager.get());
        QVERIFY(load(other, QStringLiteral("c-101")));
    }

    // The first lecture names its renditions by root paths of the media origin: each resolves,
    // against the lecture's own URL, to a media playlist on this server, and its size is what
    // downloading it fetches, the playlist and every segment.
    void firstLectureListsItsRenditions()
    {
        const QJsonObject lecture = courseItem(QStringLiteral("r-1001"));
        const QUrl lectureUrl(lecture.value(QStringLiteral("url")).toString());
        QList<int> qualities;
        for (const QJsonValue value : lecture.value(QStringLiteral("videoRenditions")).toArray()) {
            const QJsonObject rendition = value.toObject();
            qualities.append(rendition.value(QStringLiteral("quality")).toInt());
            const QUrl playlistUrl =
                lectureUrl.resolved(QUrl(rendition.value(QStringLiteral("hlsPlaylistKey")).toString()));
            QCOMPARE(playlistUrl.port(), m_platform->apiBase().port());
            const qint64 bytes = renditionBytes(playlistUrl);
            QVERIFY(bytes > 0);
            QCOMPARE(rendition.value(QStringLiteral("fileSizeBytes")).toInteger(), bytes);
        }
        QCOMPARE(qualities, (QList<int>{240, 360, 480}));
    }

    // An HLS lecture whose playback names the master and whose downloads name each rendition on
    // this server, sized as the downloads fetch them.
    void hlsLectureListsSizedDownloads()
    {
        const QJsonObject lecture = courseItem(QStringLiteral("r-1042"));
        const QJsonObject playback = lecture.value(QStringLiteral("playback")).toObject();
        const QUrl master(playback.value(QStringLiteral("hlsUrl")).toString());
        QCOMPARE(master.port(), m_platform->apiBase().port());
        QCOMPARE(master.path(), QStringLiteral("/media/master/master.m3u8"));
        QList<int> qualities;
        for (const QJsonValue value : playback.value(QStringLiteral("downloads")).toArray()) {
            const QJsonObject download = value.toObject();
            qualities.append(download.value(QStringLiteral("quality")).toInt());
            const QUrl url(download.value(QStringLiteral("url")).toString());
            QCOMPARE(url.port(), m_platform->apiBase().port());
            const qint64 bytes = renditionBytes(url);
            QVERIFY(bytes > 0);
            QCOMPARE(download.value(QStringLiteral("fileSizeBytes")).toInteger(), bytes);
        }
        QCOMPARE(qualities, (QList<int>{240, 360, 480}));
    }

    // The MP4 lecture comes in two more qualities, each a file of its own, sized as it is served.
    void mp4LectureListsItsQualities()
    {
        const QJsonObject lecture = courseItem(QStringLiteral("r-1003"));
        QList<int> qualities;
        for (const QJsonValue value : lecture.value(QStringLiteral("videoRenditions")).toArray()) {
            const QJsonObject rendition = value.toObject();
            qualities.append(rendition.value(QStringLiteral("quality")).toInt());
            const QUrl url(rendition.value(QStringLiteral("url")).toString());
            QCOMPARE(url.port(), m_platform->apiBase().port());
            const Answer file = fetch("GET", url, accessToken());
            QCOMPARE(file.status, 200);
            QCOMPARE(file.body.mid(4, 4), QByteArray("ftyp"));
            QCOMPARE(rendition.value(QStringLiteral("mp4FileSize")).toInteger(), qint64(file.body.size()));
        }
        QCOMPARE(qualities, (QList<int>{360, 720}));
        QCOMPARE(fetch("GET",
                       QUrl(lecture.value(QStringLiteral("videoRenditions"))
                                .toArray()
                                .first()
                                .toObject()
                                .value(QStringLiteral("url"))
                                .toString()),
                       QByteArray())
                     .status,
                 401);
    }

    // A lecture that needs headphones, an item of a type the client does not open, and the timed
    // quiz that opens two minutes after the platform starts, its summary saying when.
    void headphonesLectureAudioItemAndQuizStart()
    {
        QCOMPARE(courseItem(QStringLiteral("r-1043")).value(QStringLiteral("requireHeadphones")).toBool(),
                 true);
        QCOMPARE(courseItem(QStringLiteral("r-1044")).value(QStringLiteral("type")).toString(),
                 QStringLiteral("AUDIO"));

        const QString summaryStart =
            courseItem(QStringLiteral("qz-203")).value(QStringLiteral("startsAt")).toString();
        const Answer quiz = fetch("GET", apiUrl(QStringLiteral("quizzes/qz-203")), accessToken());
        QCOMPARE(quiz.status, 200);
        const QJsonObject details =
            QJsonDocument::fromJson(quiz.body).object().value(QStringLiteral("quiz")).toObject();
        QCOMPARE(summaryStart, details.value(QStringLiteral("startsAt")).toString());
        const QDateTime opens = QDateTime::fromString(summaryStart, Qt::ISODateWithMs);
        QVERIFY(opens.isValid());
        const qint64 secondsAhead = QDateTime::currentDateTimeUtc().secsTo(opens);
        QVERIFY2(secondsAhead > 60 && secondsAhead <= 120, qPrintable(QString::number(secondsAhead)));
        // A quiz without a start in its scenario names none.
        QVERIFY(!courseItem(QStringLiteral("qz-205")).contains(QStringLiteral("startsAt")));
    }

    // A damaged copy of the first lecture whose own playlist is a rendition: the qualities come
    // from the course, as the sample platform lists them, and the one chosen downloads whole.
    void damagedLectureIsRepairedFromTheCourse()
    {
        using quorin::test::DownloadRecordsFixture;
        CryptoManager::instance()->init();
        QVERIFY(CryptoManager::instance()->hasSecureVault());
        const QUrl origin = m_platform->apiBase().adjusted(QUrl::RemovePath);
        const QString own = origin.resolved(QUrl(QStringLiteral("/media/master/240p/index.m3u8"))).toString();
        QJsonObject record = DownloadRecordsFixture::hlsRecord(QStringLiteral("r-1001"), 1,
                                                               origin.toString(QUrl::StripTrailingSlash));
        record.insert(QStringLiteral("damaged"), true);
        record.insert(QStringLiteral("url"), own);
        record.insert(QStringLiteral("masterUrl"), QString());
        record.insert(QStringLiteral("courseId"), QStringLiteral("c-101"));
        DownloadRecordsFixture::clear();
        DownloadRecordsFixture::storeRecords({record});
        DownloadRecordsFixture::makeAllPermanent(record);
        DownloadManager::Configuration configuration = DownloadRecordsFixture::configuration();
        configuration.networkManager = m_manager.get();
        DownloadManager downloads(configuration);
        QVERIFY(downloads.isDamaged(QStringLiteral("r-1001")));
        QSignalSpy ready(&downloads, &DownloadManager::damagedQualitiesReady);

        downloads.resolveDamagedDownloadQualities(QStringLiteral("r-1001"));

        QVERIFY(ready.wait(60000));
        QStringList labels;
        QStringList urls;
        const QVariantList qualities = ready.first().at(1).toList();
        for (const QVariant &entry : qualities) {
            labels.append(entry.toMap().value(QStringLiteral("label")).toString());
            urls.append(entry.toMap().value(QStringLiteral("url")).toString());
            QVERIFY(entry.toMap().value(QStringLiteral("sizeKnown")).toBool());
        }
        QCOMPARE(labels, (QStringList{"240p", "360p", "480p"}));
        QCOMPARE(urls.first(), own);

        QSignalSpy completed(&downloads, &DownloadManager::downloadCompleted);
        downloads.replaceDamagedDownload(QStringLiteral("r-1001"), urls.last(), qualities);
        QVERIFY(completed.wait(60000));
        QVERIFY(downloads.isDownloaded(QStringLiteral("r-1001")));
        QVERIFY(!downloads.isDamaged(QStringLiteral("r-1001")));
        downloads.deleteDownload(QStringLiteral("r-1001"));
    }

    void otherCourseIsNotFound()
    {
        CourseController course(m_manager.get());
        course.setCourseId(QStringLiteral("c-999"));
        QSignalSpy failed(&course, &CourseController::courseError);
        course.fetchCourse();
        QVERIFY(failed.wait(60000));
        QCOMPARE(course.failure().httpStatus, 404);
    }

    void completionMarksShowInTheCourse()
    {
        LearningProgressController::Configuration configuration;
        configuration.networkManager = m_manager.get();
        LearningProgressController progress(std::move(configuration));
        progress.setUserId(m_manager->authenticatedUserId());
        QSignalSpy changed(&progress, &LearningProgressController::completionChanged);
        QSignalSpy refused(&progress, &LearningProgressController::progressError);
        const QString lecture = QStringLiteral("r-1001");
        const QString notes = QStringLiteral("r-1002");
        progress.recordOpened(notes, QStringLiteral("c-101"), QStringLiteral("s-101"),
                              QStringLiteral("Lecture notes: motion"),
                              QStringLiteral("Foundations of Physics"), QStringLiteral("PDF"), QString(),
                              QStringLiteral("https://localhost/notes.pdf"), true);
        QCOMPARE(completionInCourse().value(lecture), QVariant());
        QCOMPARE(completionInCourse().value(notes), QVariant(true));

        progress.setCompleted(lecture, QStringLiteral("c-101"), true);
        progress.setCompleted(notes, QStringLiteral("c-101"), false);

        QTRY_VERIFY_WITH_TIMEOUT(!progress.isPending(lecture) && !progress.isPending(notes), 60000);
        QCOMPARE(refused.count(), 0);
        const QHash<QString, QVariant> completion = completionInCourse();
        QCOMPARE(completion.value(lecture), QVariant(true));
        QCOMPARE(completion.value(notes), QVariant(false));
        QCOMPARE(completion.value(QStringLiteral("r-1003")), QVariant());
    }

    void progressRouteRefusals_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QByteArray complete = R"({"isCompleted":true})";
        QTest::newRow("unknown id") << QByteArray("POST") << QStringLiteral("contents/r-9999/progress")
                                    << complete << 404;
        QTest::newRow("a quiz") << QByteArray("POST") << QStringLiteral("contents/qz-201/progress")
                                << complete << 404;
        QTest::newRow("two segments")
            << QByteArray("POST") << QStringLiteral("contents/r-1001%2Fx/progress") << complete << 404;
        QTest::newRow("text flag") << QByteArray("POST") << QStringLiteral("contents/r-1001/progress")
                                   << QByteArray(R"({"isCompleted":"true"})") << 400;
        QTest::newRow("no flag") << QByteArray("POST") << QStringLiteral("contents/r-1001/progress")
                                 << QByteArray("{}") << 400;
        QTest::newRow("not JSON") << QByteArray("POST") << QStringLiteral("contents/r-1001/progress")
                                  << QByteArray("isCompleted=true") << 400;
        QTest::newRow("GET") << QByteArray("GET") << QStringLiteral("contents/r-1001/progress")
                             << QByteArray() << 405;
    }

    void progressRouteRefusals()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);

        QCOMPARE(fetch(method, apiUrl(path), accessToken(), body).status, status);

        const QHash<QString, QVariant> completion = completionInCourse();
        QCOMPARE(completion.value(QStringLiteral("r-1001")), QVariant());
        QCOMPARE(completion.value(QStringLiteral("r-1002")), QVariant(true));
    }

    void progressCanBeMadeUnavailable()
    {
        startSignedIn(true);
        const Answer answer = fetch("POST", apiUrl(QStringLiteral("contents/r-1001/progress")), accessToken(),
                                    R"({"isCompleted":true})");
        QCOMPARE(answer.status, 503);
        QCOMPARE(completionInCourse().value(QStringLiteral("r-1001")), QVariant());
    }

    void notificationsAndTheirReadState()
    {
        NotificationsController notifications(m_manager.get(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(notifications.unreadCount(), 3, 60000);
        notifications.fetchNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(notifications.notifications().size(), 7, 60000);
        QStringList ids;
        for (const QVariant &entry : notifications.notifications()) {
            const QVariantMap record = entry.toMap();
            ids.append(record.value(QStringLiteral("id")).toString());
            QVERIFY(!record.value(QStringLiteral("title")).toString().isEmpty());
            QVERIFY(!record.value(QStringLiteral("createdAt")).toString().isEmpty());
        }
        QCOMPARE(ids,
                 (QStringList{"nt-4007", "nt-4004", "nt-4006", "nt-4003", "nt-4005", "nt-4002", "nt-4001"}));

        notifications.setFilterUnread(true);
        QTRY_COMPARE_WITH_TIMEOUT(notifications.notifications().size(), 3, 60000);
        const QString first =
            notifications.notifications().first().toMap().value(QStringLiteral("id")).toString();

        notifications.markAsRead(first);
        QCOMPARE(notifications.unreadCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(
            fetch("GET", apiUrl(QStringLiteral("notifications/unread-count")), accessToken()).body,
            QByteArray(R"({"count":2})"), 60000);
        QCOMPARE(fetch("PATCH", apiUrl(QStringLiteral("notifications/nt-0000/read")), accessToken()).status,
                 404);

        notifications.fetchNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(notifications.notifications().size(), 2, 60000);
        notifications.markAllAsRead();
        QTRY_COMPARE_WITH_TIMEOUT(
            fetch("GET", apiUrl(QStringLiteral("notifications?filter=unread&page=1&limit=50")), accessToken())
                .body,
            QByteArray(R"({"data":[]})"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(
            fetch("GET", apiUrl(QStringLiteral("notifications/unread-count")), accessToken()).body,
            QByteArray(R"({"count":0})"), 60000);
        QVERIFY(notifications.failure().code.isEmpty());
    }

    void unreadNotificationsCanBeMadeUnavailable()
    {
        SampleServer::Options options = quorin::test::SamplePlatformSession::defaultOptions();
        options.unreadNotificationsUnavailable = true;
        startSignedIn(options);
        QCOMPARE(
            fetch("GET", apiUrl(QStringLiteral("notifications?filter=unread&page=1&limit=50")), accessToken())
                .status,
            503);
        QCOMPARE(
            fetch("GET", apiUrl(QStringLiteral("notifications?filter=all&page=1&limit=50")), accessToken())
                .status,
            200);
        QCOMPARE(fetch("GET", apiUrl(QStringLiteral("notifications/unread-count")), accessToken()).body,
                 QByteArray(R"({"count":3})"));
    }

    // Where each notification leads: the course's lectures through the metadata or a link, or
    // nowhere (an announcement, one with markup in its body).
    void notificationTargets()
    {
        NotificationsController notifications(m_manager.get(), 60000);
        notifications.fetchNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(notifications.notifications().size(), 7, 60000);
        QHash<QString, QVariantMap> records;
        for (const QVariant &entry : notifications.notifications())
            records.insert(entry.toMap().value(QStringLiteral("id")).toString(), entry.toMap());
        const auto targetOf = [&records](const char *id) {
            const QVariantMap target =
                quorin::NotificationRecords::notificationTarget(records.value(QLatin1String(id)));
            return QStringList{target.value(QStringLiteral("courseId")).toString(),
                               target.value(QStringLiteral("sectionId")).toString(),
                               target.value(QStringLiteral("resourceId")).toString()};
        };

        QCOMPARE(targetOf("nt-4004"), (QStringList{"c-101", "s-101", "r-1001"}));
        // Only a link, one of its segments percent-encoded.
        QVERIFY(!records.value(QStringLiteral("nt-4006")).contains(QStringLiteral("metadata")));
        QVERIFY(records.value(QStringLiteral("nt-4006"))
                    .value(QStringLiteral("targetUrl"))
                    .toString()
                    .contains(QStringLiteral("%2D")));
        QCOMPARE(targetOf("nt-4006"), (QStringList{"c-101", "s-103-1-1-1", "r-1022"}));
        QCOMPARE(courseItem(QStringLiteral("r-1022")).value(QStringLiteral("title")).toString(),
                 QStringLiteral("Elastic collisions in two dimensions"));
        // Announcements: no metadata, nothing to open; one long, one with markup in its body.
        QCOMPARE(targetOf("nt-4007"), (QStringList{"", "", ""}));
        QVERIFY(records.value(QStringLiteral("nt-4007")).value(QStringLiteral("body")).toString().size() >
                500);
        QCOMPARE(targetOf("nt-4005"), (QStringList{"", "", ""}));
        QVERIFY(records.value(QStringLiteral("nt-4005"))
                    .value(QStringLiteral("body"))
                    .toString()
                    .contains(QStringLiteral("<b>")));
    }

    // "Circular motion" names only the master playlist: downloaded as it is, it ends damaged, and
    // its repair finds the qualities in that playlist.
    void masterOnlyLecture()
    {
        const QJsonObject lecture = courseItem(QStringLiteral("r-1032"));
        QCOMPARE(lecture.value(QStringLiteral("type")).toString(), QStringLiteral("VIDEO"));
        QVERIFY(!lecture.contains(QStringLiteral("videoRenditions")));
        QVERIFY(!lecture.contains(QStringLiteral("playback")));
        const QUrl master(lecture.value(QStringLiteral("url")).toString());
        QCOMPARE(master.port(), m_platform->apiBase().port());
        QCOMPARE(master.path(), QStringLiteral("/media/master/master.m3u8"));
        const Answer playlist = fetch("GET", master, accessToken());
        QCOMPARE(playlist.status, 200);
        QCOMPARE(playlist.body.count("#EXT-X-STREAM-INF"), 3);
    }
};

QTEST_MAIN(tst_SampleLearningRoutes)
#include "tst_SampleLearningRoutes.moc"
