import QtQuick
import Quorin

// Asks before an attempt is submitted, with what is still unanswered and marked; "Review
// questions" hands the student back to those questions instead.
QuorinDialog {
    id: dialog

    required property int unansweredCount
    required property int markedCount

    signal reviewRequested()

    objectName: "submitDialog"
    headerText: qsTr("Submit your answers?")
    // Made only while the dialog shows: closed, it would be laid out again for every answer.
    bodyText: visible ? qsTr("%1 unanswered · %2 marked. You cannot change answers after submitting.")
                        .arg(DisplayFormat.integer(unansweredCount))
                        .arg(DisplayFormat.integer(markedCount))
                      : ""
    auxiliaryText: qsTr("Review questions")
    cancelText: qsTr("Cancel")
    confirmText: qsTr("Submit quiz")
    onAuxiliaryRequested: {
        close()
        reviewRequested()
    }
}
