import QtQuick
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The offline vault's word on a list of downloads that did not read whole, in panels of the vault
// drawer's width: damaged with a download still listed, lost, a new list that could not be saved, the
// files left by the lost downloads offered once a new list was started, the same offer whose Keep a
// full disk refused, and a removal a full disk refused, as the vault's notice says it over its list.
Item {
    id: gallery

    // The manager hands its sentences over already translated.
    readonly property string noRoom: qsTranslate("DownloadManager",
                                                 "There is no room on the disk to save your list of offline downloads. Free some space, then try again.")

    width: 1024
    height: 768
    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    component VaultFrame: Rectangle {
        id: frame

        property alias reading: recordsNotice.recordsReading
        property alias fileCount: recordsNotice.unlistedFileCount
        property alias fileBytes: recordsNotice.unlistedFileBytes
        property alias failure: recordsNotice.failureMessage
        property bool showsRow: false
        // The vault's own notice, which floats over its list; empty: none.
        property string notice: ""

        // The vault drawer at its narrowest.
        width: 280
        height: content.implicitHeight + 2 * Theme.spacing
        color: Theme.surface
        radius: 12
        border.width: 1
        border.color: Theme.border

        ColumnLayout {
            id: content

            anchors.fill: parent
            anchors.margins: Theme.spacing

            QuorinNotice {
                Layout.fillWidth: true
                visible: frame.notice !== ""
                severity: "error"
                message: frame.notice
            }

            OfflineVaultRecordsNotice {
                id: recordsNotice

                Layout.fillWidth: true
                recordsReading: DownloadManager.Read
                unlistedFileCount: 0
                unlistedFileBytes: 0
                failureMessage: ""
            }

            ResourceListTile {
                Layout.fillWidth: true
                Layout.preferredHeight: 116
                visible: frame.showsRow
                resourceId: "gallery-kept"
                title: "Velocity and acceleration"
                contextText: "Foundations of Physics"
                type: "VIDEO"
                metadata: qsTranslate("OfflineVault", "Downloaded")
            }
        }
    }

    Flow {
        x: Theme.largeSpacing
        y: Theme.largeSpacing
        width: parent.width - 2 * Theme.largeSpacing
        spacing: Theme.spacing

        VaultFrame {
            reading: DownloadManager.Damaged
            showsRow: true
        }

        VaultFrame {
            reading: DownloadManager.Lost
        }

        VaultFrame {
            reading: DownloadManager.Damaged
            // The manager hands this sentence over already translated.
            failure: qsTranslate("DownloadManager",
                                 "A new list could not be started: it could not be saved. Free some disk space and try again.")
        }

        VaultFrame {
            reading: DownloadManager.Read
            fileCount: 214
            fileBytes: 1288490188
            showsRow: true
        }

        VaultFrame {
            reading: DownloadManager.Read
            fileCount: 7
            fileBytes: 943718
            failure: gallery.noRoom
        }

        VaultFrame {
            notice: qsTranslate("OfflineVault", "Couldn't remove the download: %1").arg(gallery.noRoom)
            showsRow: true
        }
    }
}
