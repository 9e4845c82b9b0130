#pragma once

#include "../hlsproxy/ProxyTestRig.h"
#include "../hlsproxy/RealPlayerRun.h"
#include "ScriptedPlayer.h"
#include "playback/StreamController.h"
#include "playback/StreamSourceChoice.h"
#include "testsupport/LoopbackHttpClient.h"

#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <memory>

// What the stream controller's tests share: the process-wide proxy with its logs (ProxyTestRig),
// a controller of their own on a clock they move by hand, and a vault whose downloads they list.
class StreamTestRig : public ProxyTestRig
{
public:
    // The generated lectures of the real-player tests: the 600 s HLS lecture's playlist, and the
    // MP4 files' entry with the long one's path, below the media folder.
    [[nodiscard]] static QString longLecture();
    [[nodiscard]] static qint64 longLectureMs();
    [[nodiscard]] static QJsonObject mp4Fixtures();
    [[nodiscard]] static QString longMp4();
    // The rows of a real player's case run on both kinds of online lecture, paused and playing:
    // columns "mp4" and "paused".
    static void addKindAndStateRows();
    // What a spy on playbackFailure caught ("code/provenance, …"), for the message of a check that
    // expected none.
    [[nodiscard]] static QByteArray shownFailures(const QSignalSpy &failures);
    // The failures shown and the real player's errors, with its words: for the message of a check
    // that expected neither. Empty when there were none.
    [[nodiscard]] static QByteArray whatWentWrong(const quorin::test::RealPlayer &real,
                                                  const QSignalSpy &failures);
    // Plays on until past the position with frames coming; false on a failure shown or a player
    // error first.
    [[nodiscard]] static bool playsPast(const quorin::test::RealPlayer &real, const QSignalSpy &failures,
                                        qint64 positionMs);
    // How many threads of this process fetch and serve an online MP4 stream (one a stream alive).
    [[nodiscard]] static int streamThreads();
    // The first byte a "Range: bytes=F-" request asks for; 0 without one.
    [[nodiscard]] static qint64 rangeStart(const quorin::test::FixtureServer::Request &request);

protected:
    qint64 clockMs = 1000;
    QHash<QString, StreamSourceChoice::DownloadFacts> downloads;
    std::unique_ptr<StreamController> controller;

    // Hand-set clock, no sampling tick (tests sample themselves), the given player-error delay.
    [[nodiscard]] StreamControllerSettings handSettings(int playerErrorDelayMs = 1000);
    void makeController(const StreamControllerSettings &settings);
    void makeController() { makeController(handSettings()); }
    // A real player's case: a fresh origin serving the generated media below "/media/", and a
    // controller of these settings (by default, production timings on the real clock).
    [[nodiscard]] bool openMediaOrigin(const StreamControllerSettings &settings = {});
    // Lets the controller go, then the origin once the player's last requests have ended, and waits
    // until no MP4 stream of the case is left (a stream is deleted later, with its thread), so that
    // the next case counts only its own; false, with a warning, when one stays.
    [[nodiscard]] bool closeMediaOrigin();
    // Plays until the lecture is under way: past its first second with frames coming, and no restore
    // running; false on a failure shown or a player error first.
    [[nodiscard]] bool playsUnderWay(const quorin::test::RealPlayer &real, const QSignalSpy &failures) const;

    // Runs one sampling tick after moving the clock on.
    void sampleAfter(qint64 elapsedMs);
    // The proxy reports the segment the player asked for, as it does on its thread.
    void reachSegment(qint64 startMs, qint64 endMs);
    // The player loads the stream of a 600 s lecture, seeks where the restore wants and plays on
    // from there: the restore completes.
    void completeRestore(ScriptedPlayer &player);
    // The proxy delivered a stretch of rendition "r1" to the player of the session, as it reports
    // it on its thread.
    void deliver(const QString &sessionId, qint64 startMs, qint64 endMs);
    // The proxy served the current session's player a segment it fetched from the network, as it
    // reports it on its thread.
    void networkTransfer();
    // From now on the origin sends the media of the long HLS lecture only up to a place: a segment
    // that ends by then whole, the one the place falls in up to that share of its bytes, and every
    // later one nothing past its first byte, its connection left open. However long a case takes to
    // come to a cut of the line or a seek past the place, the lecture has had no media from there
    // (a segment counts once the proxy has handed it over whole). serveTheLongLectureWhole() ends it.
    void serveTheLongLectureUpTo(qint64 placeMs);
    void serveTheLongLectureWhole();
    // The lecture downloaded: the vault's file of its bytes, named after the URL it was stored
    // under, as the download engine leaves it, and listed among the downloads.
    [[nodiscard]] bool storeInVault(const QString &lectureId, const QString &url, const QByteArray &bytes);
    // Returns once the proxy thread has handled everything posted to it before.
    void waitForProxyThread() const;
    // The session id and token of a loopback URL.
    [[nodiscard]] static QString queryValue(const QUrl &url, const QString &key);
    // What a player asking for a loopback URL (the one it was given, or one of a playlist's) gets.
    [[nodiscard]] static quorin::test::LoopbackHttpClient::Answer getAsThePlayer(const QUrl &loopbackUrl);

    [[nodiscard]] QList<quorin::test::LogRecorder::Record> playbackRecords(const QString &event) const;
    // The targets of the seeks given to the player, as the playback log records them.
    [[nodiscard]] QList<qint64> seeksGiven() const;
    // The target of the last seek given to the player; -1 when none was.
    [[nodiscard]] qint64 lastSeekGiven() const;
    // Whether every seek kept was given on a landing the player showed (and once its pipeline had
    // made the change it was making), never on a wait for one; else the records that were not.
    [[nodiscard]] QByteArray keptSeeksNotGivenOnALanding() const;
    // What the playback log says of the seeks, the outages, the player's sources, states and errors,
    // the restores and the failures shown, in order: for the message of a check that failed.
    [[nodiscard]] QByteArray playbackStory() const;
    [[nodiscard]] QList<quorin::test::LogRecorder::Record> stopsOf(const QString &sessionId) const;
    // Where the first record of the event for the session stands in the log, or -1.
    [[nodiscard]] qsizetype indexOf(const QString &event, const QString &sessionId) const;
};
