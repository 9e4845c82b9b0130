import QtQuick
import QtQuick.Controls
import Quorin

// The navigator of the narrow page, under the question card: a horizontal strip of small tiles of
// the questions that pass the filter. Question 1 stands at the reading start in either direction.
Rectangle {
    id: compactStrip

    // The navigator's model: rows of the questions that pass the filter, with their roles.
    required property var navigatorModel
    required property bool rightToLeft
    required property url markIconSource
    readonly property alias list: compactQuestionList
    // The direction the tiles run in: the action bar points its arrows along it.
    readonly property bool flowRightToLeft: compactQuestionList.effectiveLayoutDirection === Qt.RightToLeft

    signal questionChosen(int questionIndex)
    // The list got a size: the current question can be brought into view now.
    signal listResized()

    radius: Theme.radius
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    ListView {
        id: compactQuestionList

        objectName: "compactQuestionList"
        anchors.fill: parent
        anchors.margins: Theme.smallSpacing
        orientation: ListView.Horizontal
        // Its own flow, not the window's mirroring.
        LayoutMirroring.enabled: false
        layoutDirection: compactStrip.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight
        clip: true
        spacing: Theme.smallSpacing
        highlightFollowsCurrentItem: false
        // Tiles are made at once, never ahead in the background: a change of the filter resets the
        // list, and a tile still being made for a row that is gone would be cancelled out of range.
        cacheBuffer: 0
        // A tile that scrolls out waits in the pool for the next one that scrolls in: making a tile
        // is the dearest step of following the current question.
        reuseItems: true
        model: compactStrip.navigatorModel
        ScrollBar.horizontal: QuorinScrollBar {}
        onWidthChanged: {
            if (visible && width > 0)
                compactStrip.listResized()
        }
        delegate: QuizQuestionTile {
            compact: true
            activeNavigator: compactStrip.visible
            rightToLeft: compactStrip.rightToLeft
            markIconSource: compactStrip.markIconSource
            onClicked: compactStrip.questionChosen(questionIndex)
        }
    }
}
