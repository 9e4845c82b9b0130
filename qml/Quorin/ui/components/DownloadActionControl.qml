import QtQuick
import Quorin
import Quorin.Controllers

// The offline copy of one lecture, and what can be done with it: download, pause, resume, cancel,
// remove, or ask the host for a repair. It keeps no download state of its own: dlState and
// dlProgress are re-read from the download manager whenever the manager signals, and a click
// only asks the manager, whose answer then moves the control.
Item {
    id: control

    enum DownloadState {
        Idle,
        Downloading,
        Paused,
        Downloaded,
        Damaged
    }

    property string courseId: ""
    property string lectureId: ""
    property string videoUrl: ""
    property string videoTitle: ""
    property string courseTitle: ""
    property string type: "VIDEO"
    property bool mediaStyle: false
    property bool isDamaged: false
    property bool discoveryPending: false
    property bool handleDownloadInternally: true

    property int dlState: DownloadActionControl.Idle
    property real dlProgress: 0.0

    readonly property bool showsCancel: dlState === DownloadActionControl.Downloading
                                        || dlState === DownloadActionControl.Paused
                                        || dlState === DownloadActionControl.Damaged
    readonly property bool showsProgress: dlState === DownloadActionControl.Downloading
                                          || dlState === DownloadActionControl.Paused
    readonly property bool mainHovered: mainArea.containsMouse
    readonly property bool pulsing: pulseLoader.item !== null && pulseLoader.item.running
    readonly property string mainToolTipText: {
        if (discoveryPending)
            return qsTr("Finding download qualities…")
        if (!DownloadManager.canDownload)
            return DownloadManager.vaultInitializing ? qsTr("Secure storage is initializing")
                                                     : qsTr("Secure storage unavailable — click to retry")
        switch (dlState) {
        case DownloadActionControl.Downloaded:
            return qsTr("Remove download")
        case DownloadActionControl.Downloading:
            return qsTr("Pause download")
        case DownloadActionControl.Paused:
            return qsTr("Resume download")
        case DownloadActionControl.Damaged:
            return qsTr("Download again")
        }
        return qsTr("Download offline")
    }
    readonly property string cancelToolTipText: dlState === DownloadActionControl.Damaged
                                                ? qsTr("Remove damaged download") : qsTr("Cancel download")

    signal downloadRequested()

    // The dialog is made when first asked for: a list of many lectures holds a control each.
    function openRemovalDialog() {
        removalDialogLoader.active = true
        removalDialogLoader.item.open()
    }

    function refreshState() {
        if (isDamaged || DownloadManager.isDamaged(lectureId)) {
            dlState = DownloadActionControl.Damaged
            dlProgress = 0.0
        } else if (DownloadManager.isDownloaded(lectureId)) {
            dlState = DownloadActionControl.Downloaded
            dlProgress = 1.0
        } else if (DownloadManager.isDownloading(lectureId)) {
            dlState = DownloadActionControl.Downloading
            dlProgress = DownloadManager.getProgress(lectureId)
        } else if (DownloadManager.getProgress(lectureId) > 0) {
            dlState = DownloadActionControl.Paused
            dlProgress = DownloadManager.getProgress(lectureId)
        } else {
            dlState = DownloadActionControl.Idle
            dlProgress = 0.0
        }
    }

    function iconName(hovered) {
        switch (dlState) {
        case DownloadActionControl.Downloading:
            return hovered ? "pause" : "download"
        case DownloadActionControl.Paused:
            return hovered ? "play" : "pause"
        case DownloadActionControl.Downloaded:
            return hovered ? "trash" : "check"
        }
        return "download"
    }

    function activateMain() {
        if (discoveryPending)
            return
        switch (dlState) {
        case DownloadActionControl.Downloaded:
            openRemovalDialog()
            return
        case DownloadActionControl.Downloading:
            DownloadManager.pauseDownload(lectureId)
            return
        case DownloadActionControl.Paused:
            DownloadManager.resumeDownload(lectureId)
            return
        case DownloadActionControl.Damaged:
            downloadRequested()
            return
        }
        if (!DownloadManager.canDownload) {
            DownloadManager.retrySecureVault()
            return
        }
        if (!handleDownloadInternally) {
            downloadRequested()
            return
        }
        if (videoUrl === "" || courseId === "")
            return
        DownloadManager.startDownload(courseId, lectureId, videoUrl, videoTitle, type, "", [], courseTitle)
    }

    implicitWidth: showsCancel ? 52 : 32
    implicitHeight: 40
    // Only the look of a stored copy stays full while the vault is not ready: it can still be removed.
    opacity: DownloadManager.canDownload || dlState === DownloadActionControl.Downloaded ? 1.0 : 0.7
    // The cancel mark keeps its place left of the button, and the bar fills from the left, in
    // every language.
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Behavior on implicitWidth {
        NumberAnimation {
            duration: 200
            easing.type: Easing.OutCubic
        }
    }

    Component.onCompleted: refreshState()

    Connections {
        target: DownloadManager

        function onProgressChanged(changedLectureId, progress) {
            if (changedLectureId === control.lectureId)
                control.dlProgress = progress
        }

        function onDownloadCompleted(completedLectureId) {
            if (completedLectureId === control.lectureId)
                control.refreshState()
        }

        function onDownloadsChanged() {
            control.refreshState()
        }
    }

    // The cancel mark at the left, 4 px before the button at the right; placed by anchors, not
    // by a layout, which is dearer to make in a list with a control on every row.
    Item {
        anchors.fill: parent

        MouseArea {
            id: cancelArea

            objectName: "downloadCancelArea"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: control.showsCancel ? 16 : 0
            height: 16
            visible: control.showsCancel
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: control.openRemovalDialog()

            Behavior on width {
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.OutCubic
                }
            }

            // The mark is made only for the states that show it: most lectures of a list have
            // no download and never need it.
            Loader {
                anchors.fill: parent
                active: control.showsCancel

                sourceComponent: Item {
                    Text {
                        objectName: "downloadCancelMark"
                        anchors.centerIn: parent
                        text: "✕"
                        color: "#ff6568"
                        font.pixelSize: 12
                        font.bold: true
                        opacity: cancelArea.containsMouse ? 1.0 : 0.4

                        Behavior on opacity {
                            NumberAnimation {
                                duration: 150
                            }
                        }
                    }
                }
            }

            // Made when first pointed at, then kept; it covers the mark, so the tool tip places
            // itself over the mark.
            Loader {
                anchors.fill: parent
                active: cancelArea.containsMouse || item !== null

                sourceComponent: QuorinToolTip {
                    objectName: "downloadCancelToolTip"
                    text: control.cancelToolTipText
                    visible: cancelArea.containsMouse
                }
            }
        }

        MouseArea {
            id: mainArea

            objectName: "downloadMainArea"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: control.activateMain()

            Item {
                anchors.fill: parent
                clip: true

                QuorinIcon {
                    id: mainIcon

                    // The pulse drives this value while it runs; the binding below reads it.
                    property real pulseOpacity: 0.8

                    objectName: "downloadMainIconEffect"
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    source: "qrc:/qt/qml/Quorin/assets/icons/" + control.iconName(mainArea.containsMouse) + ".svg"
                    tint: {
                        if (control.dlState === DownloadActionControl.Downloaded)
                            return mainArea.containsMouse ? Theme.error : Theme.success
                        if (control.mediaStyle)
                            return mainArea.containsMouse ? Theme.primary : Theme.mediaForeground
                        return Theme.icon
                    }
                    opacity: control.discoveryPending ? 0.0
                                                      : control.pulsing ? pulseOpacity : mainArea.containsMouse ? 1.0 : 0.8

                    Behavior on tint {
                        ColorAnimation {
                            duration: 200
                        }
                    }
                    Behavior on opacity {
                        enabled: !control.pulsing

                        NumberAnimation {
                            duration: 150
                        }
                    }
                }

                QuorinSpinner {
                    objectName: "downloadDiscoverySpinner"
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    running: control.discoveryPending
                    visible: control.discoveryPending
                }

                // Made only while a download runs: most controls of a list never pulse.
                Loader {
                    id: pulseLoader

                    active: control.dlState === DownloadActionControl.Downloading

                    sourceComponent: Item {
                        readonly property bool running: pulse.running

                        SequentialAnimation {
                            id: pulse

                            running: !mainArea.containsMouse && !control.discoveryPending
                            loops: Animation.Infinite
                            onRunningChanged: {
                                if (!running)
                                    mainIcon.pulseOpacity = 0.8
                            }

                            NumberAnimation {
                                target: mainIcon
                                property: "pulseOpacity"
                                from: 0.8
                                to: 0.4
                                duration: 800
                                easing.type: Easing.InOutQuad
                            }
                            NumberAnimation {
                                target: mainIcon
                                property: "pulseOpacity"
                                from: 0.4
                                to: 0.8
                                duration: 800
                                easing.type: Easing.InOutQuad
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "downloadProgressBar"
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: 28
                height: 4
                radius: 2
                // Not surfaceMuted: a hovered tile is filled with it, and the track would vanish.
                color: control.mediaStyle ? "#40ffffff" : Theme.borderStrong
                visible: control.showsProgress

                Rectangle {
                    objectName: "downloadProgressFill"
                    x: 0
                    height: parent.height
                    radius: 2
                    width: 28 * Math.max(0, Math.min(1, control.dlProgress))
                    color: Theme.primary

                    Behavior on width {
                        NumberAnimation {
                            duration: 250
                            easing.type: Easing.OutQuad
                        }
                    }
                }
            }

            Loader {
                anchors.fill: parent
                active: mainArea.containsMouse || item !== null

                sourceComponent: QuorinToolTip {
                    objectName: "downloadMainToolTip"
                    text: control.mainToolTipText
                    visible: mainArea.containsMouse
                }
            }
        }
    }

    // Destroyed with the control, an open dialog included, which gives its count back itself.
    Loader {
        id: removalDialogLoader

        active: false

        sourceComponent: QuorinDialog {
            objectName: "downloadRemovalDialog"
            headerText: qsTr("Remove download?")
            bodyText: qsTr("Are you sure you want to completely remove this downloaded video? This action cannot be undone.")
            confirmText: qsTr("Remove")
            cancelText: qsTr("Cancel")
            confirmColor: Theme.error
            headerColor: Theme.error
            onAccepted: DownloadManager.deleteDownload(control.lectureId)
        }
    }
}
