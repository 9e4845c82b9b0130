import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

Item {
    id: root

    width: 400
    height: 300

    readonly property url mainDocument: "qrc:/qt/qml/Quorin/ui/screens/Main.qml"
    readonly property url pageStackDocument: "qrc:/qt/qml/Quorin/ui/screens/AppWrapper.qml"

    // The lecture the tests play; the session only knows what it is given.
    readonly property var lecture: ({
        videoUrl: "https://media.example/lecture/master.m3u8",
        videoRenditions: [{ label: "720p", url: "https://media.example/lecture/720.m3u8" }],
        videoFileSizeBytes: 1048576,
        downloadQualities: [{ label: "720p", url: "https://media.example/720.mp4", fileSizeBytes: 1048576,
                              sizeKnown: true }],
        courseId: "c-101",
        lectureId: "r-1001",
        sectionId: "s-101",
        videoTitle: "Velocity and acceleration",
        courseTitle: "Foundations of Physics",
        posterUrl: "https://media.example/poster.png",
        watermarkEnabled: false,
        headphonesRequired: true
    })

    // The sample account's enrollments as the fixture answers them: the home page shows a card
    // for each.
    readonly property var profile: ({
        id: "u-1",
        fullName: "Sara Omar",
        enrollments: [
            { courseId: "c-101", progress: 0.25, course: { id: "c-101", title: "Foundations of Physics" } },
            { courseId: "c-102", progress: 0, course: { id: "c-102", title: "Mathematics" } },
            { courseId: "flaky", progress: 0.5, course: { id: "flaky", title: "Waves and sound" } }
        ]
    })

    // The items the rail's cards reopen, recorded as the course page records an opening.
    readonly property var recentItems: ({
        "qz-201": ["c-101", "s-101", "Units and measurement", "QUIZ", ""],
        "qz-202": ["c-101", "s-101", "Weekly challenge: energy", "QUIZ", ""],
        "qz-205": ["c-101", "s-101", "Forces check", "QUIZ", ""],
        "r-1001": ["c-101", "s-101", "Velocity and acceleration", "VIDEO", "https://media.example/lecture/master.m3u8"],
        "r-1002": ["c-101", "s-101", "Lecture notes: motion", "PDF", "https://media.example/lecture.pdf"]
    })

    // The page stack alone, in a window, with a key handler of the window's around it.
    Component {
        id: escapeHarness

        Window {
            property alias loader: loader
            property bool escapeReachedOutside: false

            width: 800
            height: 600
            visible: true

            FocusScope {
                anchors.fill: parent
                focus: true
                Keys.onEscapePressed: parent.Window.window.escapeReachedOutside = true

                Loader {
                    id: loader

                    anchors.fill: parent
                    focus: true
                    source: root.pageStackDocument
                }
            }
        }
    }

    Component {
        id: dialogTestPage

        DialogTestPage {}
    }

    SignalSpy {
        id: stopped

        target: VideoPlaybackSession
        signalName: "sessionStopped"
    }

    TestCase {
        id: pageStackTest

        name: "PageStack"
        when: windowShown

        property Component mainComponent: null

        function initTestCase() {
            mainComponent = Qt.createComponent(root.mainDocument)
            compare(mainComponent.status, Component.Ready, mainComponent.errorString())
        }

        function init() {
            SettingsController.language = "en"
            SettingsController.themeMode = "light"
            SettingsController.animationSpeedMultiplier = 0
            UpdateController.reset()
            HeadphoneMonitor.permits = true
            Snackbar.clear()
            VideoPlaybackSession.stop("test_reset")
            stopped.clear()
            StreamController.calls = []
            Fixture.respond("users/me?include=enrollments", 200, root.profile)
            signIn()
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            Snackbar.clear()
            VideoPlaybackSession.stop("test_reset")
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function signIn() {
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
        }

        function stopReasons() {
            const reasons = []
            for (let index = 0; index < stopped.count; ++index)
                reasons.push(stopped.signalArguments[index][0])
            return reasons
        }

        // What the session asked of the stream controller: "attach:<lecture id>" for each new
        // video, "abort:<reason>" for each stop, nothing for a re-bind.
        function streamCalls() {
            return StreamController.calls
        }

        // The window with its page stack standing and its first page in place.
        function makeWindow() {
            const window = createTemporaryObject(mainComponent, root)
            verify(window, mainComponent.errorString())
            const loader = findChild(window.contentItem, "pageStackLoader")
            tryCompare(loader, "status", Loader.Ready, 60000)
            const stack = findChild(loader.item, "stackView")
            tryCompare(stack, "busy", false, 60000)
            window.requestActivate()
            tryCompare(window, "active", true, 60000)
            return window
        }

        function stackOf(window) {
            return findChild(findChild(window.contentItem, "pageStackLoader").item, "stackView")
        }

        function pages(stack) {
            const found = []
            for (let index = 0; index < stack.depth; ++index)
                found.push(stack.get(index))
            return found
        }

        function pageNames(stack) {
            return pages(stack).map(page => page.objectName)
        }

        function click(page, objectName) {
            const target = findChild(page, objectName)
            verify(target, objectName)
            reveal(target)
            mouseClick(target)
        }

        // Scrolls the home page's course column, or the vault's list, until the item is in view.
        function reveal(target) {
            for (let ancestor = target.parent; ancestor; ancestor = ancestor.parent) {
                let flickable = null
                if (ancestor.objectName === "homeCourseScrollView")
                    flickable = ancestor.contentItem
                else if (ancestor.objectName === "vaultDownloadsList")
                    flickable = ancestor
                else
                    continue
                const top = target.mapToItem(flickable.contentItem, 0, 0).y
                flickable.contentY = Math.max(0, Math.min(top - Theme.spacing,
                                                          flickable.contentHeight - flickable.height))
                return
            }
        }

        // Records an opening of the item, so that the home page's rail shows it first. A sign-out
        // of an earlier case left the store without a learner.
        function recordOpening(resourceId) {
            LearningProgress.setUserId("u1")
            const item = root.recentItems[resourceId]
            LearningProgress.recordOpened(resourceId, item[0], item[1], item[2], "Foundations of Physics", item[3], "",
                                          item[4], false, true, false)
        }

        // Opens a page from the one on top, as the user does, and waits for it to settle.
        function openFromTop(stack, buttonName) {
            const depth = stack.depth
            click(stack.currentItem, buttonName)
            tryCompare(stack, "depth", depth + 1, 60000)
            tryCompare(stack, "busy", false, 60000)
        }

        // A plain page holding a dialog goes on top, and its dialog opens.
        function openTestDialog(stack) {
            stack.push(dialogTestPage, {}, StackView.Immediate)
            tryCompare(stack, "busy", false, 60000)
            const dialog = stack.currentItem.dialog
            dialog.open()
            tryCompare(dialog, "opened", true, 60000)
            return dialog
        }

        function playInPictureInPicture() {
            verify(VideoPlaybackSession.open(root.lecture, null, 0))
            VideoPlaybackSession.enterPictureInPicture("")
            verify(VideoPlaybackSession.inPictureInPicture)
        }

        function pictureInPictureWindow(window) {
            const wrapper = findChild(window.contentItem, "pageStackLoader").item
            for (let index = 0; index < wrapper.resources.length; ++index) {
                if (wrapper.resources[index].objectName === "pictureInPictureWindow")
                    return wrapper.resources[index]
            }
            fail("no picture-in-picture window")
        }

        function test_firstPage_data() {
            return [
                { tag: "signed in", signedIn: true, expected: "homePage" },
                { tag: "signed out", signedIn: false, expected: "loginPage" }
            ]
        }

        function test_firstPage(row) {
            if (!row.signedIn)
                NetworkManager.logout()
            const window = createTemporaryObject(mainComponent, root)
            const loader = findChild(window.contentItem, "pageStackLoader")
            let atReady = null
            const capture = () => {
                if (loader.status !== Loader.Ready)
                    return
                const stack = findChild(loader.item, "stackView")
                atReady = { depth: stack.depth, busy: stack.busy, top: stack.currentItem.objectName }
            }
            loader.statusChanged.connect(capture)
            capture()
            tryVerify(() => atReady !== null, 60000)
            compare(atReady, { depth: 1, busy: false, top: row.expected })
        }

        function test_signOutWhilePlaying_data() {
            return [
                { tag: "inline", pictureInPicture: false },
                { tag: "picture-in-picture", pictureInPicture: true }
            ]
        }

        function test_signOutWhilePlaying(row) {
            const window = makeWindow()
            const stack = stackOf(window)
            openFromTop(stack, "courseCard-c-101")
            verify(VideoPlaybackSession.open(root.lecture, null, 0))
            if (row.pictureInPicture) {
                VideoPlaybackSession.enterPictureInPicture("")
                tryCompare(pictureInPictureWindow(window), "visible", true, 60000)
            }

            NetworkManager.logout()
            compare(stopReasons(), ["logout"])
            compare(streamCalls(), ["attach:r-1001", "abort:logout"])
            verify(!VideoPlaybackSession.active)
            compare(pictureInPictureWindow(window).visible, false)
            // Only the top page makes way, at once.
            compare(pageNames(stack), ["homePage", "loginPage"])
            verify(!stack.busy)
        }

        function test_expiredSessionBringsTheSignInPage() {
            const window = makeWindow()
            const stack = stackOf(window)
            openFromTop(stack, "courseCard-c-101")
            TestSetup.expireSession()
            verify(!NetworkManager.isAuthenticated)
            compare(stopReasons(), [], "nothing was playing")
            compare(streamCalls(), [])
            compare(pageNames(stack), ["homePage", "loginPage"])
        }

        function test_requiredUpdateStopsThePlayback() {
            const window = makeWindow()
            verify(VideoPlaybackSession.open(root.lecture, null, 0))
            UpdateController.required = false
            compare(stopReasons(), [], "an update that is not required leaves it playing")
            compare(streamCalls(), ["attach:r-1001"])
            UpdateController.required = true
            compare(stopReasons(), ["required_update"])
            compare(streamCalls(), ["attach:r-1001", "abort:required_update"])
        }

        function test_destroyingTheWindowStopsThePlayback() {
            const window = makeWindow()
            verify(VideoPlaybackSession.open(root.lecture, null, 0))
            window.destroy()
            tryCompare(stopped, "count", 1, 60000)
            compare(stopReasons(), ["application_exit"])
            compare(streamCalls(), ["attach:r-1001", "abort:application_exit"])
        }

        // The start-up's shutdown announces the quit before the stores' last writes: the playback
        // stops then, with the window still there.
        function test_aQuitStopsThePlaybackBeforeTheWindowGoes() {
            makeWindow()
            verify(VideoPlaybackSession.open(root.lecture, null, 0))
            StreamController.quitting()
            compare(stopReasons(), ["application_exit"])
            compare(streamCalls(), ["attach:r-1001", "abort:application_exit"])
            verify(!VideoPlaybackSession.active)
        }

        function test_terminalFailureInPictureInPicture() {
            const window = makeWindow()
            window.showFullScreen()
            tryCompare(window, "visibility", Window.FullScreen, 60000)
            playInPictureInPicture()
            StreamController.reportPlaybackFailure("access_denied", "upstream_backend",
                                                   "You no longer have access to this lecture.", true, false)
            compare(stopReasons(), ["terminal_playback_failure"])
            compare(streamCalls(), ["attach:r-1001", "abort:terminal_playback_failure"])
            compare(window.visibility, Window.Windowed)
            verify(Snackbar.visible)
            compare(Snackbar.message, "You no longer have access to this lecture.")
            compare(Snackbar.severity, "error")
        }

        function test_failuresLeftToThePlayer_data() {
            return [
                { tag: "not terminal, picture-in-picture", terminal: false, pictureInPicture: true },
                { tag: "terminal, inline", terminal: true, pictureInPicture: false }
            ]
        }

        function test_failuresLeftToThePlayer(row) {
            makeWindow()
            verify(VideoPlaybackSession.open(root.lecture, null, 0))
            if (row.pictureInPicture)
                VideoPlaybackSession.enterPictureInPicture("")
            StreamController.reportPlaybackFailure("source_unavailable", "network_transport", "Try again.",
                                                   row.terminal, true)
            compare(stopReasons(), [])
            compare(streamCalls(), ["attach:r-1001"])
            verify(VideoPlaybackSession.active)
            verify(!Snackbar.visible)
        }

        function test_headphonesLostInPictureInPicture_data() {
            return [
                { tag: "required and lost", required: true, permits: false, pictureInPicture: true, stops: true },
                { tag: "required, still headphones", required: true, permits: true, pictureInPicture: true,
                  stops: false },
                { tag: "not required", required: false, permits: false, pictureInPicture: true, stops: false },
                { tag: "inline", required: true, permits: false, pictureInPicture: false, stops: false }
            ]
        }

        function test_headphonesLostInPictureInPicture(row) {
            const window = makeWindow()
            window.showFullScreen()
            tryCompare(window, "visibility", Window.FullScreen, 60000)
            const lecture = Object.assign({}, root.lecture, { headphonesRequired: row.required })
            verify(VideoPlaybackSession.open(lecture, null, 0))
            if (row.pictureInPicture)
                VideoPlaybackSession.enterPictureInPicture("")
            HeadphoneMonitor.changeRoute(row.permits)
            if (row.stops) {
                compare(stopReasons(), ["headphones_disconnected"])
                compare(streamCalls(), ["attach:r-1001", "abort:headphones_disconnected"])
                compare(window.visibility, Window.Windowed)
                compare(Snackbar.message, "Headphones were disconnected. Reconnect them and reopen the video.")
                compare(Snackbar.severity, "error")
            } else {
                compare(stopReasons(), [])
                compare(streamCalls(), ["attach:r-1001"])
                verify(!Snackbar.visible)
            }
        }

        function test_returnInlineOverTheSettingsPage() {
            const window = makeWindow()
            const stack = stackOf(window)
            openFromTop(stack, "settingsButton")
            playInPictureInPicture()
            const generation = VideoPlaybackSession.generation

            VideoPlaybackSession.returnInline()
            tryCompare(stack, "depth", 3, 60000)
            tryCompare(stack, "busy", false, 60000)
            compare(pageNames(stack), ["homePage", "profileSettingsPage", "videoPlayerPage"])
            const player = stack.currentItem
            for (const key in root.lecture)
                compare(player[key], root.lecture[key], key)
            compare(player.initialPositionMs, 0, "no start position: the playback goes on where it is")
            compare(stopReasons(), [], "the session was not restarted")
            compare(streamCalls(), ["attach:r-1001"], "the page's open only took the picture back")
            compare(VideoPlaybackSession.generation, generation)
            verify(VideoPlaybackSession.active)
            verify(!VideoPlaybackSession.inPictureInPicture)
            compare(pictureInPictureWindow(window).visible, false)
        }

        // The player page drives the session as a user does: each new video is attached once, each
        // way of leaving stops it with its reason, and a page that takes the picture back only
        // re-binds it.
        function test_playerPageDrivesTheStream() {
            recordOpening("r-1001")
            const window = makeWindow()
            const stack = stackOf(window)
            openFromTop(stack, "recentCard-r-1001")
            // The page opens the lecture once its surface has loaded, under the content shell.
            tryVerify(() => stack.currentItem.loadedPlayerItem !== null, 60000)
            compare(streamCalls(), ["attach:r-1001"])
            click(stack.currentItem, "videoBackButton")
            tryCompare(stack, "depth", 1, 60000)
            tryCompare(stack, "busy", false, 60000)
            compare(streamCalls(), ["attach:r-1001", "abort:navigation"])

            openFromTop(stack, "recentCard-r-1001")
            tryVerify(() => stack.currentItem.loadedPlayerItem !== null, 60000)
            stack.currentItem.enterPictureInPicture()
            tryCompare(stack, "depth", 1, 60000)
            tryCompare(stack, "busy", false, 60000)
            verify(VideoPlaybackSession.inPictureInPicture)
            VideoPlaybackSession.returnInline()
            tryCompare(stack, "depth", 2, 60000)
            tryCompare(stack, "busy", false, 60000)
            compare(streamCalls(), ["attach:r-1001", "abort:navigation", "attach:r-1001"])
            compare(stopReasons(), ["navigation"])
        }

        // The player page takes the keyboard when it arrives: Escape hides its controls, the next
        // one leaves it, and neither reaches the page stack's own handler.
        function test_escapeOnThePlayerPage() {
            recordOpening("r-1001")
            const window = makeWindow()
            const stack = stackOf(window)
            openFromTop(stack, "recentCard-r-1001")
            const page = stack.currentItem
            tryVerify(() => page.loadedPlayerItem !== null, 60000)
            tryVerify(() => page.activeFocus, 60000, "the page has the keyboard")
            Snackbar.show("Shown")
            keyClick(Qt.Key_Escape)
            verify(!page.controlsVisible)
            verify(Snackbar.visible, "the page took the key")
            keyClick(Qt.Key_Escape)
            tryCompare(stack, "depth", 1, 60000)
            verify(Snackbar.visible)
            compare(streamCalls(), ["attach:r-1001", "abort:navigation"])
        }

        function test_returnInlineWithoutAnAddressPushesNothing() {
            const window = makeWindow()
            const stack = stackOf(window)
            verify(VideoPlaybackSession.open(Object.assign({}, root.lecture, { videoUrl: "" }), null, 0))
            VideoPlaybackSession.enterPictureInPicture("")
            VideoPlaybackSession.returnInline()
            wait(50)
            compare(pageNames(stack), ["homePage"])
            compare(streamCalls(), ["attach:r-1001"])
        }

        function test_escapeDismissesTheSnackbarAndShowsTheNext() {
            const window = makeWindow()
            Snackbar.show("First")
            Snackbar.show("Second")
            keyClick(Qt.Key_Escape)
            compare(Snackbar.message, "Second")
            keyClick(Qt.Key_Escape)
            verify(!Snackbar.visible)
        }

        function test_escapeWithoutSnackbarTravelsOn() {
            const harness = createTemporaryObject(escapeHarness, root)
            tryCompare(harness.loader, "status", Loader.Ready, 60000)
            harness.requestActivate()
            tryCompare(harness, "active", true, 60000)
            tryVerify(() => harness.loader.item.activeFocus, 60000, "the page stack has the keyboard")

            Snackbar.show("Shown")
            keyClick(Qt.Key_Escape)
            verify(!Snackbar.visible)
            verify(!harness.escapeReachedOutside, "the page stack took the key")

            keyClick(Qt.Key_Escape)
            verify(harness.escapeReachedOutside, "with no snackbar the key travels on")
        }

        // The keyboard stays with the page stack after the snackbar's own buttons or a dialog's
        // were used, so a later Escape still finds its last handler.
        function test_escapeStillArrivesAfterClicks_data() {
            return [
                { tag: "snackbar close button", dialog: false },
                { tag: "dialog button", dialog: true }
            ]
        }

        function test_escapeStillArrivesAfterClicks(row) {
            const window = makeWindow()
            const stack = stackOf(window)
            if (row.dialog) {
                const dialog = openTestDialog(stack)
                tryCompare(dialog, "opened", true, 60000)
                mouseClick(findChild(dialog.footer, "quorinDialogCancelButton"))
                tryCompare(dialog, "visible", false, 60000)
                Snackbar.show("Next")
            } else {
                Snackbar.show("First")
                Snackbar.show("Next")
                mouseClick(findChild(window.contentItem, "snackbarDismissButton"))
                compare(Snackbar.message, "Next")
            }
            keyClick(Qt.Key_Escape)
            verify(!Snackbar.visible, "Escape reached the page stack")
        }

        function test_closingThePictureInPictureWindowStopsThePlayback() {
            const window = makeWindow()
            playInPictureInPicture()
            const pictureInPicture = pictureInPictureWindow(window)
            tryCompare(pictureInPicture, "visible", true, 60000)
            pictureInPicture.close()
            compare(stopReasons(), ["pip_close"])
            compare(streamCalls(), ["attach:r-1001", "abort:pip_close"])
            verify(!pictureInPicture.visible)
        }

        function test_escapeClosesADialogFirst() {
            const window = makeWindow()
            const stack = stackOf(window)
            const dialog = openTestDialog(stack)
            tryCompare(dialog, "opened", true, 60000)
            Snackbar.show("Behind the dialog")
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false, 60000)
            verify(Snackbar.visible, "the snackbar stays")
            compare(Snackbar.message, "Behind the dialog")
        }

        function test_blurFollowsModalDialogs() {
            const window = makeWindow()
            const stack = stackOf(window)
            const wrapper = findChild(window.contentItem, "pageStackLoader").item
            verify(!stack.layer.enabled, "no layer without a dialog")

            // A fixed 250 ms each way, eased in and out, even with animations switched off.
            TestSetup.holdAnimations()
            const dialog = openTestDialog(stack)
            compare(Theme.activeDialogs, 1)
            compare(wrapper.blurValue, 0, "the blur comes in over time")
            TestSetup.advanceAnimations(125)
            fuzzyCompare(wrapper.blurValue, 0.5, 1e-6, "blurring")
            verify(stack.layer.enabled)
            compare(findChild(wrapper, "pageBlur").radius, 32 * wrapper.blurValue)
            TestSetup.advanceAnimations(62)
            fuzzyCompare(wrapper.blurValue, 1 - 2 * 0.252 * 0.252, 1e-6, "eased out")
            TestSetup.advanceAnimations(62)
            verify(wrapper.blurValue < 1, "blurred before 250 ms")
            TestSetup.advanceAnimations(1)
            compare(wrapper.blurValue, 1)

            dialog.close()
            compare(Theme.activeDialogs, 0)
            TestSetup.advanceAnimations(125)
            fuzzyCompare(wrapper.blurValue, 0.5, 1e-6, "clearing")
            verify(stack.layer.enabled)
            TestSetup.advanceAnimations(125)
            compare(wrapper.blurValue, 0)
            verify(!stack.layer.enabled, "the layer goes with the blur")
        }

        function test_onlyThePagesBlur() {
            const window = makeWindow()
            const stack = stackOf(window)
            const underStack = item => {
                for (let ancestor = item.parent; ancestor; ancestor = ancestor.parent) {
                    if (ancestor === stack)
                        return true
                }
                return false
            }
            verify(!underStack(findChild(window.contentItem, "globalSnackbarHost")))
            verify(!underStack(findChild(window.contentItem, "updateBanner")))
            verify(underStack(stack.currentItem))
        }

        function test_pagesAndShellShareTheSingletons() {
            const window = makeWindow()
            const stack = stackOf(window)
            const wrapper = findChild(window.contentItem, "pageStackLoader").item
            Snackbar.show("Your progress is saved.", "success")
            const host = findChild(window.contentItem, "globalSnackbarHost")
            verify(host.visible, "the host in ui/components draws what the test posted")
            compare(findChild(host, "snackbarMessage").text, Snackbar.message)
            verify(Snackbar.message !== "")

            // The home page's drop-down (ui/components) counts in the theme the shell blurs by.
            click(stack.currentItem, "notificationsButton")
            const dropdown = findChild(stack.currentItem, "notificationsDropdown")
            tryCompare(dropdown, "opened", true, 60000)
            compare(Theme.activeDialogs, 1)
            tryCompare(wrapper, "blurValue", 1, 60000)
            dropdown.close()
            tryCompare(Theme, "activeDialogs", 0, 60000)
        }

        function test_signOutFromTheSettingsPage() {
            failOnWarning(/TypeError/)
            const window = makeWindow()
            const stack = stackOf(window)
            openFromTop(stack, "settingsButton")
            click(stack.currentItem, "signOutButton")
            tryCompare(stack, "busy", false, 60000)
            verify(!NetworkManager.isAuthenticated)
            compare(pageNames(stack), ["loginPage"])
        }

        function test_signInReplacesTheSignInPage() {
            NetworkManager.logout()
            const window = makeWindow()
            const stack = stackOf(window)
            compare(pageNames(stack), ["loginPage"])
            TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryCompare(stack, "busy", false, 60000)
            tryVerify(() => stack.currentItem.objectName === "homePage", 60000)
            compare(stack.depth, 1)
        }

        function test_pagesOpenWithTheirArguments_data() {
            return [
                { tag: "course", button: "courseCard-c-101", page: "coursePage",
                  expected: { courseId: "c-101", courseProgress: 0.25, initialSectionId: "" },
                  back: "courseBreadcrumbHome" },
                { tag: "large course", button: "courseCard-c-102", page: "coursePage",
                  expected: { courseId: "c-102", courseProgress: 0 }, back: "courseBreadcrumbHome" },
                { tag: "course failing once", button: "courseCard-flaky", page: "coursePage",
                  expected: { courseId: "flaky", courseProgress: 0.5 }, back: "courseBreadcrumbHome" },
                { tag: "quiz", recorded: "qz-201", page: "quizPage", expected: { quizId: "qz-201" },
                  back: "quizBackButton" },
                { tag: "timed quiz", recorded: "qz-202", page: "quizPage", expected: { quizId: "qz-202" },
                  back: "quizBackButton" },
                { tag: "ordinary quiz", recorded: "qz-205", page: "quizPage", expected: { quizId: "qz-205" },
                  back: "quizBackButton" },
                { tag: "document", recorded: "r-1002", page: "pdfViewerPage",
                  expected: { resourceId: "r-1002", isShareable: false, initialPageIndex: -1 },
                  back: "protectedBackButton" },
                { tag: "settings", button: "settingsButton", page: "profileSettingsPage", expected: {},
                  back: "settingsBackButton" }
            ]
        }

        function test_pagesOpenWithTheirArguments(row) {
            if (row.recorded)
                recordOpening(row.recorded)
            const window = makeWindow()
            const stack = stackOf(window)
            openFromTop(stack, row.button || "recentCard-" + row.recorded)
            compare(stack.currentItem.objectName, row.page)
            for (const key in row.expected)
                compare(stack.currentItem[key], row.expected[key], key)
            // Pages below the top take no input.
            verify(!stack.get(0).enabled)
            click(stack.currentItem, row.back)
            tryCompare(stack, "depth", 1, 60000)
            tryCompare(stack, "busy", false, 60000)
            verify(stack.currentItem.enabled)
        }
    
        // The shell keeps its pages below the update banner, so the course's "Home" is never
        // covered by it, also once the banner tells of the offline grace period.
        function test_courseHomeBelowTheUpdateBanner() {
            UpdateController.reset()
            const window = makeWindow()
            const stack = stackOf(window)
            UpdateController.availableVersion = "1.0.9"
            UpdateController.state = UpdateController.Available
            openFromTop(stack, "courseCard-c-101")
            const page = stack.currentItem
            compare(page.objectName, "coursePage")
            UpdateController.graceRemainingSeconds = 7200
            UpdateController.state = UpdateController.OfflineGrace
            const banner = findChild(window.contentItem, "updateBanner")
            verify(banner && banner.visible, "the banner shows")
            const home = findChild(page, "courseBreadcrumbHome")
            const bannerBottom = () => banner.mapToItem(window.contentItem, 0, banner.height).y
            const homeTop = () => home.mapToItem(window.contentItem, 0, 0).y
            tryVerify(() => homeTop() >= bannerBottom(), 60000)
            verify(homeTop() >= bannerBottom(), "Home at " + homeTop + ", the banner ends at " + bannerBottom)
            mouseClick(home)
            tryCompare(stack, "depth", 1, 60000)
            tryCompare(stack, "busy", false, 60000)
            UpdateController.reset()
        }
    }
}
