import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The frame the lecture page grabs for its restoration cover, on a real scene graph (offscreen
// the video output draws nothing, so a grab of it is black): after playing, the grab shows the
// lecture's picture on the cover while a restore runs, and goes one turn after the restore ends;
// with nothing played yet, the cover shows the poster. The window is 1280 × 720.
Item {
    id: root

    width: 400
    height: 300

    Component {
        id: pictureInPictureComponent

        VideoPictureInPicture {}
    }

    VideoPlayerTestCase {
        id: frameGrabTest

        name: "VideoPlayerFrameGrab"

        function initPlayerTest() {
            host.width = 1280
            host.height = 720
        }

        // Where the retry's restore goes, and the segment there in each rendition.
        readonly property int retryTargetMs: 8000
        readonly property var segmentsAtTheRetryTarget: ["240p", "360p"].map(
            rendition => "/media/playback/master/" + rendition + "/segment004.ts")

        function cleanupPlayerTest() {
            Fixture.release(longMaster)
            for (const path of segmentsAtTheRetryTarget)
                Fixture.release(path)
        }

        // The master answered only on release: an attach that has not played the lecture yet waits
        // for it.
        function holdMaster() {
            Fixture.script(longMaster, [{ mediaFile: "playback/master/master.m3u8", held: true }])
        }

        // The media at the retry's target answered only on release, from before the lecture opens,
        // so that nothing of it is fetched ahead: the restore of a retry waits for it. (Not the
        // master, which the proxy keeps once it has read it: the retry's new stream reads it there.)
        function holdTheRetryTarget() {
            for (const path of segmentsAtTheRetryTarget)
                Fixture.script(path, [{ mediaFile: path.substring("/media/".length), held: true }])
        }

        // The middle of what the cover shows, read from the window's own drawing.
        function coverCentre(page) {
            const cover = named(page, "videoRestorationCover")
            verify(cover.visible, "the cover shows")
            const image = named(cover, "videoRestorationImage")
            waitUntil(() => image.status === Image.Ready, "the cover's picture")
            waitForRendering(cover)
            const grabbed = grabImage(cover)
            const x = Math.floor(grabbed.width / 2)
            const y = Math.floor(grabbed.height / 2)
            return { red: grabbed.red(x, y), green: grabbed.green(x, y), blue: grabbed.blue(x, y) }
        }

        function isBlack(pixel) {
            return pixel.red + pixel.green + pixel.blue < 30
        }

        function test_aPlayedFrameCoversTheRestore() {
            holdTheRetryTarget()
            const page = open(lecture(longMaster))
            tryCompare(page, "width", 1280, 60000)
            waitForSurface(page)
            waitForPlayingPast(2000)

            let runs = 0
            page.captureRestorationFrame(() => runs += 1)
            tryVerify(() => runs > 0, 60000, "the grab's continuation")
            verify(String(page.restorationSnapshot) !== "", "a snapshot")
            afterEventLoopPasses(3)
            compare(runs, 1, "once")

            // A retry rebuilds the stream; its restore waits for the media at its target meanwhile.
            StreamController.retryStream(player(), retryTargetMs)
            waitUntil(() => StreamController.restorationActive, "the restore")
            const image = named(page, "videoRestorationImage")
            compare(String(image.source), String(page.restorationSnapshot))
            const centre = coverCentre(page)
            verify(!isBlack(centre), "the frame shows: " + JSON.stringify(centre))

            let snapshotAtTheEnd = null
            const noteEnd = () => {
                if (!StreamController.restorationActive && snapshotAtTheEnd === null)
                    snapshotAtTheEnd = String(page.restorationSnapshot)
            }
            StreamController.restorationActiveChanged.connect(noteEnd)
            for (const path of segmentsAtTheRetryTarget)
                Fixture.release(path)
            waitUntil(() => snapshotAtTheEnd !== null, "the end of the restore")
            StreamController.restorationActiveChanged.disconnect(noteEnd)
            verify(snapshotAtTheEnd !== "", "kept to the end of the restore")
            afterEventLoopPasses(1)
            compare(String(page.restorationSnapshot), "", "released one turn later")
            compare(page.restorationGrab, null)
        }

        function test_nothingPlayedShowsThePoster() {
            holdMaster()
            const page = open(lecture(longMaster, { initialPositionMs: 3000 }))
            tryCompare(page, "width", 1280, 60000)
            waitForSurface(page)
            waitUntil(() => StreamController.restorationActive, "the restore")
            compare(player().position, 0)

            let runs = 0
            page.captureRestorationFrame(() => runs += 1)
            compare(runs, 1, "at once")
            compare(String(page.restorationSnapshot), "")
            const image = named(page, "videoRestorationImage")
            compare(String(image.source), Fixture.url(posterPath))
            const centre = coverCentre(page)
            verify(!isBlack(centre), "the poster shows: " + JSON.stringify(centre))
        }

        // Paused, the lecture goes to picture-in-picture: the window's output gets no frame until
        // playback resumes, and meanwhile shows the frame the page grabbed on leaving.
        function test_theWindowShowsThePagesFrame() {
            const window = createTemporaryObject(pictureInPictureComponent, frameGrabTest, { ownerWindow: host })
            verify(window)
            const page = open(lecture(longMaster))
            tryCompare(page, "width", 1280, 60000)
            waitForSurface(page)
            waitForPlayingPast(2000)
            page.togglePlayback()
            waitForPaused()
            page.enterPictureInPicture()
            tryCompare(window, "visible", true, 60000)
            verify(!VideoPlaybackSession.pipFrameReady)
            const still = findChild(window.contentItem, "pipSnapshot")
            verify(still.visible, "the still shows")
            compare(String(still.source), String(VideoPlaybackSession.handoffSnapshot))
            verify(String(still.source) !== "", "the page's grab")
            waitUntil(() => still.status === Image.Ready, "the still's picture")
            waitForRendering(still)
            const grabbed = grabImage(still)
            const x = Math.floor(grabbed.width / 2)
            const y = Math.floor(grabbed.height / 2)
            const centre = { red: grabbed.red(x, y), green: grabbed.green(x, y), blue: grabbed.blue(x, y) }
            verify(!isBlack(centre), "the frame shows: " + JSON.stringify(centre))
            VideoPlaybackSession.stop("test_reset")
            tryCompare(window, "visible", false, 60000)
        }
    }
}
