import QtQuick
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// One section of an outline as a collapsible group: a heading, then the section's entries, a
// subsection as a nested group and a resource as a tile. It keeps no course data and no
// expansion state: it asks its navigator, and hands toggles, opening and downloading back to it.
// A navigator need not offer every operation: a missing query reads as false and a missing
// registration operation registers nowhere, so a host that lacks one still gets a working tree.
Rectangle {
    id: group

    property var node: ({ "id": "", "title": "", "entries": [], "itemCount": 0 })
    property var navigator: null
    property int depth: 0
    property string registeredId: ""
    property var registeredNavigator: null
    property bool pointerHovered: false
    property bool suppressHoverUntilExit: false

    readonly property bool topLevel: depth === 0
    readonly property string nodeId: idOf(node)
    readonly property bool expanded: topLevel || askNavigator(navigator, "sectionExpanded", nodeId)
    // Whether the navigator shows this section; kept apart from visible, which also follows the parents.
    readonly property bool shown: askNavigator(navigator, "sectionVisible", nodeId)
    readonly property int itemCount: node && node.itemCount !== undefined ? Number(node.itemCount) : 0

    function idOf(section) {
        return section && section.id !== undefined && section.id !== null ? String(section.id) : ""
    }

    // Calls the navigator's operation when it has one; false otherwise.
    function askNavigator(target, name, argument) {
        if (!target || typeof target[name] !== "function")
            return false
        return target[name](argument) === true
    }

    function callNavigator(target, name, ...args) {
        if (target && typeof target[name] === "function")
            target[name](...args)
    }

    function updateRegistration() {
        if (registeredId !== "" && registeredNavigator)
            callNavigator(registeredNavigator, "unregisterGroup", registeredId, group)
        // Read from the node itself: this may run before the bindings over the node are updated.
        registeredId = idOf(node)
        registeredNavigator = navigator
        if (registeredId !== "" && registeredNavigator)
            callNavigator(registeredNavigator, "registerGroup", registeredId, group)
    }

    function toggle() {
        callNavigator(navigator, "toggleSection", nodeId)
    }

    objectName: "courseResourceGroup-" + nodeId
    implicitWidth: 420
    implicitHeight: groupLayout.implicitHeight + (topLevel ? 0 : 2 * Theme.smallSpacing)
    Layout.fillWidth: true
    radius: Theme.radius
    visible: shown
    color: topLevel ? "transparent"
                    : Qt.rgba(Theme.surfaceElevated.r, Theme.surfaceElevated.g, Theme.surfaceElevated.b,
                              depth % 2 === 1 ? 0.72 : 0.48)
    border.width: topLevel ? 0 : 1
    border.color: navigator && navigator.selectedSectionId !== undefined && nodeId !== ""
                  && String(navigator.selectedSectionId) === nodeId ? Theme.primary : Theme.border
    clip: !topLevel

    Behavior on border.color {
        ColorAnimation {
            duration: Theme.animDurationShort
        }
    }

    onNodeChanged: updateRegistration()
    onNavigatorChanged: updateRegistration()
    Component.onCompleted: updateRegistration()
    Component.onDestruction: {
        if (registeredId !== "" && registeredNavigator)
            callNavigator(registeredNavigator, "unregisterGroup", registeredId, group)
    }
    onEnabledChanged: {
        if (!enabled && pointerHovered) {
            pointerHovered = false
            suppressHoverUntilExit = true
        }
    }

    ColumnLayout {
        id: groupLayout

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: group.topLevel ? 0 : Theme.smallSpacing
        spacing: Theme.smallSpacing

        Rectangle {
            id: heading

            objectName: "courseGroupHeading-" + group.nodeId
            visible: !group.topLevel
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            radius: Theme.radius - 2
            activeFocusOnTab: !group.topLevel
            color: group.askNavigator(group.navigator, "sectionMatched", group.nodeId)
                   ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
                   : group.pointerHovered ? Theme.hover : "transparent"

            Accessible.role: Accessible.Button
            Accessible.name: qsTr("%1, %2 items").arg(titleLabel.text).arg(DisplayFormat.integer(group.itemCount))
            Accessible.description: group.expanded ? qsTr("Expanded") : qsTr("Collapsed")
            Accessible.onPressAction: group.toggle()

            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    event.accepted = true
                    group.toggle()
                }
            }

            Behavior on color {
                ColorAnimation {
                    duration: Theme.animDurationShort
                }
            }

            TapHandler {
                id: headingTap

                acceptedButtons: Qt.LeftButton
                onTapped: group.toggle()
            }

            HoverHandler {
                id: headingHover

                cursorShape: Qt.PointingHandCursor
                onHoveredChanged: {
                    if (hovered) {
                        if (!group.suppressHoverUntilExit)
                            group.pointerHovered = true
                    } else {
                        group.pointerHovered = false
                        if (group.enabled)
                            group.suppressHoverUntilExit = false
                    }
                }
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: Theme.smallSpacing

                CourseTreeChevron {
                    objectName: "courseGroupChevron"
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    Layout.alignment: Qt.AlignVCenter
                    expanded: group.expanded
                    mirrored: SettingsController.layoutDirection === Qt.RightToLeft
                }

                QuorinElidedLabel {
                    id: titleLabel

                    objectName: "courseGroupTitle"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: group.node && group.node.title !== undefined && group.node.title !== null
                          ? String(group.node.title) : ""
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.bold: true
                    font.pixelSize: Math.max(14, 17 - group.depth)
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    hoverCursorShape: Qt.PointingHandCursor
                }

                Text {
                    objectName: "courseGroupCount"
                    text: DisplayFormat.integer(group.itemCount)
                    color: Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.bold: true
                }
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: Math.max(0, heading.radius - 1)
                color: "transparent"
                border.width: 2
                border.color: Theme.primary
                visible: heading.activeFocus
            }
        }

        Item {
            id: entriesViewport

            objectName: "courseGroupEntries"
            // Animated here rather than on the layout's attached value, so every change of it
            // (a nested group opening, a tile growing) is smoothed too.
            property real openHeight: group.expanded ? entriesLayout.implicitHeight : 0

            Layout.fillWidth: true
            Layout.preferredHeight: openHeight
            opacity: group.expanded ? 1.0 : 0.0
            clip: true

            Behavior on openHeight {
                enabled: Theme.animDuration > 0

                NumberAnimation {
                    duration: Theme.animDuration
                    easing.type: Easing.OutCubic
                }
            }
            Behavior on opacity {
                enabled: Theme.animDurationShort > 0

                NumberAnimation {
                    duration: Theme.animDurationShort
                }
            }

            Column {
                id: entriesLayout

                width: parent.width
                spacing: Theme.smallSpacing

                Repeater {
                    // A node handed through a loader arrives as a map whose lists are not JS arrays.
                    model: group.node && group.node.entries && group.node.entries.length !== undefined
                           ? group.node.entries : []

                    Item {
                        id: entryHolder

                        required property var modelData
                        readonly property bool isSection: modelData && modelData.kind === "section"

                        // A hidden nested group gives up its place, so a search leaves no gaps.
                        readonly property bool hiddenSection: isSection && entryLoader.item !== null
                                                              && !entryLoader.item.shown

                        width: entriesLayout.width
                        height: entryLoader.item && !hiddenSection ? entryLoader.item.implicitHeight : 0
                        visible: !hiddenSection

                        Loader {
                            id: entryLoader

                            width: entryHolder.width
                            onLoaded: {
                                item.width = Qt.binding(() => entryHolder.width)
                                if (!entryHolder.isSection)
                                    group.connectTile(item, entryHolder.modelData.item)
                            }
                        }

                        // A group cannot hold its own type inline, so a nested one comes by its file.
                        Component.onCompleted: {
                            if (isSection)
                                entryLoader.setSource(Qt.resolvedUrl("CourseResourceGroup.qml"), {
                                    "node": modelData.section,
                                    "navigator": group.navigator,
                                    "depth": group.depth + 1,
                                    "width": entryHolder.width
                                })
                            else if (modelData && modelData.kind === "resource")
                                entryLoader.sourceComponent = resourceComponent
                        }

                        Component {
                            id: resourceComponent

                            ResourceListTile {
                                readonly property var record: entryHolder.modelData.item || ({})
                                readonly property string recordId: group.itemId(record)
                                readonly property bool recordCompleted: record.isCompleted === true

                                resourceId: recordId
                                title: record.title ? String(record.title) : qsTr("Lesson")
                                type: record.type ? String(record.type) : "VIDEO"
                                highlighted: group.askNavigator(group.navigator, "resourceMatched", recordId)
                                isCompleted: LearningProgress.revision, LearningProgress.isCompleted(recordId, recordCompleted)
                                completionPending: LearningProgress.revision, LearningProgress.isPending(recordId)
                                progress: LearningProgress.revision,
                                          LearningProgress.progress(recordId, recordCompleted ? 1.0 : 0.0)

                                // Taken once: the navigator's answers for a tile are asked when it is
                                // made, not followed afterwards.
                                Component.onCompleted: {
                                    courseId = group.navigatorText("courseId")
                                    sectionId = record._sectionId !== undefined && record._sectionId !== null
                                            && String(record._sectionId) !== "" ? String(record._sectionId) : group.nodeId
                                    url = String(group.navigatorResult("resourceUrl", record, ""))
                                    contentAvailable = group.navigatorResult("quizStartsLater", record, false) !== true
                                    contextText = String(group.navigatorResult("quizAvailabilityText", record, ""))
                                    metadata = String(group.navigatorResult("resourceMetadata", record, ""))
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    function itemId(record) {
        return record && record.id !== undefined && record.id !== null ? String(record.id) : ""
    }

    function navigatorText(name) {
        return navigator && navigator[name] !== undefined && navigator[name] !== null ? String(navigator[name]) : ""
    }

    // A value taken once, when the tile is made: the navigator's answer, or the fallback when it
    // has no such operation.
    function navigatorResult(name, record, fallback) {
        if (!navigator || typeof navigator[name] !== "function")
            return fallback
        const answer = navigator[name](record)
        return answer === undefined || answer === null ? fallback : answer
    }

    function connectTile(tile, record) {
        tile.clicked.connect(() => callNavigator(group.navigator, "openResource", record))
        tile.downloadClicked.connect(() => callNavigator(group.navigator, "downloadResource", record))
        tile.completionToggled.connect(checked => LearningProgress.setCompleted(itemId(record), navigatorText("courseId"),
                                                                                 checked))
    }
}
