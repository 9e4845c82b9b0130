import QtQuick
import Quorin

// Says, on the pages the student returns to, what became of quiz answers the student submitted
// that the server has not confirmed: those that have not reached the server yet go out by
// themselves once the connection returns; those a try of which may have been taken (the server
// did not answer it in time, or its answer did not tell) are checked when the server answers
// again, and submitted if they were not; and those the server answered about without its record of
// the attempt saying whether it is open or ended are not confirmed yet, as the quiz page says. It
// takes no room while nothing is owed.
QuorinNotice {
    // The submissions that wait for the connection, and the quiz whose one has waited longest.
    required property int waitingCount
    required property string firstWaitingTitle
    // The submissions a try of which may have been taken, and the oldest one's quiz.
    required property int uncheckedCount
    required property string firstUncheckedTitle
    // The submissions whose outcome the platform's record does not say, and the oldest one's quiz.
    required property int unconfirmedCount
    required property string firstUnconfirmedTitle

    readonly property string waitingSentence:
        waitingCount === 1
        ? qsTr("Your answers to “%1” will be submitted when the connection returns.").arg(firstWaitingTitle)
        : waitingCount > 1
          ? qsTr("Your answers to %1 quizzes will be submitted when the connection returns.")
            .arg(DisplayFormat.integer(waitingCount))
          : ""
    readonly property string uncheckedSentence:
        uncheckedCount === 1
        ? qsTr("Whether your answers to “%1” were submitted is not confirmed yet. They will be checked when the server answers again, and submitted if they were not.")
          .arg(firstUncheckedTitle)
        : uncheckedCount > 1
          ? qsTr("Whether your answers to %1 quizzes were submitted is not confirmed yet. They will be checked when the server answers again, and submitted if they were not.")
            .arg(DisplayFormat.integer(uncheckedCount))
          : ""
    readonly property string unconfirmedSentence:
        unconfirmedCount === 1
        ? qsTr("Whether your answers to “%1” were submitted is not confirmed yet: the platform's record of the attempt does not say. Your submission is kept and will be checked again.")
          .arg(firstUnconfirmedTitle)
        : unconfirmedCount > 1
          ? qsTr("Whether your answers to %1 quizzes were submitted is not confirmed yet: the platform's records of the attempts do not say. Your submissions are kept and will be checked again.")
            .arg(DisplayFormat.integer(unconfirmedCount))
          : ""
    readonly property var sentences: [waitingSentence, uncheckedSentence, unconfirmedSentence]
                                     .filter(sentence => sentence !== "")

    objectName: "quizSubmissionNotice"
    severity: "warning"
    title: sentences.length > 1 ? qsTr("Quiz submissions are waiting")
           : waitingCount > 0 ? qsTr("A quiz submission is waiting for the connection")
           : sentences.length > 0 ? qsTr("A quiz submission is not confirmed yet") : ""
    message: sentences.join(" ")
}
