import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// Every offline download the client holds, one tile each, in the manager's order: a finished one
// opens in the player or the PDF viewer, an unfinished one pauses or resumes on a click, a lesson
// is marked complete, and a damaged video is repaired by choosing its quality again. The home
// page hosts it twice: beside the courses, and over them in narrow windows (compactMode), where it
// has a close control, closes on Escape and takes the focus when shown. Both instances keep one
// list position through their host; each has its own notice and its own repair.
FocusScope {
    id: vault

    property bool compactMode: false
    // The list position to show; every change restores it on the next turn.
    property real restoredContentY: 0

    // What the notice says: a failure, a delayed sync, or that a repair is looking for qualities.
    property string progressErrorMessage: ""
    property bool errorIsDownload: false
    // The failure refused a removal: it says so, not that a download failed.
    property bool errorIsRemoval: false
    property bool progressMessageIsSync: false
    property bool progressMessageIsProgress: false
    // The download row being repaired in this instance, and whether a quality was chosen for it.
    property var pendingDamagedDownload: null
    property bool replacementSelected: false
    property string performanceSpan: ""
    // Course titles found for rows stored without one, by lecture id, until they are handed to
    // the manager on the next turn: storing one rebuilds the list, which must not happen while a
    // tile is being made.
    property var courseTitlesToStore: ({})

    readonly property string noticeText: {
        if (progressErrorMessage === "")
            return ""
        if (progressMessageIsSync || progressMessageIsProgress)
            return progressErrorMessage
        if (errorIsRemoval)
            return qsTr("Couldn't remove the download: %1").arg(progressErrorMessage)
        return errorIsDownload ? qsTr("Couldn't download: %1").arg(progressErrorMessage)
                               : qsTr("Couldn't update progress: %1").arg(progressErrorMessage)
    }
    // Why the student's last word on the list of downloads (a new list, the files offered kept)
    // could not be taken; cleared once the list or the offer changes.
    property string recordsFailure: ""
    // A list that did not read whole is no empty one: the records notice says what became of it.
    readonly property bool listIsEmpty: downloadsList.count === 0
                                        && DownloadManager.recordsReading !== DownloadManager.Unreadable
                                        && DownloadManager.recordsReading !== DownloadManager.Damaged
                                        && DownloadManager.recordsReading !== DownloadManager.Lost
    readonly property string noticeSeverity: progressMessageIsProgress ? "info"
                                                                       : progressMessageIsSync ? "warning" : "error"

    signal closeRequested()
    signal scrollPositionMoved(real contentY)

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function focusCloseControl() {
        if (closeVaultButton.visible)
            closeVaultButton.forceActiveFocus(Qt.PopupFocusReason)
    }

    // Moves the list to restoredContentY, kept within the list; half a pixel off moves nothing.
    function restoreScrollPosition() {
        const minimum = downloadsList.originY
        const maximum = Math.max(minimum, downloadsList.contentHeight - downloadsList.height)
        const position = Math.max(minimum, Math.min(restoredContentY, maximum))
        if (Math.abs(downloadsList.contentY - position) > 0.5)
            downloadsList.contentY = position
    }

    function restoreAndFocus() {
        restoreScrollPosition()
        if (!compactMode || !visible)
            return
        vault.forceActiveFocus(Qt.PopupFocusReason)
        focusCloseControl()
    }

    function focusCloseControlIfEnabled() {
        if (compactMode && enabled)
            focusCloseControl()
    }

    function finishReadySpan() {
        UiPerformance.markReady(performanceSpan)
        UiPerformance.complete(performanceSpan)
    }

    // The course's title and image: from the enrollments, else from the recent items, else none.
    function courseInfo(courseId) {
        const wanted = textOf(courseId)
        const enrollments = UserIdentity.enrollments || []
        for (let index = 0; index < enrollments.length; ++index) {
            const enrollment = enrollments[index]
            if (enrollment && textOf(enrollment.courseId) === wanted && enrollment.course)
                return { title: textOf(enrollment.course.title), imageUrl: textOf(enrollment.course.imageUrl) }
        }
        const recent = LearningProgress.recentItems || []
        for (let index = 0; index < recent.length; ++index) {
            const item = recent[index]
            if (item && textOf(item.c_id) === wanted)
                return { title: textOf(item.course), imageUrl: textOf(item.img) }
        }
        return { title: "", imageUrl: "" }
    }

    function courseTitleFor(row) {
        if (textOf(row.courseTitle) !== "")
            return textOf(row.courseTitle)
        const found = courseInfo(row.courseId).title
        return found !== "" ? found : qsTr("Unknown course")
    }

    function rowType(row) {
        return row.type === undefined ? "VIDEO" : textOf(row.type)
    }

    function stateText(row) {
        if (row.isDamaged === true)
            return qsTr("Damaged — download again or remove")
        if (row.isDownloaded === true)
            return qsTr("Downloaded")
        if (row.isPaused === true)
            return qsTr("Paused")
        return qsTr("Downloading...")
    }

    function rememberCourseTitle(row) {
        if (textOf(row.courseTitle) !== "")
            return
        const title = courseInfo(row.courseId).title
        if (title === "")
            return
        courseTitlesToStore[textOf(row.lectureId)] = title
        Qt.callLater(vault.storeCourseTitles)
    }

    function storeCourseTitles() {
        const titles = courseTitlesToStore
        courseTitlesToStore = ({})
        for (const lectureId in titles)
            DownloadManager.setCourseTitleIfMissing(lectureId, titles[lectureId])
    }

    // The first item up the parents that a page stack holds gives that stack.
    function getStackView() {
        for (let item = vault.parent; item; item = item.parent) {
            if (item.StackView.view)
                return item.StackView.view
        }
        return null
    }

    function openDownloaded(row) {
        const stack = getStackView()
        if (!stack)
            return
        const lectureId = textOf(row.lectureId)
        const courseId = textOf(row.courseId)
        const title = textOf(row.title)
        const courseTitle = courseTitleFor(row)
        const imageUrl = courseInfo(courseId).imageUrl
        const watermarkEnabled = row.watermarkEnabled !== false
        const isShareable = row.isShareable === true
        // The course image as the course page records it: an empty one would take the picture
        // off the lesson's card in the continue-learning rail.
        LearningProgress.recordOpened(lectureId, courseId, "", title, courseTitle, rowType(row), imageUrl,
                                      textOf(row.url), LearningProgress.isCompleted(lectureId, false),
                                      watermarkEnabled, isShareable)
        if (row.type === "PDF") {
            stack.push(Qt.resolvedUrl("../components/QuorinPdfViewer.qml"), {
                offlineResourceId: lectureId,
                pdfTitle: title,
                resourceId: lectureId,
                courseId: courseId,
                watermarkEnabled: watermarkEnabled,
                isShareable: isShareable,
                initialPageIndex: LearningProgress.resumePage(lectureId)
            })
            return
        }
        stack.push(Qt.resolvedUrl("../components/QuorinVideoPlayer.qml"), {
            videoUrl: textOf(row.url),
            lectureId: lectureId,
            courseId: courseId,
            videoTitle: title,
            courseTitle: courseTitle,
            posterUrl: imageUrl,
            watermarkEnabled: watermarkEnabled,
            initialPositionMs: LearningProgress.resumePosition(lectureId)
        })
    }

    function activateRow(row) {
        if (row.isDamaged === true)
            openDamagedDownload(row)
        else if (row.isDownloaded === true)
            openDownloaded(row)
        else if (row.isPaused === true)
            DownloadManager.resumeDownload(textOf(row.lectureId))
        else
            DownloadManager.pauseDownload(textOf(row.lectureId))
    }

    // The tile's control hands over only a damaged download and one paused before any data came
    // in; its button offers "Download offline" for the latter, so it resumes, as the row does.
    function downloadControlClicked(row) {
        if (row.isDamaged === true)
            openDamagedDownload(row)
        else
            DownloadManager.resumeDownload(textOf(row.lectureId))
    }

    // The pending row is set before the manager is asked: its answer may come within the call.
    function openDamagedDownload(row) {
        pendingDamagedDownload = Object.assign({}, row)
        replacementSelected = false
        showProgressNotice(qsTr("Finding download qualities…"))
        DownloadManager.resolveDamagedDownloadQualities(textOf(row.lectureId))
    }

    function isPending(lectureId) {
        return pendingDamagedDownload !== null && textOf(pendingDamagedDownload.lectureId) === lectureId
    }

    function showNotice(message, isDownload, isSync, isRemoval) {
        const text = textOf(message)
        if (text === "")
            return
        progressErrorMessage = text
        errorIsDownload = isDownload
        errorIsRemoval = isRemoval === true
        progressMessageIsSync = isSync
        progressMessageIsProgress = false
        progressErrorTimer.restart()
    }

    // Shown until the qualities come, a failure replaces it, or the repair is given up: the
    // look-up can take as long as a request may.
    function showProgressNotice(message) {
        progressErrorMessage = message
        progressMessageIsProgress = true
        progressErrorTimer.stop()
    }

    function endProgressNotice() {
        if (!progressMessageIsProgress)
            return
        progressMessageIsProgress = false
        progressErrorMessage = ""
    }

    objectName: "offlineVault"
    implicitWidth: 320
    implicitHeight: 480

    onRestoredContentYChanged: Qt.callLater(vault.restoreScrollPosition)
    onVisibleChanged: {
        if (visible)
            Qt.callLater(vault.restoreAndFocus)
    }
    onEnabledChanged: {
        if (enabled && compactMode)
            Qt.callLater(vault.focusCloseControlIfEnabled)
    }
    onCompactModeChanged: {
        const span = UiPerformance.beginAction(UiPerformance.VaultResponsiveMode)
        Qt.callLater(() => UiPerformance.complete(span))
    }

    Component.onCompleted: {
        performanceSpan = UiPerformance.beginAction(UiPerformance.VaultReady)
        Qt.callLater(vault.finishReadySpan)
    }

    Keys.onEscapePressed: event => {
        if (compactMode && visible) {
            event.accepted = true
            vault.closeRequested()
        } else {
            event.accepted = false
        }
    }

    Connections {
        target: DownloadManager

        function onDownloadFailed(lectureId, failure) {
            vault.showNotice(failure.userMessage, true, false)
        }

        function onRemovalFailed(lectureId, failure) {
            vault.showNotice(failure.userMessage, true, false, true)
        }

        function onDamagedQualitiesReady(lectureId, qualities, masterUrl) {
            if (!vault.isPending(lectureId))
                return
            vault.pendingDamagedDownload.masterUrl = masterUrl
            vault.endProgressNotice()
            damagedDownloadPopup.videoTitle = vault.textOf(vault.pendingDamagedDownload.title)
            damagedDownloadPopup.qualities = qualities
            damagedDownloadPopup.open()
        }

        function onDamagedQualityResolutionFailed(lectureId, failure) {
            if (!vault.isPending(lectureId))
                return
            vault.pendingDamagedDownload = null
            vault.endProgressNotice()
            vault.showNotice(failure.userMessage, true, false)
        }

        function onRecordsListFailed(failure) {
            vault.recordsFailure = failure.userMessage
        }

        function onUnlistedFilesAnswerFailed(failure) {
            vault.recordsFailure = failure.userMessage
        }

        function onRecordsReadingChanged() {
            vault.recordsFailure = ""
        }

        function onUnlistedFilesChanged() {
            vault.recordsFailure = ""
        }

        // A repair whose download went (removed, or replaced elsewhere) gets no answer from the
        // manager: it is given up here, so its notice does not stay.
        function onDownloadsChanged() {
            const pending = vault.pendingDamagedDownload
            if (pending && !damagedDownloadPopup.visible && !DownloadManager.isDamaged(vault.textOf(pending.lectureId))) {
                vault.pendingDamagedDownload = null
                vault.endProgressNotice()
            }
        }
    }

    Connections {
        target: LearningProgress

        function onProgressError(failure) {
            vault.showNotice(failure.userMessage, false, false)
        }

        function onProgressSyncDelayed(failure) {
            vault.showNotice(failure.userMessage, false, true)
        }
    }

    Timer {
        id: progressErrorTimer

        objectName: "vaultNoticeTimer"
        interval: 5000
        onTriggered: vault.progressErrorMessage = ""
    }

    Rectangle {
        objectName: "offlineVaultBackground"
        anchors.fill: parent
        color: Theme.surface
        radius: 12
        border.width: 1
        border.color: Theme.border
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacing

        RowLayout {
            Layout.fillWidth: true

            Text {
                objectName: "vaultTitle"
                Layout.fillWidth: true
                text: qsTr("Offline vault")
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.bold: true
                elide: Text.ElideRight
            }

            QuorinButton {
                id: closeVaultButton

                objectName: "vaultCloseButton"
                text: qsTr("Close vault")
                compact: true
                isOutline: true
                activeFocusOnTab: true
                visible: vault.compactMode
                focus: vault.compactMode && vault.enabled
                Accessible.name: text
                onClicked: vault.closeRequested()
                Keys.onEscapePressed: event => {
                    event.accepted = true
                    vault.closeRequested()
                }
            }
        }

        Rectangle {
            objectName: "vaultDivider"
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            Layout.bottomMargin: Theme.spacing
            color: Theme.border
        }

        // Stays until the student takes the way it offers: the stored list is kept as it was.
        OfflineVaultRecordsNotice {
            objectName: "vaultRecordsNotice"
            Layout.fillWidth: true
            Layout.bottomMargin: Theme.spacing
            recordsReading: DownloadManager.recordsReading
            unlistedFileCount: DownloadManager.unlistedFileCount
            unlistedFileBytes: DownloadManager.unlistedFileBytes
            failureMessage: vault.recordsFailure
            onStartNewListClicked: DownloadManager.startNewRecordsList()
            onRemoveFilesClicked: DownloadManager.removeUnlistedFiles()
            onKeepFilesClicked: DownloadManager.keepUnlistedFiles()
        }

        // The list with its empty-state text centred over it.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: downloadsList

                objectName: "vaultDownloadsList"
                anchors.fill: parent
                clip: true
                spacing: 0
                boundsBehavior: Flickable.StopAtBounds
                model: DownloadManager.allDownloads
                ScrollBar.vertical: QuorinScrollBar {}

                onContentYChanged: {
                    if (vault.visible)
                        vault.scrollPositionMoved(contentY)
                }

                delegate: ResourceListTile {
                    id: tile

                    required property var modelData

                    objectName: "vaultRow-" + resourceId
                    width: ListView.view ? ListView.view.width : implicitWidth
                    height: 116
                    resourceId: vault.textOf(modelData.lectureId)
                    courseId: vault.textOf(modelData.courseId)
                    url: vault.textOf(modelData.url)
                    title: vault.textOf(modelData.title)
                    contextText: vault.courseTitleFor(modelData)
                    type: vault.rowType(modelData)
                    isCompleted: LearningProgress.revision >= 0 && LearningProgress.isCompleted(resourceId, false)
                    completionPending: LearningProgress.revision >= 0 && LearningProgress.isPending(resourceId)
                    progress: LearningProgress.revision >= 0 ? LearningProgress.progress(resourceId, 0.0) : 0
                    isDamaged: modelData.isDamaged === true
                    metadata: vault.stateText(modelData)

                    onClicked: vault.activateRow(tile.modelData)
                    onCompletionToggled: checked => LearningProgress.setCompleted(tile.resourceId, tile.courseId, checked)
                    onDownloadClicked: vault.downloadControlClicked(tile.modelData)

                    Component.onCompleted: vault.rememberCourseTitle(tile.modelData)
                }
            }

            Text {
                objectName: "vaultEmptyText"
                anchors.centerIn: parent
                width: parent.width
                visible: vault.listIsEmpty
                text: qsTr("No downloads yet.\nStart caching videos to watch them offline!")
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }

        Text {
            objectName: "vaultUnavailableReason"
            Layout.fillWidth: true
            visible: !DownloadManager.canDownload
            text: DownloadManager.offlineDownloadsUnavailableReason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.warning
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }

        QuorinButton {
            objectName: "vaultRetryButton"
            Layout.alignment: Qt.AlignHCenter
            visible: !DownloadManager.canDownload
            enabled: !DownloadManager.vaultInitializing
            text: DownloadManager.vaultInitializing ? qsTr("Initializing secure storage…") : qsTr("Retry secure storage")
            Accessible.name: text
            onClicked: DownloadManager.retrySecureVault()
        }
    }

    // The notice floats over the list: its tint is laid on the panel's own surface, so the rows
    // beneath do not show through its text.
    Rectangle {
        objectName: "vaultNoticeBacking"
        z: 100
        anchors.fill: notice
        visible: notice.visible
        radius: Theme.radius
        color: Theme.surface
    }

    QuorinNotice {
        id: notice

        objectName: "vaultNotice"
        z: 100
        anchors.top: parent.top
        anchors.topMargin: Theme.spacing
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(vault.width - 2 * Theme.largeSpacing, 560)
        message: vault.noticeText
        severity: vault.noticeSeverity
    }

    DownloadQualityPopup {
        id: damagedDownloadPopup

        objectName: "vaultRepairPopup"
        anchors.centerIn: parent

        onQualitySelected: quality => {
            const pending = vault.pendingDamagedDownload
            if (!pending)
                return
            vault.replacementSelected = true
            DownloadManager.replaceDamagedDownload(vault.textOf(pending.lectureId), vault.textOf(quality.url),
                                                   damagedDownloadPopup.qualities, vault.textOf(pending.masterUrl))
            vault.pendingDamagedDownload = null
        }

        onClosed: {
            const pending = vault.pendingDamagedDownload
            if (pending && !vault.replacementSelected)
                DownloadManager.cancelDamagedReplacement(vault.textOf(pending.lectureId))
            vault.pendingDamagedDownload = null
            vault.replacementSelected = false
        }
    }
}
