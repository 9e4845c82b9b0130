import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// What a quiz shows before an attempt starts: its title and size, its mode and format, whether it
// may be started now, the leaderboard nickname of a timed quiz or the two preferences of an
// ordinary one, and the start button.
Column {
    id: panel

    required property string title
    required property int questionCount
    required property string modeText
    required property string formatText
    required property string availabilityMessage
    required property bool available
    required property bool timed
    required property bool ordinary
    required property bool startingAttempt
    required property int attemptCount
    required property string nickname
    required property bool showImmediateCorrectness
    required property bool autoAdvance
    // One column of preferences in a narrow page.
    required property bool compactLayout

    signal nicknameEdited(string text)
    signal showImmediateCorrectnessToggled(bool checked)
    signal autoAdvanceToggled(bool checked)
    signal startRequested()

    spacing: Theme.spacing

    QuorinElidedLabel {
        objectName: "quizReadyTitle"
        width: parent.width
        text: panel.title.length > 0 ? panel.title : qsTr("Quiz")
        textFormat: Text.PlainText
        font.pixelSize: 28
        font.bold: true
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        maximumLineCount: 1
        elide: Text.ElideRight
    }

    Label {
        objectName: "quizReadyHeading"
        width: parent.width
        text: qsTr("Ready to begin?")
        font.pixelSize: 26
        font.bold: true
        color: Theme.text
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.Heading
    }

    Label {
        objectName: "quizQuestionCount"
        width: parent.width
        text: qsTr("%1 questions").arg(DisplayFormat.integer(panel.questionCount))
        color: Theme.textSecondary
        horizontalAlignment: Text.AlignHCenter
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.smallSpacing

        QuizMetadataPill {
            objectName: "quizTypePill"
            text: panel.modeText
        }

        QuizMetadataPill {
            objectName: "quizFormatPill"
            text: panel.formatText
        }
    }

    Label {
        objectName: "quizAvailabilityText"
        width: parent.width
        visible: text.length > 0
        text: panel.availabilityMessage
        textFormat: Text.PlainText
        color: panel.available ? Theme.textSecondary : Theme.warning
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }

    QuorinTextField {
        objectName: "quizNicknameField"
        width: parent.width
        visible: panel.timed
        placeholderText: qsTr("Choose a leaderboard nickname")
        text: panel.nickname
        onTextEdited: panel.nicknameEdited(text)
    }

    GridLayout {
        objectName: "quizPreferenceGrid"
        visible: panel.ordinary
        width: panel.compactLayout ? parent.width : implicitWidth
        anchors.horizontalCenter: parent.horizontalCenter
        columns: panel.compactLayout ? 1 : 2
        columnSpacing: Theme.spacing
        rowSpacing: Theme.smallSpacing

        QuorinCheckBox {
            objectName: "showImmediateCorrectnessBox"
            Layout.fillWidth: panel.compactLayout
            label: qsTr("Show the correct answer immediately")
            checked: panel.showImmediateCorrectness
            onToggled: requestedChecked => panel.showImmediateCorrectnessToggled(requestedChecked)
        }

        QuorinCheckBox {
            objectName: "autoAdvanceBox"
            Layout.fillWidth: panel.compactLayout
            label: qsTr("Automatically move to the next question")
            checked: panel.autoAdvance
            onToggled: requestedChecked => panel.autoAdvanceToggled(requestedChecked)
        }
    }

    QuorinButton {
        objectName: "startQuizButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Start quiz")
        enabled: panel.available && !panel.startingAttempt
        onClicked: panel.startRequested()
    }

    Label {
        objectName: "quizAttemptsText"
        width: parent.width
        visible: panel.attemptCount > 0
        text: qsTr("Previous attempts: %1").arg(DisplayFormat.integer(panel.attemptCount))
        color: Theme.textSecondary
        horizontalAlignment: Text.AlignHCenter
    }
}
