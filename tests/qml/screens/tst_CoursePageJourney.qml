import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The sample course opened on the sample platform as the sample account opens it from its course
// card: the card's figure, then the course's own share; a nested group collapsed and expanded; a
// lecture ticked, which reaches the platform; the course that fails once retried; "Home"; then
// the demo's path through its resources: lectures, notes and quizzes opened, the refusals, a
// download in a chosen quality paused, resumed and removed, a PDF downloaded and exported, a
// notification's link, a view kept, and a lecture downloaded in a quality playing offline.
Item {
    id: root

    width: 1100
    height: 760

    CoursePageHost {
        id: host
    }

    Component {
        id: homeStandIn

        Item {
            objectName: "homeStandIn"
        }
    }

    SignalSpy {
        id: transitions

        signalName: "resourceTransitionActiveChanged"
    }

    TestCase {
        id: testCase

        name: "CoursePageJourney"
        when: windowShown

        function initTestCase() {
            verify(TestSetup.signInAsSampleAccount(), "the sample account signs in")
            TestSetup.attachResponsivenessWindow(root.Window.window)
        }

        property int learnerSerial: 0

        function init() {
            // The lectures really play: their audio output finds no audio server here, and says so.
            // Besides the audio output's, the two warnings Qt's PDF module gives as it opens and closes a
            // document.
            failOnWarning(/^(?![\s\S]*Failed to connect: Connection refused|QFSFileEngine::open: No file name specified$|QCoreApplication::postEvent: Unexpected null receiver$)/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
            // A learner of its own for each test, so no view saved by an earlier one is restored.
            learnerSerial += 1
            LearningProgress.setUserId("journey-" + learnerSerial)
            Snackbar.clear()
            host.stack.push(homeStandIn, {}, StackView.Immediate)
        }

        function cleanup() {
            // A pop still animating keeps the stack busy after the clear, and a busy stack takes
            // no press: the next test's first click would be lost.
            tryCompare(host.stack, "busy", false, 60000)
            host.stack.clear(StackView.Immediate)
            for (const row of DownloadManager.allDownloads)
                DownloadManager.deleteDownload(row.lectureId)
            TestSetup.refuseLectureMedia(false)
            TestSetup.setLectureMediaRate(0)
            Snackbar.clear()
            SettingsController.animationSpeedMultiplier = 1
        }

        // A tile makes its controls when a hand comes to it, as the pointer does before a click.
        function pointAt(item) {
            mouseMove(item, item.width / 2, item.height / 2)
            return item
        }

        function named(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        function openCourse(courseId, progress) {
            const page = host.push(courseId, { courseProgress: progress })
            return page
        }

        function waitForRows(page) {
            compare(TestSetup.unmetWithin({
                "host.loaded(page)": () => host.loaded(page),
                "!page.initialPresentationPending": () => !page.initialPresentationPending,
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            // Clicks land where the rows show once the list is laid out.
            named(page, "resourceScroll").forceLayout()
            verify(TestSetup.waitForLayout(page), "the page is laid out")
        }

        function test_sampleCourse() {
            const page = openCourse("c-101", 0.25)
            const percent = named(page, "courseProgressPercent")
            compare(percent.text, "25%")
            waitForRows(page)
            compare(named(page, "courseBreadcrumbTitle").text, "Foundations of Physics")
            compare(named(page, "courseAuthorPill").label, "Dr. Karim Nabil")
            // 41 lectures, PDFs and the talk count (the hidden one and the quizzes do not, the shared
            // PDF once), two of them complete.
            compare(page.courseSnapshot().length, 41)
            tryCompare(percent, "text", DisplayFormat.percent(2 / 41), 60000)

            // "Worked examples" collapses and expands, animated.
            const rowsBefore = page.presentationSnapshot.modelIds.length
            const header = named(page, "courseFlatGroupVisual-s-101-1")
            transitions.target = page
            transitions.clear()
            mouseClick(header)
            compare(page.collapsedSections, { "s-101-1": true })
            tryVerify(() => !page.resourceTransitionActive, 60000)
            compare(transitions.count, 2, "the change animated")
            verify(page.presentationSnapshot.modelIds.indexOf("resource:s-101-1:r-1003") < 0)
            verify(page.presentationSnapshot.modelIds.length < rowsBefore)
            named(page, "resourceScroll").forceLayout()
            mouseClick(named(page, "courseFlatGroupVisual-s-101-1"))
            compare(TestSetup.unmetWithin({
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive,
                "page.presentationSnapshot.modelIds.length === rowsBefore": () => page.presentationSnapshot.modelIds.length === rowsBefore
            }, 60000), "")

            // Ticking "Velocity and acceleration" reaches the platform and moves the percentage.
            const lecture = named(page, "courseResourceRow-resource:s-101:r-1001")
            const box = named(pointAt(lecture), "resourceCompletionCheckBox")
            verify(!box.checked)
            mouseClick(box)
            tryCompare(percent, "text", DisplayFormat.percent(3 / 41), 60000)
            tryVerify(() => !LearningProgress.isPending("r-1001"), 60000)
            const reopened = openCourse("c-101", 0)
            waitForRows(reopened)
            verify(reopened.resourceLocation("r-1001").resource.isCompleted === true, "the platform has the mark")

            // Home leaves both pages.
            mouseClick(named(reopened, "courseBreadcrumbHome"))
            tryCompare(host.stack, "depth", 2, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            mouseClick(named(host.stack.currentItem, "courseBreadcrumbHome"))
            tryCompare(host.stack, "depth", 1, 60000)
            compare(host.stack.currentItem.objectName, "homeStandIn")
        }

        function test_courseThatFailsOnce() {
            const page = openCourse("flaky", 0.5)
            const failure = named(page, "courseLoadFailure")
            tryCompare(failure, "visible", true, 60000)
            compare(named(failure, "failureStateCode").text, "Error code: \u2066UNAVAILABLE\u2069")
            mouseClick(named(failure, "failureStateRetryButton"))
            waitForRows(page)
            verify(!failure.visible)
            compare(named(page, "courseBreadcrumbTitle").text, "Waves and sound")
            compare(named(page, "courseAuthorPill").label, "Unknown author")
            mouseClick(named(page, "courseBreadcrumbHome"))
            tryCompare(host.stack, "depth", 1, 60000)
        }
        // A search narrows tree and list and clearing it returns; arrow keys open and close a
        // tree row; the first wheel step folds the header and the way back to the top unfolds it.
        function test_searchKeysAndWheel() {
            const page = openCourse("c-101", 0)
            waitForRows(page)
            const list = named(page, "resourceScroll")
            const topBefore = page.selectedTopId
            const sectionBefore = page.selectedSectionId
            const treeBefore = page.navigationSections.length
            const rowsBefore = page.presentationSnapshot.modelIds.length

            const field = named(page, "sectionSearchField")
            mouseClick(field)
            for (const letter of "energy")
                keyClick(letter)
            compare(TestSetup.unmetWithin({
                "!page.branchReplacing": () => !page.branchReplacing,
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive
            }, 60000), "")
            compare(field.text, "energy")
            // "Motion and forces" holds no match: the list moves to the first branch with one.
            verify(page.searchResult.roots.every(node => node.id !== "s-101"))
            compare(page.selectedTopId, page.searchResult.roots[0].id)
            verify(page.navigationSections.length < treeBefore, "the tree narrows")
            verify(page.navigationSections.every(node => page.searchResult.visible[node.id] === true))
            verify(page.presentationSnapshot.modelIds.length > 0)
            verify(page.resourceMatched("r-1010"))
            mouseClick(named(page, "courseTreeNode-s-103-1"))
            compare(TestSetup.unmetWithin({
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive,
                "!page.programmaticNavigation": () => !page.programmaticNavigation
            }, 60000), "")
            verify(page.presentationSnapshot.modelIds.indexOf("resource:s-103-1:r-1010") >= 0)
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            compare(TestSetup.unmetWithin({
                "!page.branchReplacing": () => !page.branchReplacing,
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive
            }, 60000), "")
            compare(page.selectedTopId, topBefore)
            compare(page.selectedSectionId, sectionBefore)
            compare(page.navigationSections.length, treeBefore)
            compare(page.presentationSnapshot.modelIds.length, rowsBefore)
            compare(list.contentY, list.originY)

            // Left closes "Motion and forces", Right opens it again.
            const row = named(page, "courseTreeNode-s-101")
            row.forceActiveFocus()
            keyClick(Qt.Key_Left)
            verify(!page.sectionExpanded("s-101"))
            verify(!findChild(page, "courseTreeNode-s-101-1"), "its children leave the tree")
            tryVerify(() => !page.resourceTransitionActive, 60000)
            tryVerify(() => named(page, "courseTreeNode-s-101").activeFocus, 60000)
            keyClick(Qt.Key_Right)
            verify(page.sectionExpanded("s-101"))
            tryVerify(() => findChild(page, "courseTreeNode-s-101-1") !== null, 60000)
            tryVerify(() => !page.resourceTransitionActive, 60000)

            // The jump to "Conservation of energy" folded the header; at the top a notch up unfolds
            // it, the first step down folds it again, and the way back to the top unfolds it.
            verify(!page.headerExpanded)
            mouseWheel(list, 60, 60, 0, 120)
            verify(page.headerExpanded)
            verify(TestSetup.waitForLayout(page))
            mouseWheel(list, 60, 60, 0, -120)
            verify(!page.headerExpanded)
            compare(list.contentY, list.originY)
            verify(TestSetup.waitForLayout(page))
            mouseWheel(list, 60, 60, 0, -120)
            compare(list.contentY, list.originY + 60)
            mouseWheel(list, 60, 60, 0, 120)
            compare(list.contentY, list.originY)
            verify(page.headerExpanded)
        }

        // The tile of a resource, scrolled into the list's view so that a click lands on it.
        function shownTile(page, sectionId, resourceId) {
            const list = named(page, "resourceScroll")
            list.forceLayout()
            const row = named(page, "courseResourceRow-resource:" + sectionId + ":" + resourceId)
            if (row.y < list.contentY || row.y + row.height > list.contentY + list.height) {
                page.collapseHeader()
                verify(TestSetup.waitForLayout(page))
                list.contentY = Math.max(list.originY, Math.min(row.y, list.contentHeight - list.height))
            }
            tryVerify(() => !page.programmaticNavigation, 60000)
            verify(TestSetup.waitForLayout(page))
            return row
        }

        function openTile(page, sectionId, resourceId) {
            mouseClick(named(shownTile(page, sectionId, resourceId), "resourceListTilePointer"))
        }

        // A lecture's page is left by its own back button once its surface has loaded (the
        // content shell covers it until then), a document's as leaveDocument says.
        function leaveTop(page) {
            const top = host.stack.currentItem
            if (top.objectName === "videoPlayerPage") {
                tryVerify(() => top.loadedPlayerItem !== null, 60000)
                // The controls hide while it plays; a faded back button takes no clicks.
                top.showControls()
                tryVerify(() => named(top, "videoBackButton").opacity === 1, 60000, "the back button shown")
                mouseClick(named(top, "videoBackButton"))
            } else if (top.objectName === "pdfViewerPage") {
                leaveDocument(top)
            } else {
                fail("no way back known from " + top.objectName)
            }
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem === page": () => host.stack.currentItem === page,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
        }

        // A document's page is left by its own back button once the document shows, by the content
        // shell's while it is prepared or has failed.
        function leaveDocument(top) {
            tryVerify(() => top.documentState !== 0 || top.preparationRequestId === "", 60000)
            if (top.documentState === 1) {
                top.revealControls()
                tryVerify(() => named(top, "pdfBackButton").opacity === 1, 60000, "the back button shown")
                mouseClick(named(top, "pdfBackButton"))
            } else {
                mouseClick(named(top, "protectedBackButton"))
            }
        }

        // The player page plays its lecture: past the restore of its start, beyond the first frame.
        function playing(player) {
            const media = VideoPlaybackSession.player
            return player.loadedPlayerItem !== null && media !== null && player.sessionOwned
                    && !StreamController.restorationActive && media.position > 0
                    && media.playbackState === MediaPlayer.PlayingState
        }

        // The demo's resources of "Motion and forces": each opens its own page, or says why not.
        function test_resourcesOpenOrSayWhyNot() {
            const page = openCourse("c-101", 0)
            waitForRows(page)

            openTile(page, "s-101", "r-1001")
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem.objectName === \"videoPlayerPage\"": () => host.stack.currentItem.objectName === "videoPlayerPage",
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            const player = host.stack.currentItem
            compare(player.videoTitle, "Velocity and acceleration")
            verify(player.videoUrl.endsWith("/media/master/master.m3u8"))
            compare(player.lectureId, "r-1001")
            compare(player.sectionId, "s-101")
            compare(player.videoRenditions.length, 3)
            tryVerify(() => playing(player), 60000, "the lecture plays")
            leaveTop(page)

            openTile(page, "s-101", "r-1002")
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem.objectName === \"pdfViewerPage\"": () => host.stack.currentItem.objectName === "pdfViewerPage",
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            verify(host.stack.currentItem.sourceUrl.endsWith("/media/pdf/lecture.pdf"))
            leaveTop(page)

            openTile(page, "s-101", "qz-205")
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem !== page": () => host.stack.currentItem !== page,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            compare(host.stack.currentItem.quizId, "qz-205")
            host.stack.pop()
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem === page": () => host.stack.currentItem === page,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")

            // No headphones here: the lecture that needs them, and the talk the client cannot play,
            // each say why.
            openTile(page, "s-101", "r-1043")
            compare(Snackbar.message, "Switch audio to wired or Bluetooth headphones before opening this video.")
            compare(host.stack.currentItem, page)
            Snackbar.clear()
            TestSetup.setAudioRoute("Headphones")
            openTile(page, "s-101", "r-1043")
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem.objectName === \"videoPlayerPage\"": () => host.stack.currentItem.objectName === "videoPlayerPage",
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            compare(host.stack.currentItem.headphonesRequired, true)
            leaveTop(page)
            TestSetup.setAudioRoute("Speakers")
            openTile(page, "s-101", "r-1044")
            compare(Snackbar.message, "This course item type is not supported yet.")
            compare(host.stack.currentItem, page)

            // The weekly challenge opens two minutes after the platform starts; until then its tile
            // and a click say when.
            page.selectNode(page.outline.byId["s-102"])
            compare(TestSetup.unmetWithin({
                "!page.programmaticNavigation": () => !page.programmaticNavigation,
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive
            }, 60000), "")
            const challenge = page.resourceLocation("qz-203").resource
            const opens = new Date(challenge.startsAt)
            verify(!isNaN(opens.getTime()), "the course says when the challenge opens")
            Snackbar.clear()
            if (Date.now() < opens.getTime() - 5000) {
                const tile = shownTile(page, "s-102", "qz-203")
                compare(named(tile, "resourceContextLabel").text, "Starts " + DisplayFormat.dateTime(opens))
                openTile(page, "s-102", "qz-203")
                compare(Snackbar.message, "Starts " + DisplayFormat.dateTime(opens))
                compare(Snackbar.severity, "info")
                compare(host.stack.currentItem, page)
            } else {
                console.warn("the platform has been up for two minutes: the challenge is open")
            }
        }

        // "Graphs of motion" offers its three renditions with their sizes; the one chosen downloads
        // with its progress shown, pauses, resumes and is removed.
        function test_downloadInAChosenQuality() {
            const page = openCourse("c-101", 0)
            waitForRows(page)
            TestSetup.setLectureMediaRate(65536)
            const tile = shownTile(page, "s-101", "r-1042")
            const summary = named(tile, "resourceSupplementaryMetadata").text
            verify(summary.indexOf("3 quality options") >= 0, summary)
            const control = named(pointAt(tile), "resourceDownloadAction")
            mouseClick(named(control, "downloadMainArea"))
            const popup = named(page, "downloadQualityPopup")
            tryCompare(popup, "opened", true, 60000)
            const list = findChild(popup.contentItem, "downloadQualityList")
            tryVerify(() => findChild(list, "downloadQualityRow-2") !== null, 60000)
            const labels = []
            for (let index = 0; index < 3; ++index) {
                const row = findChild(list, "downloadQualityRow-" + index)
                labels.push(findChild(row, "downloadQualityLabel").text)
                verify(findChild(row, "downloadQualitySize").text.endsWith(" MB"), "each choice has its size")
            }
            compare(labels, ["240p", "360p", "480p"])
            mouseClick(findChild(list, "downloadQualityRow-1"))
            tryCompare(popup, "visible", false, 60000)
            tryVerify(() => control.dlState === DownloadActionControl.Downloading, 60000)
            compare(TestSetup.unmetWithin({
                "named(control, \"downloadProgressBar\").visible": () => named(control, "downloadProgressBar").visible,
                "control.dlProgress > 0": () => control.dlProgress > 0
            }, 60000), "")
            verify(DownloadManager.allDownloads.find(row => row.lectureId === "r-1042").url.endsWith("/360p/index.m3u8"))

            mouseClick(named(control, "downloadMainArea"))
            tryCompare(control, "dlState", DownloadActionControl.Paused, 60000)
            TestSetup.setLectureMediaRate(0)
            mouseClick(named(control, "downloadMainArea"))
            tryCompare(control, "dlState", DownloadActionControl.Downloaded, 60000)
            verify(DownloadManager.isDownloaded("r-1042"))

            mouseClick(named(control, "downloadMainArea"))
            const removal = named(control, "downloadRemovalDialog")
            tryCompare(removal, "opened", true, 60000)
            removal.accept()
            tryCompare(control, "dlState", DownloadActionControl.Idle, 60000)
            verify(!DownloadManager.allDownloads.some(row => row.lectureId === "r-1042"))
        }

        // "Practice sheet" downloads at once, and its export asks where to save and saves it there.
        function test_practiceSheetDownloadsAndExports() {
            const page = openCourse("c-101", 0)
            waitForRows(page)
            page.selectNode(page.outline.byId["s-101-1-1"])
            compare(TestSetup.unmetWithin({
                "!page.programmaticNavigation": () => !page.programmaticNavigation,
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive
            }, 60000), "")
            const tile = shownTile(page, "s-101-1-1", "r-1004")
            const control = named(pointAt(tile), "resourceDownloadAction")
            mouseClick(named(control, "downloadMainArea"))
            verify(!named(page, "downloadQualityPopup").visible)
            tryCompare(control, "dlState", DownloadActionControl.Downloaded, 60000)

            mouseClick(named(tile, "resourceExportButton"))
            const dialog = named(page, "pdfSaveDialog")
            tryCompare(dialog, "visible", true, 60000)
            verify(dialog.selectedFile.toString().endsWith("/Practice sheet.pdf"))
            dialog.close()
            dialog.exportAccepted(PdfController.exportFolder().toString() + "/Practice sheet.pdf")
            tryCompare(Snackbar, "message", "PDF saved successfully.", 60000)
            compare(Snackbar.severity, "success")
        }

        // A notification's link reaches "Velocity and acceleration", centred and pulsing.
        function test_notificationLink() {
            const page = host.push("c-101", { initialSectionId: "s-101", initialResourceId: "r-1001" })
            tryVerify(() => page.notificationHighlightActive, 60000)
            compare(page.notificationHighlightResourceId, "r-1001")
            compare(page.selectedTopId, "s-101")
            const row = named(page, "courseResourceRow-resource:s-101:r-1001")
            tryVerify(() => named(row, "resourceListTileFocusRing").visible, 60000)
        }

        // A reopened course comes back where it was left.
        function test_reopenedCourseComesBack() {
            const page = openCourse("c-101", 0)
            waitForRows(page)
            page.selectNode(page.outline.byId["s-103"])
            compare(TestSetup.unmetWithin({
                "!page.programmaticNavigation": () => !page.programmaticNavigation,
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive
            }, 60000), "")
            const list = named(page, "resourceScroll")
            page.collapseHeader()
            verify(TestSetup.waitForLayout(page))
            list.contentY = (list.contentHeight - list.height) / 2
            const left = list.contentY
            mouseClick(named(page, "courseBreadcrumbHome"))
            compare(TestSetup.unmetWithin({
                "host.stack.depth === 1": () => host.stack.depth === 1,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")

            const again = openCourse("c-101", 0)
            waitForRows(again)
            tryVerify(() => !again.restoringView, 60000)
            compare(again.selectedTopId, "s-103")
            verify(Math.abs(named(again, "resourceScroll").contentY - left) <= 0.5)
            verify(!again.headerExpanded)
        }

        // The MP4 lecture downloaded at 360p plays from the vault when the platform's media cannot
        // be reached, though the course opens it at its own address.
        function test_lectureDownloadedInAQualityPlaysOffline() {
            const page = openCourse("c-101", 0)
            waitForRows(page)
            const tile = shownTile(page, "s-101-1", "r-1003")
            mouseClick(named(named(pointAt(tile), "resourceDownloadAction"), "downloadMainArea"))
            const popup = named(page, "downloadQualityPopup")
            tryCompare(popup, "opened", true, 60000)
            compare(popup.qualities.map(choice => choice.label), ["360p", "720p"])
            const list = findChild(popup.contentItem, "downloadQualityList")
            tryVerify(() => findChild(list, "downloadQualityRow-0") !== null, 60000)
            mouseClick(findChild(list, "downloadQualityRow-0"))
            tryCompare(popup, "visible", false, 60000)
            tryVerify(() => DownloadManager.isDownloaded("r-1003"), 60000)
            verify(DownloadManager.allDownloads.find(row => row.lectureId === "r-1003").url.endsWith("/lecture-360p.mp4"))

            TestSetup.refuseLectureMedia(true)
            openTile(page, "s-101-1", "r-1003")
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem.objectName === \"videoPlayerPage\"": () => host.stack.currentItem.objectName === "videoPlayerPage",
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            const player = host.stack.currentItem
            verify(player.videoUrl.endsWith("/media/mp4/lecture.mp4"), "the course opens the lecture's own address")
            tryVerify(() => playing(player), 60000, "the copy in the vault plays")
            leaveTop(page)
        }
    }
}
