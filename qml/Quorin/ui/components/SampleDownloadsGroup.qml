import QtQuick
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The home stand-in's downloads of the sample course: the offline vault's state with a retry,
// then one row for each kind of lecture the engine fetches (an HLS rendition, an MP4 file and a
// PDF). Everything shown is read from the manager's list of downloads and its signals.
ColumnLayout {
    id: group

    // Where the sample platform serves its media, without a trailing slash.
    required property string mediaOrigin

    readonly property string courseId: "c-101"
    readonly property string courseTitle: "Foundations of Physics"
    readonly property var renditions: ["240p", "360p", "480p"]
    readonly property var lectures: [
        {
            lectureId: "r-1001",
            label: qsTr("Velocity and acceleration (360p)"),
            title: "Velocity and acceleration",
            type: "VIDEO",
            path: "/media/master/360p/index.m3u8",
            masterPath: "/media/master/master.m3u8"
        },
        {
            lectureId: "r-1003",
            label: qsTr("Worked example: free fall (MP4 file)"),
            title: "Worked example: free fall",
            type: "VIDEO",
            path: "/media/mp4/lecture.mp4",
            masterPath: ""
        },
        {
            lectureId: "r-1002",
            label: qsTr("Lecture notes: motion (PDF)"),
            title: "Lecture notes: motion",
            type: "PDF",
            path: "/media/pdf/lecture.pdf",
            masterPath: ""
        }
    ]
    readonly property var downloads: DownloadManager.allDownloads
    // Progress reported while a transfer runs, by lecture id; the list's own figure takes over
    // at each change of the list.
    property var liveProgress: ({})
    // The last failure's message, by lecture id, until the user acts on that lecture again.
    property var failureMessages: ({})

    function downloadOf(lectureId) {
        for (let index = 0; index < downloads.length; ++index) {
            if (downloads[index].lectureId === lectureId)
                return downloads[index]
        }
        return null
    }

    function progressOf(lectureId) {
        if (liveProgress[lectureId] !== undefined)
            return liveProgress[lectureId]
        const download = downloadOf(lectureId)
        return download ? download.progress : 0
    }

    function setEntry(map, lectureId, value) {
        const copy = Object.assign({}, map)
        if (value === undefined)
            delete copy[lectureId]
        else
            copy[lectureId] = value
        return copy
    }

    function forgetFailure(lectureId) {
        failureMessages = setEntry(failureMessages, lectureId, undefined)
    }

    function start(lecture) {
        forgetFailure(lecture.lectureId)
        const choices = lecture.masterPath === "" ? [] : renditions.map(name => ({
            label: name,
            url: mediaOrigin + "/media/master/" + name + "/index.m3u8"
        }))
        DownloadManager.startDownload(courseId, lecture.lectureId, mediaOrigin + lecture.path, lecture.title,
                                      lecture.type, lecture.masterPath === "" ? "" : mediaOrigin + lecture.masterPath,
                                      choices, courseTitle, true, false)
    }

    objectName: "sampleDownloadsGroup"
    spacing: Theme.smallSpacing

    Connections {
        target: DownloadManager

        function onDownloadsChanged() {
            group.liveProgress = ({})
        }

        function onProgressChanged(lectureId, progress) {
            group.liveProgress = group.setEntry(group.liveProgress, lectureId, progress)
        }

        function onDownloadFailed(lectureId, failure) {
            group.failureMessages = group.setEntry(group.failureMessages, lectureId, failure.userMessage)
        }
    }

    Text {
        text: qsTr("Sample downloads")
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 18
        font.bold: true
        Layout.fillWidth: true
    }

    RowLayout {
        spacing: Theme.spacing
        Layout.fillWidth: true

        Text {
            objectName: "sampleVaultState"
            text: DownloadManager.vaultInitializing
                  ? qsTr("The offline vault is getting ready…")
                  : DownloadManager.canDownload
                    ? qsTr("The offline vault is ready.")
                    : qsTr("The offline vault is unavailable: %1").arg(DownloadManager.offlineDownloadsUnavailableReason)
            color: DownloadManager.canDownload || DownloadManager.vaultInitializing ? Theme.textSecondary : Theme.error
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }

        QuorinButton {
            objectName: "sampleVaultRetryButton"
            text: qsTr("Retry")
            compact: true
            isOutline: true
            enabled: !DownloadManager.vaultInitializing
            onClicked: DownloadManager.retrySecureVault()
        }
    }

    Repeater {
        model: group.lectures

        SampleDownloadRow {
            required property var modelData

            lectureId: modelData.lectureId
            label: modelData.label
            download: group.downloadOf(modelData.lectureId)
            progress: group.progressOf(modelData.lectureId)
            failureMessage: group.failureMessages[modelData.lectureId] || ""
            Layout.fillWidth: true
            onDownloadRequested: group.start(modelData)
            onPauseRequested: DownloadManager.pauseDownload(modelData.lectureId)
            onResumeRequested: {
                group.forgetFailure(modelData.lectureId)
                DownloadManager.resumeDownload(modelData.lectureId)
            }
            onDeleteRequested: {
                group.forgetFailure(modelData.lectureId)
                DownloadManager.deleteDownload(modelData.lectureId)
            }
        }
    }
}
