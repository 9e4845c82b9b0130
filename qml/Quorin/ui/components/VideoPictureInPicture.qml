import QtQuick
import QtQuick.Window
import QtMultimedia
import Quorin
import Quorin.Controllers

// The small always-on-top window in which a lecture plays on while the user works elsewhere. It
// owns no player: it follows the playback session's presentation, shows itself when the session
// enters picture-in-picture and routes the session's picture into its own output, and hides when
// the session leaves it. It keeps its width and its distances from its screen's bottom-right
// corner between showings, holds the stream's aspect ratio while it is resized, and turns keys,
// gestures and its controls into calls on the session. Under Wayland the compositor places it:
// only its size is restored, and it is the main window's transient.
Window {
    id: pictureInPicture

    // The main window; transient parent of this one under Wayland.
    property var ownerWindow: null
    property string platformName: Qt.platform.pluginName
    readonly property bool wayland: PipGeometry.isWayland(platformName)
    readonly property real aspectRatio: {
        const player = VideoPlaybackSession.player
        const resolution = player && player.metaData ? player.metaData.value(MediaMetaData.Resolution) : undefined
        return PipGeometry.aspectRatio(resolution ? resolution : Qt.size(0, 0))
    }
    property int boundGeneration: -1
    property bool controlsVisible: true
    property bool geometryReady: false
    property bool adjustingSize: false
    // Whether the show handling last ran for a showing (true) or a hiding (false).
    property bool shown: false
    property int controlsAutoHideInterval: 2500
    readonly property bool playing: VideoPlaybackSession.player !== null
                                    && VideoPlaybackSession.player.playbackState === MediaPlayer.PlayingState
    property bool ended: VideoPlaybackSession.player !== null
                         && VideoPlaybackSession.player.mediaStatus === MediaPlayer.EndOfMedia
    readonly property bool buffering: StreamController.isBuffering || StreamController.restorationActive
    readonly property bool controlsHaveFocus: controlsOverlay.ownsItem(activeFocusItem)
    // The available area of the window's screen, read again when the screen changes.
    readonly property rect screenArea: {
        screen
        return PipGeometry.availableArea(pictureInPicture)
    }
    readonly property var descriptor: VideoPlaybackSession.descriptor || ({})

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function revealControls() {
        controlsVisible = true
        if (playing && !ended)
            controlsTimer.restart()
    }

    function restoreScreen() {
        const name = geometrySettings.screenName
        if (name === "")
            return
        // By index: Qt 6.4 cannot walk the screen list with for...of, it throws.
        const screens = Application.screens
        for (let index = 0; index < screens.length; ++index) {
            if (screens[index].name === name) {
                screen = screens[index]
                return
            }
        }
    }

    function restoreGeometry() {
        const area = PipGeometry.availableArea(pictureInPicture)
        if (!screen || !(area.width > 0) || !(area.height > 0))
            return
        const placed = PipGeometry.restored(area, geometrySettings.savedWidth, geometrySettings.rightOffset,
                                            geometrySettings.bottomOffset, minimumWidth, aspectRatio, wayland)
        width = placed.width
        height = placed.height
        if (placed.positioned) {
            x = placed.x
            y = placed.y
        }
        geometryReady = true
    }

    function saveGeometry() {
        const area = PipGeometry.availableArea(pictureInPicture)
        if (!geometryReady || !screen || !(area.width > 0))
            return
        const offsets = PipGeometry.savedOffsets(area, Qt.rect(x, y, width, height))
        geometrySettings.savedWidth = width
        geometrySettings.rightOffset = offsets.rightOffset
        geometrySettings.bottomOffset = offsets.bottomOffset
        geometrySettings.screenName = screen.name
    }

    // A Wayland compositor reads the transient parent when the window is first mapped.
    function prepareForShow() {
        transientParent = wayland ? ownerWindow : null
        if (!wayland)
            restoreScreen()
        restoreGeometry()
    }

    function syncVisibility() {
        if (VideoPlaybackSession.inPictureInPicture && !visible) {
            try {
                prepareForShow()
                visible = true
            } catch (error) {
                abandonShowing(error)
                return
            }
        } else if (!VideoPlaybackSession.inPictureInPicture && visible) {
            visible = false
        }
        followVisibility()
    }

    // Once per showing and once per hiding, however the window got there: on 6.4 (offscreen) the
    // Window's visibleChanged was not seen for a show asked for from a script.
    function followVisibility() {
        if (visible === shown)
            return
        shown = visible
        if (!visible) {
            saveGeometry()
            return
        }
        try {
            boundGeneration = VideoPlaybackSession.generation
            videoOutputLoader.active = true
            VideoPlaybackSession.bindPictureInPicture(videoOutputLoader.item, boundGeneration)
            requestActivate()
            revealControls()
        } catch (error) {
            abandonShowing(error)
        }
    }

    // The page that handed the lecture over is gone: a window that cannot show would leave it
    // playing where nobody sees it. The picture goes back to a page of its own instead, on the
    // next turn, once that page has left the stack.
    function abandonShowing(error) {
        console.warn("The picture-in-picture window could not be shown:", error)
        if (visible)
            visible = false
        Qt.callLater(pictureInPicture.returnToPage)
    }

    function returnToPage() {
        VideoPlaybackSession.returnInline()
    }

    objectName: "pictureInPictureWindow"
    visible: false
    width: 480
    height: Math.round(width / aspectRatio)
    minimumWidth: 320
    minimumHeight: Math.round(minimumWidth / aspectRatio)
    maximumWidth: screenArea.width > 0 ? screenArea.width : 1920
    maximumHeight: screenArea.height > 0 ? screenArea.height : 1080
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    modality: Qt.NonModal
    color: "black"
    title: qsTr("Picture in picture")

    Component.onCompleted: syncVisibility()
    onWaylandChanged: transientParent = wayland ? ownerWindow : null
    onOwnerWindowChanged: {
        if (visible && wayland)
            transientParent = ownerWindow
    }
    onVisibleChanged: followVisibility()
    onVisibilityChanged: followVisibility()
    onScreenChanged: {
        if (visible && !wayland)
            restoreGeometry()
    }
    onWidthChanged: {
        if (!visible || adjustingSize)
            return
        adjustingSize = true
        height = PipGeometry.heightForWidth(width, aspectRatio, maximumHeight)
        adjustingSize = false
    }
    onHeightChanged: {
        if (!visible || adjustingSize)
            return
        adjustingSize = true
        width = PipGeometry.widthForHeight(height, aspectRatio, minimumWidth, maximumWidth)
        adjustingSize = false
    }
    onActiveFocusItemChanged: {
        if (activeFocusItem)
            revealControls()
    }
    onClosing: close => {
        if (VideoPlaybackSession.inPictureInPicture)
            VideoPlaybackSession.stop("pip_close")
        close.accepted = true
    }

    SettingsCategory {
        id: geometrySettings

        category: "picture_in_picture"

        property int savedWidth: 480
        property int rightOffset: 24
        property int bottomOffset: 24
        property string screenName: ""
    }

    Connections {
        target: VideoPlaybackSession

        function onInPictureInPictureChanged() {
            pictureInPicture.syncVisibility()
        }
    }

    Timer {
        id: controlsTimer

        objectName: "pipControlsTimer"
        interval: pictureInPicture.controlsAutoHideInterval
        onTriggered: {
            if (!pictureInPicture.controlsHaveFocus)
                pictureInPicture.controlsVisible = false
        }
    }

    Shortcut {
        sequence: "Space"
        onActivated: VideoPlaybackSession.togglePlayback()
    }

    Shortcut {
        sequence: "k"
        onActivated: VideoPlaybackSession.togglePlayback()
    }

    Shortcut {
        sequence: "j"
        onActivated: VideoPlaybackSession.relativeSeek(-10000)
    }

    Shortcut {
        sequence: "l"
        onActivated: VideoPlaybackSession.relativeSeek(10000)
    }

    Shortcut {
        sequence: "Left"
        onActivated: VideoPlaybackSession.relativeSeek(-5000)
    }

    Shortcut {
        sequence: "Right"
        onActivated: VideoPlaybackSession.relativeSeek(5000)
    }

    Shortcut {
        sequence: "m"
        onActivated: VideoPlaybackSession.toggleMuted()
    }

    Shortcut {
        sequence: "i"
        onActivated: VideoPlaybackSession.returnInline()
    }

    Shortcut {
        sequence: "Escape"
        onActivated: VideoPlaybackSession.returnInline()
    }

    Item {
        id: content

        anchors.fill: parent

        DragHandler {
            target: null
            acceptedButtons: Qt.LeftButton
            onActiveChanged: {
                if (active)
                    pictureInPicture.startSystemMove()
            }
        }

        HoverHandler {
            onPointChanged: pictureInPicture.revealControls()
        }

        TapHandler {
            onTapped: pictureInPicture.revealControls()
            onDoubleTapped: VideoPlaybackSession.returnInline()
        }

        Rectangle {
            objectName: "pipBackground"
            anchors.fill: parent
            color: Theme.mediaBackground
            Accessible.role: Accessible.Pane
            Accessible.name: pictureInPicture.textOf(pictureInPicture.descriptor.videoTitle) !== ""
                             ? pictureInPicture.textOf(pictureInPicture.descriptor.videoTitle) : pictureInPicture.title
        }

        Image {
            objectName: "pipSnapshot"
            anchors.fill: parent
            fillMode: Image.PreserveAspectFit
            visible: !VideoPlaybackSession.pipFrameReady
            source: VideoPlaybackSession.handoffSnapshot.toString() !== ""
                    ? VideoPlaybackSession.handoffSnapshot : pictureInPicture.textOf(pictureInPicture.descriptor.posterUrl)
        }

        // Made for the first showing and kept: a video output starts Qt Multimedia's backend, and
        // with it GStreamer and its plugin registry, which the window's first pages must not wait
        // for.
        Loader {
            id: videoOutputLoader

            anchors.fill: parent
            active: false
            visible: VideoPlaybackSession.pipFrameReady
            sourceComponent: VideoOutput {
                objectName: "pipVideoOutput"
                fillMode: VideoOutput.PreserveAspectFit
            }
        }

        QuorinWatermark {
            objectName: "pipWatermark"
            z: 10
            safeMargin: controlsOverlay.badgeClearance
            watermarkText: UserIdentity.watermarkText
            visible: pictureInPicture.descriptor.watermarkEnabled !== false && UserIdentity.watermarkText !== ""
        }

        VideoPictureInPictureControls {
            id: controlsOverlay

            objectName: "pipControlsOverlay"
            anchors.fill: parent
            z: 20
            opacity: pictureInPicture.controlsVisible || !pictureInPicture.playing || pictureInPicture.buffering
                     || pictureInPicture.ended || pictureInPicture.controlsHaveFocus ? 1 : 0
            visible: opacity > 0.01
            videoTitle: pictureInPicture.textOf(pictureInPicture.descriptor.videoTitle)
            courseTitle: pictureInPicture.textOf(pictureInPicture.descriptor.courseTitle)
            playing: pictureInPicture.playing
            muted: VideoPlaybackSession.muted
            ended: pictureInPicture.ended
            controlFocusActive: pictureInPicture.controlsHaveFocus
            onInteracted: pictureInPicture.revealControls()
            onSeekBackwardRequested: VideoPlaybackSession.relativeSeek(-10000)
            onPlaybackRequested: VideoPlaybackSession.togglePlayback()
            onReplayRequested: VideoPlaybackSession.replay()
            onSeekForwardRequested: VideoPlaybackSession.relativeSeek(10000)
            onMuteRequested: VideoPlaybackSession.toggleMuted()
            onReturnRequested: VideoPlaybackSession.returnInline()
            onCloseRequested: VideoPlaybackSession.stop("pip_close")

            Behavior on opacity {
                NumberAnimation {
                    duration: 300
                    easing.type: Easing.Linear
                }
            }
        }

        // The outer edge resizes and never reaches a control.
        Repeater {
            model: [
                { name: "pipResizeLeft", edges: Qt.LeftEdge, cursor: Qt.SizeHorCursor, z: 100 },
                { name: "pipResizeRight", edges: Qt.RightEdge, cursor: Qt.SizeHorCursor, z: 100 },
                { name: "pipResizeTop", edges: Qt.TopEdge, cursor: Qt.SizeVerCursor, z: 100 },
                { name: "pipResizeBottom", edges: Qt.BottomEdge, cursor: Qt.SizeVerCursor, z: 100 },
                { name: "pipResizeTopLeft", edges: Qt.LeftEdge | Qt.TopEdge, cursor: Qt.SizeFDiagCursor, z: 101 },
                { name: "pipResizeTopRight", edges: Qt.RightEdge | Qt.TopEdge, cursor: Qt.SizeBDiagCursor, z: 101 },
                { name: "pipResizeBottomLeft", edges: Qt.LeftEdge | Qt.BottomEdge, cursor: Qt.SizeBDiagCursor,
                  z: 101 },
                { name: "pipResizeBottomRight", edges: Qt.RightEdge | Qt.BottomEdge, cursor: Qt.SizeFDiagCursor,
                  z: 101 }
            ]

            delegate: MouseArea {
                required property var modelData

                readonly property bool corner: modelData.z === 101
                readonly property bool leftEdge: (modelData.edges & Qt.LeftEdge) !== 0
                readonly property bool rightEdge: (modelData.edges & Qt.RightEdge) !== 0
                readonly property bool topEdge: (modelData.edges & Qt.TopEdge) !== 0
                readonly property bool bottomEdge: (modelData.edges & Qt.BottomEdge) !== 0

                objectName: modelData.name
                z: modelData.z
                width: corner || leftEdge || rightEdge ? (corner ? 12 : 6) : content.width
                height: corner || topEdge || bottomEdge ? (corner ? 12 : 6) : content.height
                x: rightEdge ? content.width - width : 0
                y: bottomEdge ? content.height - height : 0
                cursorShape: modelData.cursor
                acceptedButtons: Qt.LeftButton
                onPressed: pictureInPicture.startSystemResize(modelData.edges)
            }
        }
    }
}
