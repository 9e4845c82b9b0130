import QtQuick
import Quorin

// The sheet of the quiz page's keyboard shortcuts; the navigation keys follow the arrangement of
// the navigator while it is open.
QuorinShortcutsOverlay {
    id: shortcutsSheet

    required property bool wideNavigation

    objectName: "quizShortcutsOverlay"
    mediaStyle: false
    shortcutModel: [{
            category: qsTr("Answers"),
            shortcuts: [{ key: qsTr("A–Z or 1–9"), desc: qsTr("Select an answer") },
                { key: qsTr("Shift + answer"), desc: qsTr("Strike out or restore an answer") },
                { key: qsTr("Right-click"), desc: qsTr("Strike out or restore an answer") }]
        }, {
            category: qsTr("Navigation"),
            shortcuts: [{ key: shortcutsSheet.wideNavigation ? qsTr("Up / Down") : qsTr("Left / Right"),
                    desc: qsTr("Previous or next question") }]
        }]
}
