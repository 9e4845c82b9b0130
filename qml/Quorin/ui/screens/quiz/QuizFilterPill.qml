import QtQuick
import QtQuick.Controls
import Quorin

// A toggle that selects one question filter, with the number of questions it holds.
AbstractButton {
    id: pill

    required property string filterValue
    // The filter the page shows now: the pill is selected exactly when it is its own.
    required property string selectedFilter
    required property bool rightToLeft
    property int count: 0
    property ButtonGroup radioGroup: null
    // Only while shown: the pills of the other layout are hidden, and every answer changes a count.
    readonly property string countText: visible ? DisplayFormat.integer(count) : ""
    readonly property string labelText: filterValue === "all" ? qsTr("All")
                                                              : filterValue === "unanswered" ? qsTr("Unanswered")
                                                                                             : qsTr("Marked")

    signal chosen(string filterValue)

    objectName: "questionFilter-" + filterValue
    implicitWidth: Math.max(108, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 36
    leftPadding: 10
    rightPadding: 10
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    // Selected by the page's filter alone: a click sets the filter and never toggles the pill.
    checkable: false
    checked: selectedFilter === filterValue
    ButtonGroup.group: radioGroup
    onClicked: chosen(filterValue)

    Accessible.role: Accessible.RadioButton
    Accessible.name: qsTr("%1, %2 questions").arg(labelText).arg(countText)
    Accessible.checkable: true
    Accessible.checked: checked

    background: Rectangle {
        radius: height / 2
        color: pill.checked ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
                            : pill.down ? Theme.pressed : pill.hovered ? Theme.hover : Theme.surfaceMuted
        border.width: pill.visualFocus ? 2 : 1
        border.color: pill.checked || pill.visualFocus ? Theme.primary : Theme.borderStrong

        Behavior on color {
            ColorAnimation {
                duration: Theme.animDurationShort
            }
        }
        Behavior on border.color {
            ColorAnimation {
                duration: Theme.animDurationShort
            }
        }
    }

    contentItem: Row {
        // Its own direction holds inside the mirrored window, so the count keeps its side.
        LayoutMirroring.enabled: false
        layoutDirection: pill.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight
        spacing: Theme.smallSpacing

        QuorinElidedLabel {
            width: Math.max(0, pill.availableWidth - 28 - Theme.smallSpacing)
            anchors.verticalCenter: parent.verticalCenter
            text: pill.labelText
            hoverCursorShape: Qt.PointingHandCursor
            font.pixelSize: 12
            font.bold: pill.checked
            elide: Text.ElideRight
            color: pill.checked ? Theme.primary : Theme.textSecondary
        }

        Label {
            width: 28
            anchors.verticalCenter: parent.verticalCenter
            text: pill.countText
            font.pixelSize: 12
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            color: pill.checked ? Theme.primary : Theme.textMuted
        }
    }
}
