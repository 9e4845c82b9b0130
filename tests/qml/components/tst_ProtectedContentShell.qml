import QtQuick
import QtTest
import Quorin
import Quorin.Testing

Item {
    id: root

    property int contentCreated: 0
    property int contentDestroyed: 0

    width: 800
    height: 600

    // The host's own controls beneath the shell.
    MouseArea {
        id: beneath

        property int presses: 0
        property int clicks: 0
        property int wheels: 0

        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onPressed: presses += 1
        onClicked: clicks += 1
        onWheel: wheel => {
            wheels += 1
            wheel.accepted = true
        }
    }

    // A shell that notes its start signal and the frames it asks for.
    Component {
        id: shellComponent

        ProtectedContentShell {
            property var authorizations: []
            property int refreshes: 0

            function refreshPresentation() {
                refreshes += 1
            }

            anchors.fill: parent
            onAuthorized: requestId => authorizations.push(requestId)
        }
    }

    Component {
        id: plainShellComponent

        ProtectedContentShell {
            anchors.fill: parent
        }
    }

    Component {
        id: contentComponent

        Rectangle {
            objectName: "protectedTestContent"
            color: "red"
            Component.onCompleted: root.contentCreated += 1
            Component.onDestruction: root.contentDestroyed += 1
        }
    }

    Component {
        id: barrierComponent

        QtObject {
            property bool passed: false

            Component.onCompleted: Qt.callLater(() => passed = true)
        }
    }

    SignalSpy {
        id: backSpy

        signalName: "backRequested"
    }

    SignalSpy {
        id: retrySpy

        signalName: "retryRequested"
    }

    TestCase {
        name: "ProtectedContentShell"
        when: windowShown

        readonly property string loadingText: "Preparing protected content…"
        readonly property string failureText: "This protected content could not be opened."

        function init() {
            beneath.presses = 0
            beneath.clicks = 0
            beneath.wheels = 0
            root.contentCreated = 0
            root.contentDestroyed = 0
            backSpy.clear()
            retrySpy.clear()
        }

        function makeShell(properties) {
            const shell = createTemporaryObject(shellComponent, root, properties || {})
            verify(shell)
            backSpy.target = shell
            retrySpy.target = shell
            return shell
        }

        function part(shell, name) {
            const found = findChild(shell, name)
            verify(found, name)
            return found
        }

        function passTurn() {
            const barrier = createTemporaryObject(barrierComponent, root)
            tryVerify(() => barrier.passed, 60000)
        }

        function test_bareShell() {
            const shell = makeShell()
            compare(shell.contentCategory, "generic")
            compare(shell.contentState, ProtectedContentShell.Loading)
            compare(part(shell, "protectedLoadingSurface").color, Theme.background)
            const spinner = part(shell, "protectedLoadingSpinner")
            verify(spinner.visible)
            verify(spinner.running)
            compare(spinner.width, Theme.workspaceSpinnerSize)
            compare(spinner.height, Theme.workspaceSpinnerSize)
            compare(part(shell, "protectedLoadingLabel").text, loadingText)
            compare(shell.failureMessage, failureText)
            const back = part(shell, "protectedBackButton")
            verify(back.visible)
            compare(back.x, 16)
            compare(back.y, 16)
            verify(!part(shell, "protectedLoadingProgress").visible)
            verify(!part(shell, "protectedRetryButton").visible)
            verify(!part(shell, "protectedWatermark").visible, "no text, no watermark")
            compare(shell.authorizations, [""])
            compare(shell.Accessible.role, Accessible.Pane)
        }

        function test_contentStateValues() {
            compare(ProtectedContentShell.Loading, 0)
            compare(ProtectedContentShell.Ready, 1)
            compare(ProtectedContentShell.Failed, 2)
        }

        function test_palette_data() {
            return [
                { tag: "video", category: "video", surface: Theme.mediaBackground, text: Theme.mediaTextSecondary,
                  ring: Theme.mediaBorder, track: Theme.mediaBorder },
                { tag: "pdf", category: "pdf", surface: Theme.background, text: Theme.textSecondary,
                  ring: Theme.border, track: Theme.surfaceMuted },
                { tag: "generic", category: "generic", surface: Theme.background, text: Theme.textSecondary,
                  ring: Theme.border, track: Theme.surfaceMuted }
            ]
        }

        function test_palette(row) {
            const shell = makeShell({ contentCategory: row.category, loadingProgressVisible: true })
            compare(shell.mediaSurface, row.category === "video")
            compare(part(shell, "protectedLoadingSurface").color, row.surface)
            compare(part(shell, "protectedStatusCover").color, row.surface)
            compare(part(shell, "protectedLoadingLabel").color, row.text)
            compare(part(shell, "protectedLoadingSpinner").ringColor, row.ring)
            const bar = part(shell, "protectedLoadingProgress")
            verify(bar.visible)
            compare(bar.trackColor, row.track)
            compare(bar.fillColor, Theme.primary)
            shell.contentState = ProtectedContentShell.Failed
            compare(part(shell, "protectedLoadingLabel").color, Theme.error)
            compare(part(shell, "protectedRetryButton").buttonColor, Theme.error)
        }

        // What each state shows on the cover; the mode and the flags decide the rest.
        readonly property var coverByState: ({
            "Loading": { state: 0, cover: true, spinner: true, failure: false, retry: false },
            "Failed": { state: 2, cover: true, spinner: false, failure: true, retry: true },
            "Ready": { state: 1, cover: false, spinner: false, failure: false, retry: false },
            "7": { state: 7, cover: true, spinner: false, failure: false, retry: false }
        })

        function test_presentation_data() {
            const rows = []
            for (const stateName of ["Loading", "Failed", "Ready", "7"]) {
                for (const overlayOnly of [false, true]) {
                    for (const controlsVisible of [false, true]) {
                        for (const progressVisible of [false, true]) {
                            rows.push({
                                tag: stateName + (overlayOnly ? " overlay-only" : " normal")
                                     + (controlsVisible ? " controls" : " no controls")
                                     + (progressVisible ? " progress" : " no progress"),
                                cover: coverByState[stateName], overlayOnly: overlayOnly,
                                controlsVisible: controlsVisible, progressVisible: progressVisible
                            })
                        }
                    }
                }
            }
            return rows
        }

        function test_presentation(row) {
            const shell = makeShell({ watermarkText: "+201012345678" })
            shell.overlayOnly = row.overlayOnly
            shell.controlsVisible = row.controlsVisible
            shell.loadingProgressVisible = row.progressVisible
            shell.contentState = row.cover.state
            const ready = row.cover.state === 1

            compare(part(shell, "protectedStatusCover").visible, row.cover.cover)
            compare(part(shell, "protectedLoadingSpinner").visible, row.cover.spinner)
            compare(part(shell, "protectedLoadingSpinner").running, row.cover.spinner)
            const label = part(shell, "protectedLoadingLabel")
            compare(label.visible, row.cover.cover)
            compare(label.text, row.cover.failure ? failureText : loadingText)
            compare(label.color, row.cover.failure ? Theme.error : Theme.textSecondary)
            compare(part(shell, "protectedLoadingProgress").visible, row.cover.spinner && row.progressVisible,
                    "the bar shows only while loading")
            compare(part(shell, "protectedRetryButton").visible, row.cover.retry)
            compare(part(shell, "protectedBackButton").visible,
                    row.controlsVisible && !(row.overlayOnly && ready))
            compare(part(shell, "protectedLoadingSurface").visible, !(row.overlayOnly && ready))
            compare(part(shell, "protectedWatermark").visible, !row.overlayOnly)
            if (row.overlayOnly && ready) {
                for (let index = 0; index < shell.children.length; ++index) {
                    const child = shell.children[index]
                    verify(!child.visible || child.children.length === 0,
                           "overlay-only and ready draws nothing: " + child)
                }
            }
        }

        function test_contentLivesWhileReady() {
            const shell = makeShell()
            shell.contentState = ProtectedContentShell.Ready
            verify(findChild(shell, "protectedTestContent") === null, "no component, nothing created")
            verify(part(shell, "protectedLoadingSurface").visible, "the bare surface remains")

            shell.contentComponent = contentComponent
            compare(root.contentCreated, 1)
            const content = part(shell, "protectedTestContent")
            compare(content.width, shell.width)
            compare(content.height, shell.height)
            verify(part(shell, "protectedBackButton").visible, "normal mode keeps the back button")

            shell.contentState = ProtectedContentShell.Loading
            compare(root.contentDestroyed, 1)
            shell.contentState = ProtectedContentShell.Ready
            compare(root.contentCreated, 2)
            shell.contentState = ProtectedContentShell.Failed
            compare(root.contentDestroyed, 2)
            compare(shell.authorizations, [""], "authorized only once, at the start")
        }

        function test_retryOnlyAsks() {
            const shell = makeShell({ contentState: ProtectedContentShell.Failed })
            const retry = part(shell, "protectedRetryButton")
            mouseClick(retry)
            mouseClick(retry)
            compare(retrySpy.count, 2)
            compare(shell.contentState, ProtectedContentShell.Failed)
            verify(retry.visible)
            compare(shell.authorizations, [""])
        }

        function test_watermarkLayer_data() {
            return [
                { tag: "number", text: "+201012345678", enabled: true, shown: true, badge: "45678" },
                { tag: "blank", text: "   ", enabled: true, shown: false, badge: "" },
                { tag: "switched off", text: "+201012345678", enabled: false, shown: false, badge: "45678" }
            ]
        }

        function test_watermarkLayer(row) {
            const shell = makeShell({ watermarkText: row.text, watermarkEnabled: row.enabled })
            const layer = part(shell, "protectedWatermark")
            compare(layer.visible, row.shown)
            compare(layer.z, 80)
            compare(layer.displayText, row.badge)
            compare(shell.watermarkAvailable, row.text.trim() !== "")
            shell.contentState = ProtectedContentShell.Ready
            compare(layer.visible, row.shown, "whatever the state")
        }

        function test_changesInOneTurnGiveOneRefresh() {
            const shell = makeShell()
            passTurn()
            compare(shell.refreshes, 0)
            shell.contentState = ProtectedContentShell.Ready
            shell.contentState = ProtectedContentShell.Failed
            shell.contentState = ProtectedContentShell.Ready
            compare(shell.refreshes, 0, "the frame is asked for after the turn")
            passTurn()
            compare(shell.refreshes, 1)
            shell.loadingMessage = "Still preparing"
            passTurn()
            compare(shell.refreshes, 1, "only readiness asks for a frame")
        }

        function test_refreshOutsideAWindow() {
            const loose = createTemporaryObject(plainShellComponent, null)
            verify(loose)
            loose.refreshPresentation()
            const shown = createTemporaryObject(plainShellComponent, root)
            shown.refreshPresentation()
        }

        function test_pointer_data() {
            return [
                { tag: "loading", state: 0, overlayOnly: false, passes: false },
                { tag: "failed", state: 2, overlayOnly: false, passes: false },
                { tag: "loading, overlay-only", state: 0, overlayOnly: true, passes: false },
                { tag: "failed, overlay-only", state: 2, overlayOnly: true, passes: false },
                { tag: "unknown state, overlay-only", state: 7, overlayOnly: true, passes: false },
                { tag: "ready, overlay-only", state: 1, overlayOnly: true, passes: true }
            ]
        }

        function test_pointer(row) {
            const shell = makeShell({ overlayOnly: row.overlayOnly, contentState: row.state })
            const pointX = shell.width / 2
            const pointY = shell.height - 40

            mouseMove(root, pointX, pointY)
            tryVerify(() => beneath.containsMouse, 60000, "hover reaches the host beneath")
            mouseClick(root, pointX, pointY)
            mouseClick(root, pointX, pointY, Qt.RightButton)
            mouseWheel(root, pointX, pointY, 0, -120)
            compare(beneath.presses, row.passes ? 2 : 0)
            compare(beneath.clicks, row.passes ? 2 : 0)
            compare(beneath.wheels, row.passes ? 1 : 0)

            const back = part(shell, "protectedBackButton")
            if (back.visible) {
                mouseClick(back)
                compare(backSpy.count, 1)
            }
            if (row.state === 2) {
                mouseClick(part(shell, "protectedRetryButton"))
                compare(retrySpy.count, 1)
            }
            if (!row.passes)
                compare(beneath.presses, 0, "the buttons took their own clicks")
        }

        function test_backInEveryState_data() {
            return [
                { tag: "loading", state: 0 },
                { tag: "failed", state: 2 },
                { tag: "ready", state: 1 },
                { tag: "unknown state", state: 7 }
            ]
        }

        function test_backInEveryState(row) {
            const shell = makeShell({ contentState: row.state, contentComponent: contentComponent })
            mouseClick(part(shell, "protectedBackButton"))
            compare(backSpy.count, 1)
            compare(beneath.presses, 0)
            shell.controlsVisible = false
            verify(!part(shell, "protectedBackButton").visible)
        }
    }
}
