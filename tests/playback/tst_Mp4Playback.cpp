/*
 * Plays MP4 fixtures in a real media player through the stream controller and checks what the
 * player shows, what the origin was asked for and what a stream leaves behind. The session object
 * provides the sign-in and scripts the refresh answers, while the rig supplies the origin, the
 * controller, the vault and the playback records. A case attaches a lecture, waits on the player's
 * position and frames or on a failure signal, and then compares requests and records. Checks that
 * nothing more happened come after a barrier that lets the worker thread or the pending refreshes
 * finish, because without it they could pass too early.
 */
#include "../hlsproxy/RealPlayerRun.h"
#include "../net/ProcessWideSession.h"
#include "StreamTestRig.h"
#include "app/AppFailure.h"
#include "downloads/DownloadManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "net/AuthRefreshResult.h"
#include "net/NetworkManager.h"
#include "playback/SecureMediaStream.h"
#include "testsupport/JwtMaker.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>
#include <malloc.h>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::JwtMaker;
using quorin::test::MediaFixtures;
using quorin::test::ProcessWideSession;
using quorin::test::RealPlayer;
using Response = FixtureServer::Response;

namespace {

// Matches the address a stream gives the player, so a player that was handed the origin's own URL
// does not pass.
const QRegularExpression
    kLoopbackUrl(QStringLiteral(R"(^http://127\.0\.0\.1:\d+/media\.mp4\?token=[A-Za-z0-9_-]{43}$)"));
const QString kRefresh = QStringLiteral("auth/refresh");
// How far the position may be from a seek's target. It is read only after new frames have been
// shown, so playback has already moved on from the place it landed.
constexpr qint64 SeekToleranceMs = 2500;

// Looks up playback, mp4 and then the key. A missing step yields an empty string and not an error,
// so initTestCase checks once that the main fixture can be read.
QString fixture(const char *key)
{
    return MediaFixtures::entry(QStringLiteral("playback"))
        .value(QStringLiteral("mp4"))
        .toObject()
        .value(QLatin1String(key))
        .toString();
}

// The lecture followed by a "free" box up to the size: a player skips the box, while the stream's
// download runs as far ahead as it may, so each stream alive holds its whole read-ahead.
QByteArray paddedLecture(qsizetype size)
{
    QByteArray bytes = MediaFixtures::readFile(fixture("faststart"));
    // The size has to exceed the lecture's by at least the 8 bytes of a box header, and the box
    // has to fit the 32-bit size field.
    const qsizetype box = size - bytes.size();
    QByteArray header(8, Qt::Uninitialized);
    // A box's size counts its own header. Padding a 1000000-byte lecture to 25165824 bytes makes a
    // box of 24165824: 8 bytes of header, then 24165816 zeros. The number is big-endian, as MP4
    // requires.
    qToBigEndian(quint32(box), header.data());
    header.replace(4, 4, "free");
    bytes += header;
    bytes += QByteArray(box - 8, '\0');
    return bytes;
}

// The threads of this process, all of them and those whose name starts with the prefix (the
// system keeps 15 characters of a thread's name).
struct ThreadCount
{
    int all = 0;
    int named = 0;
};

// Reads the kernel's list of this process's threads. The result is a snapshot: threads may start
// or end while it is taken.
ThreadCount threads(const QByteArray &namePrefix)
{
    ThreadCount count;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task) + QStringLiteral("/comm"));
        // A thread that ended after the folder was listed has no name file any more. It is left
        // out of both counts.
        if (!name.open(QIODevice::ReadOnly))
            continue;
        ++count.all;
        // The prefix is cut to what the system keeps, or a longer one would never match: "Quorin
        // secure stream" is looked for as "Quorin secure s".
        if (name.readAll().startsWith(namePrefix.left(15)))
            ++count.named;
    }
    return count;
}

// Resident memory in KiB, once the allocator has handed back to the system what is free.
qint64 residentKiB()
{
    // Without this, memory that freed streams had used could still count as resident and look like
    // a leak.
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    // A result of -1 means that the figure could not be read.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From a line such as "VmRSS:   51200 kB" the label's six characters are dropped, the rest
        // is trimmed, and its first word gives 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Open descriptors of this process on files below the folder. Folders are not counted: the
// cache keeps its removal folder open for as long as it lives.
int openFilesBelow(const QString &folder)
{
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &entry :
         descriptors.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // Each entry is a link to what the descriptor has open; pipes and sockets do not lead
        // below the folder. A file deleted while still open counts as well, because its link keeps
        // the old path with a suffix.
        if (entry.symLinkTarget().startsWith(folder) && !QFileInfo(entry.symLinkTarget()).isDir())
            ++count;
    }
    return count;
}

} // namespace

// MP4 lectures played by a real media player through the stream controller: online over the
// stream's own loopback endpoint, offline from what the download engine stored, the origin's
// refusals and failures as playback failures, a sign-in refresh in the middle, and the stream's
// end with its player.
class tst_Mp4Playback : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    // One session serves the whole class, as the network manager behind it is a single instance;
    // init() signs in again for each case.
    ProcessWideSession account;

    // Another expiry than the sign-in's, so that the renewed bearer differs from the first.
    static QByteArray renewedAccessToken() { return JwtMaker::expiringIn(7200, QStringLiteral("u-1")); }

    // What a granted refresh answers: both tokens are new, so a request made with the renewed
    // sign-in can be told from an earlier one by its bearer.
    static Response renewedTokens()
    {
        const QJsonObject tokens{{QStringLiteral("accessToken"), QString::fromLatin1(renewedAccessToken())},
                                 {QStringLiteral("refreshToken"), QStringLiteral("refresh-renewed")}};
        return Response::json(QJsonDocument(tokens).toJson(QJsonDocument::Compact));
    }

    // A 401 from the refresh itself, not from the media origin. It means that the session is over,
    // whereas a 401 for media first leads to a refresh.
    static Response refusedRefresh() { return Response::json(R"({"message":"expired"})", 401); }

    // Production timings on the real clock, but quick retries, and the vault this test sets.
    [[nodiscard]] StreamControllerSettings realSettings()
    {
        StreamControllerSettings settings;
        // The map is read when the controller asks, not when the settings are made, so a lecture
        // that a case stores after init() is found.
        settings.downloads = [this](const QString &lectureId) { return downloads.value(lectureId); };
        settings.secureStream.retryDelayMs = 20;
        return settings;
    }

    // Needs a running origin, so a case that stops the origin builds its URLs beforehand.
    [[nodiscard]] QString mediaUrl(const QString &relativePath) const
    {
        return origin->url(QStringLiteral("/media/") + relativePath).toString();
    }

    // Only GETs ask for the media itself. HEAD requests are left out, so the counts that cases
    // compare are counts of attempts to download.
    [[nodiscard]] QList<FixtureServer::Request> gets(const QString &path) const
    {
        QList<FixtureServer::Request> found;
        for (const FixtureServer::Request &request : origin->requests(path)) {
            if (request.method == "GET")
                found.append(request);
        }
        return found;
    }

    // The lecture's bytes from the first GET on; every earlier GET answers the status (401 unless
    // given), without a structured code.
    void refuseFirstGets(const QString &path, int refusals, int status = 401)
    {
        const QByteArray bytes = MediaFixtures::readFile(fixture("faststart"));
        // The handler outlives this call, so it shares ownership of the counter.
        auto refused = std::make_shared<int>(0);
        origin->setHandler(path, [bytes, refused, refusals, status](const FixtureServer::Request &request) {
            // A HEAD answers 200 and uses up no refusal. With refusals = 2, the first and second
            // GET get the status and the third gets the lecture.
            if (request.method == "GET" && *refused < refusals) {
                ++*refused;
                return Response(status, "sign in", "text/plain");
            }
            return Response(200, bytes, "video/mp4");
        });
    }

    // Returns once every sign-in refresh asked for before has ended and its waiters have run: a
    // waiter of our own joins the refresh in flight and is served after them.
    [[nodiscard]] static bool refreshesEnded()
    {
        bool ended = false;
        // With no refresh in flight this call starts one of its own, which requestCount then
        // includes. A case that compares that count after this barrier has to allow for it.
        NetworkManager::instance()->refreshTokens([&ended](const AuthRefreshResult &) { ended = true; });
        return QTest::qWaitFor([&ended] { return ended; }, 60000);
    }

    // Returns once the stream's worker thread has handled everything posted to it before, and
    // what it posted back to this thread has been delivered.
    static void drainWorker(SecureMediaStream *stream)
    {
        // Events of equal priority are handled in the order they were posted, so a call queued now
        // runs after the earlier ones. The worker's event loop must be running, or the blocking
        // call below would not return.
        QObject inWorker;
        inWorker.moveToThread(stream->workerThread());
        // An object can be moved only from the thread it lives in, so it sends itself back from
        // the worker. That also lets it be destroyed on this thread. A blocking call to an object
        // of the calling thread would deadlock, which is why it was moved away first.
        QMetaObject::invokeMethod(
            &inWorker, [&inWorker] { inWorker.moveToThread(QCoreApplication::instance()->thread()); },
            Qt::BlockingQueuedConnection);
        // Delivers what the worker had posted to this thread by then, without waiting for anything
        // newer.
        QCoreApplication::sendPostedEvents();
    }

    // Plays until past the position with more than the frames, or a failure or player error.
    static bool playsPast(RealPlayer &real, const QSignalSpy &failures, qint64 positionMs, int frames)
    {
        // Both limits are absolute, not relative to the moment of the call. With 120 frames shown
        // so far, a limit of 125 asks for at least six more. A failure or player error ends the
        // wait early, and the checks after it then turn the result to false.
        return QTest::qWaitFor(
                   [&] {
                       return (real.player.position() > positionMs && real.validFrames > frames) ||
                              !failures.isEmpty() || real.errors > 0;
                   },
                   90000) &&
               failures.isEmpty() && real.errors == 0;
    }

    // Tells that the player was given a stream's loopback address. It does not tell where the
    // bytes come from: the offline case uses it too.
    [[nodiscard]] bool attachedOnline(const RealPlayer &real) const
    {
        return QTest::qWaitFor([&] { return kLoopbackUrl.match(real.player.source().toString()).hasMatch(); },
                               30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        account.initTestCase();
        AppFailure::registerMetaType();
        // The detailed records carry the fields, such as the kind and the file size, that the
        // cases compare.
        QVERIFY(startProxy(Records::Detailed));
        // A fixture that cannot be read stops the run here instead of showing up as a player
        // failure in case after case.
        QVERIFY(!MediaFixtures::readFile(fixture("faststart")).isEmpty());
    }

    void init()
    {
        // The sign-in comes before any stream is attached, since the streams send its bearer. The
        // vault's facts are cleared so that a lecture stored by an earlier case does not count as
        // downloaded here.
        account.init();
        QVERIFY(account.signIn(QStringLiteral("u-1")));
        downloads.clear();
        QVERIFY(openMediaOrigin(realSettings()));
    }

    // Also runs after cases that have already reset the origin or the controller themselves.
    void cleanup() { QVERIFY(closeMediaOrigin()); }

    // The generated copy really keeps its index after the media data, or the case below proves
    // nothing about a player that must look for it at the end.
    void theFixturesPlaceTheirIndexAsNamed()
    {
        // In an MP4 file "moov" names the box with the index and "mdat" the one with the media
        // data, so the order of the two names shows where the index is.
        const QByteArray front = MediaFixtures::readFile(fixture("faststart"));
        const QByteArray end = MediaFixtures::readFile(fixture("indexAtEnd"));
        QVERIFY(front.indexOf("moov") < front.indexOf("mdat"));
        QVERIFY(end.indexOf("moov") > end.indexOf("mdat"));
    }

    void anOnlineLecturePlaysOverRangedRequests_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("index at the front") << fixture("faststart");
        QTest::newRow("index at the end") << fixture("indexAtEnd");
    }

    void anOnlineLecturePlaysOverRangedRequests()
    {
        QFETCH(QString, file);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);

        controller->attachStream(&real.player, mediaUrl(file), QStringLiteral("lec-online"));

        QVERIFY2(attachedOnline(real), qPrintable(real.player.source().toString()));
        // Exactly one record: the stream was attached once, as a direct one, with the size of the
        // fixture on disk.
        const auto attached = playbackRecords(QStringLiteral("stream_attached"));
        QCOMPARE(attached.size(), 1);
        QCOMPARE(attached.first().field(QStringLiteral("kind")), QStringLiteral("direct"));
        QCOMPARE(attached.first().field(QStringLiteral("session_fp")), QStringLiteral("none"));
        QCOMPARE(attached.first().fields.value(QStringLiteral("file_size")).toLongLong(),
                 qint64(MediaFixtures::readFile(file).size()));
        QVERIFY2(playsPast(real, failures, 3000, 50), shownFailures(failures).constData());

        const QByteArray bearer = NetworkManager::instance()->mediaAuthenticationSnapshot().authorization;
        QVERIFY(bearer.startsWith("Bearer "));
        // Taken before the seek, so the loop below covers the requests made up to here. Each must
        // be ranged and carry the current bearer, since no refresh takes place in this case.
        const auto requests = gets(QStringLiteral("/media/") + file);
        QVERIFY(!requests.isEmpty());
        for (const FixtureServer::Request &request : requests) {
            QVERIFY2(request.header("Range").startsWith("bytes="), request.header("Range").constData());
            QCOMPARE(request.header("Authorization"), bearer);
        }

        // Counted before the seek, so that the pictures already shown are not taken for the result
        // of it.
        const int framesBefore = real.validFrames;
        controller->seek(&real.player, 6000);
        QVERIFY2(
            QTest::qWaitFor([&] { return real.validFrames > framesBefore + 10 || real.errors > 0; }, 60000),
            "frames " + QByteArray::number(real.validFrames - framesBefore) +
                " after the seek, player errors " + QByteArray::number(real.errors));
        // For the target of 6000 ms, positions from 3500 to 8500 ms are accepted.
        QVERIFY2(qAbs(real.player.position() - 6000) <= SeekToleranceMs,
                 qPrintable(QString::number(real.player.position())));
        QCOMPARE(real.errors, 0);
        QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
        real.player.stop();
    }

    // Downloaded at a chosen quality's own URL, opened with the lecture's resource URL (as the
    // course page, the home rail and the vault do), and played with the origin gone.
    void aDownloadedLecturePlaysOfflineWithTheOriginStopped()
    {
        const QString lecture = QStringLiteral("lec-offline");
        const QString qualityUrl = mediaUrl(fixture("faststart"));
        // Unlike the URL the download used, so the stored file has to be found by the lecture's
        // id.
        const QString resourceUrl = origin->url(QStringLiteral("/lectures/lec-offline.mp4")).toString();
        DownloadManager::Configuration configuration;
        configuration.cache = ResourceCache::instance();
        configuration.transferCoordinator = MediaTransferCoordinator::instance();
        DownloadManager manager(configuration);
        QVERIFY(manager.canDownload());
        // Both spies are in place before the download starts, so neither outcome can be missed.
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        QSignalSpy failed(&manager, &DownloadManager::downloadFailed);
        manager.startDownload(QStringLiteral("c-1"), lecture, qualityUrl, QStringLiteral("Lecture"),
                              QStringLiteral("VIDEO"));
        QTRY_VERIFY2_WITH_TIMEOUT(!completed.isEmpty() || !failed.isEmpty(), "the download never ended",
                                  60000);
        QCOMPARE(failed.size(), 0);
        StreamControllerSettings settings = realSettings();
        // Replaces the rig's lookup with the facts of a real download manager. The function refers
        // to the local manager, so the controller must not outlive it.
        settings.downloads = [&manager](const QString &lectureId) {
            return StreamController::downloadFacts(&manager, lectureId);
        };
        makeController(settings);
        // From here on only the vault can supply the lecture.
        origin.reset();

        // Qt Test fails the case when this message never comes.
        QTest::ignoreMessage(QtDebugMsg, "StreamController: Playing offline MP4 version");
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, resourceUrl, lecture);

        QVERIFY2(attachedOnline(real), qPrintable(real.player.source().toString()));
        // The player reads an offline lecture through the loopback address as well, not from a
        // device handed to it.
        QVERIFY(real.player.sourceDevice() == nullptr);
        QVERIFY2(playsPast(real, failures, 3000, 50), shownFailures(failures).constData());
        const auto attached = playbackRecords(QStringLiteral("stream_attached"));
        QCOMPARE(attached.size(), 1);
        QCOMPARE(attached.first().field(QStringLiteral("kind")), QStringLiteral("offline_direct"));
        const qint64 duration = real.player.duration();
        QVERIFY(duration > 0);
        // One range from 0 to the duration: an offline lecture is reported as available from end
        // to end.
        const QVariantList whole{QVariantMap{{QStringLiteral("startMs"), qlonglong(0)},
                                             {QStringLiteral("endMs"), qlonglong(duration)}}};
        QTRY_COMPARE_WITH_TIMEOUT(controller->ranges(), whole, 60000);
        real.player.stop();
        // The controller goes first. Its settings refer to the local manager, and its stream reads
        // the file that is deleted next.
        controller.reset();
        manager.deleteDownload(lecture);
    }

    void failuresReachThePlayer_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<bool>("closedPort");
        // The GETs that the case's origin should see. They tell a status that is asked again from
        // one that is taken as final: a 503 is tried three times, the other statuses once.
        QTest::addColumn<int>("getsExpected");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("provenance");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("retryable");

        const QString gone = QStringLiteral("This video is no longer available from the provider.");
        const QString denied = QStringLiteral("The video provider denied access to this stream.");
        const QString later = QStringLiteral("The video provider is temporarily unavailable.");
        const QString unopened = QStringLiteral("The media source could not be opened.");
        QTest::newRow("404") << Response(404) << false << 1 << "source_unavailable"
                             << "upstream_backend" << gone << true << false;
        QTest::newRow("403 course access denied")
            << Response(403).withHeader("X-Quorin-Error-Code", "course_access_denied") << false << 1
            << "access_denied"
            << "upstream_backend" << denied << true << false;
        // The same status as the row above but another code: only the code decides between a final
        // refusal and a failure worth retrying.
        QTest::newRow("403 other") << Response(403).withHeader("X-Quorin-Error-Code", "OTHER") << false << 1
                                   << "upstream_retryable"
                                   << "upstream_backend" << later << false << true;
        QTest::newRow("503 three times") << Response(503) << false << 3 << "upstream_retryable"
                                         << "upstream_backend" << later << false << true;
        // Neither terminal nor retryable, unlike the 404, which is reported as a source that is
        // gone for good.
        QTest::newRow("410") << Response(410) << false << 1 << "player_error"
                             << "upstream_backend" << unopened << false << false;
        // The default response is not used here. The GET count is 0 because it is taken at the
        // case's origin, while the URL points to another port.
        QTest::newRow("closed port") << Response() << true << 0 << "upstream_retryable"
                                     << "network_transport" << later << false << true;
    }

    void failuresReachThePlayer()
    {
        QFETCH(Response, answer);
        QFETCH(bool, closedPort);
        QFETCH(int, getsExpected);
        QFETCH(QString, code);
        QFETCH(QString, provenance);
        QFETCH(QString, message);
        QFETCH(bool, terminal);
        QFETCH(bool, retryable);
        const QString path = QStringLiteral("/failing.mp4");
        QString url = origin->url(path).toString();
        if (closedPort) {
            // Listens only to be given a port. The server is destroyed at the end of this block,
            // so the URL leads to a port that it no longer serves.
            FixtureServer closed;
            QVERIFY(closed.listen());
            url = closed.url(path).toString();
        } else {
            origin->setResponse(path, answer);
        }
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);

        controller->attachStream(&real.player, url, QStringLiteral("lec-failing"));

        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), 60000);
        QPointer<SecureMediaStream> stream = controller->latestSecureStream();
        QVERIFY(stream);
        // Further reports could still be on their way from the worker. Only once they are
        // delivered does a single failure mean that there was just one.
        drainWorker(stream);
        QCOMPARE(failures.size(), 1);
        const QList<QVariant> failure = failures.first();
        QCOMPARE(failure.at(0).toString(), code);
        QCOMPARE(failure.at(1).toString(), provenance);
        QCOMPARE(failure.at(2).toString(), message);
        QCOMPARE(failure.at(3).toBool(), terminal);
        QCOMPARE(failure.at(4).toBool(), retryable);
        // A failure also takes the source from the player and leaves it stopped.
        QCOMPARE(real.player.playbackState(), QMediaPlayer::StoppedState);
        QVERIFY(real.player.source().isEmpty());
        QCOMPARE(playbackRecords(QStringLiteral("classified_source_failure")).size(), 1);
        // Nothing was asked again of an origin that refused for good.
        QCOMPARE(gets(path).size(), getsExpected);

        // The same download reporting again shows nothing more.
        const int generation = stream->readState().generation;
        QMetaObject::invokeMethod(stream, [stream, generation] {
            stream->reportNetworkFailure(503, 0, generation, true, QString());
        });
        // The counts below prove something only after the report has been handled, both in the
        // worker and on this thread.
        drainWorker(stream);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(failures.size(), 1);
        QCOMPARE(playbackRecords(QStringLiteral("classified_source_failure")).size(), 1);
    }

    void aSignInRefreshResumesPlayback()
    {
        // The answer is scripted before the stream is attached, since the first refused GET
        // already asks for a refresh.
        account.script(kRefresh, renewedTokens());
        const QString path = QStringLiteral("/signed.mp4");
        refuseFirstGets(path, 1);
        // Read now, because the refresh replaces it in the snapshot.
        const QByteArray firstBearer =
            NetworkManager::instance()->mediaAuthenticationSnapshot().authorization;
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);

        controller->attachStream(&real.player, origin->url(path).toString(), QStringLiteral("lec-signed"));

        QVERIFY(attachedOnline(real));
        QVERIFY2(playsPast(real, failures, 3000, 50), shownFailures(failures).constData());
        QCOMPARE(account.requestCount(kRefresh), 1);
        const auto requests = gets(path);
        // The first request is the refused one and the second the one after the refresh. No media
        // came with the refusal, so the second starts at byte 0 again. It must carry the bearer
        // that the snapshot holds now, which differs from the first.
        QVERIFY(requests.size() >= 2);
        QCOMPARE(requests.at(0).header("Authorization"), firstBearer);
        QCOMPARE(requests.at(1).header("Range"), QByteArray("bytes=0-"));
        QCOMPARE(requests.at(1).header("Authorization"),
                 NetworkManager::instance()->mediaAuthenticationSnapshot().authorization);
        QVERIFY(requests.at(1).header("Authorization") != firstBearer);
        real.player.stop();
    }

    void aRefusedRefreshEndsTheStream()
    {
        account.script(kRefresh, refusedRefresh());
        const QString path = QStringLiteral("/signed.mp4");
        // A single refusal is enough: a second GET would get the lecture, so playback would go on
        // if the stream asked again in spite of the refused refresh.
        refuseFirstGets(path, 1);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);

        controller->attachStream(&real.player, origin->url(path).toString(), QStringLiteral("lec-signed"));

        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), 60000);
        QPointer<SecureMediaStream> stream = controller->latestSecureStream();
        QVERIFY(stream);
        drainWorker(stream);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(0).toString(), QStringLiteral("session_expired"));
        QCOMPARE(failures.first().at(1).toString(), QStringLiteral("upstream_backend"));
        QCOMPARE(failures.first().at(2).toString(), QStringLiteral("Your sign-in session has ended."));
        // Terminal and not retryable: the viewer has to sign in again, and another attempt with
        // the same session would not help.
        QCOMPARE(failures.first().at(3).toBool(), true);
        QCOMPARE(failures.first().at(4).toBool(), false);
        QVERIFY(stream->readState().aborted);
        QVERIFY(real.player.source().isEmpty());
        // The refused sign-in's token was not offered to the origin again.
        QCOMPARE(gets(path).size(), 1);
    }

    // The renewed sign-in is refused too, before any media came: no second refresh, and the
    // stream ends at once with what the refusal means (a plain 403: access withdrawn), never a
    // spinner until the player's own read gives up.
    void aRefusalOfTheRenewedSignInEndsTheStream_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("401") << 401 << "session_expired"
                             << "Your sign-in session has ended.";
        QTest::newRow("403") << 403 << "access_denied"
                             << "The video provider denied access to this stream.";
    }

    void aRefusalOfTheRenewedSignInEndsTheStream()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        account.script(kRefresh, renewedTokens());
        const QString path = QStringLiteral("/signed.mp4");
        // Both the first GET and the one with the renewed sign-in are refused. A third would get
        // the lecture, which the count of two GETs at the end rules out.
        refuseFirstGets(path, 2, status);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, origin->url(path).toString(), QStringLiteral("lec-signed"));
        QPointer<SecureMediaStream> stream = controller->latestSecureStream();
        QVERIFY(stream);
        // Queued after the controller's own connection, so the controller has seen each request
        // by the time it is counted here.
        int requests = 0;
        // Connected before the event loop runs again after the attachment, so neither of the two
        // requests is missed.
        connect(
            stream, &SecureMediaStream::authenticationRequired, this, [&requests] { ++requests; },
            Qt::QueuedConnection);

        QTRY_COMPARE_WITH_TIMEOUT(requests, 2, 60000);
        // Checked without another wait: by the time the second request is counted, the controller
        // must already have reported the failure.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().at(0).toString(), code);
        QCOMPARE(failures.first().at(1).toString(), QStringLiteral("upstream_backend"));
        QCOMPARE(failures.first().at(2).toString(), message);
        QCOMPARE(failures.first().at(3).toBool(), true);
        QCOMPARE(failures.first().at(4).toBool(), false);
        QVERIFY(stream->readState().aborted);
        QVERIFY(real.player.source().isEmpty());

        QVERIFY(refreshesEnded());
        // The first request's refresh, then the barrier's own: none for the second request.
        QCOMPARE(account.requestCount(kRefresh), 2);
        // The barrier ran the event loop, in which the aborted stream may have been deleted; the
        // guarded pointer is null then.
        if (stream)
            drainWorker(stream);
        QCOMPARE(gets(path).size(), 2);
        QCOMPARE(failures.size(), 1);
    }

    // The origin takes each sign-in for two ranged requests only, and every seek asks it again.
    // The expiry of a renewed sign-in that brought media is renewed in turn, and the lecture plays
    // on.
    void aSignInExpiringAgainAndAgainIsRenewed()
    {
        // The number of renewals handed out so far. It goes up while the case runs, so the loop
        // below can stop on it.
        const std::shared_ptr<int> issued = account.renewEveryRefresh(QStringLiteral("u-1"));
        const QByteArray bytes = MediaFixtures::readFile(fixture("faststart"));
        // GETs counted for each bearer. A bearer not seen before starts at 0, so every renewed
        // sign-in gets an allowance of its own.
        auto served = std::make_shared<QHash<QByteArray, int>>();
        const QString path = QStringLiteral("/renewing.mp4");
        origin->setHandler(path, [bytes, served](const FixtureServer::Request &request) {
            // The count is raised before the comparison: the first two GETs with a bearer are
            // served and the third gets a 401. HEAD requests do not count.
            if (request.method == "GET" && ++(*served)[request.header("Authorization")] > 2)
                return Response(401, "expired", "text/plain");
            return Response(200, bytes, "video/mp4");
        });
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, origin->url(path).toString(), QStringLiteral("lec-renewing"));
        QVERIFY(attachedOnline(real));
        QVERIFY2(playsPast(real, failures, 1000, 20), shownFailures(failures).constData());

        // Long jumps, forward and back by turns, so that the player keeps leaving the place where
        // it reads. How many requests a seek causes is not fixed, so the loop ends as soon as the
        // second renewal is out and not after a set number of seeks.
        for (const qint64 target : {8000, 2000, 9000, 3000, 10000, 4000, 8500, 2500}) {
            if (*issued >= 2)
                break;
            const int frames = real.validFrames;
            controller->seek(&real.player, target);
            QVERIFY2(
                QTest::qWaitFor(
                    [&] { return real.validFrames > frames + 10 || !failures.isEmpty() || real.errors > 0; },
                    60000),
                "frames " + QByteArray::number(real.validFrames - frames) + " after the seek to " +
                    QByteArray::number(target) + "; " + whatWentWrong(real, failures));
            QVERIFY2(failures.isEmpty() && real.errors == 0, shownFailures(failures).constData());
        }

        QTRY_COMPARE_WITH_TIMEOUT(*issued, 2, 60000);
        // The limits are taken from where the player is now: half a second more and at least one
        // new picture after the last renewal.
        QVERIFY2(playsPast(real, failures, real.player.position() + 500, real.validFrames),
                 shownFailures(failures).constData());
        QCOMPARE(account.requestCount(kRefresh), 2);
        real.player.stop();
    }

    void aLateRefreshLeavesWhatFollowedAlone_data()
    {
        QTest::addColumn<bool>("anotherLecture");
        QTest::addColumn<bool>("renewed");
        QTest::newRow("another lecture, renewed") << true << true;
        QTest::newRow("another lecture, refused") << true << false;
        QTest::newRow("aborted, renewed") << false << true;
        QTest::newRow("aborted, refused") << false << false;
    }

    void aLateRefreshLeavesWhatFollowedAlone()
    {
        QFETCH(bool, anotherLecture);
        QFETCH(bool, renewed);
        // The answer is held back until release(), which keeps the refresh in flight while the
        // case replaces or aborts the stream that asked for it.
        account.script(kRefresh, ProcessWideSession::held(renewed ? renewedTokens() : refusedRefresh()));
        const QString path = QStringLiteral("/signed.mp4");
        refuseFirstGets(path, 1);
        const QByteArray firstBearer =
            NetworkManager::instance()->mediaAuthenticationSnapshot().authorization;
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, origin->url(path).toString(), QStringLiteral("lec-signed"));
        QPointer<SecureMediaStream> first = controller->latestSecureStream();
        QVERIFY(first);
        // Goes on only once the refresh has been asked for, or there would be no late answer to
        // test.
        QTRY_COMPARE_WITH_TIMEOUT(account.requestCount(kRefresh), 1, 60000);

        if (anotherLecture)
            controller->attachStream(&real.player, mediaUrl(fixture("faststart")),
                                     QStringLiteral("lec-next"));
        else
            controller->abortStream(&real.player, QStringLiteral("stop"));
        QPointer<SecureMediaStream> next = controller->latestSecureStream();
        if (anotherLecture)
            QVERIFY(attachedOnline(real));
        // The source as the next lecture, or the abort, has left it. The late answer must not
        // change it.
        const QUrl sourceBefore = real.player.source();
        // The replaced stream goes once its player has moved on, its download with it.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 60000);
        // Counted after the replaced stream is gone, so its download cannot add a request between
        // this count and the release.
        const qsizetype getsBefore = gets(path).size();
        account.release(kRefresh);
        // The barrier's waiter is served after those that were there before, so whatever the late
        // answer sets off in them has happened by now.
        QVERIFY(refreshesEnded());

        QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
        QVERIFY(playbackRecords(QStringLiteral("failure_displayed")).isEmpty());
        QCOMPARE(real.player.source(), sourceBefore);
        if (anotherLecture) {
            // Leaving the next stream alone means more than not aborting it: it has to go on
            // playing after the late answer.
            QVERIFY2(next, "no stream of the next lecture");
            QVERIFY2(next != first, "the next lecture kept the first one's stream");
            QVERIFY2(!next->readState().aborted, "the next lecture's stream was aborted");
            QVERIFY2(playsPast(real, failures, 2000, 25), shownFailures(failures).constData());
        }
        // The late answer found nothing to resume: the replaced lecture was not asked again, with
        // the first sign-in or the renewed one.
        QCOMPARE(gets(path).size(), getsBefore);
        for (const FixtureServer::Request &request : gets(path))
            QCOMPARE(request.header("Authorization"), firstBearer);
        real.player.stop();
    }

    void destroyingThePlayerEndsItsStream()
    {
        auto real = std::make_unique<RealPlayer>();
        controller->attachStream(&real->player, mediaUrl(fixture("faststart")), QStringLiteral("lec-life"));
        QVERIFY(attachedOnline(*real));
        // Noted while the player still exists, as its source is gone with it.
        const quint16 port = quint16(real->player.source().port());
        QPointer<SecureMediaStream> stream = controller->latestSecureStream();
        QVERIFY(stream);

        real.reset();

        // No event loop has run since the player was destroyed, so the controller must have let go
        // of it and aborted the stream within the destructor. The stream object itself is deleted
        // later, which the wait below covers.
        QVERIFY(!controller->intended());
        QVERIFY(stream);
        QVERIFY(stream->readState().aborted);
        QTRY_VERIFY_WITH_TIMEOUT(stream.isNull(), 60000);
        QVERIFY(quorin::test::LoopbackHttpClient::refuses(port));
    }

    // Every lecture opened and every quality switch builds a stream with a worker thread, a network
    // manager and its buffers (online) or an open file (offline). Once the player has moved on to
    // the next one, the replaced stream goes: the last one alone remains.
    void replacedStreamsAreFreed()
    {
        const QString threadName = QStringLiteral("Quorin secure stream");
        // Above the 15 MiB that a stream reads ahead, so a stream can fill its read-ahead before
        // the file ends.
        const QByteArray lecture = paddedLecture(24 * 1024 * 1024);
        Response answer(200, lecture, "video/mp4");
        answer.writeWindowBytes = 1024 * 1024;
        // Lectures 2 and 4 get no answer here, so they can play only from the vault.
        for (const QString &path :
             {QStringLiteral("/q/360.mp4"), QStringLiteral("/q/720.mp4"), QStringLiteral("/l/1.mp4"),
              QStringLiteral("/l/3.mp4"), QStringLiteral("/l/5.mp4")})
            origin->setResponse(path, answer);
        // Lectures 2 and 4 are downloaded: the vault's files, named after their URLs.
        const QString cacheFolder =
            QFileInfo(ResourceCache::instance()->getPermanentPath(QStringLiteral("probe"))).absolutePath();
        for (const QString &id : {QStringLiteral("2"), QStringLiteral("4")}) {
            const QString lectureId = QStringLiteral("lec-") + id;
            QVERIFY(storeInVault(lectureId, origin->url(QStringLiteral("/l/%1.mp4").arg(id)).toString(),
                                 lecture));
        }
        RealPlayer real;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        // The argument is the total of restorations since the spy was made, not the number of new
        // ones. After that total is reached, playback has to advance by 200 ms and show another
        // picture, so that the next switch starts from a stream that really plays.
        const auto landed = [&](qsizetype restores) {
            return QTest::qWaitFor([&] { return completed.size() >= restores || !failures.isEmpty(); },
                                   60000) &&
                   failures.isEmpty() &&
                   playsPast(real, failures, real.player.position() + 200, real.validFrames);
        };
        // Even indexes are 360p and odd ones 720p, so each switch asks for another URL than the
        // one before.
        const auto quality = [this](int index) {
            return origin->url(index % 2 == 0 ? QStringLiteral("/q/360.mp4") : QStringLiteral("/q/720.mp4"))
                .toString();
        };
        // The first lecture and one switch before counting: GStreamer's own threads and buffers
        // are made by then.
        controller->attachStream(&real.player, quality(0), QStringLiteral("lec-q"));
        QVERIFY2(landed(1), shownFailures(failures).constData());
        controller->selectQuality(&real.player, QStringLiteral("720p"), quality(1), QStringLiteral("lec-q"));
        QVERIFY2(landed(2), shownFailures(failures).constData());
        // The replaced first stream goes first, or the count below would start with it.
        (void)QTest::qWaitFor([&] { return threads(threadName.toLatin1()).named <= 1; }, 60000);
        const ThreadCount threadsBefore = threads(threadName.toLatin1());
        const qint64 residentBefore = residentKiB();

        // Ten switches, with indexes 2 to 11. Indexes 0 and 1 brought the first two restorations,
        // so the switch with index 2 has to bring the third.
        for (int index = 2; index < 12; ++index) {
            controller->selectQuality(&real.player,
                                      index % 2 == 0 ? QStringLiteral("360p") : QStringLiteral("720p"),
                                      quality(index), QStringLiteral("lec-q"));
            QVERIFY2(landed(index + 1), shownFailures(failures).constData());
        }
        // Twelve restorations came before, so these five lectures bring the total to 13 up to 17.
        // Online and vault lectures alternate, which replaces streams of both kinds.
        for (int index = 1; index <= 5; ++index) {
            controller->attachStream(&real.player,
                                     origin->url(QStringLiteral("/l/%1.mp4").arg(index)).toString(),
                                     QStringLiteral("lec-%1").arg(index));
            QVERIFY2(landed(12 + index), shownFailures(failures).constData());
        }
        // Polled, as a replaced stream is deleted only some time after the player has moved on.
        // One open vault file is allowed for the stream still in use.
        const bool oneThreadLeft = QTest::qWaitFor(
            [&] { return threads(threadName.toLatin1()).named <= 1 && openFilesBelow(cacheFolder) <= 1; },
            60000);
        const ThreadCount threadsAfter = threads(threadName.toLatin1());
        const qint64 residentAfter = residentKiB();
        qInfo("10 MP4 quality switches and 5 lectures: \"%s\" threads %d -> %d, all threads %d -> %d, "
              "resident %lld -> %lld MiB, vault files open %d",
              qPrintable(threadName), threadsBefore.named, threadsAfter.named, threadsBefore.all,
              threadsAfter.all, residentBefore / 1024, residentAfter / 1024, openFilesBelow(cacheFolder));
        // Checked only after the figures are logged, so that a failing run shows them too.
        QVERIFY(oneThreadLeft);
        // The earlier wait accepts none as well; here the last lecture's own worker has to be
        // present.
        QCOMPARE(threadsAfter.named, 1);
        // Each stream alive holds up to 15 MiB read ahead; fifteen of them would hold 200 MiB more.
        QVERIFY2(residentAfter - residentBefore < 64 * 1024,
                 qPrintable(QStringLiteral("%1 KiB more").arg(residentAfter - residentBefore)));
        QVERIFY2(failures.isEmpty(), shownFailures(failures).constData());
        real.player.stop();
        controller->abortStream(&real.player, QStringLiteral("stop"));
        // With the last stream aborted, its worker thread and any vault file must go too.
        QTRY_COMPARE_WITH_TIMEOUT(threads(threadName.toLatin1()).named, 0, 60000);
        QCOMPARE(openFilesBelow(cacheFolder), 0);
    }

    // A downloaded lecture switched between its qualities again and again, the same file among
    // them (a download keeps one quality, whichever is chosen): each switch resumes at the position
    // it kept, playing, never stopped at the end of the media nor back at the start.
    void offlineQualitySwitchesResumeAtTheirTarget_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("index at the front") << fixture("faststart");
        QTest::newRow("index at the end") << fixture("indexAtEnd");
    }

    void offlineQualitySwitchesResumeAtTheirTarget()
    {
        QFETCH(QString, file);
        constexpr int Switches = 20;
        const QString lecture = QStringLiteral("lec-switch");
        // Built while the origin still runs; it is stopped as soon as the file is stored, so the
        // vault alone can supply the switches.
        const QString storedUrl = origin->url(QStringLiteral("/q/stored.mp4")).toString();
        QVERIFY(storeInVault(lecture, storedUrl, MediaFixtures::readFile(file)));
        origin.reset();
        // Only the first URL is the one the file was stored under. The others have to lead to the
        // same file through the lecture's id.
        const QStringList qualities{storedUrl, QStringLiteral("https://localhost:1/q/360.mp4"),
                                    QStringLiteral("https://localhost:1/q/720.mp4")};

        RealPlayer real;
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        // Each entry is the number of restorations completed when the player reached the end of
        // the media, which places a stray end among the switches.
        QList<int> ends;
        connect(&real.player, &QMediaPlayer::mediaStatusChanged, this, [&](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                ends.append(int(completed.size()));
        });
        controller->attachStream(&real.player, storedUrl, lecture);
        QVERIFY2(QTest::qWaitFor([&] { return !completed.isEmpty() || !failures.isEmpty(); }, 60000),
                 "the first restore never ended");
        QVERIFY2(playsPast(real, failures, 500, real.validFrames + 5), shownFailures(failures).constData());
        const qint64 duration = real.player.duration();
        // The targets below are taken modulo the duration less 4000, so this keeps the divisor
        // above 2000.
        QVERIFY(duration > 6000);

        for (int index = 0; index < Switches; ++index) {
            // Targets all over the lecture, away from its end: forward, back, and where it is.
            const qint64 target = 1000 + (qint64(index) * 3700) % (duration - 4000);
            // Both counts are taken before the switch, so that only a restoration and pictures
            // that follow it are accepted.
            const qsizetype restores = completed.size();
            const int frames = real.validFrames;
            // The label changes every switch and the URL goes round three, so a pair of the two
            // comes back only after six switches.
            controller->selectQuality(&real.player,
                                      index % 2 == 0 ? QStringLiteral("360p") : QStringLiteral("720p"),
                                      qualities.at(index % qualities.size()), lecture, target);
            const QByteArray where = QStringLiteral("switch %1 to %2 ms").arg(index).arg(target).toUtf8();
            QVERIFY2(
                QTest::qWaitFor([&] { return completed.size() > restores || !failures.isEmpty(); }, 60000),
                where.constData());
            QVERIFY2(failures.isEmpty(), (where + ": " + shownFailures(failures)).constData());
            QVERIFY2(fellBack.isEmpty(), where.constData());
            // The signal's first argument is the position resumed at. It has to be the target
            // exactly; the player's own position gets a tolerance below.
            QCOMPARE(completed.last().at(0).toLongLong(), target);
            // It plays on from there: past the target with new pictures, not at the end.
            QVERIFY2(playsPast(real, failures, target + 300, frames + 5),
                     (where + ": at " + QByteArray::number(real.player.position())).constData());
            // The player has run on by at least 300 ms when this is read, so a second is added to
            // the seek tolerance: at most 3500 ms from the target.
            QVERIFY2(qAbs(real.player.position() - target) < SeekToleranceMs + 1000,
                     (where + ": at " + QByteArray::number(real.player.position())).constData());
            QVERIFY2(ends.isEmpty(), where.constData());
            QCOMPARE(real.player.playbackState(), QMediaPlayer::PlayingState);
        }
        real.player.stop();
        controller->abortStream(&real.player, QStringLiteral("stop"));
    }

    void abortingClosesTheEndpoint()
    {
        RealPlayer real;
        controller->attachStream(&real.player, mediaUrl(fixture("faststart")), QStringLiteral("lec-life"));
        QVERIFY(attachedOnline(real));
        // Read before the abort, which empties the player's source.
        const quint16 port = quint16(real.player.source().port());
        QPointer<SecureMediaStream> stream = controller->latestSecureStream();

        controller->abortStream(&real.player, QStringLiteral("user"));

        // No event loop has run since the abort, so the stream must still exist, already marked as
        // aborted. The port may take longer to close and is polled.
        QVERIFY2(stream, "the stream was deleted before its abort was seen");
        QVERIFY2(stream->readState().aborted, "the stream was not aborted");
        QVERIFY(real.player.source().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(quorin::test::LoopbackHttpClient::refuses(port), 60000);
    }

    void aSizeThatComesTooLateNeverAttaches()
    {
        const QString path = QStringLiteral("/slow.mp4");
        Response late(200, MediaFixtures::readFile(fixture("faststart")), "video/mp4");
        // The origin keeps this answer back until release(), so the stream cannot learn its size
        // before the next lecture has taken its place.
        late.held = true;
        origin->setResponse(path, late);
        RealPlayer real;
        QList<QUrl> sources;
        // Records each source the player is given, so that even a short attachment of the slow
        // stream would show.
        connect(&real.player, &QMediaPlayer::sourceChanged, this,
                [&sources](const QUrl &source) { sources.append(source); });
        controller->attachStream(&real.player, origin->url(path).toString(), QStringLiteral("lec-slow"));
        QPointer<SecureMediaStream> slow = controller->latestSecureStream();
        QVERIFY(slow);
        // The slow stream's request has reached the origin, so the release below has an answer to
        // let go.
        QTRY_VERIFY_WITH_TIMEOUT(!gets(path).isEmpty(), 60000);

        controller->attachStream(&real.player, mediaUrl(fixture("faststart")), QStringLiteral("lec-next"));
        QVERIFY(attachedOnline(real));
        const QUrl next = real.player.source();
        // Released only now, with the next lecture attached: the size arrives for a stream that is
        // no longer wanted.
        origin->release(path);

        // Either outcome will do: the replaced stream is already deleted, or it still exists and
        // is aborted.
        QTRY_VERIFY2_WITH_TIMEOUT(!slow || slow->readState().aborted, "the slow stream was never aborted",
                                  60000);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(real.player.source(), next);
        QVERIFY(!sources.contains(slow ? slow->loopbackUrl() : QUrl()));
        // The one record belongs to the next lecture. This also covers the case where the slow
        // stream is deleted and can no longer be asked for its URL.
        QCOMPARE(playbackRecords(QStringLiteral("stream_attached")).size(), 1);
        real.player.stop();
    }
};

int main(int argc, char **argv)
{
    // Has to come before the application object, which reads the environment as it is constructed;
    // hence a main of its own. The test object is made after the application and destroyed before
    // it.
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_Mp4Playback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Mp4Playback.moc"
