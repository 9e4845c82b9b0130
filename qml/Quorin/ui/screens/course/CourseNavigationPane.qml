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
    // Every tree row is this high: the selection's highlight and a deep link's centring place
    // rows by index.
    readonly property int treeRowHeight: 48
    property alias searchField: searchField
    property string treeFocusId: ""
    property string treeFocusSelection: ""
    // The width at which every section of the course shows its whole title, collapsed or not:
    // the widest tree row as CourseTreeRow lays it out (the guide's side, the title measured bold
    // as a selected title is, the count, the toggle, the spacing between them and the far margin),
    // the list's margin for the scroll bar and the pane's own margins. The page widens the pane
    // towards it (Course.qml), so that a title is cut only where the body has no room for it.
    readonly property real naturalWidth: {
        let widest = 0
        for (const node of page.displaySections) {
            const guideSide = (node.depth * guideStep + 16) + 16
            const fixed = guideSide + 2 * Theme.smallSpacing + 36 + 44 + 10
            widest = Math.max(widest, fixed + Math.ceil(titleMetrics.advanceWidth(node.title)) + 1)
        }
        return widest + sectionList.Layout.rightMargin + 2 * Theme.smallSpacing
    }
    // One level of the tree guide's indent (CourseTreeGuide's step).
    readonly property real guideStep: 18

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
            // A new model makes the first row current, and the binding above does not run again
            // while the selected index stays what it was (a section collapsed below the selection):
            // bound anew, it puts the selection back.
            onModelChanged: currentIndex = Qt.binding(() => pane.page.selectedNavigationIndex)
            onCountChanged: currentIndex = Qt.binding(() => pane.page.selectedNavigationIndex)

            // Placed from the selected index itself, not from the current item: rows are all one
            // height, and the current item is the first row for a moment whenever the model changes.
            highlight: NavigationSelectionHighlight {
                readonly property int selectedIndex: pane.page.selectedNavigationIndex

                objectName: "courseNavigationHighlight"
                width: sectionList.width
                targetY: selectedIndex >= 0 ? selectedIndex * (pane.treeRowHeight + sectionList.spacing) : 0
                targetHeight: selectedIndex >= 0 ? pane.treeRowHeight : 0
            }

            delegate: CourseTreeRow {
                required property int index

                page: pane.page
                modelData: pane.page.navigationSections[index]
                width: sectionList.width
                height: pane.treeRowHeight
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

    // The tree rows' title font, bold.
    Label {
        id: titleFontProbe

        visible: false
        font.bold: true
    }

    FontMetrics {
        id: titleMetrics

        font: titleFontProbe.font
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
