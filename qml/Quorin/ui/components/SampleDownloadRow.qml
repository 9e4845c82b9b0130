import QtQuick
import QtQuick.Layouts
import Quorin

// One lecture of the vault's sample downloads: its name, state and progress, the actions
// the engine offers (with the repair of a damaged download and the check of a downloaded PDF),
// and the message of its last failure.
ColumnLayout {
    id: row

    required property string lectureId
    required property string label
    // The manager's row of this lecture, or null while it has none.
    required property var download
    required property real progress
    required property string failureMessage
    // Whether the lecture can also be downloaded as its master playlist, leaving the choice of a
    // rendition to the engine.
    required property bool offersAuto
    required property bool isDocument
    // The qualities announced for repairing this lecture; empty while none are offered.
    required property var repairQualities
    // What the last check of the downloaded document found; empty before one.
    required property string checkMessage

    // "idle", "downloading", "paused", "downloaded" or "damaged", in the order the vault tests them.
    readonly property string downloadState: !download ? "idle"
                                                      : download.isDamaged ? "damaged"
                                                      : download.isDownloaded ? "downloaded"
                                                      : download.isPaused ? "paused" : "downloading"

    signal downloadRequested()
    signal pauseRequested()
    signal resumeRequested()
    signal deleteRequested()
    signal autoDownloadRequested()
    signal repairRequested()
    signal replaceRequested(string url)
    signal repairCancelled()
    signal checkRequested()

    function stateText() {
        switch (downloadState) {
        case "downloading":
            return qsTr("Downloading, %1").arg(DisplayFormat.percent(progress))
        case "paused":
            return qsTr("Paused at %1").arg(DisplayFormat.percent(progress))
        case "downloaded":
            return qsTr("Downloaded")
        case "damaged":
            return qsTr("Damaged")
        }
        return qsTr("Not downloaded")
    }

    objectName: "sampleDownloadRow-" + lectureId
    spacing: 4

    RowLayout {
        spacing: Theme.smallSpacing
        Layout.fillWidth: true

        QuorinElidedLabel {
            text: row.label
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 14
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.minimumWidth: 120
        }

        Text {
            objectName: "sampleDownloadState-" + row.lectureId
            text: row.stateText()
            color: row.downloadState === "damaged" ? Theme.error : Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: 13
            horizontalAlignment: Text.AlignLeft
        }
    }

    QuorinProgressBar {
        objectName: "sampleDownloadProgress-" + row.lectureId
        from: 0
        to: 1
        value: row.progress
        Layout.fillWidth: true
    }

    // The actions wrap onto further lines where the row is narrow (the vault beside the courses).
    Flow {
        spacing: Theme.smallSpacing
        Layout.fillWidth: true

        QuorinButton {
            objectName: "sampleDownloadButton-" + row.lectureId
            text: qsTr("Download")
            compact: true
            enabled: row.downloadState === "idle"
            onClicked: row.downloadRequested()
        }

        QuorinButton {
            objectName: "samplePauseButton-" + row.lectureId
            // An outline button keeps its label at full strength when disabled.
            opacity: enabled ? 1 : 0.45
            text: qsTr("Pause")
            compact: true
            isOutline: true
            enabled: row.downloadState === "downloading"
            onClicked: row.pauseRequested()
        }

        QuorinButton {
            objectName: "sampleResumeButton-" + row.lectureId
            opacity: enabled ? 1 : 0.45
            text: qsTr("Resume")
            compact: true
            isOutline: true
            enabled: row.downloadState === "paused"
            onClicked: row.resumeRequested()
        }

        QuorinButton {
            objectName: "sampleDeleteButton-" + row.lectureId
            opacity: enabled ? 1 : 0.45
            text: qsTr("Delete")
            compact: true
            isOutline: true
            buttonColor: Theme.error
            enabled: row.download !== null
            onClicked: row.deleteRequested()
        }
    }

    // The lecture's further actions, on a line of their own so that the first keeps its width.
    Flow {
        visible: (row.offersAuto && row.downloadState === "idle") || row.downloadState === "damaged"
                 || (row.isDocument && row.downloadState === "downloaded")
        spacing: Theme.smallSpacing
        Layout.fillWidth: true

        QuorinButton {
            objectName: "sampleAutoDownloadButton-" + row.lectureId
            visible: row.offersAuto && row.downloadState === "idle"
            text: qsTr("Download (Auto)")
            compact: true
            onClicked: row.autoDownloadRequested()
        }

        QuorinButton {
            objectName: "sampleRepairButton-" + row.lectureId
            visible: row.downloadState === "damaged" && row.repairQualities.length === 0
            text: qsTr("Repair")
            compact: true
            onClicked: row.repairRequested()
        }

        QuorinComboBox {
            id: qualityBox

            objectName: "sampleRepairQuality-" + row.lectureId
            visible: row.downloadState === "damaged" && row.repairQualities.length > 0
            model: row.repairQualities
            textRole: "label"
            valueRole: "url"
            Accessible.name: qsTr("Video quality")
            width: 160
        }

        QuorinButton {
            objectName: "sampleReplaceButton-" + row.lectureId
            visible: qualityBox.visible
            text: qsTr("Download this quality")
            compact: true
            enabled: qualityBox.currentIndex >= 0
            onClicked: row.replaceRequested(qualityBox.currentValue)
        }

        QuorinButton {
            objectName: "sampleRepairCancelButton-" + row.lectureId
            visible: qualityBox.visible
            text: qsTr("Cancel")
            compact: true
            isOutline: true
            onClicked: row.repairCancelled()
        }

        QuorinButton {
            objectName: "sampleCheckButton-" + row.lectureId
            visible: row.isDocument && row.downloadState === "downloaded"
            text: qsTr("Check")
            compact: true
            isOutline: true
            onClicked: row.checkRequested()
        }

        Text {
            objectName: "sampleCheckResult-" + row.lectureId
            visible: text !== "" && row.isDocument && row.downloadState === "downloaded"
            text: row.checkMessage
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            width: Math.min(implicitWidth, parent.width)
        }
    }

    Text {
        objectName: "sampleDownloadFailure-" + row.lectureId
        visible: text !== ""
        text: row.failureMessage
        color: Theme.error
        font.family: Theme.fontFamily
        font.pixelSize: 13
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        Layout.fillWidth: true
    }
}
