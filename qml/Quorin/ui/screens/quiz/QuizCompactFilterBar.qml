import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// The filters of the narrow page, under the question card: the heading over the three pills side
// by side, each with its count.
Rectangle {
    id: compactFilterBar

    required property string selectedFilter
    // Filter value to the number of questions it holds.
    required property var filterCounts
    required property bool rightToLeft

    signal filterChosen(string filterValue)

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
        anchors.margins: Theme.smallSpacing
        spacing: 4

        QuizFilterHeading {
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.smallSpacing

            Repeater {
                model: ["all", "unanswered", "marked"]

                QuizFilterPill {
                    required property string modelData

                    objectName: "compactQuestionFilter-" + modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    filterValue: modelData
                    count: compactFilterBar.filterCounts[modelData] || 0
                    radioGroup: filterButtonGroup
                    selectedFilter: compactFilterBar.selectedFilter
                    rightToLeft: compactFilterBar.rightToLeft
                    onChosen: value => compactFilterBar.filterChosen(value)
                }
            }
        }
    }
}
