import QtQuick
import Quorin
import Quorin.Controllers

// The identity badge laid over protected media: the last five digits of the viewer's number in a
// faint pill that glides somewhere else now and then, so that a recording of the screen names who
// made it. It takes no input at all: clicks, drags and hover reach whatever lies beneath.
Item {
    id: watermark

    property string watermarkText: UserIdentity.watermarkText
    readonly property string displayText: lastFiveDigits(watermarkText)
    property int safeMargin: 20
    property real positionRatioX: 0.72
    property real positionRatioY: 0.82
    // How long the badge stays in one place while it is shown.
    property int moveIntervalMs: 30000

    // The stored number may keep Arabic-Indic digits; dropping them as "not digits" would leave
    // an empty pill and no identity mark at all, so they count as the digits they stand for.
    function lastFiveDigits(text) {
        const digits = DisplayFormat.westernDigits(text).replace(/[^0-9]/g, "")
        return digits.length >= 5 ? digits.slice(-5) : ""
    }

    // Both axes change on every move, inside the band that keeps clear of the player's controls.
    function moveBadge() {
        positionRatioX = 0.08 + Math.random() * 0.78
        positionRatioY = 0.10 + Math.random() * 0.68
    }

    anchors.fill: parent
    z: 9999
    enabled: false
    visible: displayText.length > 0

    Rectangle {
        id: badge

        objectName: "watermarkBadge"
        // The place is measured from the left edge in every language: the mark does not mirror.
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        // The outer maximum comes last: in an area too small for the badge it keeps the left and
        // top margins and lets the badge overflow to the right or the bottom.
        x: Math.max(watermark.safeMargin,
                    Math.min(watermark.width - width - watermark.safeMargin, watermark.width * watermark.positionRatioX))
        y: Math.max(watermark.safeMargin,
                    Math.min(watermark.height - height - watermark.safeMargin, watermark.height * watermark.positionRatioY))
        width: watermarkLabel.implicitWidth + 18
        height: watermarkLabel.implicitHeight + 10
        radius: height / 2
        color: "#66000000"
        border.width: 1
        border.color: "#40ffffff"
        opacity: 0.58

        // A fixed glide: the mark moves the same way whatever the animation speed.
        Behavior on x {
            NumberAnimation {
                duration: 600
                easing.type: Easing.InOutQuad
            }
        }
        Behavior on y {
            NumberAnimation {
                duration: 600
                easing.type: Easing.InOutQuad
            }
        }

        Text {
            id: watermarkLabel

            objectName: "watermarkLabel"
            anchors.centerIn: parent
            text: watermark.displayText
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.bold: true
            font.letterSpacing: 1.2
        }
    }

    // Runs only while the badge is really shown (its ancestors included), and a badge shown again
    // starts a whole period afresh.
    Timer {
        objectName: "watermarkMoveTimer"
        interval: watermark.moveIntervalMs
        repeat: true
        running: badge.visible
        onTriggered: watermark.moveBadge()
    }
}
