import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The lecture page's quality lists, speed, automatic-quality suggestion and downloads, on the real
// page with the real stream controller discovering the fixture's master playlists and the real
// download manager fetching from the fixture.
Item {
    id: root

    width: 400
    height: 300

    readonly property string singleFile: "/media/mp4/lecture.mp4"

    SignalSpy {
        id: readySpy

        target: StreamController
        signalName: "qualitiesReady"
    }

    SignalSpy {
        id: discoveryFailedSpy

        target: StreamController
        signalName: "qualityDiscoveryFailed"
    }

    // The shell's part in a return from picture-in-picture: a new page with the session's
    // descriptor, over whatever is on top.
    Connections {
        target: VideoPlaybackSession
        enabled: qualitiesTest.shellReturns

        function onReturnInlineRequested() {
            qualitiesTest.host.push(VideoPlaybackSession.descriptor)
        }
    }

    VideoPlayerTestCase {
        id: qualitiesTest

        name: "VideoPlayerQualities"

        property var heldPaths: []
        property var startedDownloads: []
        property bool shellReturns: false

        function initPlayerTest() {
            heldPaths = []
            startedDownloads = []
            readySpy.clear()
            discoveryFailedSpy.clear()
            Snackbar.clear()
        }

        function cleanupPlayerTest() {
            shellReturns = false
            for (const path of heldPaths)
                Fixture.release(path)
            for (const lectureId of startedDownloads)
                DownloadManager.deleteDownload(lectureId)
            Snackbar.clear()
        }

        // Every answer on the path waits for release().
        function hold(path, mediaFile) {
            Fixture.script(path, [{ mediaFile: mediaFile, held: true }])
            heldPaths = heldPaths.concat([path])
        }

        function menuOf(page) {
            return named(page, "videoSettingsMenu")
        }

        function labels(list) {
            return Array.from(list || []).map(entry => String(entry.label))
        }

        // The discovery answers for that URL so far.
        function answersFor(url) {
            const answers = []
            for (let index = 0; index < readySpy.count; ++index) {
                if (readySpy.signalArguments[index][0] === url)
                    answers.push(readySpy.signalArguments[index][1])
            }
            return answers
        }

        function renditions() {
            return [
                { label: "360p", url: "/media/mp4/lecture-360p.mp4", fileSizeBytes: Fixture.mediaFileSize("mp4/lecture-360p.mp4") },
                { quality: 1080, hlsPlaylistKey: "media/mp4/lecture.mp4", mp4FileSize: 1048576 },
                { label: "720p", url: "/media/mp4/lecture-720p.mp4", fileSizeBytes: Fixture.mediaFileSize("mp4/lecture-720p.mp4") },
                { label: "broken" }
            ]
        }

        function test_lists_data() {
            return [
                { tag: "renditions, HLS", path: "/media/master/master.m3u8", media: "master/master.m3u8",
                  withRenditions: true, hls: true },
                { tag: "renditions, single file", path: "/media/mp4/lecture.mp4", media: "mp4/lecture.mp4",
                  withRenditions: true, hls: false },
                { tag: "none, HLS", path: "/media/master/master.m3u8", media: "master/master.m3u8",
                  withRenditions: false, hls: true },
                { tag: "none, single file", path: "/media/mp4/lecture.mp4", media: "mp4/lecture.mp4",
                  withRenditions: false, hls: false }
            ]
        }

        function test_lists(data) {
            // Nothing answers until the lists before discovery are seen.
            hold(data.path, data.media)
            const descriptor = lecture(data.path, { videoRenditions: data.withRenditions ? renditions() : [] })
            const page = open(descriptor)
            const menu = menuOf(page)
            compare(menu.qualities.length, 0, "nothing before the surface has loaded")
            waitForSurface(page)
            const sized = ["1080p", "720p", "360p"]
            compare(labels(menu.qualities), ["Auto"].concat(data.withRenditions ? sized : []))
            compare(menu.qualities[0].url, descriptor.videoUrl)
            compare(labels(page.downloadQualities), data.withRenditions ? sized : [])
            if (data.withRenditions) {
                compare(page.downloadQualities[0].url, Fixture.url("/media/mp4/lecture.mp4"))
                compare(page.downloadQualities[0].fileSizeBytes, 1048576)
                verify(page.downloadQualities[2].sizeKnown)
            }
            Fixture.release(data.path)
            waitForPlayingPast(500)
            if (data.hls) {
                waitUntil(() => answersFor(descriptor.videoUrl).length > 0, "the master's variants")
                const variants = answersFor(descriptor.videoUrl)[0]
                verify(variants.length > 1)
                compare(labels(menu.qualities), labels(variants))
                compare(labels(page.downloadQualities), data.withRenditions ? sized : labels(variants).slice(1))
            } else {
                compare(answersFor(descriptor.videoUrl).length, 0, "a single file is not discovered")
                compare(labels(menu.qualities), ["Auto"].concat(data.withRenditions ? sized : []))
                compare(labels(page.downloadQualities), data.withRenditions ? sized : [])
            }
        }

        function test_otherUrlAnswer() {
            const page = open(lecture(singleFile, { videoRenditions: renditions() }))
            waitForSurface(page)
            const menu = menuOf(page)
            const before = labels(menu.qualities)
            StreamController.qualitiesReady(Fixture.url("/media/other/master.m3u8"),
                                            [{ label: "Auto", url: "x" }, { label: "144p", url: "y" }])
            compare(labels(menu.qualities), before)
            compare(labels(page.downloadQualities), ["1080p", "720p", "360p"])
            // A failure nobody waits for shows nothing.
            StreamController.qualityDiscoveryFailed(page.videoUrl, "Network down")
            compare(page.transitionErrorMessage, "")
        }

        function test_pendingPopup() {
            const path = "/media/master/master.m3u8"
            hold(path, "master/master.m3u8")
            // Headphones are wanted and missing: nothing plays, so only the popup asks the master.
            const page = open(lecture(path, { headphonesRequired: true }))
            verify(!page.headphoneRoutePermitted)
            page.openDownloadPopup()
            verify(page.downloadPopupPending)
            compare(named(page, "videoControlPill").downloadPopupPending, true)
            page.openDownloadPopup()
            verify(Fixture.settle())
            compare(Fixture.requestCount(path), 1, "one discovery for the two clicks")
            const popup = named(page, "videoDownloadQualityPopup")
            compare(popup.opened, false)
            Fixture.release(path)
            tryCompare(popup, "opened", true, mediaTimeout)
            compare(page.downloadPopupPending, false)
            verify(popup.qualities.length > 1)
            for (const quality of popup.qualities) {
                compare(quality.sizeKnown === true, false, quality.label)
                verify(quality.label !== "Auto")
            }
        }

        function test_discoveryFailure_data() {
            return [
                { tag: "a media playlist", path: "/media/aes/index.m3u8", body: "",
                  message: "No video qualities were found." },
                { tag: "a master without variants", path: "/media/empty-master/master.m3u8",
                  body: "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\n", message: "Master playlist has no variants" }
            ]
        }

        function test_discoveryFailure(data) {
            if (data.body !== "")
                Fixture.respond(data.path, 200, data.body)
            // Headphones are wanted and missing: nothing plays, and no playback failure clears the notice.
            TestSetup.setAudioRoute("Speakers")
            const page = open(lecture(data.path, { headphonesRequired: data.body !== "", noticeDurationMs: 400 }))
            if (data.body === "")
                waitForSurface(page)
            page.openDownloadPopup()
            verify(page.downloadPopupPending)
            tryCompare(page, "transitionErrorMessage", data.message, mediaTimeout)
            compare(page.downloadPopupPending, false)
            compare(named(page, "videoDownloadQualityPopup").opened, false)
            tryCompare(page, "transitionErrorMessage", "", mediaTimeout)
        }

        function test_singleFileOriginal_data() {
            return [
                { tag: "sized", size: 4242, known: true },
                { tag: "unsized", size: 0, known: false }
            ]
        }

        function test_singleFileOriginal(data) {
            const page = open(lecture(singleFile, { videoFileSizeBytes: data.size }))
            waitForSurface(page)
            page.openDownloadPopup()
            const popup = named(page, "videoDownloadQualityPopup")
            tryCompare(popup, "opened", true, 60000)
            compare(popup.qualities.length, 1)
            compare(popup.qualities[0].label, "Original")
            compare(popup.qualities[0].url, page.videoUrl)
            compare(popup.qualities[0].fileSizeBytes, data.size)
            compare(popup.qualities[0].sizeKnown, data.known)
            compare(page.downloadPopupPending, false)
        }

        function test_downloadOneRendition() {
            const descriptor = lecture(singleFile, { videoRenditions: renditions(), watermarkEnabled: false,
                                                     courseTitle: "Unmarked course" })
            const page = open(descriptor)
            waitForSurface(page)
            page.openDownloadPopup()
            const popup = named(page, "videoDownloadQualityPopup")
            tryCompare(popup, "opened", true, 60000)
            compare(labels(popup.qualities), ["1080p", "720p", "360p"])
            startedDownloads = [descriptor.lectureId]
            Fixture.clearRequests()
            popup.qualitySelected(popup.qualities[2])
            const task = DownloadManager.allDownloads.find(entry => entry.lectureId === descriptor.lectureId)
            verify(task, "the download is recorded")
            compare(task.courseId, descriptor.courseId)
            compare(task.title, descriptor.videoTitle)
            compare(task.type, "VIDEO")
            compare(task.url, Fixture.url("/media/mp4/lecture-360p.mp4"))
            compare(task.masterUrl, descriptor.videoUrl)
            compare(labels(task.qualityChoices), ["1080p", "720p", "360p"])
            compare(task.courseTitle, "Unmarked course")
            compare(task.watermarkEnabled, true)
            compare(task.isShareable, false)
            tryVerify(() => DownloadManager.isDownloaded(descriptor.lectureId), mediaTimeout, "downloaded")
            verify(Fixture.requestCount("/media/mp4/lecture-360p.mp4") > 0)
            compare(Fixture.requestCount("/media/mp4/lecture-720p.mp4"), 0, "only the chosen rendition")
            const control = named(page, "videoDownloadControl")
            tryCompare(control, "dlState", DownloadActionControl.Downloaded, mediaTimeout)

            // Opened again by the lecture's main file with the platform gone, it plays the
            // rendition kept in the vault.
            popup.close()
            tryCompare(popup, "visible", false, 60000)
            clickBack(page)
            tryVerify(() => host.stack.currentItem.objectName === "stubPage", 60000)
            for (const path of ["/media/mp4/lecture.mp4", "/media/mp4/lecture-360p.mp4", "/media/mp4/lecture-720p.mp4"])
                Fixture.script(path, [{ drop: true }])
            // What the first page's stream had sent before it went reaches the server before the
            // log is cleared, however slowly it travels.
            verify(Fixture.settle())
            Fixture.clearRequests()
            open(lecture(singleFile, { lectureId: descriptor.lectureId, videoRenditions: renditions() }))
            waitForPlayingPast(1000)
            verify(Fixture.settle())
            for (const path of ["/media/mp4/lecture.mp4", "/media/mp4/lecture-360p.mp4"])
                compare(Fixture.requestCount(path), 0, path + " was not asked for")
        }

        function test_menuQuality() {
            const descriptor = lecture(longMaster, { checkpointIntervalMs: 600000 })
            const page = open(descriptor)
            const menu = menuOf(page)
            waitForPlayingPast(1500)
            waitForStablePast(page, 1000)
            waitUntil(() => menu.qualities.length > 2, "the variants in the menu")
            // A rendition other than the one the automatic choice plays.
            const choice = Array.from(menu.qualities).find(entry => entry.label !== "Auto"
                                                           && entry.label !== StreamController.activeRendition)
            const revision = LearningProgress.revision
            const stable = page.lastStablePositionMs
            menu.qualitySelected(choice.label, choice.url)
            // The checkpoint first: where the player stands, no earlier than the last position the
            // page followed and no later than it reads right after (the switch begins once the frame
            // shown is grabbed).
            const atChoice = { written: LearningProgress.resumePosition(descriptor.lectureId), stable: stable,
                               position: player().position, switching: StreamController.restorationActive }
            verify(!atChoice.switching && atChoice.written >= Math.round(atChoice.stable)
                   && atChoice.written <= atChoice.position, JSON.stringify(atChoice))
            compare(LearningProgress.revision, revision, "no other view is told")
            waitUntil(() => StreamController.qualityMode === choice.label, "asked for " + choice.label)
            waitUntil(() => StreamController.activeRendition === choice.label, "playing " + choice.label)
            compare(StreamController.qualityMode, choice.label)
            compare(menu.currentQualityLabel, choice.label)
            compare(menu.automaticQuality, false)

            const answers = answersFor(descriptor.videoUrl).length
            menu.qualitySelected("Auto", descriptor.videoUrl)
            tryCompare(StreamController, "qualityMode", "Auto", mediaTimeout)
            // "Auto" discovers the master again, and the lists are built anew from its answer.
            waitUntil(() => answersFor(descriptor.videoUrl).length > answers, "the master's answer again")
            const latest = answersFor(descriptor.videoUrl)[answersFor(descriptor.videoUrl).length - 1]
            compare(labels(menu.qualities), labels(latest))
            compare(labels(page.downloadQualities), labels(latest).slice(1))
            compare(menu.automaticQuality, true)
            waitUntil(() => StreamController.qualityDisplayLabel.startsWith("Auto · "), "Auto with its rendition")
            compare(menu.isQualityMarked("Auto"), true)
            compare(menu.isQualityMarked(StreamController.activeRendition), false)

            menu.applySpeed(1.5)
            compare(player().playbackRate, 1.5)
            compare(menu.currentSpeed, 1.5)
        }

        function test_qualitiesSurvivePictureInPicture_data() {
            return [
                { tag: "no renditions, automatic", withRenditions: false, fixed: false },
                { tag: "renditions, automatic", withRenditions: true, fixed: false },
                { tag: "no renditions, a fixed quality", withRenditions: false, fixed: true }
            ]
        }

        // Picture-in-picture entered and left three times, as its "I" and the shell's return do:
        // each page that takes the lecture back offers every quality discovered in its master
        // playlist, marks the choice in force, and lists them for download; the master is not
        // asked again.
        function test_qualitiesSurvivePictureInPicture(row) {
            const descriptor = lecture(longMaster, { checkpointIntervalMs: 600000,
                                                     videoRenditions: row.withRenditions ? renditions() : [] })
            let page = open(descriptor)
            waitForSurface(page)
            waitForPlayingPast(500)
            waitUntil(() => answersFor(descriptor.videoUrl).length > 0, "the master's variants")
            const discovered = labels(answersFor(descriptor.videoUrl)[0])
            verify(discovered.length > 2, "variants: " + discovered)
            compare(labels(menuOf(page).qualities), discovered)
            const downloads = labels(page.downloadQualities)
            let marked = "Auto"
            if (row.fixed) {
                const choice = Array.from(menuOf(page).qualities).find(entry => entry.label !== "Auto"
                                                                       && entry.label !== StreamController.activeRendition)
                menuOf(page).qualitySelected(choice.label, choice.url)
                waitUntil(() => StreamController.activeRendition === choice.label && !StreamController.restorationActive,
                          "playing " + choice.label)
                marked = choice.label
            }
            const answers = readySpy.count
            shellReturns = true
            for (let round = 1; round <= 3; ++round) {
                page.enterPictureInPicture()
                compare(TestSetup.unmetWithin({
                    "VideoPlaybackSession.inPictureInPicture": () => VideoPlaybackSession.inPictureInPicture,
                    "host.stack.depth === 1": () => host.stack.depth === 1
                }, 60000), "", "round " + round + ": in picture-in-picture")
                VideoPlaybackSession.returnInline()
                page = host.stack.currentItem
                verify(page && page.objectName === "videoPlayerPage", "round " + round + ": a page took it back")
                waitForSurface(page)
                const menu = menuOf(page)
                compare(labels(menu.qualities), discovered, "round " + round + ": every discovered quality")
                compare(labels(page.downloadQualities), downloads, "round " + round + ": the download list")
                verify(menu.isQualityMarked(marked), "round " + round + ": " + marked + " marked")
                compare(menu.automaticQuality, !row.fixed)
            }
            compare(readySpy.count, answers, "the master was not asked again")
            compare(VideoPlaybackSession.generation, page.openedGeneration, "the same lecture played on")
        }

        // The one player keeps its rate from lecture to lecture: each new lecture's page starts it at
        // the speed its menu shows, a second and a third time too, also once the position restore
        // that starts the lecture has landed; a page that takes the playing lecture back from
        // picture-in-picture shows the speed it plays at.
        function test_aNewPagePlaysAtTheSpeedItsMenuShows() {
            let page = null
            for (const speed of [1.5, 2.0, 0.75]) {
                page = open(lecture(longMaster))
                waitForSurface(page)
                waitForPlayingPast(500)
                compare(menuOf(page).currentSpeed, 1.0, "the menu says Normal")
                compare(player().playbackRate, 1.0, "the lecture plays at Normal")
                menuOf(page).applySpeed(speed)
                compare(player().playbackRate, speed)
            }

            page.enterPictureInPicture()
            compare(TestSetup.unmetWithin({
                "VideoPlaybackSession.inPictureInPicture": () => VideoPlaybackSession.inPictureInPicture,
                "host.stack.currentItem !== page": () => host.stack.currentItem !== page
            }, 60000), "", "in picture-in-picture")
            // As the shell brings it back: the session's descriptor, no start position.
            const back = open(VideoPlaybackSession.descriptor)
            waitForSurface(back)
            compare(player().playbackRate, 0.75, "the lecture goes on at its speed")
            compare(menuOf(back).currentSpeed, 0.75, "and the menu says so")
        }

        function test_aQualityChosenAfterTheEnd_data() {
            const hls = [{ quality: 240, hlsPlaylistKey: "/media/master/240p/index.m3u8" },
                         { quality: 360, hlsPlaylistKey: "/media/master/360p/index.m3u8" },
                         { quality: 480, hlsPlaylistKey: "/media/master/480p/index.m3u8" }]
            const mp4 = [{ label: "360p", url: "/media/mp4/lecture-360p.mp4" },
                         { label: "720p", url: "/media/mp4/lecture-720p.mp4" }]
            // Four choices each, "Auto" among them: the menu's entries by label.
            return [
                { tag: "HLS, online", path: soundMaster, renditions: hls, choices: ["360p", "240p", "Auto", "480p"] },
                { tag: "MP4, online", path: singleFile, renditions: mp4, choices: ["360p", "720p", "Auto", "360p"] },
                { tag: "HLS, offline", path: soundMaster, renditions: hls, choices: ["360p", "480p", "Auto", "240p"],
                  download: "/media/master/240p/index.m3u8" },
                { tag: "MP4, offline", path: singleFile, renditions: mp4, choices: ["720p", "360p", "Auto", "720p"],
                  download: "/media/mp4/lecture-360p.mp4" }
            ]
        }

        // Played to its end, a lecture stays ended at its end with play offered whatever quality is
        // then chosen, a second, third and fourth time too, online and from the vault: the stream
        // switches, nothing fails, nothing plays again and no second completion is reported. Play
        // then starts it over.
        function test_aQualityChosenAfterTheEnd(row) {
            const descriptor = lecture(row.path, { videoRenditions: row.renditions, checkpointIntervalMs: 600000 })
            if (row.download) {
                startedDownloads = [descriptor.lectureId]
                DownloadManager.startDownload(descriptor.courseId, descriptor.lectureId, Fixture.url(row.download),
                                              descriptor.videoTitle, "VIDEO", descriptor.videoUrl, [],
                                              descriptor.courseTitle)
                tryVerify(() => DownloadManager.isDownloaded(descriptor.lectureId), mediaTimeout, "downloaded")
                takeTheMediaOffline([row.path])
                verify(Fixture.settle())
                Fixture.clearRequests()
            }
            const page = open(descriptor)
            const menu = menuOf(page)
            waitForSurface(page)
            waitForPlayingPast(500)
            page.seekTo(player().duration - 1500)
            waitUntil(() => player().mediaStatus === MediaPlayer.EndOfMedia && !StreamController.playbackIntended,
                      "the end")
            waitUntil(() => completions(descriptor.lectureId).length > 0, "the end's completion")
            const completed = completions(descriptor.lectureId).length
            const icon = named(page, "videoPlayPauseIcon")
            const failures = []
            const noteFailure = code => failures.push(code)
            StreamController.playbackFailure.connect(noteFailure)
            const restoring = []
            const noteRestoring = () => restoring.push(StreamController.restorationActive)
            // Play stays offered all along, also while the new stream loads.
            const intents = []
            const noteIntent = () => intents.push(StreamController.playbackIntended)
            StreamController.playbackIntentChanged.connect(noteIntent)

            for (const label of row.choices) {
                const choice = Array.from(menu.qualities).find(entry => entry.label === label)
                verify(choice, label + " among " + labels(menu.qualities))
                restoring.length = 0
                StreamController.restorationActiveChanged.connect(noteRestoring)
                menu.qualitySelected(choice.label, choice.url)
                waitUntil(() => restoring.length >= 2 && !StreamController.restorationActive, label + ": switched")
                StreamController.restorationActiveChanged.disconnect(noteRestoring)
                compare(failures, [], label + ": no failure")
                compare(player().mediaStatus, MediaPlayer.EndOfMedia, label + ": ended")
                verify(!StreamController.playbackIntended, label + ": nothing plays")
                compare(String(icon.source).replace("qrc:/qt/qml/Quorin/assets/icons/", ""), "play.svg",
                        label + ": play offered")
                verify(player().position >= player().duration - 1000, label + ": at the end, " + player().position)
                verify(page.displayedPositionMs >= player().duration - 1000,
                       label + ": shown at the end, " + page.displayedPositionMs)
            }
            StreamController.playbackFailure.disconnect(noteFailure)
            StreamController.playbackIntentChanged.disconnect(noteIntent)
            compare(intents, [], "play offered throughout")
            compare(StreamController.qualityMode, row.choices[row.choices.length - 1])
            // What the page would have reported has reached the server by now.
            verify(Fixture.settle())
            compare(completions(descriptor.lectureId).length, completed, "no second completion")
            if (row.download) {
                const fetched = Fixture.requests().map(request => request.path)
                        .filter(path => path.startsWith("/media/") && !path.startsWith("/media/images/")
                                && !path.startsWith(row.path))
                compare(fetched, [], "nothing of the lecture from the origin")
            }

            page.togglePlayback()
            verify(StreamController.playbackIntended, "play asked for")
            waitUntil(() => player().playbackState === MediaPlayer.PlayingState && player().position > 0
                      && player().position < player().duration - 1500, "playing from the start")
            compare(failures, [])
        }

        // The menu's marked rows, by label.
        function markedLabels(menu) {
            return Array.from(menu.shownQualities).filter(entry => menu.isQualityMarked(entry.label))
                    .map(entry => String(entry.label))
        }

        // The path of an address of the fixture.
        function pathOf(url) {
            return String(url).replace(/^[a-z]+:\/\/[^/]+/, "").split("?")[0]
        }

        // The origin is gone for the lecture: whatever its media would still ask of it fails, and
        // so do the given paths. The poster stays answered: a page asks for it again once Qt's
        // image cache has let the first page's copy go, after a time the machine's speed decides,
        // and its failure only logs Image's warning, which is no part of what these tests show.
        function takeTheMediaOffline(paths) {
            const asked = Fixture.requests().map(request => pathOf(request.path))
                    .filter(path => path.startsWith("/media/") && path !== posterPath)
            for (const path of asked.concat(paths))
                Fixture.script(path, [{ drop: true }])
        }

        // The lecture's media the origin was asked for since the log was cleared, but the address
        // a discovery asks for.
        function mediaFetchedBeyond(discovered) {
            return Fixture.requests().map(request => pathOf(request.path))
                    .filter(path => path.startsWith("/media/") && !path.startsWith("/media/images/")
                            && path !== pathOf(discovered))
        }

        // Discovery answers for that URL so far, failures included.
        function discoveryAnswers(url) {
            let count = answersFor(url).length
            for (let index = 0; index < discoveryFailedSpy.count; ++index) {
                if (discoveryFailedSpy.signalArguments[index][0] === url)
                    count += 1
            }
            return count
        }

        function test_theMenuMarksTheDownloadedCopy_data() {
            const hls = { path: soundMaster, streamed: "240p", copy: "/media/master/360p/index.m3u8", copyLabel: "360p",
                          renditions: [{ quality: 240, hlsPlaylistKey: "/media/master/240p/index.m3u8" },
                                       { quality: 360, hlsPlaylistKey: "/media/master/360p/index.m3u8" },
                                       { quality: 480, hlsPlaylistKey: "/media/master/480p/index.m3u8" }] }
            const mp4 = { path: singleFile, streamed: "360p", copy: "/media/mp4/lecture-720p.mp4", copyLabel: "720p",
                          renditions: [{ label: "360p", url: "/media/mp4/lecture-360p.mp4" },
                                       { label: "720p", url: "/media/mp4/lecture-720p.mp4" }] }
            const rows = []
            for (const [kind, media] of [["HLS", hls], ["MP4", mp4]]) {
                for (const opener of ["course page", "vault"]) {
                    for (const offline of [false, true]) {
                        rows.push(Object.assign({ tag: kind + ", from the " + opener + (offline ? ", offline" : ", online"),
                                                  fromVault: opener === "vault", offline: offline }, media))
                    }
                }
            }
            return rows
        }

        // A lecture streamed in one quality, then downloaded in another and opened again, from the
        // course page (its main address and renditions) or from the vault (the download's own
        // address): the downloaded copy plays, online and offline, and the menu marks its quality
        // and says it is the downloaded copy, whatever quality is then chosen, Auto and the copy's
        // own among them, one after another.
        function test_theMenuMarksTheDownloadedCopy(row) {
            const streamedOnline = lecture(row.path, { videoRenditions: row.renditions, checkpointIntervalMs: 600000 })
            const first = open(streamedOnline)
            waitForSurface(first)
            waitForPlayingPast(300)
            const streamed = Array.from(menuOf(first).qualities).find(entry => entry.label === row.streamed)
            verify(streamed, row.streamed + " among " + labels(menuOf(first).qualities))
            menuOf(first).qualitySelected(streamed.label, streamed.url)
            waitUntil(() => StreamController.activeRendition === row.streamed && !StreamController.restorationActive,
                      "streaming " + row.streamed)
            clickBack(first)
            tryVerify(() => host.stack.currentItem.objectName === "stubPage", mediaTimeout)

            const choices = CourseResourceRules.renditionChoices(row.renditions, streamedOnline.videoUrl)
            startedDownloads = [streamedOnline.lectureId]
            DownloadManager.startDownload(streamedOnline.courseId, streamedOnline.lectureId, Fixture.url(row.copy),
                                          streamedOnline.videoTitle, "VIDEO", streamedOnline.videoUrl, choices,
                                          streamedOnline.courseTitle)
            tryVerify(() => DownloadManager.isDownloaded(streamedOnline.lectureId), mediaTimeout, "downloaded")
            if (row.offline) {
                takeTheMediaOffline([row.path, row.copy])
            }
            // What the first page's stream had sent before it went reaches the server before the
            // log is cleared, however slowly it travels.
            verify(Fixture.settle())
            Fixture.clearRequests()

            const descriptor = row.fromVault
                    ? { videoUrl: Fixture.url(row.copy), lectureId: streamedOnline.lectureId,
                        courseId: streamedOnline.courseId, videoTitle: streamedOnline.videoTitle,
                        courseTitle: streamedOnline.courseTitle, checkpointIntervalMs: 600000 }
                    : Object.assign({}, streamedOnline)
            const page = open(descriptor)
            const menu = menuOf(page)
            waitForSurface(page)
            waitForPlayingPast(300)
            if (CourseResourceRules.isHlsUrl(descriptor.videoUrl))
                waitUntil(() => discoveryAnswers(descriptor.videoUrl) > 0, "the page's discovery")
            // Paused, the short lecture does not run out while it is switched again and again.
            page.togglePlayback()
            waitForPaused()
            verify(StreamController.downloadPlaying, "the downloaded copy plays")
            compare(markedLabels(menu), [row.copyLabel], "marked among " + labels(menu.shownQualities))
            compare(menu.mainValue("quality"), row.copyLabel)
            verify(menu.isDownloadedCopy(row.copyLabel))
            compare(mediaFetchedBeyond(descriptor.videoUrl), [], "nothing of the lecture streamed")

            // Every row that names a quality, the copy's own last.
            const asked = Array.from(menu.shownQualities).filter(entry => entry.downloadedCopy !== true)
                    .map(entry => String(entry.label))
            asked.sort((left, right) => (left === row.copyLabel) - (right === row.copyLabel))
            verify(asked.length >= (row.fromVault ? 1 : 3), "offered: " + asked)
            for (const label of asked) {
                const choice = Array.from(menu.shownQualities).find(entry => entry.label === label)
                verify(choice, label + " among " + labels(menu.shownQualities))
                const answered = discoveryAnswers(choice.url)
                let restores = 0
                const noteRestore = () => {
                    if (!StreamController.restorationActive)
                        restores += 1
                }
                StreamController.restorationActiveChanged.connect(noteRestore)
                menu.qualitySelected(choice.label, choice.url)
                // Auto asks the lecture's address again; it switches only away from another stream.
                if (label === "Auto")
                    waitUntil(() => discoveryAnswers(choice.url) > answered, label + ": its discovery")
                else
                    waitUntil(() => restores > 0, label + ": switched")
                waitUntil(() => !StreamController.restorationActive, label + ": restored")
                StreamController.restorationActiveChanged.disconnect(noteRestore)
                verify(StreamController.downloadPlaying, label + ": the downloaded copy plays")
                compare(markedLabels(menu), [row.copyLabel], label + ": marked among " + labels(menu.shownQualities))
                compare(menu.mainValue("quality"), row.copyLabel, label)
                compare(mediaFetchedBeyond(descriptor.videoUrl), [], label + ": nothing of the lecture streamed")
            }
            compare(lastFailure, "", "no failure")
            verify(player().error === MediaPlayer.NoError, player().errorString + "; " + playerErrorsSeen())
        }

        function test_autoSwitchSuggestion() {
            const descriptor = lecture(longMaster, { checkpointIntervalMs: 600000 })
            const page = open(descriptor)
            const menu = menuOf(page)
            waitForPlayingPast(1000)
            waitUntil(() => menu.qualities.length > 2, "the variants in the menu")
            const choice = menu.qualities[1]
            menu.qualitySelected(choice.label, choice.url)
            waitUntil(() => StreamController.qualityMode === choice.label, "asked for " + choice.label)
            waitUntil(() => StreamController.activeRendition === choice.label, "playing " + choice.label)

            StreamController.autoSwitchSuggested()
            compare(Snackbar.message, "This fixed quality is struggling on the current connection.")
            compare(Snackbar.severity, "warning")
            compare(Snackbar.actionText, "Switch to Auto")
            compare(Snackbar.actionId, "switch_to_auto")
            compare(Snackbar.duration, 8000)

            Snackbar.actionTriggered("something_else")
            afterEventLoopPasses(5)
            compare(StreamController.qualityMode, choice.label)

            const revision = LearningProgress.revision
            const stored = LearningProgress.resumePosition(descriptor.lectureId)
            Snackbar.actionTriggered("switch_to_auto")
            tryCompare(StreamController, "qualityMode", "Auto", mediaTimeout)
            compare(LearningProgress.resumePosition(descriptor.lectureId), stored, "no checkpoint first")
            compare(LearningProgress.revision, revision)

            // Once the page is gone, the lecture playing on in picture-in-picture, nothing answers it.
            menu.qualitySelected(choice.label, choice.url)
            waitUntil(() => StreamController.qualityMode === choice.label, "asked for " + choice.label)
            waitUntil(() => StreamController.activeRendition === choice.label, "playing " + choice.label)
            page.enterPictureInPicture()
            tryVerify(() => host.stack.currentItem.objectName === "stubPage", mediaTimeout)
            verify(VideoPlaybackSession.inPictureInPicture)
            Snackbar.actionTriggered("switch_to_auto")
            afterEventLoopPasses(5)
            compare(StreamController.qualityMode, choice.label)
        }
    }
}
