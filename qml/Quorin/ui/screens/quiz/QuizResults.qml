import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers

// What a finished attempt shows: its outcome, or the ranking of a timed quiz, and a way to ask the
// platform again.
Item {
    id: results

    // The ranking rather than the outcome of one attempt.
    required property bool leaderboardShown
    // The platform's own word on the attempt; it stands before anything this page would say.
    required property string statusMessage
    required property int pendingAnswersCount
    required property bool attemptSubmitted
    // This computer was told the submission was taken; the platform's record says the attempt ran out
    // of time without one.
    required property bool submissionUnrecorded
    // What the platform's record says of the attempt (QuizController.AttemptStanding): the outcome
    // says that, and never more.
    required property int attemptStanding
    required property int unsentAnswersCount
    // Entries { rank, nickname, score, maxScore, isCurrentUser }.
    required property var leaderboard

    signal refreshRequested()

    function statusText() {
        if (statusMessage.length > 0)
            return statusMessage
        if (pendingAnswersCount > 0)
            return qsTr("%1 answers are awaiting grading.").arg(DisplayFormat.integer(pendingAnswersCount))
        if (leaderboardShown)
            return qsTr("Results and ranking are shown when grading is ready.")
        const outcome = attemptSubmitted ? qsTr("Your answers were submitted successfully.")
                      : submissionUnrecorded
                        ? qsTr("The platform records this attempt as past its time without a submission, although this computer had recorded your submission as accepted. Refresh status to check again.")
                      : attemptStanding === QuizController.StandingSubmittedWithoutTime
                        ? qsTr("The platform records this attempt as submitted, without the time of its submission.")
                      : attemptStanding === QuizController.StandingExpired
                        ? qsTr("This attempt ended without a submission.")
                        : qsTr("This attempt has ended. The platform's record of it names no submission.")
        if (unsentAnswersCount === 0)
            return outcome
        return outcome + " " + qsTr("Answers on this computer that never reached the server: %1.")
                                    .arg(DisplayFormat.integer(unsentAnswersCount))
    }

    // One pass over the placeholders, so a nickname holding "%3" stays as it is.
    function leaderboardLine(entry, position) {
        const rank = Number(entry.rank) > 0 ? entry.rank : position + 1
        const values = [DisplayFormat.integer(rank),
                        entry.nickname === undefined || entry.nickname === null ? "" : String(entry.nickname),
                        DisplayFormat.integer(entry.score), DisplayFormat.integer(entry.maxScore)]
        return qsTr("#%1  %2  —  %3/%4").replace(/%([1-4])/g, (match, digit) => values[Number(digit) - 1])
    }

    Column {
        objectName: "quizResultsPanel"
        width: Math.min(700, results.width)
        anchors.centerIn: parent
        spacing: Theme.spacing
        visible: results.visible

        Label {
            objectName: "quizResultsTitle"
            width: parent.width
            text: results.leaderboardShown ? qsTr("Leaderboard") : qsTr("Quiz completed")
            font.pixelSize: 28
            font.bold: true
            color: Theme.text
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
        }

        Label {
            objectName: "quizResultsStatus"
            width: parent.width
            // Read only while shown: hidden under an attempt in progress, it would be laid out
            // again for every answer that changes the count of unsent answers.
            text: results.visible ? results.statusText() : ""
            textFormat: Text.PlainText
            color: Theme.textSecondary
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }

        Repeater {
            model: results.leaderboard

            Label {
                required property var modelData
                required property int index
                readonly property var entry: modelData || ({})

                objectName: "leaderboardRow-" + index
                width: parent.width
                text: results.leaderboardLine(entry, index)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: entry.isCurrentUser === true ? Theme.primary : Theme.text
                font.bold: entry.isCurrentUser === true
            }
        }

        QuorinButton {
            objectName: "refreshStatusButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Refresh status")
            isOutline: true
            onClicked: results.refreshRequested()
        }
    }
}
