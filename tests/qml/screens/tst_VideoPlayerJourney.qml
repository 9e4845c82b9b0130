import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The lecture page on the sample platform, signed in with the sample account: a lecture of the
// sample course, opened with the descriptor the course page builds, plays through the loopback
// proxy, and opened again after Back it resumes where it was left; the lecture whose master the
// origin lacks says so and offers only Back.
Item {
    id: root

    width: 1100
    height: 760

    CoursePageHost {
        id: host
    }

    TestCase {
        id: journeyTest

        name: "VideoPlayerJourney"
        when: windowShown

        readonly property int mediaTimeout: 60000

        function initTestCase() {
            verify(TestSetup.signInAsSampleAccount(), "the sample account signs in")
        }

        function init() {
            // The lectures really play: their audio output finds no audio server here, and says so.
            failOnWarning(new RegExp(TestSetup.unexpectedPlaybackWarnings))
            SettingsController.language = "en"
            TestSetup.setAudioRoute("Speakers")
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
            VideoPlaybackSession.stop("test_reset")
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        function waitUntil(condition, what) {
            const deadline = Date.now() + mediaTimeout
            while (!condition() && Date.now() < deadline)
                wait(20)
            const media = VideoPlaybackSession.player
            verify(condition(), what + (media ? ": position " + media.position + ", state " + media.playbackState
                                                + ", status " + media.mediaStatus : ": no player"))
        }

        function openCourse() {
            const page = host.push("c-101", {})
            compare(TestSetup.unmetWithin({
                "host.loaded(page)": () => host.loaded(page),
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "", "the sample course")
            return page
        }

        // As a click on its tile does: the course page builds the descriptor and pushes the page.
        function openLecture(course, sectionId, resourceId) {
            course.selectNode(course.outline.byId[sectionId])
            compare(TestSetup.unmetWithin({
                "!course.programmaticNavigation": () => !course.programmaticNavigation,
                "!course.resourceTransitionActive": () => !course.resourceTransitionActive
            }, 60000), "")
            course.openResource(course.resourceLocation(resourceId).resource)
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem.objectName === \"videoPlayerPage\"": () => host.stack.currentItem.objectName === "videoPlayerPage",
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            return host.stack.currentItem
        }

        function waitForPlaying(page) {
            waitUntil(() => page.sessionOwned && !StreamController.restorationActive
                      && VideoPlaybackSession.player.position > 0
                      && VideoPlaybackSession.player.playbackState === MediaPlayer.PlayingState, "playing")
        }

        function test_aLectureResumesWhereBackLeftIt() {
            const course = openCourse()
            const page = openLecture(course, "s-101", "r-1001")
            compare(page.videoTitle, "Velocity and acceleration")
            compare(page.courseTitle, "Foundations of Physics")
            compare(page.watermarkEnabled, true)
            waitUntil(() => page.loadedPlayerItem !== null && page.sessionOwned, "the surface")
            const frames = TestSetup.countFrames(page.loadedPlayerItem.videoOutput)
            waitForPlaying(page)
            verify(/^http:\/\/127\.0\.0\.1:\d+\//.test(TestSetup.mediaSource(VideoPlaybackSession.player)),
                   "through the proxy")
            waitUntil(() => frames.frames > 25, "frames")
            // The badge names the sample account.
            const badge = named(page, "videoWatermark")
            verify(badge.visible)
            compare(badge.displayText, "45678")

            waitUntil(() => page.lastStablePositionMs > 3000, "past 3 s")
            // The controls hide while it plays; a faded back button takes no clicks.
            page.showControls()
            tryVerify(() => named(page, "videoBackButton").opacity === 1, 60000, "the back button shown")
            mouseClick(named(page, "videoBackButton"))
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem === course": () => host.stack.currentItem === course,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            const resume = LearningProgress.resumePosition("r-1001")
            verify(resume >= 3000, "kept " + resume)

            const again = openLecture(course, "s-101", "r-1001")
            compare(again.initialPositionMs, resume)
            waitForPlaying(again)
            const position = VideoPlaybackSession.player.position
            verify(Math.abs(position - resume) <= 2500, "resumed at " + position + " for " + resume)
        }

        function test_aRemovedLectureOffersOnlyBack() {
            const course = openCourse()
            const page = openLecture(course, "s-102", "r-1045")
            compare(page.videoTitle, "Removed lecture")
            waitUntil(() => page.playbackFailureBlocking, "the failure")
            const overlay = named(page, "videoFailureOverlay")
            verify(overlay.visible)
            compare(named(overlay, "videoFailureTitle").text, "Video removed or unavailable")
            compare(named(overlay, "videoFailureExplanation").text, "This video has been removed or is unavailable.")
            for (const name of ["videoFailureRetryButton", "videoFailureSignInButton", "videoFailureSupportButton"])
                verify(!named(overlay, name).visible, name)
            mouseClick(named(overlay, "videoFailureBackButton"))
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem === course": () => host.stack.currentItem === course,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
        }
    }
}
