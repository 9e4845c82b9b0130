import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// Where a lecture left by Back opens again, on the real page, session, stream controller and
// player: where the student last asked to be, whether the player was given that seek or keeps it
// (while it settles on the one before, or waits on a cut line for that one's media), and with no
// seek under way where the player stood. The lecture comes through a line the test slows, cuts and
// mends: the AES-128 HLS lecture through the proxy, the long MP4 lecture online (its origin sending
// nothing past a third of it before a seek asks for more), and the same MP4 from the vault. The
// next opening starts at the place the leave wrote, as the course page opens it.
Item {
    id: root

    width: 400
    height: 300

    // 60 s, AES-128 HLS.
    readonly property string longHls: "/media/playback/long/index.m3u8"
    // 96 s, a single file.
    readonly property string longMp4Path: "playback/mp4/lecture-long.mp4"
    // Twice the HLS lecture's bit rate: it plays on smoothly, and holds little ahead when the line
    // is cut.
    readonly property int hlsLineRate: 600000
    readonly property int arrowStepMs: 5000

    VideoPlayerTestCase {
        id: leaveTest

        name: "VideoPlayerLeavePosition"

        property var startedDownloads: []
        property var completedRestores: []

        function initPlayerTest() {
            startedDownloads = []
            completedRestores = []
            TestSetup.clearPlaybackRecords()
            StreamController.restorationCompleted.connect(noteRestore)
        }

        function cleanupPlayerTest() {
            StreamController.restorationCompleted.disconnect(noteRestore)
            TestSetup.cleanupPlayerLine()
            for (const lectureId of startedDownloads)
                DownloadManager.deleteDownload(lectureId)
        }

        function noteRestore(positionMs) {
            completedRestores = completedRestores.concat([Number(positionMs)])
        }

        function press(key, text) {
            TestSetup.sendKey(host, key, text || "", 0)
        }

        // The positions of the seeks given to the player, or kept, as the stream controller logged
        // them.
        function seeksLogged(event) {
            return TestSetup.playbackRecords(event).map(fields => Number(fields.position_ms))
        }

        // A lecture of the kind, its media as the row wants it.
        function lectureOfKind(kind) {
            if (kind === "HLS") {
                TestSetup.setLineRate(root.hlsLineRate)
                return lecture("", { videoUrl: TestSetup.lineUrl(root.longHls) })
            }
            const mp4 = "/media/" + root.longMp4Path
            if (kind === "MP4") {
                TestSetup.serveMediaUpTo(root.longMp4Path, 1, 3)
                return lecture("", { videoUrl: TestSetup.lineUrl(mp4) })
            }
            const made = lecture(mp4)
            startedDownloads = [made.lectureId]
            DownloadManager.startDownload(made.courseId, made.lectureId, made.videoUrl, made.videoTitle, "VIDEO",
                                          made.videoUrl, [], made.courseTitle)
            tryVerify(() => DownloadManager.isDownloaded(made.lectureId), mediaTimeout, "downloaded")
            return made
        }

        // The page with the keys of its active window, playing past 3 s, then paused when asked.
        function pageAtThreeSeconds(descriptor, paused) {
            const page = open(descriptor)
            waitForSurface(page)
            host.requestActivate()
            tryVerify(() => host.active, 60000, "the host window is active")
            page.forceActiveFocus()
            tryVerify(() => page.activeFocus, 60000, "the page has the keys")
            waitForPlayingPast(3000)
            if (paused) {
                page.togglePlayback()
                waitForPaused()
            }
            return page
        }

        // Back at once, while whatever the keys asked is under way: the session stops and writes the
        // checkpoint.
        function leaveByBack(page) {
            press(Qt.Key_Back)
            tryVerify(() => host.stack.depth === 1 && !VideoPlaybackSession.active, 60000, "the page left")
        }

        function test_aLeaveKeepsWhereTheStudentLastAsked_data() {
            const rows = []
            for (const kind of ["HLS", "MP4"]) {
                for (const paused of [false, true]) {
                    rows.push({ tag: kind + (paused ? ", paused" : ", playing") + ", two seeks in an outage",
                                kind: kind, paused: paused, scene: "twoSeeksInAnOutage" })
                }
            }
            for (const kind of ["HLS", "MP4", "MP4 offline"]) {
                for (const paused of [false, true]) {
                    rows.push({ tag: kind + (paused ? ", paused" : ", playing") + ", a held key",
                                kind: kind, paused: paused, scene: "aHeldKey" })
                }
            }
            for (const kind of ["HLS", "MP4"]) {
                rows.push({ tag: kind + ", playing, a seek in an outage", kind: kind, paused: false,
                            scene: "aSeekInAnOutage" })
            }
            for (const kind of ["HLS", "MP4 offline"]) {
                for (const paused of [false, true]) {
                    rows.push({ tag: kind + (paused ? ", paused" : ", playing") + ", a seek landed",
                                kind: kind, paused: paused, scene: "aSeekLanded" })
                }
            }
            return rows
        }

        // "5" then "8" while the line is cut (the first seek given, its media waiting on the line,
        // the second kept, shown by the bar and the time), a key held for six steps of 5 s (the
        // first given, the others kept while it settles), a single seek whose media waits on the cut
        // line, or a seek the player has landed on: then Back at once. The leave writes the last
        // place asked (the player's own once it has landed there), the line is mended, and the
        // lecture opened again restores that place and plays on from it. Nothing fails.
        function test_aLeaveKeepsWhereTheStudentLastAsked(row) {
            const descriptor = lectureOfKind(row.kind)
            const id = descriptor.lectureId
            const page = pageAtThreeSeconds(descriptor, row.paused)
            const duration = player().duration
            const elapsed = named(page, "videoElapsedTime")
            const first = Math.round(duration * 0.5)
            const second = Math.round(duration * 0.8)
            const outage = row.scene === "twoSeeksInAnOutage" || row.scene === "aSeekInAnOutage"
            if (outage && row.kind === "HLS")
                verify(player().position + StreamController.bufferedAheadMs < first,
                       "held ahead " + StreamController.bufferedAheadMs + " ms at " + player().position)
            // The first seek is given: it is asked in the turn of the event loop that sees the player
            // take one.
            waitUntil(() => !TestSetup.wouldKeepASeek(), "the player takes a seek")
            if (outage)
                TestSetup.cutLine()
            let asked = -1
            if (row.scene === "aHeldKey") {
                let target = page.displayedPositionMs
                for (let event = 0; event < 6; ++event) {
                    TestSetup.handleKeyEdge(host, Qt.Key_Right, true, event > 0)
                    target = Math.max(0, Math.min(duration, target + root.arrowStepMs))
                }
                TestSetup.handleKeyEdge(host, Qt.Key_Right, false, false)
                compare(seeksLogged("seek").length, 1, "the first step given")
                asked = target
            } else if (row.scene === "aSeekInAnOutage") {
                press(Qt.Key_8, "8")
                compare(seeksLogged("seek"), [second], "given")
                waitUntil(() => TestSetup.playbackRecords("transport_outage").length > 0, "the outage noted")
                asked = second
            } else {
                press(Qt.Key_5, "5")
                compare(seeksLogged("seek"), [first], "given")
                asked = first
            }
            if (row.scene === "twoSeeksInAnOutage") {
                waitUntil(() => TestSetup.playbackRecords("transport_outage").length > 0, "the outage noted")
                press(Qt.Key_8, "8")
                compare(seeksLogged("seek_kept"), [second], "the second kept while the first waits")
                compare(seeksLogged("seek"), [first])
                asked = second
            }
            let atWrite = null
            const noteWrite = () => {
                if (atWrite === null)
                    atWrite = { written: LearningProgress.resumePosition(id), position: player().position }
            }
            if (row.scene === "aSeekLanded") {
                waitUntil(() => StreamController.soughtPositionMs < 0, "landed at " + first)
                if (!row.paused)
                    waitUntil(() => player().position > first + 1000, "playing on from " + first)
                LearningProgress.revisionChanged.connect(noteWrite)
            } else {
                compare(page.displayedPositionMs, asked, "the bar and the time show the last place asked")
                compare(elapsed.text, DisplayFormat.duration(asked / 1000))
            }
            const revision = LearningProgress.revision
            leaveByBack(page)
            LearningProgress.revisionChanged.disconnect(noteWrite)
            const written = LearningProgress.resumePosition(id)
            if (row.scene === "aSeekLanded") {
                // Where the player stood: past the landing, no later than it read as it was written.
                verify(atWrite !== null && atWrite.written === written, JSON.stringify(atWrite))
                verify(written <= atWrite.position, JSON.stringify(atWrite))
                verify(row.paused ? Math.abs(written - first) <= 1000 : written > first + 1000,
                       "written " + written + " after landing at " + first)
                asked = written
            } else {
                compare(written, asked, "the last place asked")
            }
            compare(LearningProgress.revision, revision + 1, "written once, with notify")

            TestSetup.mendLine()
            completedRestores = []
            const again = open(Object.assign({}, descriptor, { initialPositionMs: LearningProgress.resumePosition(id) }))
            waitForSurface(again)
            waitUntil(() => completedRestores.length > 0, "the restore of the next opening")
            compare(completedRestores, [asked], "opened where the leave wrote")
            waitUntil(() => player().playbackState === MediaPlayer.PlayingState && player().position > asked + 500,
                      "playing on from " + asked)
            verify(player().position < asked + 10000, "from " + asked + ": " + player().position)
            compare(lastFailure, "", "no failure")
            compare(playerErrorsSeen(), "none")
        }
    }
}
