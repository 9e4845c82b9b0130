import QtQuick
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The greeting card at the top of the home page: the signed-in user's initials in a circle, a
// greeting by time of day with the user's name, and a prompt. It reads the identity and calls
// nothing.
Item {
    id: banner

    // The avatar's letters: the first letters of the first and last words of the name,
    // upper-cased together, or "Q" when the name has no word. A letter is a whole code point, so a
    // name starting outside the Basic Multilingual Plane keeps its surrogate pair together instead
    // of showing half of it as a replacement box.
    function initials(name) {
        const pieces = String(name === undefined || name === null ? "" : name).trim().split(/\s+/)
            .filter(piece => piece.length > 0)
        if (pieces.length === 0)
            return "Q"
        const firstLetter = piece => String.fromCodePoint(piece.codePointAt(0))
        if (pieces.length === 1)
            return firstLetter(pieces[0]).toUpperCase()
        return (firstLetter(pieces[0]) + firstLetter(pieces[pieces.length - 1])).toUpperCase()
    }

    // The greeting for the local hour of at, or of now when at is not given.
    function greeting(at) {
        const hour = (at instanceof Date ? at : new Date()).getHours()
        if (hour < 12)
            return qsTr("Good morning")
        if (hour < 17)
            return qsTr("Good afternoon")
        return qsTr("Good evening")
    }

    // The greeting followed by the name, or alone when there is no name. Each greeting with its
    // name is one text, so a translation can join them as its language does.
    function greetingLine(name, at) {
        if (!name)
            return greeting(at)
        const hour = (at instanceof Date ? at : new Date()).getHours()
        if (hour < 12)
            return qsTr("Good morning, %1").arg(name)
        if (hour < 17)
            return qsTr("Good afternoon, %1").arg(name)
        return qsTr("Good evening, %1").arg(name)
    }

    objectName: "homeWelcomeBanner"
    implicitHeight: 116

    Rectangle {
        objectName: "homeWelcomeCard"
        anchors.fill: parent
        radius: Theme.radius + 4
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
    }

    Rectangle {
        objectName: "homeWelcomeTint"
        anchors.fill: parent
        radius: Theme.radius + 4
        color: Theme.primary
        opacity: Theme.isDark ? 0.12 : 0.08
    }

    RowLayout {
        objectName: "homeWelcomeRow"
        anchors.fill: parent
        anchors.margins: Theme.spacing
        spacing: Theme.spacing
        LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        Rectangle {
            objectName: "homeWelcomeAvatar"
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            Layout.alignment: Qt.AlignVCenter
            radius: 28
            color: Theme.primary

            Text {
                objectName: "homeWelcomeInitials"
                anchors.centerIn: parent
                text: banner.initials(UserIdentity.fullName)
                textFormat: Text.PlainText
                color: Theme.accentForeground
                font.family: Theme.fontFamily
                font.pixelSize: 20
                font.bold: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.alignment: Qt.AlignVCenter
            spacing: 3

            QuorinElidedLabel {
                objectName: "homeWelcomeGreeting"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: UserIdentity.loading ? qsTr("Loading...") : banner.greetingLine(UserIdentity.fullName)
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 22
                font.bold: true
            }

            QuorinElidedLabel {
                objectName: "homeWelcomePrompt"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: qsTr("Ready for your next lesson?")
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }
    }
}
