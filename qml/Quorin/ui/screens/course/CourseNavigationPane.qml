import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// The course's outline beside its resources: the search field, the expand/collapse-all button
// and the tree of the sections the page shows. Every decision is the page's: the pane reads its
// state and calls its functions.
Rectangle {
    id: pane

    required property Item page
    readonly property bool rightToLeft: page.rightToLeft
    readonly property bool controlsEnabled: !page.resourceTransitionActive && !page.branchReplacing
    property alias sectionList: sectionList
    property alias searchField: searchField
    property string treeFocusId: ""
    property string treeFocusSelection: ""

    function restoreRowFocus() {
        const wanted = page.selectedSectionId !== treeFocusSelection ? page.selectedSectionId : treeFocusId
        treeFocusId = ""
        const index = page.navigationSections.findIndex(node => node.id === wanted)
        if (index < 0)
            return
        sectionList.forceLayout()
        sectionList.positionViewAtIndex(index, ListView.Contain)
        const item = sectionList.itemAtIndex(index)
        if (item)
            item.forceActiveFocus()
    }

    objectName: "courseNavigationPane"
    color: Theme.surface
    radius: Theme.radius
    border.width: 1
    border.color: Theme.border

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.smallSpacing
        spacing: Theme.smallSpacing

        // Never disabled: a key typed into a disabled field is dropped, and the search itself is
        // what stops a running transition.
        QuorinTextField {
            id: searchField

            objectName: "sectionSearchField"
            Layout.fillWidth: true
            placeholderText: qsTr("Search lessons")
            Accessible.name: qsTr("Search lessons and sections")
            onTextChanged: pane.page.searchTextEdited(text)
        }

        QuorinButton {
            objectName: "toggleAllCourseGroups"
            Layout.fillWidth: true
            compact: true
            isOutline: true
            enabled: pane.controlsEnabled
            text: pane.page.allSectionsExpanded() ? qsTr("Collapse all") : qsTr("Expand all")
            onClicked: pane.page.toggleAllSections()
        }

        ListView {
            id: sectionList

            property real previousUserContentY: originY
            property bool scrollbarPressed: false

            objectName: "sectionScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Mirrored with the pane: the margin lies on the scroll bar's side, the reading end.
            Layout.rightMargin: treeScrollBar.implicitWidth + Theme.smallSpacing
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: pane.page.dragHeldPane !== sectionList
            spacing: 2
            // The rows read the page's records by index: a view handed the records themselves
            // copies each into variants, walking parents and children from every row.
            model: pane.page.navigationSections.length
            currentIndex: pane.page.selectedNavigationIndex
            // The current row is the page's to set; the list's own arrow keys would overwrite it.
            keyNavigationEnabled: false
            highlightFollowsCurrentItem: false
            highlightMoveDuration: 0
            highlightResizeDuration: 0
            ScrollBar.vertical: treeScrollBar
            Keys.onPressed: event => pane.page.handlePaneKey(sectionList, event)
            onMovementStarted: previousUserContentY = contentY
            onContentYChanged: pane.page.handlePanePositionChange(sectionList)

            highlight: NavigationSelectionHighlight {
                objectName: "courseNavigationHighlight"
                width: sectionList.width
                targetY: sectionList.currentItem ? sectionList.currentItem.y : 0
                targetHeight: sectionList.currentItem ? sectionList.currentItem.height : 0
            }

            delegate: CourseTreeRow {
                required property int index

                page: pane.page
                modelData: pane.page.navigationSections[index]
                width: sectionList.width
                onKeyHandled: focusId => {
                    pane.treeFocusId = focusId
                    pane.treeFocusSelection = pane.page.selectedSectionId
                    Qt.callLater(pane.restoreRowFocus)
                }
            }

            // Takes no press, so the rows and the flick still see theirs; a wheel event it leaves
            // unaccepted goes on to the list (a WheelHandler's does not, on this Qt).
            MouseArea {
                objectName: "sectionWheelArea"
                anchors.fill: parent
                z: 100
                acceptedButtons: Qt.NoButton
                onWheel: wheel => { wheel.accepted = pane.page.applyPaneWheel(sectionList, wheel) }
            }
        }
    }

    QuorinScrollBar {
        id: treeScrollBar

        objectName: "courseNavigationScrollBar"
        orientation: Qt.Vertical
        y: sectionList.y + Theme.smallSpacing
        height: sectionList.height
        x: pane.rightToLeft ? 1 + Theme.smallSpacing : pane.width - width - 1 - Theme.smallSpacing
        onPressedChanged: pane.page.handleScrollbarPress(sectionList, pressed)
    }
}
