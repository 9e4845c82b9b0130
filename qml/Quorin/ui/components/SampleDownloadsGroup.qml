import QtQuick
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The vault's stand-in downloads of the sample course: the offline vault's state with a retry,
// then one row for each kind of lecture the engine fetches (an HLS rendition, an MP4 file and a
// PDF). The HLS lecture can also be fetched as its master playlist, which leaves it damaged until
// a quality is chosen through Repair. Everything shown is read from the manager's list of
// downloads and its signals.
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
    // The qualities offered for a repair, by lecture id: {qualities, masterUrl}.
    property var repairOffers: ({})
    // What the last check of a downloaded document found, by lecture id.
    property var checkMessages: ({})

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

    function startAuto(lecture) {
        start(Object.assign({}, lecture, { path: lecture.masterPath }))
    }

    function repair(lectureId) {
        forgetFailure(lectureId)
        DownloadManager.resolveDamagedDownloadQualities(lectureId)
    }

    function replace(lectureId, url) {
        const offer = repairOffers[lectureId]
        repairOffers = setEntry(repairOffers, lectureId, undefined)
        forgetFailure(lectureId)
        if (offer)
            DownloadManager.replaceDamagedDownload(lectureId, url, offer.qualities, offer.masterUrl)
    }

    function cancelRepair(lectureId) {
        repairOffers = setEntry(repairOffers, lectureId, undefined)
        DownloadManager.cancelDamagedReplacement(lectureId)
    }

    // The length of bytes handed over from the manager. Empty bytes arrive as a buffer without
    // storage, whose length cannot be read: that counts as nothing.
    function byteCount(bytes) {
        try {
            return bytes ? bytes.byteLength : 0
        } catch (error) {
            return 0
        }
    }

    function check(lectureId) {
        const size = byteCount(DownloadManager.decryptOfflinePdfData(lectureId))
        checkMessages = setEntry(checkMessages, lectureId,
                                 size > 0 ? qsTr("The copy reads back whole: %1 bytes.").arg(DisplayFormat.integer(size))
                                          : qsTr("The copy could not be read."))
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

        function onDamagedQualitiesReady(lectureId, qualities, masterUrl) {
            group.repairOffers = group.setEntry(group.repairOffers, lectureId,
                                                { qualities: qualities, masterUrl: masterUrl })
        }

        function onDamagedQualityResolutionFailed(lectureId, failure) {
            group.failureMessages = group.setEntry(group.failureMessages, lectureId, failure.userMessage)
        }

        function onReplacementStarted(lectureId) {
            group.repairOffers = group.setEntry(group.repairOffers, lectureId, undefined)
            group.forgetFailure(lectureId)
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
            // Offered only when the vault failed to open: a ready vault has nothing to retry.
            visible: !DownloadManager.vaultInitializing && !DownloadManager.canDownload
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
            offersAuto: modelData.masterPath !== ""
            isDocument: modelData.type === "PDF"
            repairQualities: group.repairOffers[modelData.lectureId] ? group.repairOffers[modelData.lectureId].qualities : []
            checkMessage: group.checkMessages[modelData.lectureId] || ""
            Layout.fillWidth: true
            onDownloadRequested: group.start(modelData)
            onPauseRequested: DownloadManager.pauseDownload(modelData.lectureId)
            onResumeRequested: {
                group.forgetFailure(modelData.lectureId)
                DownloadManager.resumeDownload(modelData.lectureId)
            }
            onDeleteRequested: {
                group.forgetFailure(modelData.lectureId)
                group.repairOffers = group.setEntry(group.repairOffers, modelData.lectureId, undefined)
                group.checkMessages = group.setEntry(group.checkMessages, modelData.lectureId, undefined)
                DownloadManager.deleteDownload(modelData.lectureId)
            }
            onAutoDownloadRequested: group.startAuto(modelData)
            onRepairRequested: group.repair(modelData.lectureId)
            onReplaceRequested: url => group.replace(modelData.lectureId, url)
            onRepairCancelled: group.cancelRepair(modelData.lectureId)
            onCheckRequested: group.check(modelData.lectureId)
        }
    }
}
