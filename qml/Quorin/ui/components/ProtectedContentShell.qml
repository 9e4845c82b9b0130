import QtQuick
import Quorin

// The frame around protected media (a lecture video, a lecture PDF) while it is prepared: a
// loading surface with a spinner and a status line, the failure text with Retry, and a back
// button; out of the way once the content is ready. The host page keeps the content's state; the
// shell only presents it and reports what the user asks for.
Item {
    id: shell

    enum ContentState {
        Loading,
        Ready,
        Failed
    }

    signal backRequested
    signal retryRequested
    signal authorized(string requestId)

    property string contentCategory: "generic"
    property int contentState: ProtectedContentShell.Loading
    property string title: ""
    property string failureMessage: qsTr("This protected content could not be opened.")
    property string loadingMessage: qsTr("Preparing protected content…")
    property bool loadingProgressVisible: false
    property bool loadingProgressIndeterminate: true
    property real loadingProgress: 0
    property string watermarkText: ""
    property bool watermarkEnabled: true
    property Component contentComponent: null
    property bool controlsVisible: true
    property bool overlayOnly: false

    readonly property bool watermarkAvailable: watermarkText.trim().length > 0
    readonly property bool protectedContentReady: contentState === ProtectedContentShell.Ready
    readonly property bool backControlVisible: controlsVisible && (!overlayOnly || !protectedContentReady)
    readonly property bool mediaSurface: contentCategory === "video"
    readonly property color loadingSurfaceColor: mediaSurface ? Theme.mediaBackground : Theme.background
    readonly property color loadingTextColor: mediaSurface ? Theme.mediaTextSecondary : Theme.textSecondary
    readonly property color loadingRingColor: mediaSurface ? Theme.mediaBorder : Theme.border

    function refreshPresentation() {
        if (Window.window)
            Window.window.update()
    }

    // A dialog or the content surface may go in the same turn as the change, so the new frame is
    // asked for after that turn. Qt.callLater merges only calls of one and the same function, so
    // several changes in a turn give one frame as long as it is always this one.
    onProtectedContentReadyChanged: Qt.callLater(shell.refreshPresentation)

    Accessible.role: Accessible.Pane
    Accessible.name: title

    Component.onCompleted: authorized("")

    Rectangle {
        objectName: "protectedLoadingSurface"
        anchors.fill: parent
        color: shell.loadingSurfaceColor
        visible: !shell.overlayOnly || !shell.protectedContentReady
    }

    Loader {
        id: protectedSurface

        anchors.fill: parent
        active: shell.protectedContentReady && shell.contentComponent !== null
        sourceComponent: shell.contentComponent
    }

    Rectangle {
        id: statusCover

        objectName: "protectedStatusCover"
        anchors.fill: parent
        z: 20
        color: shell.loadingSurfaceColor
        visible: !shell.protectedContentReady

        // The controls beneath a cover (a player's settings and download buttons, a viewer's
        // tools) cannot be seen, so presses and the wheel stop here. Hover passes: the host's
        // pointer reveal keeps working while its content loads.
        MouseArea {
            objectName: "protectedStatusCoverInput"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: false
            onWheel: wheel => wheel.accepted = true
        }

        Column {
            anchors.centerIn: parent
            width: Math.min(shell.width - 2 * Theme.largeSpacing, 480)
            spacing: Theme.spacing

            QuorinSpinner {
                objectName: "protectedLoadingSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Theme.workspaceSpinnerSize
                height: Theme.workspaceSpinnerSize
                ringColor: shell.loadingRingColor
                visible: shell.contentState === ProtectedContentShell.Loading
                running: shell.contentState === ProtectedContentShell.Loading
            }

            Text {
                objectName: "protectedLoadingLabel"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: shell.contentState === ProtectedContentShell.Failed ? shell.failureMessage : shell.loadingMessage
                color: shell.contentState === ProtectedContentShell.Failed ? Theme.error : shell.loadingTextColor
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }

            QuorinProgressBar {
                id: loadingProgressBar

                objectName: "protectedLoadingProgress"
                width: parent.width
                visible: shell.contentState === ProtectedContentShell.Loading && shell.loadingProgressVisible
                from: 0
                to: 100
                value: shell.loadingProgress
                indeterminate: shell.loadingProgressIndeterminate
                trackColor: shell.mediaSurface ? Theme.mediaBorder : Theme.surfaceMuted
                fillColor: Theme.primary
                Accessible.role: Accessible.ProgressBar
                Accessible.name: shell.loadingMessage
            }

            QuorinButton {
                objectName: "protectedRetryButton"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: shell.contentState === ProtectedContentShell.Failed
                text: qsTr("Retry")
                buttonColor: Theme.error
                onClicked: shell.retryRequested()
            }
        }
    }

    QuorinWatermark {
        objectName: "protectedWatermark"
        z: 80
        watermarkText: shell.watermarkText
        visible: !shell.overlayOnly && shell.watermarkEnabled && shell.watermarkAvailable
    }

    QuorinBackIconButton {
        id: backButton

        objectName: "protectedBackButton"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: Theme.spacing
        anchors.topMargin: Theme.spacing
        z: 100
        visible: shell.backControlVisible
        onClicked: shell.backRequested()
    }
}
