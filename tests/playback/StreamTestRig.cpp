/*
 * Sets up a StreamController with a local origin and gives tests the levers to drive it and the
 * means to judge it. Time and sampling can be moved by hand, and the proxy's signals are emitted
 * in the proxy's own thread, after which the events posted to the test thread are delivered.
 * Results are read back from the player's readings or from the recorded log, where sessions appear
 * by fingerprint. For cases with real media the origin is opened before the controller is made,
 * and the controller is destroyed before the origin closes.
 */
#include "StreamTestRig.h"

#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "testsupport/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUrlQuery>
#include <limits>

// With the longest interval an int can hold, about 24 days, the controller's own sampling stays
// out of the way and sampleAfter does it instead. Both lambdas read the rig when they are called,
// so later changes to clockMs or downloads take effect, and the rig has to outlive the controller.
StreamControllerSettings StreamTestRig::handSettings(int playerErrorDelayMs)
{
    StreamControllerSettings settings;
    settings.clock = [this] { return clockMs; };
    settings.sampleIntervalMs = std::numeric_limits<int>::max();
    settings.playerErrorDelayMs = playerErrorDelayMs;
    settings.downloads = [this](const QString &lectureId) { return downloads.value(lectureId); };
    return settings;
}

// The new controller is built before the old one is destroyed, so for a moment both exist.
void StreamTestRig::makeController(const StreamControllerSettings &settings)
{
    controller = std::make_unique<StreamController>(settings);
}

// Gives four rows, HLS before MP4 and paused before playing. A test using them fetches the columns
// "mp4" and "paused".
void StreamTestRig::addKindAndStateRows()
{
    QTest::addColumn<bool>("mp4");
    QTest::addColumn<bool>("paused");
    for (const bool mp4 : {false, true}) {
        const QByteArray kind = mp4 ? "MP4" : "HLS";
        QTest::newRow(kind + ", paused") << mp4 << true;
        QTest::newRow(kind + ", playing") << mp4 << false;
    }
}

// If the origin does not open, no controller is made, so a caller must stop on false before using
// it.
bool StreamTestRig::openMediaOrigin(const StreamControllerSettings &settings)
{
    if (!openOrigin())
        return false;
    origin->serveDirectory(QStringLiteral("/media/"), quorin::test::MediaFixtures::path(QStringLiteral(".")));
    makeController(settings);
    return true;
}

// The controller goes first, so that its streams end before their origin does. The origin's result
// is kept while the threads are counted; threads left over are thus reported even when the origin
// did not close well.
bool StreamTestRig::closeMediaOrigin()
{
    controller.reset();
    const bool closed = closeOrigin(30000);
    if (!QTest::qWaitFor([] { return streamThreads() == 0; }, 30000)) {
        qWarning("%d MP4 stream threads are left after the case", streamThreads());
        return false;
    }
    return closed;
}

// The wait ends on success or on the first failure, so a broken stream does not use up the two
// minutes. As the wait returns true in both cases, the failures are checked once more afterwards.
bool StreamTestRig::playsUnderWay(const quorin::test::RealPlayer &real, const QSignalSpy &failures) const
{
    return QTest::qWaitFor(
               [&] {
                   return (!controller->restoring() && real.player.position() > 1000 &&
                           real.validFrames > 10) ||
                          !failures.isEmpty() || real.errors > 0;
               },
               120000) &&
           failures.isEmpty() && real.errors == 0;
}

bool StreamTestRig::playsPast(const quorin::test::RealPlayer &real, const QSignalSpy &failures,
                              qint64 positionMs)
{
    // Frames are counted from this call: with 40 already shown, 51 are needed. Pictures from
    // before cannot pass for playback, and neither can a position that moves without new pictures.
    const int frames = real.validFrames;
    return QTest::qWaitFor(
               [&] {
                   return (real.player.position() > positionMs && real.validFrames > frames + 10) ||
                          !failures.isEmpty() || real.errors > 0;
               },
               120000) &&
           failures.isEmpty() && real.errors == 0;
}

qint64 StreamTestRig::rangeStart(const quorin::test::FixtureServer::Request &request)
{
    return request.rangeStart();
}

int StreamTestRig::streamThreads()
{
    // The system keeps the first 15 bytes of a thread's name.
    static const QByteArray name = QByteArrayLiteral("Quorin secure stream").left(15);
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The file ends with a line break, hence the trimming before the comparison with "Quorin
        // secure s". A thread that ends between the listing and the opening is passed over.
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

namespace {

// The path below the origin's "/media/" of the long HLS lecture's segments, up to their numbers.
QString longLectureSegments()
{
    // A playlist at "x/index.m3u8" gives "x/segment". The handlers below use this both as their
    // prefix and to find where a segment's number starts.
    return QFileInfo(StreamTestRig::longLecture()).path() + QStringLiteral("/segment");
}

} // namespace

// Serves the segments that end by placeMs whole, the one containing it in proportion, and later
// ones with one byte. With segments of 6 seconds and a place at 15000, segments 0 and 1 are whole,
// segment 2 starts at 12000 and gets 3000/6000 of its bytes, and segment 3 gets one byte.
void StreamTestRig::serveTheLongLectureUpTo(qint64 placeMs)
{
    // Used as a divisor below, so the fixture has to state a whole number of seconds above zero.
    const qint64 segmentMs =
        quorin::test::MediaFixtures::parameters().value(QStringLiteral("segmentSeconds")).toInteger() * 1000;
    // Static because the handler runs after this function has returned and uses the string without
    // capturing it.
    static const QString media = QStringLiteral("/media/");
    origin->setPrefixHandler(
        media + longLectureSegments(),
        [placeMs, segmentMs](const quorin::test::FixtureServer::Request &request) {
            const QString relative = QString::fromUtf8(request.path).mid(media.size());
            const QString file = quorin::test::MediaFixtures::path(relative);
            // What follows the prefix up to the dot is the number: "00012.ts" gives 12, which with
            // segments of 6 seconds starts at 72000.
            const qint64 startMs =
                relative.mid(longLectureSegments().size()).section(u'.', 0, 0).toLongLong() * segmentMs;
            if (startMs + segmentMs <= placeMs)
                return quorin::test::FixtureServer::Response::file(file, "video/mp2t");
            // Of a segment wholly past the place, its first byte: answered, with nothing to play.
            const qint64 end =
                startMs < placeMs ? QFileInfo(file).size() * (placeMs - startMs) / segmentMs : 1;
            // A place just inside a segment can round down to no bytes: 3 ms of 6000 in a file of
            // 1000 bytes gives 0. The lower bound keeps the answer at one byte.
            return quorin::test::FixtureServer::fileServedUpTo(file, "video/mp2t",
                                                               qMax<qint64>(1, end))(request);
        });
}

// Uses the same prefix as serveTheLongLectureUpTo, but answers each segment with its full file,
// whatever its number.
void StreamTestRig::serveTheLongLectureWhole()
{
    static const QString media = QStringLiteral("/media/");
    origin->setPrefixHandler(media + longLectureSegments(),
                             [](const quorin::test::FixtureServer::Request &request) {
                                 const QString relative = QString::fromUtf8(request.path).mid(media.size());
                                 return quorin::test::FixtureServer::Response::file(
                                     quorin::test::MediaFixtures::path(relative), "video/mp2t");
                             });
}

// Writes the bytes as the vault keeps them and then reports the lecture as downloaded. The same
// url goes into the file's key, the item's IV and the download facts, so a player has to be given
// exactly this url to find and decrypt the file.
bool StreamTestRig::storeInVault(const QString &lectureId, const QString &url, const QByteArray &bytes)
{
    const QString path = ResourceCache::instance()->getPermanentPath(ResourceCache::vaultKey(lectureId, url));
    QFile file(path);
    // Opening a file does not create its directories, so they are made first.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray iv =
        CryptoManager::itemIv(CryptoManager::instance()->getOrCreateMasterIv(lectureId), url);
    // The encrypted data must be as long as the plain data, or this counts as a failed write. The
    // download facts are added only after it, so a failure leaves the lecture's entry as it was.
    if (file.write(CryptoManager::instance()->processChunk(bytes, 0, iv)) != bytes.size())
        return false;
    downloads.insert(lectureId, StreamSourceChoice::DownloadFacts{true, false, url, {}});
    return true;
}

// The clock moves first, so the sample sees the time as passed. The slot is called by name, so
// renaming samplePlayback breaks this at run time and not at compile time. The direct call has
// finished when this returns.
void StreamTestRig::sampleAfter(qint64 elapsedMs)
{
    clockMs += elapsedMs;
    QMetaObject::invokeMethod(controller.get(), "samplePlayback", Qt::DirectConnection);
}

// Takes the scripted player through a whole load: loading, duration, seekable, loaded, then a
// segment of six seconds from the target, then pictures with a moving position. The duration is
// set to ten minutes, so the target should lie below 600000.
void StreamTestRig::completeRestore(ScriptedPlayer &player)
{
    // A failed check leaves only this helper; the calling test carries on, though it is marked as
    // failed.
    QVERIFY(controller->restoring());
    const qint64 target = controller->restoreTarget();
    player.setReadStatus(QMediaPlayer::LoadingMedia);
    player.setReadDuration(600000);
    player.setReadSeekable(true);
    player.setReadStatus(QMediaPlayer::LoadedMedia);
    reachSegment(target, target + 6000);
    // Each picture is followed by 100 ms of progress, so a player standing at 60000 ends at 60200.
    // The check below expects the restore to be over after two such steps.
    for (int frame = 0; frame < 2; ++frame) {
        player.showFrame();
        player.setReadPosition(player.position() + 100);
    }
    QVERIFY(!controller->restoring());
}

// Both signals name the same resource, demanded before delivered. The blocking call returns once
// they are emitted, and the slots queued for this thread then run before the function returns. It
// must not be called from the server's own thread, where it would wait for itself.
void StreamTestRig::deliver(const QString &sessionId, qint64 startMs, qint64 endMs)
{
    QMetaObject::invokeMethod(
        server,
        [this, sessionId, startMs, endMs] {
            Q_EMIT server->segmentDemanded(sessionId, QStringLiteral("r1"));
            Q_EMIT server->segmentDelivered(sessionId, QStringLiteral("r1"), startMs, endMs);
        },
        Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents();
}

void StreamTestRig::networkTransfer()
{
    // The session is read while the lambda is built, in the test's thread, so the controller is
    // not touched from the server's thread.
    QMetaObject::invokeMethod(
        server,
        [this, session = controller->proxySessionId()] {
            Q_EMIT server->segmentTransfer(session, 100000, 400, false);
        },
        Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

// An empty call queues behind what was already posted to the server, so on return that work has
// run. Unlike deliver, it does not deliver what the server posted back to this thread.
void StreamTestRig::waitForProxyThread() const
{
    QMetaObject::invokeMethod(
        server, [] {}, Qt::BlockingQueuedConnection);
}

// Percent codes are turned back into characters, so "%2F" comes out as "/". A key that is not in
// the query gives an empty string.
QString StreamTestRig::queryValue(const QUrl &url, const QString &key)
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// The query keeps its percent codes, so an encoded "&" inside a value does not split it. The
// address must name its port: without one, port() gives -1, which the cast would turn into 65535.
quorin::test::LoopbackHttpClient::Answer StreamTestRig::getAsThePlayer(const QUrl &loopbackUrl)
{
    return quorin::test::LoopbackHttpClient::get(
        quint16(loopbackUrl.port()), loopbackUrl.path() + u'?' + loopbackUrl.query(QUrl::FullyEncoded));
}

QList<quorin::test::LogRecorder::Record> StreamTestRig::playbackRecords(const QString &event) const
{
    QList<quorin::test::LogRecorder::Record> matching;
    for (const quorin::test::LogRecorder::Record &record : recorder->inCategory(QStringLiteral("playback"))) {
        if (record.event == event)
            matching.append(record);
    }
    return matching;
}

QList<quorin::test::LogRecorder::Record> StreamTestRig::stopsOf(const QString &sessionId) const
{
    QList<quorin::test::LogRecorder::Record> matching;
    // The log holds a fingerprint in place of the session's id, so the id is put through the same
    // function before comparing.
    const QString fingerprint = DiagnosticLogger::fingerprint(sessionId);
    for (const quorin::test::LogRecorder::Record &record :
         recorder->withEvent(QStringLiteral("session_stopped"))) {
        if (record.field(QStringLiteral("session_fp")) == fingerprint)
            matching.append(record);
    }
    return matching;
}

// The index counts over the whole log and not over one category, so comparing two results tells
// which event came first. Check for -1 before comparing, as it would sort ahead of every real
// index.
qsizetype StreamTestRig::indexOf(const QString &event, const QString &sessionId) const
{
    const auto records = recorder->records();
    const QString fingerprint = DiagnosticLogger::fingerprint(sessionId);
    for (qsizetype index = 0; index < records.size(); ++index) {
        if (records.at(index).event == event &&
            records.at(index).field(QStringLiteral("session_fp")) == fingerprint)
            return index;
    }
    return -1;
}

// Session and generation are read here, before the change of thread, so the signal carries those
// of the stream current at the call. The slots it queues for this thread have run on return.
void StreamTestRig::reachSegment(qint64 startMs, qint64 endMs)
{
    const QString session = controller->proxySessionId();
    const quint64 generation = controller->streamGeneration();
    QMetaObject::invokeMethod(
        server,
        [this, session, generation, startMs, endMs] {
            Q_EMIT server->segmentReached(session, generation, QStringLiteral("r"), startMs, endMs);
        },
        Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents();
}

// A key missing on the way down gives an empty string and no error, so a wrong fixture shows up
// only where the path is used.
QString StreamTestRig::longLecture()
{
    return quorin::test::MediaFixtures::entry(QStringLiteral("playback"))
        .value(QStringLiteral("long"))
        .toObject()
        .value(QStringLiteral("playlist"))
        .toString();
}

// 600 seconds give 600000. The fixture needs a whole number, as toInteger turns a fraction into 0.
qint64 StreamTestRig::longLectureMs()
{
    return quorin::test::MediaFixtures::entry(QStringLiteral("playback"))
               .value(QStringLiteral("long"))
               .toObject()
               .value(QStringLiteral("durationSeconds"))
               .toInteger() *
           1000;
}

QJsonObject StreamTestRig::mp4Fixtures()
{
    return quorin::test::MediaFixtures::entry(QStringLiteral("playback"))
        .value(QStringLiteral("mp4"))
        .toObject();
}

QString StreamTestRig::longMp4()
{
    return mp4Fixtures().value(QStringLiteral("long")).toString();
}

// Joins the first two arguments of each signal with a slash, as in "a/b, c/d", so the spied signal
// must have at least two.
QByteArray StreamTestRig::shownFailures(const QSignalSpy &failures)
{
    QStringList texts;
    for (const QList<QVariant> &failure : failures)
        texts.append(failure.at(0).toString() + u'/' + failure.at(1).toString());
    return texts.join(u", ").toUtf8();
}

// Empty when nothing went wrong. Otherwise it reads like: failures shown: a/b; player errors: 2
// ("x", "y"), where the separator passed to join supplies the inner quotes.
QByteArray StreamTestRig::whatWentWrong(const quorin::test::RealPlayer &real, const QSignalSpy &failures)
{
    QStringList wrong;
    if (!failures.isEmpty())
        wrong.append(QStringLiteral("failures shown: ") + QString::fromUtf8(shownFailures(failures)));
    if (real.errors > 0) {
        wrong.append(QStringLiteral("player errors: %1 (\"%2\")")
                         .arg(real.errors)
                         .arg(real.errorTexts.join(QStringLiteral("\", \""))));
    }
    return wrong.join(u"; ").toUtf8();
}

// Targets come in the order of the log. A record without position_ms would count as a seek to 0.
QList<qint64> StreamTestRig::seeksGiven() const
{
    QList<qint64> targets;
    for (const auto &record : playbackRecords(QStringLiteral("seek")))
        targets.append(record.fields.value(QStringLiteral("position_ms")).toLongLong());
    return targets;
}

qint64 StreamTestRig::lastSeekGiven() const
{
    const QList<qint64> targets = seeksGiven();
    // -1 stands for no seek, as 0 is a real target, the start of the lecture.
    return targets.isEmpty() ? -1 : targets.last();
}

// An empty result means that each kept seek was given on "landed" or "state_made". Any other
// reason is spelled out, as in "a seek to 90000 given on x; ", so the result can serve as both the
// check and its message.
QByteArray StreamTestRig::keptSeeksNotGivenOnALanding() const
{
    QByteArray story;
    for (const auto &record : playbackRecords(QStringLiteral("seek_kept_given"))) {
        const QString after = record.field(QStringLiteral("after"));
        if (after != QStringLiteral("landed") && after != QStringLiteral("state_made"))
            story += "a seek to " + record.field(QStringLiteral("position_ms")).toUtf8() + " given on " +
                     after.toUtf8() + "; ";
    }
    return story;
}

// Puts the playback events on one line for a failure message, in the order they were logged, as in
// "seek(position_ms=90000), seek_kept(position_ms=95000)".
QByteArray StreamTestRig::playbackStory() const
{
    // A filter only; its order has no effect on the output. An event that is logged under a name
    // not listed here is left out without notice.
    static const QStringList told{QStringLiteral("stream_attached"),
                                  QStringLiteral("restore_stage"),
                                  QStringLiteral("seek"),
                                  QStringLiteral("seek_in_place"),
                                  QStringLiteral("seek_kept"),
                                  QStringLiteral("seek_kept_given"),
                                  QStringLiteral("transport_outage"),
                                  QStringLiteral("transport_outage_ended"),
                                  QStringLiteral("transport_outage_grace"),
                                  QStringLiteral("buffering_started"),
                                  QStringLiteral("state_changed"),
                                  QStringLiteral("media_status_changed"),
                                  QStringLiteral("quality_switch"),
                                  QStringLiteral("player_error"),
                                  QStringLiteral("automatic_transport_recovery"),
                                  QStringLiteral("stream_aborted"),
                                  QStringLiteral("failure_displayed")};
    QStringList lines;
    for (const auto &record : recorder->inCategory(QStringLiteral("playback"))) {
        if (!told.contains(record.event))
            continue;
        QStringList fields;
        // This order decides how the fields appear within the brackets. Only fields the record has
        // are printed, so an event with none of them ends in "()".
        for (const QString &key :
             {QStringLiteral("position_ms"), QStringLiteral("player_ms"), QStringLiteral("after"),
              QStringLiteral("how"), QStringLiteral("stage"), QStringLiteral("target_ms"),
              QStringLiteral("state"), QStringLiteral("status"), QStringLiteral("error"),
              QStringLiteral("reason")}) {
            if (record.fields.contains(key))
                fields.append(key + u'=' + record.field(key));
        }
        lines.append(record.event + u'(' + fields.join(u' ') + u')');
    }
    return lines.join(u", ").toUtf8();
}
