import QtQuick
import Quorin
import Quorin.Controllers

// The offline copy of one lecture, and what can be done with it: download, pause, resume, cancel,
// remove, or ask the host for a repair. It keeps no download state of its own: dlState and
// dlProgress are re-read from the download manager whenever the manager signals or the host
// hands the control another lecture (a list that gives its rows to other items), and a click
// only asks the manager, whose answer then moves the control.
//
// A list holds a control for every lecture, and most of them stay idle and unvisited: at rest a
// control is its button and its icon. The cancel mark, the progress bar, the spinner, the pulse,
// the tool tips, the removal dialog and the motions between looks are made the first time the
// control leaves its idle rest (another state, a pending discovery, the pointer, a removal asked
// for), and then kept.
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

    // The codes of DownloadState: 0 Idle, 1 Downloading, 2 Paused, 3 Downloaded, 4 Damaged. Inside
    // the control they are compared as numbers: a lookup of the enumeration through the type name
    // costs more than the whole control at rest.
    property int dlState: 0
    property real dlProgress: 0.0

    readonly property bool showsCancel: dlState === 1 || dlState === 2 || dlState === 4
    readonly property bool showsProgress: dlState === 1 || dlState === 2
    readonly property bool mainHovered: mainArea.containsMouse
    readonly property bool pulsing: liveParts.item !== null && liveParts.item.pulsing
    readonly property string mainToolTipText: {
        if (discoveryPending)
            return qsTr("Finding download qualities…")
        if (!DownloadManager.canDownload)
            return DownloadManager.vaultInitializing ? qsTr("Secure storage is initializing")
                                                     : qsTr("Secure storage unavailable — click to retry")
        switch (dlState) {
        case 3:
            return qsTr("Remove download")
        case 1:
            return qsTr("Pause download")
        case 2:
            return qsTr("Resume download")
        case 4:
            return qsTr("Download again")
        }
        return qsTr("Download offline")
    }
    readonly property string cancelToolTipText: dlState === 4 ? qsTr("Remove damaged download") : qsTr("Cancel download")
    // Asked for once: the removal dialog, made with the rest of the live parts, opens as they come.
    property bool removalRequested: false
    // True once the control has read its first state: live parts made after it start from the
    // idle look.
    property bool settled: false
    // True while the control reads the state of a lecture it has just been handed: the look of
    // that lecture stands at once, with no motion from the look of the one before.
    property bool rebinding: false
    // A change of look moves only between two states of the same lecture: the first look, and the
    // look of a lecture just handed over, stand at once.
    readonly property bool animatesChanges: settled && !rebinding
    // The lecture the removal dialog was opened for: its Remove acts on that lecture alone.
    property string removalLectureId: ""

    signal downloadRequested()

    function openRemovalDialog() {
        removalRequested = true
        removalLectureId = lectureId
        liveParts.item.openRemovalDialog()
    }

    // The dialog's Remove. A lecture the manager no longer holds (removed elsewhere while the
    // dialog was open) is said so, not passed over in silence.
    function removeAskedDownload() {
        const asked = removalLectureId
        removalLectureId = ""
        if (!DownloadManager.allDownloads.some(row => row.lectureId === asked)) {
            refreshState()
            Snackbar.show(qsTr("This download was already removed."), "info")
            return
        }
        DownloadManager.deleteDownload(asked)
    }

    // Another lecture, or the host's word on its damage: its state at once. A removal asked for
    // the lecture before is not this one's, so its dialog closes.
    function takeHostChange(lectureChanged) {
        if (!settled)
            return
        rebinding = true
        if (lectureChanged && liveParts.item !== null)
            liveParts.item.closeRemovalDialog()
        refreshState()
        rebinding = false
    }

    // The removal dialog's words, kept with the control's other texts.
    function removalTexts() {
        return {
            header: qsTr("Remove download?"),
            body: qsTr("Are you sure you want to completely remove this downloaded video? This action cannot be undone."),
            confirm: qsTr("Remove"),
            cancel: qsTr("Cancel")
        }
    }

    function refreshState() {
        if (isDamaged || DownloadManager.isDamaged(lectureId)) {
            dlState = 4
            dlProgress = 0.0
        } else if (DownloadManager.isDownloaded(lectureId)) {
            dlState = 3
            dlProgress = 1.0
        } else if (DownloadManager.isDownloading(lectureId)) {
            dlState = 1
            dlProgress = DownloadManager.getProgress(lectureId)
        } else if (DownloadManager.getProgress(lectureId) > 0) {
            dlState = 2
            dlProgress = DownloadManager.getProgress(lectureId)
        } else {
            dlState = 0
            dlProgress = 0.0
        }
    }

    function iconName(hovered) {
        switch (dlState) {
        case 1:
            return hovered ? "pause" : "download"
        case 2:
            return hovered ? "play" : "pause"
        case 3:
            return hovered ? "trash" : "check"
        }
        return "download"
    }

    function iconTint(hovered) {
        if (dlState === 3)
            return hovered ? Theme.error : Theme.success
        if (mediaStyle)
            return hovered ? Theme.primary : Theme.mediaForeground
        return Theme.icon
    }

    function iconOpacity(hovered) {
        return discoveryPending ? 0.0 : hovered ? 1.0 : 0.8
    }

    function activateMain() {
        if (discoveryPending)
            return
        switch (dlState) {
        case 3:
            openRemovalDialog()
            return
        case 1:
            DownloadManager.pauseDownload(lectureId)
            return
        case 2:
            DownloadManager.resumeDownload(lectureId)
            return
        case 4:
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

    implicitWidth: liveParts.item !== null ? liveParts.item.shownWidth : (showsCancel ? 52 : 32)
    implicitHeight: 40
    // Only the look of a stored copy stays full while the vault is not ready: it can still be removed.
    opacity: DownloadManager.canDownload || dlState === 3 ? 1.0 : 0.7

    Component.onCompleted: {
        refreshState()
        settled = true
    }
    onLectureIdChanged: takeHostChange(true)
    onIsDamagedChanged: takeHostChange(false)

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

    // The button at the right, whatever the language: the cancel mark keeps its place left of it
    // and the bar fills from the left. Placed by coordinates, which mirroring never moves.
    MouseArea {
        id: mainArea

        objectName: "downloadMainArea"
        x: control.width - 32
        y: (control.height - 32) / 2
        width: 32
        height: 32
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: control.activateMain()

        QuorinIcon {
            id: mainIcon

            objectName: "downloadMainIconEffect"
            x: 5
            y: 5
            width: 22
            height: 22
            source: "qrc:/qt/qml/Quorin/assets/icons/" + control.iconName(mainArea.containsMouse) + ".svg"
            tint: liveParts.item !== null ? liveParts.item.shownTint : control.iconTint(false)
            opacity: liveParts.item !== null ? liveParts.item.shownOpacity : control.iconOpacity(false)
        }
    }

    Loader {
        id: liveParts

        active: control.dlState !== 0 || control.discoveryPending || mainArea.containsMouse || control.removalRequested
                || item !== null

        sourceComponent: DownloadActionControlParts {
            host: control
            hostMainArea: mainArea
        }
    }
}
