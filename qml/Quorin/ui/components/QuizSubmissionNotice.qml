import QtQuick
import Quorin

// Says, on the pages the student returns to, that quiz answers the student submitted have not
// reached the server yet and go out by themselves once the connection returns. It takes no room
// while nothing is owed.
QuorinNotice {
    // How many submissions wait, and the quiz whose submission has waited longest.
    required property int owedCount
    required property string firstOwedTitle

    objectName: "quizSubmissionNotice"
    severity: "warning"
    title: owedCount > 0 ? qsTr("A quiz submission is waiting for the connection") : ""
    message: owedCount === 1
             ? qsTr("Your answers to “%1” will be submitted when the connection returns.").arg(firstOwedTitle)
             : owedCount > 1
               ? qsTr("Your answers to %1 quizzes will be submitted when the connection returns.")
                 .arg(DisplayFormat.integer(owedCount))
               : ""
}
