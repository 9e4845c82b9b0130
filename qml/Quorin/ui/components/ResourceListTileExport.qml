import QtQuick
import QtQuick.Controls
import Quorin

// The export button of a resource tile, made only for a tile that offers the export (a shareable
// PDF). The hover lives on this holder: a busy (disabled) button sees no pointer, yet its tool tip
// and arrow cursor still show.
Item {
    id: holder

    required property Item host
    // The check box's place, centred on the well as the button is.
    required property Item place

    anchors.right: parent.right
    anchors.rightMargin: 12 + host.downloadRoom
    anchors.verticalCenter: place.verticalCenter
    width: 40
    height: 40
    visible: host.showExport

    HoverHandler {
        id: exportHover

        cursorShape: exportButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    ToolButton {
        id: exportButton

        objectName: "resourceExportButton"
        anchors.fill: parent
        enabled: !holder.host.exportBusy
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        padding: 0
        Accessible.name: holder.host.exportName()
        onClicked: holder.host.exportClicked()
        Keys.onReturnPressed: event => {
            event.accepted = true
            if (enabled)
                holder.host.exportClicked()
        }
        Keys.onEnterPressed: event => {
            event.accepted = true
            if (enabled)
                holder.host.exportClicked()
        }

        background: Rectangle {
            radius: 4
            color: exportButton.hovered ? Theme.hover : "transparent"
            border.width: exportButton.visualFocus ? 2 : 0
            border.color: Theme.primary
        }

        contentItem: Item {
            // Made only while an export runs.
            Loader {
                anchors.centerIn: parent
                width: 20
                height: 20
                active: holder.host.exportBusy

                sourceComponent: QuorinSpinner {
                    objectName: "resourceExportSpinner"
                    running: holder.host.exportBusy
                    visible: holder.host.exportBusy
                }
            }

            QuorinIcon {
                objectName: "resourceExportIcon"
                anchors.centerIn: parent
                width: 20
                height: 20
                visible: holder.host.exportIconVisible
                source: "qrc:/qt/qml/Quorin/assets/icons/export-pdf.svg"
                tint: exportButton.hovered ? Theme.primary : Theme.textSecondary
            }
        }
    }

    // Made when the button is first pointed at, then kept.
    Loader {
        anchors.fill: parent
        active: exportHover.hovered || item !== null

        sourceComponent: QuorinToolTip {
            objectName: "resourceExportToolTip"
            text: holder.host.exportToolTip()
            visible: exportHover.hovered
        }
    }
}
