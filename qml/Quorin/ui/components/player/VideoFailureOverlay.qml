import QtQuick
import Quorin

// The blocking failure over the lecture video. What it says, and which ways on it offers, follow
// the failure's code and whether a retry can help; the controller's own message, its provenance
// and whether it is terminal change nothing here. It takes every press, so nothing beneath it
// reacts while it shows.
Rectangle {
    id: overlay

    required property string failureCode
    required property bool failureRetryable

    readonly property string title: {
        switch (failureCode) {
        case "session_expired":
            return qsTr("Session expired")
        case "account_blocked":
            return qsTr("Account blocked")
        case "access_denied":
            return qsTr("You no longer have access")
        case "source_unavailable":
            return qsTr("Video removed or unavailable")
        default:
            return qsTr("Video unavailable")
        }
    }
    readonly property string explanation: {
        switch (failureCode) {
        case "session_expired":
            return qsTr("Your sign-in session has ended.")
        case "account_blocked":
            return qsTr("This account cannot play protected content.")
        case "access_denied":
            return qsTr("You no longer have access to this course.")
        case "source_unavailable":
            return qsTr("This video has been removed or is unavailable.")
        default:
            return failureRetryable ? qsTr("Playback was interrupted. Check your connection and try again.")
                                    : qsTr("The video could not be prepared for playback.")
        }
    }
    readonly property bool retryOffered: failureRetryable
    readonly property bool signInOffered: failureCode === "session_expired"
    readonly property bool supportOffered: failureCode === "account_blocked" || failureCode === "access_denied"
                                           || (!failureRetryable && failureCode !== "source_unavailable"
                                               && failureCode !== "session_expired")

    signal retryRequested()
    signal signInRequested()
    signal supportRequested()
    signal backRequested()

    color: Theme.mediaBackground
    opacity: 0.98

    MouseArea {
        objectName: "videoFailureInput"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Column {
        objectName: "videoFailureColumn"
        anchors.centerIn: parent
        width: Math.min(overlay.width - 2 * Theme.largeSpacing, 520)
        spacing: Theme.spacing

        Text {
            objectName: "videoFailureTitle"
            width: parent.width
            text: overlay.title
            textFormat: Text.PlainText
            color: Theme.mediaForeground
            font.family: Theme.fontFamily
            font.pixelSize: 24
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "videoFailureExplanation"
            width: parent.width
            text: overlay.explanation
            textFormat: Text.PlainText
            color: Theme.mediaTextSecondary
            font.family: Theme.fontFamily
            font.pixelSize: 15
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        QuorinButton {
            objectName: "videoFailureRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: overlay.retryOffered
            text: qsTr("Retry")
            onClicked: overlay.retryRequested()
        }

        QuorinButton {
            objectName: "videoFailureSignInButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: overlay.signInOffered
            text: qsTr("Sign in again")
            onClicked: overlay.signInRequested()
        }

        QuorinButton {
            objectName: "videoFailureSupportButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: overlay.supportOffered
            text: qsTr("Contact support")
            onClicked: overlay.supportRequested()
        }

        QuorinButton {
            objectName: "videoFailureBackButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Back")
            iconSource: "qrc:/qt/qml/Quorin/assets/icons/arrow-back.svg"
            iconDirectional: true
            onClicked: overlay.backRequested()
        }
    }
}
