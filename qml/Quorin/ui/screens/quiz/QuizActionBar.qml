import QtQuick
import QtQuick.Layouts
import Quorin

// The actions under the question: discuss it with the AI, mark it, move to the previous or next
// question of the navigator, and submit. One row where it fits, two in a narrow page.
GridLayout {
    id: quizBottomBar

    required property bool hasQuestion
    required property bool marked
    // The width the bar gets, given by the page so that it does not depend on the bar's own
    // layout.
    required property real availableWidth
    required property bool compactLayout
    // The navigator on screen: the vertical list (wide) or the horizontal strip, and the strip's
    // reading direction.
    required property bool wideNavigation
    required property bool compactFlowRightToLeft
    required property bool rightToLeft
    required property bool hasPrevious
    required property bool hasNext
    required property bool online
    required property bool syncing
    required property url markIconSource
    // The spacer's own gap may go into the page's margin.
    readonly property real oneRowWidth: discussButton.implicitWidth + markButton.implicitWidth
                                        + 2 * 116 + Theme.smallSpacing
                                        + submitButton.implicitWidth + 3 * columnSpacing
    // Two rows below 760, and also where one row would run past the column's edge
    // (beside the sidebar just above 850).
    readonly property bool twoRows: compactLayout || oneRowWidth > availableWidth
    readonly property string iconFolder: "qrc:/qt/qml/Quorin/assets/icons/"
    // Each arrow points to where its question lies in the navigator on screen.
    readonly property string previousIcon: iconFolder + (wideNavigation
                                                         ? "arrow-up.svg"
                                                         : compactFlowRightToLeft
                                                           ? "arrow-forward.svg" : "arrow-back.svg")
    readonly property string nextIcon: iconFolder + (wideNavigation
                                                     ? "arrow-down.svg"
                                                     : compactFlowRightToLeft
                                                       ? "arrow-back.svg" : "arrow-forward.svg")

    signal discussRequested()
    signal markToggled()
    signal previousRequested()
    signal nextRequested()
    signal submitRequested()

    objectName: "quizBottomBar"
    Layout.fillWidth: true
    Layout.preferredHeight: twoRows ? 104 : 52
    columns: twoRows ? 2 : 5
    rowSpacing: Theme.smallSpacing
    columnSpacing: Theme.smallSpacing

    QuorinButton {
        id: discussButton

        objectName: "discussQuestionButton"
        Layout.fillWidth: quizBottomBar.twoRows
        text: qsTr("Discuss with AI")
        isOutline: true
        enabled: quizBottomBar.hasQuestion
        onClicked: quizBottomBar.discussRequested()
    }

    QuorinButton {
        id: markButton

        objectName: "markQuestionButton"
        Layout.fillWidth: quizBottomBar.twoRows
        text: qsTr("Mark")
        compact: true
        buttonColor: Theme.warning
        isOutline: !quizBottomBar.marked
        iconSource: quizBottomBar.markIconSource
        enabled: quizBottomBar.hasQuestion
        onClicked: quizBottomBar.markToggled()
    }

    Item {
        objectName: "quizBottomBarSpacer"
        visible: !quizBottomBar.twoRows
        Layout.fillWidth: true
        Layout.preferredHeight: 1
    }

    Item {
        id: previousNextGroup

        readonly property real slotWidth: quizBottomBar.twoRows
                                          ? Math.max(0, (width - Theme.smallSpacing) / 2) : 116

        objectName: "quizPreviousNextGroup"
        Layout.fillWidth: quizBottomBar.twoRows
        Layout.preferredWidth: 2 * 116 + Theme.smallSpacing
        Layout.preferredHeight: 48

        Row {
            anchors.fill: parent
            // The pair keeps its own order, Previous at the reading start.
            LayoutMirroring.enabled: false
            layoutDirection: quizBottomBar.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight
            spacing: Theme.smallSpacing

            Item {
                objectName: "previousQuestionSlot"
                width: previousNextGroup.slotWidth
                height: 48

                QuorinButton {
                    objectName: "previousQuestionButton"
                    anchors.fill: parent
                    text: qsTr("Previous")
                    isOutline: true
                    visible: quizBottomBar.hasPrevious
                    iconSource: quizBottomBar.previousIcon
                    onClicked: quizBottomBar.previousRequested()
                }
            }

            Item {
                objectName: "nextQuestionSlot"
                width: previousNextGroup.slotWidth
                height: 48

                QuorinButton {
                    objectName: "nextQuestionButton"
                    anchors.fill: parent
                    text: qsTr("Next")
                    isOutline: true
                    visible: quizBottomBar.hasNext
                    iconSource: quizBottomBar.nextIcon
                    onClicked: quizBottomBar.nextRequested()
                }
            }
        }
    }

    QuorinButton {
        id: submitButton

        objectName: "submitQuizButton"
        Layout.fillWidth: quizBottomBar.twoRows
        text: quizBottomBar.syncing ? qsTr("Saving…") : qsTr("Submit quiz")
        enabled: quizBottomBar.online && !quizBottomBar.syncing
        onClicked: quizBottomBar.submitRequested()
    }
}
