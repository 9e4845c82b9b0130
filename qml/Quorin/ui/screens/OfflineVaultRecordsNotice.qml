import QtQuick
import Quorin
import Quorin.Controllers

// What the offline vault says of the stored list of downloads when it did not read whole, and
// the one way on it offers: a new list, after which the files of the downloads that could not be
// read are offered for removal, or kept. Hidden while the list reads whole and nothing is offered.
QuorinNotice {
    id: recordsNotice

    // DownloadManager.recordsReading, unlistedFileCount and unlistedFileBytes.
    required property int recordsReading
    required property int unlistedFileCount
    required property real unlistedFileBytes
    // Why the student's last answer (a new list, the files kept) could not be taken; empty when
    // none failed.
    required property string failureMessage

    readonly property bool awaitsNewList: recordsReading === DownloadManager.Damaged
                                          || recordsReading === DownloadManager.Lost
    readonly property bool offersFiles: !awaitsNewList && unlistedFileCount > 0

    signal startNewListClicked()
    signal removeFilesClicked()
    signal keepFilesClicked()

    severity: failureMessage !== "" ? "error" : offersFiles ? "info" : "warning"
    title: awaitsNewList || offersFiles ? failureMessage : ""
    message: {
        switch (recordsReading) {
        case DownloadManager.Unreadable:
            return qsTr("Your list of offline downloads could not be read, so it is not shown. Nothing was deleted, and no download can be added until it can be read.")
        case DownloadManager.SomeUnreadable:
            return qsTr("Some offline downloads could not be read and are not shown. Nothing was deleted.")
        case DownloadManager.Damaged:
            return qsTr("Your list of offline downloads was damaged. Downloads that could not be read from it are not shown, and nothing was deleted. Start a new list to add or change downloads again.")
        case DownloadManager.Lost:
            return qsTr("Your list of offline downloads was lost, but the files of its downloads are still on this computer. Nothing was deleted. Start a new list to add downloads again.")
        }
        if (offersFiles)
            return qsTr("Files left by downloads that could not be read: %1 (%2). Remove them?")
                .arg(DisplayFormat.integer(unlistedFileCount)).arg(DisplayFormat.bytes(unlistedFileBytes))
        return ""
    }
    actionText: awaitsNewList ? qsTr("Start a new list") : offersFiles ? qsTr("Remove") : ""
    secondaryActionText: offersFiles ? qsTr("Keep") : ""

    onActionTriggered: {
        if (awaitsNewList)
            startNewListClicked()
        else if (offersFiles)
            removeFilesClicked()
    }
    onSecondaryActionTriggered: keepFilesClicked()
}
