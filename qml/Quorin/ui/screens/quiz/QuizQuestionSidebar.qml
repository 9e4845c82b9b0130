import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// The wide navigator beside the question: the filter pills with their counts over the list of the
// questions that pass the filter.
Rectangle {
    id: questionSidebar

    // The navigator's model: rows of the questions that pass the filter, with their roles.
    required property var navigatorModel
    required property string selectedFilter
    // Filter value to the number of questions it holds.
    required property var filterCounts
    required property bool rightToLeft
    required property url markIconSource
    readonly property alias list: verticalQuestionNavigator

    signal filterChosen(string filterValue)
    signal questionChosen(int questionIndex)
    // The list got a size: the current question can be brought into view now.
    signal listResized()

    Layout.fillHeight: true
    radius: Theme.radius
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    ButtonGroup {
        id: filterButtonGroup

        exclusive: true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacing
        spacing: Theme.smallSpacing

        QuizFilterHeading {
            objectName: "filterQuestionsLabel"
            Layout.fillWidth: true
        }

        Repeater {
            model: ["all", "unanswered", "marked"]

            QuizFilterPill {
                required property string modelData

                objectName: "wideQuestionFilter-" + modelData
                Layout.fillWidth: true
                filterValue: modelData
                count: questionSidebar.filterCounts[modelData] || 0
                radioGroup: filterButtonGroup
                selectedFilter: questionSidebar.selectedFilter
                rightToLeft: questionSidebar.rightToLeft
                onChosen: value => questionSidebar.filterChosen(value)
            }
        }

        Rectangle {
            objectName: "questionSidebarDivider"
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            Layout.topMargin: Theme.smallSpacing
            Layout.bottomMargin: Theme.smallSpacing
            color: Theme.border
        }

        ListView {
            id: verticalQuestionNavigator

            objectName: "verticalQuestionNavigator"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: Theme.smallSpacing
            highlightFollowsCurrentItem: false
            // Tiles are made at once, never ahead in the background: a change of the filter resets the
            // list, and a tile still being made for a row that is gone would be cancelled out of range.
            cacheBuffer: 0
            // A tile that scrolls out waits in the pool for the next one that scrolls in: making a tile
            // is the dearest step of following the current question.
            reuseItems: true
            model: questionSidebar.navigatorModel
            ScrollBar.vertical: QuorinScrollBar {}
            // A list just shown gets its size after the page asked it to follow the
            // current question: it follows again once it has one.
            onHeightChanged: {
                if (visible && height > 0)
                    questionSidebar.listResized()
            }
            delegate: QuizQuestionTile {
                width: ListView.view.width
                activeNavigator: questionSidebar.visible
                rightToLeft: questionSidebar.rightToLeft
                markIconSource: questionSidebar.markIconSource
                onClicked: questionSidebar.questionChosen(questionIndex)
            }
        }
    }
}
