import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

Item {
    id: root

    width: 640
    height: 480

    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Item {
        id: host

        anchors.fill: parent
    }

    Component {
        id: controlComponent

        DownloadActionControl {
            x: 100
            y: 100
            courseId: "c1"
            videoUrl: Fixture.url("/media/mp4/lecture.mp4")
            videoTitle: "Lecture"
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    TestCase {
        id: testCase

        name: "DownloadActionControl"
        when: windowShown

        property int serial: 0
        property int dialogsBefore: 0
        // Spies on the manager: it outlives each test, and a spy destroyed while still connected
        // would count into a dead context.
        property var spies: []

        function initTestCase() {
            tryVerify(() => DownloadManager.canDownload, 60000, "the vault starts over the in-memory keychain")
        }

        function init() {
            failOnWarning(/.*/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            Fixture.clearRequests()
            dialogsBefore = Theme.activeDialogs
            serial += 1
        }

        function cleanup() {
            for (const each of spies)
                each.target = null
            spies = []
            mouseMove(root, 1, 1)
            if (!DownloadManager.canDownload) {
                TestSetup.releaseVaultRead()
                TestSetup.startVault()
                tryVerify(() => DownloadManager.canDownload, 60000)
            }
            compare(Theme.activeDialogs, dialogsBefore, "every test gives back what its dialogs counted")
        }

        function cleanupTestCase() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function makeControl(properties) {
            const values = Object.assign({ lectureId: "lecture-" + serial }, properties || {})
            return createTemporaryObject(controlComponent, host, values)
        }

        function spy(target, signalName) {
            const made = createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
            spies.push(made)
            return made
        }

        function part(control, name) {
            return findChild(control, name)
        }

        function iconFile(control) {
            const source = part(control, "downloadMainIconEffect").source.toString()
            return source.substring(source.lastIndexOf("/") + 1)
        }

        function pointAtMain(control) {
            const area = part(control, "downloadMainArea")
            mouseMove(area, area.width / 2, area.height / 2)
            tryVerify(() => area.containsMouse, 60000)
        }

        // The look at rest after a click, which leaves the pointer over the button. A click does
        // not move the cursor Qt last saw, so a move straight back to where it was would be dropped
        // as no move at all: point at the button first.
        function leaveMain(control) {
            pointAtMain(control)
            mouseMove(root, 1, 1)
            tryVerify(() => !part(control, "downloadMainArea").containsMouse, 60000)
        }

        function clickMain(control) {
            const area = part(control, "downloadMainArea")
            mouseClick(area, area.width / 2, area.height / 2)
        }

        function clickCancel(control) {
            const area = part(control, "downloadCancelArea")
            verify(area.visible, "the cancel mark shows")
            tryCompare(area, "width", 16, 60000)
            mouseClick(area, area.width / 2, area.height / 2)
        }

        // Nothing the control could have sent is still on its way once this returns.
        function verifyNothingRequested() {
            verify(Fixture.settle())
            compare(Fixture.requests("/media/mp4/lecture.mp4").length, 0, "nothing reached the media server")
        }

        function test_unknownLectureIsIdle() {
            const control = makeControl()
            compare(control.dlState, DownloadActionControl.Idle)
            compare(control.dlProgress, 0)
            compare(control.width, 32)
            // At rest the control is its button: the mark and the bar are not even made.
            compare(part(control, "downloadCancelArea"), null, "no cancel mark")
            compare(part(control, "downloadProgressBar"), null, "no bar")
            compare(iconFile(control), "download.svg")
            pointAtMain(control)
            compare(iconFile(control), "download.svg")
            compare(part(control, "downloadMainIconEffect").tint, Theme.icon)
            verify(!part(control, "downloadCancelArea").visible, "no cancel mark when pointed at")
            verify(!part(control, "downloadProgressBar").visible, "no bar when pointed at")
        }

        function test_hostDamageShowsAtCreation() {
            const control = makeControl({ isDamaged: true })
            compare(control.dlState, DownloadActionControl.Damaged)
            compare(control.dlProgress, 0)
            tryCompare(control, "width", 52, 60000)
            verify(part(control, "downloadCancelArea").visible, "the cancel mark shows")
            verify(!part(control, "downloadProgressBar").visible, "no bar")
            compare(iconFile(control), "download.svg")
            pointAtMain(control)
            compare(iconFile(control), "download.svg")
        }

        function test_damagedClickAsksTheHostWhateverTheHandling_data() {
            return [{ tag: "external", internal: false }, { tag: "internal", internal: true }]
        }

        function test_damagedClickAsksTheHostWhateverTheHandling(data) {
            const control = makeControl({ isDamaged: true, handleDownloadInternally: data.internal })
            const requested = spy(control, "downloadRequested")
            clickMain(control)
            compare(requested.count, 1)
            verifyNothingRequested()
            compare(control.dlState, DownloadActionControl.Damaged)
        }

        function test_idleClickWithExternalHandlingOnlyAsks() {
            const control = makeControl({ handleDownloadInternally: false })
            const requested = spy(control, "downloadRequested")
            clickMain(control)
            compare(requested.count, 1)
            verifyNothingRequested()
            compare(control.dlState, DownloadActionControl.Idle)
        }

        function test_idleClickWithoutCourseStartsNothing() {
            const control = makeControl({ courseId: "" })
            const requested = spy(control, "downloadRequested")
            const changed = spy(DownloadManager, "downloadsChanged")
            clickMain(control)
            verifyNothingRequested()
            compare(requested.count, 0)
            compare(changed.count, 0)
            verify(!DownloadManager.isDownloading(control.lectureId))
        }

        function test_idleClickWhileTheVaultStartsStartsNothing() {
            TestSetup.holdVaultRead()
            TestSetup.startVault()
            tryVerify(() => DownloadManager.vaultInitializing && !DownloadManager.canDownload, 60000)
            const control = makeControl()
            const requested = spy(control, "downloadRequested")
            compare(control.opacity, 0.7)
            pointAtMain(control)
            compare(control.mainToolTipText, "Secure storage is initializing")
            clickMain(control)
            verifyNothingRequested()
            compare(requested.count, 0)
            verify(!DownloadManager.isDownloading(control.lectureId))
            TestSetup.releaseVaultRead()
            // The vault's change is announced queued, after canDownload already reads true.
            tryCompare(control, "opacity", 1.0, 60000)
        }

        function test_failedVaultOffersARetry() {
            ignoreWarning(/Native secure vault failed/)
            TestSetup.failVaultRead()
            TestSetup.startVault()
            tryVerify(() => !DownloadManager.vaultInitializing && !DownloadManager.canDownload, 60000)
            const control = makeControl()
            compare(control.mainToolTipText, "Secure storage unavailable — click to retry")
            compare(control.opacity, 0.7)
        }

        function test_discoveryPendingIgnoresTheButtonButNotTheCancelMark() {
            const control = makeControl({ isDamaged: true, discoveryPending: true })
            const requested = spy(control, "downloadRequested")
            const spinner = part(control, "downloadDiscoverySpinner")
            verify(spinner.visible && spinner.running, "the spinner shows")
            compare(part(control, "downloadMainIconEffect").opacity, 0)
            pointAtMain(control)
            compare(control.mainToolTipText, "Finding download qualities…")
            clickMain(control)
            compare(requested.count, 0, "the button ignores clicks")
            clickCancel(control)
            const dialog = part(control, "downloadRemovalDialog")
            tryVerify(() => dialog.opened, 60000)
            compare(Theme.activeDialogs, dialogsBefore + 1)
            dialog.reject()
            tryVerify(() => !dialog.visible, 60000)
        }

        function test_removalDialog() {
            const control = makeControl({ isDamaged: true })
            clickCancel(control)
            const dialog = part(control, "downloadRemovalDialog")
            tryVerify(() => dialog.opened, 60000)
            compare(dialog.headerText, "Remove download?")
            compare(dialog.bodyText,
                    "Are you sure you want to completely remove this downloaded video? This action cannot be undone.")
            compare(dialog.confirmText, "Remove")
            compare(dialog.cancelText, "Cancel")
            compare(dialog.confirmColor, Theme.error)
            compare(dialog.headerColor, Theme.error)
            compare(Theme.activeDialogs, dialogsBefore + 1)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible, 60000)
            compare(Theme.activeDialogs, dialogsBefore)
            compare(control.dlState, DownloadActionControl.Damaged)
        }

        function test_destroyingTheControlGivesTheDialogCountBack() {
            const control = makeControl({ isDamaged: true })
            clickCancel(control)
            tryVerify(() => part(control, "downloadRemovalDialog").opened, 60000)
            compare(Theme.activeDialogs, dialogsBefore + 1)
            control.destroy()
            tryCompare(Theme, "activeDialogs", dialogsBefore, 60000)
        }

        function test_progressReportsForThisLectureOnly() {
            const control = makeControl()
            // The bar is made with the live parts, the first time the control leaves its rest.
            compare(part(control, "downloadProgressFill"), null)
            pointAtMain(control)
            const fill = part(control, "downloadProgressFill")
            DownloadManager.progressChanged("another-lecture", 0.5)
            compare(control.dlProgress, 0)
            compare(control.dlState, DownloadActionControl.Idle)
            DownloadManager.progressChanged(control.lectureId, 1.7)
            compare(control.dlProgress, 1.7, "stored as reported")
            compare(control.dlState, DownloadActionControl.Idle, "a progress report leaves the state")
            tryCompare(fill, "width", 28, 60000)
            DownloadManager.progressChanged(control.lectureId, -0.5)
            compare(control.dlProgress, -0.5)
            tryCompare(fill, "width", 0, 60000)
        }

        // The state a host shows, written as the galleries write it: the tool tip and the look.
        function test_mainToolTipAndLook_data() {
            return [
                { tag: "idle", state: 0, tip: "Download offline", rest: "download.svg", hover: "download.svg",
                  width: 32, bar: false },
                { tag: "downloading", state: 1, tip: "Pause download", rest: "download.svg", hover: "pause.svg",
                  width: 52, bar: true },
                { tag: "paused", state: 2, tip: "Resume download", rest: "pause.svg", hover: "play.svg",
                  width: 52, bar: true },
                { tag: "downloaded", state: 3, tip: "Remove download", rest: "check.svg", hover: "trash.svg",
                  width: 32, bar: false },
                { tag: "damaged", state: 4, tip: "Download again", rest: "download.svg", hover: "download.svg",
                  width: 52, bar: false }
            ]
        }

        function test_mainToolTipAndLook(data) {
            const control = makeControl()
            control.dlState = data.state
            compare(control.mainToolTipText, data.tip)
            tryCompare(control, "width", data.width, 60000)
            const bar = part(control, "downloadProgressBar")
            compare(bar !== null && bar.visible, data.bar)
            compare(iconFile(control), data.rest)
            pointAtMain(control)
            compare(iconFile(control), data.hover)
            compare(part(control, "downloadMainToolTip").text, data.tip)
            const cancelText = data.state === 4 ? "Remove damaged download" : "Cancel download"
            compare(control.cancelToolTipText, cancelText)
            // The cancel mark's tool tip is made when the mark is first pointed at.
            const cancel = part(control, "downloadCancelArea")
            if (!cancel.visible)
                return
            tryCompare(cancel, "width", 16, 60000)
            mouseMove(cancel, cancel.width / 2, cancel.height / 2)
            tryVerify(() => cancel.containsMouse, 60000)
            compare(part(control, "downloadCancelToolTip").text, cancelText)
        }

        function test_vaultTextsComeFirst_data() {
            return [
                { tag: "idle", state: 0, opacity: 0.7 },
                { tag: "paused", state: 2, opacity: 0.7 },
                { tag: "downloaded", state: 3, opacity: 1.0 },
                { tag: "damaged", state: 4, opacity: 0.7 }
            ]
        }

        function test_vaultTextsComeFirst(data) {
            TestSetup.holdVaultRead()
            TestSetup.startVault()
            tryVerify(() => DownloadManager.vaultInitializing, 60000)
            const control = makeControl()
            control.dlState = data.state
            compare(control.mainToolTipText, "Secure storage is initializing")
            compare(control.opacity, data.opacity)
            control.discoveryPending = true
            compare(control.mainToolTipText, "Finding download qualities…")
            TestSetup.releaseVaultRead()
            tryVerify(() => DownloadManager.canDownload, 60000)
        }

        function test_downloadedTint() {
            const control = makeControl()
            control.dlState = DownloadActionControl.Downloaded
            const icon = part(control, "downloadMainIconEffect")
            tryCompare(icon, "tint", Theme.success, 60000)
            pointAtMain(control)
            tryCompare(icon, "tint", Theme.error, 60000)
        }

        function test_mediaPaletteTint() {
            const control = makeControl({ mediaStyle: true })
            const icon = part(control, "downloadMainIconEffect")
            tryCompare(icon, "tint", Theme.mediaForeground, 60000)
            pointAtMain(control)
            tryCompare(icon, "tint", Theme.primary, 60000)
            compare(part(control, "downloadProgressBar").color, "#40ffffff")
        }

        function test_layoutStaysLeftToRightInArabic() {
            SettingsController.language = "ar"
            const control = makeControl({ isDamaged: true })
            const cancel = part(control, "downloadCancelArea")
            tryCompare(cancel, "width", 16, 60000)
            const main = part(control, "downloadMainArea")
            verify(cancel.mapToItem(control, 0, 0).x < main.mapToItem(control, 0, 0).x, "the cancel mark stays left")
            DownloadManager.progressChanged(control.lectureId, 0.5)
            tryCompare(part(control, "downloadProgressFill"), "x", 0, 60000)
        }

        // What follows needs transfers: the manager's start, pause, resume and delete.

        readonly property string mp4Path: "/media/mp4/lecture.mp4"

        function scriptLecture(answer) {
            Fixture.script(mp4Path, [Object.assign({ mediaFile: "mp4/lecture.mp4" }, answer || {})])
        }

        function quarter() {
            return Math.floor(Fixture.mediaFileSize("mp4/lecture.mp4") / 4)
        }

        function removeTask(control) {
            DownloadManager.deleteDownload(control.lectureId)
            tryCompare(control, "dlState", DownloadActionControl.Idle, 60000)
        }

        function test_transferStates() {
            scriptLecture({ stallAfterBytes: quarter() })
            const control = makeControl()
            clickMain(control)
            leaveMain(control)
            tryCompare(control, "dlState", DownloadActionControl.Downloading, 60000)
            tryVerify(() => Math.abs(control.dlProgress - 0.25) < 0.01, 60000)
            tryCompare(control, "width", 52, 60000)
            verify(part(control, "downloadCancelArea").visible)
            verify(part(control, "downloadProgressBar").visible)
            compare(iconFile(control), "download.svg")
            const icon = part(control, "downloadMainIconEffect")
            tryVerify(() => icon.opacity < 0.8, 60000, "the icon pulses while not pointed at")
            pointAtMain(control)
            compare(iconFile(control), "pause.svg")
            tryVerify(() => icon.opacity >= 0.8, 60000, "no pulse under the pointer")
            clickMain(control)
            tryCompare(control, "dlState", DownloadActionControl.Paused, 60000)
            compare(iconFile(control), "play.svg")
            mouseMove(root, 1, 1)
            compare(iconFile(control), "pause.svg")
            removeTask(control)
        }

        function test_pausedBeforeTheFirstByteIsIdle() {
            scriptLecture({ held: true })
            const control = makeControl()
            clickMain(control)
            tryCompare(control, "dlState", DownloadActionControl.Downloading, 60000)
            clickMain(control)
            tryCompare(control, "dlState", DownloadActionControl.Idle, 60000)
            Fixture.release(mp4Path)
            removeTask(control)
        }

        function test_pauseAndResumeClicks_data() {
            return [{ tag: "external", internal: false }, { tag: "internal", internal: true }]
        }

        function test_pauseAndResumeClicks(data) {
            scriptLecture({ stallAfterBytes: quarter() })
            const control = makeControl()
            clickMain(control)
            tryVerify(() => control.dlProgress > 0.2, 60000)
            control.handleDownloadInternally = data.internal
            clickMain(control)
            tryCompare(control, "dlState", DownloadActionControl.Paused, 60000)
            verify(Fixture.settle())
            compare(Fixture.requests(mp4Path).length, 1, "nothing more was asked while paused")
            scriptLecture()
            clickMain(control)
            tryVerify(() => Fixture.requests(mp4Path).length === 2, 60000)
            const resumed = Fixture.requests(mp4Path)[1]
            compare(resumed.method, "GET")
            verify(String(resumed.headers["range"]).startsWith("bytes=" + quarter() + "-"), "resumed with a range")
            tryCompare(control, "dlState", DownloadActionControl.Downloaded, 60000)
            removeTask(control)
        }

        function test_internalIdleClickStartsOneTransfer() {
            scriptLecture()
            const control = makeControl()
            const requested = spy(control, "downloadRequested")
            clickMain(control)
            tryVerify(() => Fixture.requests(mp4Path).length === 1, 60000)
            compare(Fixture.requests(mp4Path)[0].method, "GET")
            compare(requested.count, 0)
            const task = DownloadManager.allDownloads.find(entry => entry.lectureId === control.lectureId)
            verify(task !== undefined, "the manager keeps a task")
            compare((task.qualityChoices || []).length, 0, "no quality choices")
            tryCompare(control, "dlState", DownloadActionControl.Downloaded, 60000)
            removeTask(control)
        }

        function test_completionShowsBeforeItsAnnouncement() {
            scriptLecture()
            const control = makeControl()
            let stateAtCompletion = -1
            const completed = spy(DownloadManager, "downloadCompleted")
            const noteState = id => {
                if (id === control.lectureId)
                    stateAtCompletion = control.dlState
            }
            DownloadManager.downloadCompleted.connect(noteState)
            clickMain(control)
            leaveMain(control)
            tryVerify(() => completed.count > 0, 60000)
            DownloadManager.downloadCompleted.disconnect(noteState)
            compare(stateAtCompletion, DownloadActionControl.Downloaded, "already on downloadsChanged")
            compare(control.dlProgress, 1)
            compare(iconFile(control), "check.svg")
            const icon = part(control, "downloadMainIconEffect")
            tryCompare(icon, "tint", Theme.success, 60000)
            pointAtMain(control)
            compare(iconFile(control), "trash.svg")
            tryCompare(icon, "tint", Theme.error, 60000)
            removeTask(control)
        }

        function test_hlsMasterAsUrlIsDamaged() {
            const control = makeControl({ videoUrl: Fixture.url("/media/master/master.m3u8") })
            clickMain(control)
            tryCompare(control, "dlState", DownloadActionControl.Damaged, 60000)
            tryCompare(control, "width", 52, 60000)
            compare(iconFile(control), "download.svg")
            verify(!part(control, "downloadProgressBar").visible)
            removeTask(control)
        }

        function test_failedVaultClickStartsItAgain() {
            ignoreWarning(/Native secure vault failed/)
            TestSetup.failVaultRead()
            TestSetup.startVault()
            tryVerify(() => !DownloadManager.vaultInitializing && !DownloadManager.canDownload, 60000)
            TestSetup.releaseVaultRead()
            const changed = spy(DownloadManager, "canDownloadChanged")
            const control = makeControl()
            clickMain(control)
            // canDownload reads the vault's state at once; its change signal comes through the
            // event queue after it.
            tryVerify(() => DownloadManager.canDownload && changed.count > 0, 60000)
            verifyNothingRequested()
        }

        function test_removalOfAStoredCopy() {
            scriptLecture()
            const control = makeControl()
            clickMain(control)
            tryCompare(control, "dlState", DownloadActionControl.Downloaded, 60000)
            const file = DownloadManager.getLocalFilePath(control.lectureId)
            // The dialog is made by the first click that needs it, and serves every later one.
            verify(part(control, "downloadRemovalDialog") === null, "no dialog before it is needed")
            let dialog = null
            for (const how of ["cancel", "escape"]) {
                clickMain(control)
                dialog = dialog || part(control, "downloadRemovalDialog")
                verify(part(control, "downloadRemovalDialog") === dialog, "one dialog")
                tryVerify(() => dialog.opened, 60000)
                compare(Theme.activeDialogs, dialogsBefore + 1)
                if (how === "cancel")
                    dialog.reject()
                else
                    keyClick(Qt.Key_Escape)
                tryVerify(() => !dialog.visible, 60000)
                verify(DownloadManager.isDownloaded(control.lectureId), "kept after " + how)
            }
            const changed = spy(DownloadManager, "downloadsChanged")
            clickMain(control)
            tryVerify(() => dialog.opened, 60000)
            dialog.accept()
            // The removal is one change of the list: its record and its files go together.
            tryCompare(changed, "count", 1, 60000)
            compare(control.dlState, DownloadActionControl.Idle)
            compare(control.dlProgress, 0)
            verify(!DownloadManager.isDownloaded(control.lectureId))
            verify(file === "" || DownloadManager.getLocalFilePath(control.lectureId) === "", "the files are gone")
        }

        // A lecture of each kind, each at an address of its own (the vault names its files by
        // address): the id of the lecture held in that state. The running and the paused ones
        // arrive slowly, so that the first stays running through the test.
        function holdLectures() {
            const ids = {}
            for (const kind of ["none", "running", "paused", "stored", "damaged"])
                ids[kind] = kind + "-" + serial
            const address = kind => kind === "damaged" ? "/media/master/master.m3u8?copy=" + ids[kind]
                                                       : "/copies/" + ids[kind] + ".mp4"
            for (const kind of ["running", "paused", "stored"])
                Fixture.script(address(kind), [{ mediaFile: "mp4/lecture.mp4", bytesPerSecond: kind === "stored" ? 0 : 8192 }])
            for (const kind of ["stored", "damaged", "paused", "running"]) {
                DownloadManager.startDownload("c1", ids[kind], Fixture.url(address(kind)), "Lecture", "VIDEO", "", [], "Course")
                const id = ids[kind]
                tryVerify(() => DownloadManager.isDownloaded(id) || DownloadManager.isDamaged(id)
                          || DownloadManager.getProgress(id) > 0, 60000, kind)
                if (kind === "paused") {
                    DownloadManager.pauseDownload(id)
                    tryVerify(() => !DownloadManager.isDownloading(id), 60000)
                }
            }
            verify(DownloadManager.isDownloaded(ids.stored) && DownloadManager.isDamaged(ids.damaged)
                   && DownloadManager.isDownloading(ids.running))
            return ids
        }

        function removeLectures(ids) {
            for (const kind in ids)
                DownloadManager.deleteDownload(ids[kind])
        }

        function storedIds() {
            return DownloadManager.allDownloads.map(row => row.lectureId).sort()
        }

        // What the control shows, read at once: a motion from the look before would show here.
        function verifyLookAtOnce(control, kind) {
            const looks = {
                none: { state: 0, progress: 0, icon: "download.svg", width: 32, tint: Theme.icon },
                running: { state: 1, progress: DownloadManager.getProgress(control.lectureId), icon: "download.svg",
                           width: 52, tint: Theme.icon },
                paused: { state: 2, progress: DownloadManager.getProgress(control.lectureId), icon: "pause.svg", width: 52,
                          tint: Theme.icon },
                stored: { state: 3, progress: 1, icon: "check.svg", width: 32, tint: Theme.success },
                damaged: { state: 4, progress: 0, icon: "download.svg", width: 52, tint: Theme.icon }
            }
            const look = looks[kind]
            compare(control.dlState, look.state, kind)
            compare(control.dlProgress, look.progress, kind + " progress")
            compare(iconFile(control), look.icon, kind)
            compare(control.width, look.width, kind)
            compare(part(control, "downloadMainIconEffect").tint, look.tint, kind)
            const cancel = part(control, "downloadCancelArea")
            compare(cancel !== null && cancel.visible ? cancel.width : 0, look.width === 52 ? 16 : 0, kind)
            const bar = part(control, "downloadProgressBar")
            const barShown = look.state === 1 || look.state === 2
            compare(bar !== null && bar.visible, barShown, kind)
            if (barShown)
                compare(part(control, "downloadProgressFill").width, 28 * control.dlProgress, kind)
        }

        // A host that hands its control another lecture (a list giving its rows to other items)
        // sees that lecture's state at once, from whichever state the control showed before.
        function test_anotherLectureShowsAtOnce_data() {
            return ["none", "running", "paused", "stored", "damaged"].map(kind => ({ tag: kind, kind: kind }))
        }

        function test_anotherLectureShowsAtOnce(data) {
            const ids = holdLectures()
            for (const from of ["none", "running", "paused", "stored", "damaged"]) {
                if (from === data.kind)
                    continue
                const control = makeControl({ lectureId: ids[from] })
                tryCompare(control, "width", from === "none" || from === "stored" ? 32 : 52, 60000)
                control.lectureId = ids[data.kind]
                verifyLookAtOnce(control, data.kind)
                control.destroy()
            }
            removeLectures(ids)
        }

        // The host's word that the copy is damaged, taken back, shows the manager's state at once.
        function test_hostDamageFollowsTheHost() {
            const ids = holdLectures()
            const control = makeControl({ lectureId: ids.stored, isDamaged: true })
            verifyLookAtOnce(control, "damaged")
            control.isDamaged = false
            verifyLookAtOnce(control, "stored")
            removeLectures(ids)
        }

        // A removal asked for one lecture never removes the lecture handed over while its dialog
        // was open: the dialog closes, and every download stays.
        function test_anotherLectureClosesTheRemovalDialog() {
            const ids = holdLectures()
            const control = makeControl({ lectureId: ids.stored })
            clickMain(control)
            const dialog = part(control, "downloadRemovalDialog")
            tryVerify(() => dialog.opened, 60000)
            const before = storedIds()
            control.lectureId = ids.paused
            tryVerify(() => !dialog.visible, 60000)
            compare(Theme.activeDialogs, dialogsBefore)
            compare(storedIds(), before)
            // The next removal is the new lecture's.
            clickCancel(control)
            tryVerify(() => dialog.opened, 60000)
            dialog.accept()
            tryCompare(control, "dlState", DownloadActionControl.Idle, 60000)
            compare(storedIds(), before.filter(id => id !== ids.paused))
            removeLectures(ids)
        }

        // A copy removed elsewhere while the dialog was open: Remove says so, and removes nothing.
        function test_removalOfACopyGoneMeanwhileSaysSo() {
            Snackbar.clear()
            const ids = holdLectures()
            const control = makeControl({ lectureId: ids.stored })
            clickMain(control)
            const dialog = part(control, "downloadRemovalDialog")
            tryVerify(() => dialog.opened, 60000)
            DownloadManager.deleteDownload(ids.stored)
            const before = storedIds()
            const changed = spy(DownloadManager, "downloadsChanged")
            dialog.accept()
            tryVerify(() => !dialog.visible, 60000)
            compare(Snackbar.message, "This download was already removed.")
            compare(Snackbar.severity, "info")
            compare(changed.count, 0, "nothing else is removed")
            compare(storedIds(), before)
            compare(control.dlState, DownloadActionControl.Idle)
            Snackbar.clear()
            removeLectures(ids)
        }
    }
}
