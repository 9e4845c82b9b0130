import QtQuick
import Quorin
import Quorin.Controllers

// Tree guides of depth 0 to 3, plain and mirrored; chevrons collapsed and expanded; and a
// three-level resource group on a navigator that records what the group asks of it.
Item {
    id: gallery

    width: 1024
    height: 768
    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    QtObject {
        id: navigator

        property var calls: []
        property string selectedSectionId: "s-b"
        property string courseId: "gallery-course"

        function registerGroup(id, group) { calls.push("register:" + id) }
        function unregisterGroup(id, group) { calls.push("unregister:" + id) }
        function sectionExpanded(id) { return id !== "s-d" }
        function sectionVisible(id) { return true }
        function sectionMatched(id) { return id === "s-c" }
        function toggleSection(id) { calls.push("toggle:" + id) }
        function resourceUrl(item) { return "" }
        function quizStartsLater(item) { return item.type === "QUIZ" }
        function quizAvailabilityText(item) { return item.type === "QUIZ" ? "Starts 12/20/26 9:00 AM" : "" }
        function resourceMetadata(item) { return item.meta || "" }
        function resourceMatched(id) { return id === "r-2" }
        function openResource(item) { calls.push("open:" + item.id) }
        function downloadResource(item) { calls.push("download:" + item.id) }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Column {
        x: Theme.spacing
        y: Theme.spacing
        spacing: Theme.spacing

        Repeater {
            model: [false, true]

            Row {
                id: guideRow

                required property bool modelData

                spacing: Theme.spacing

                Repeater {
                    model: 4

                    Rectangle {
                        required property int index

                        width: guide.width
                        height: 48
                        color: Theme.surface
                        border.color: Theme.border

                        CourseTreeGuide {
                            id: guide

                            height: 48
                            depth: index
                            ancestorContinues: [true, false, true]
                            isLastSibling: index % 2 === 1
                            selected: index === 3
                            mirrored: guideRow.modelData
                        }
                    }
                }
            }
        }

        Repeater {
            model: [false, true]

            Row {
                id: chevronRow

                required property bool modelData

                spacing: Theme.spacing

                Repeater {
                    model: [false, true]

                    CourseTreeChevron {
                        required property bool modelData

                        expanded: modelData
                        mirrored: chevronRow.modelData
                    }
                }
            }
        }
    }

    Flickable {
        x: 360
        y: Theme.spacing
        width: 640
        height: 740
        contentHeight: group.implicitHeight
        clip: true

        CourseResourceGroup {
            id: group

            width: 640
            navigator: navigator
            node: ({
                id: "s-a", title: "Course outline", itemCount: 5, entries: [
                    { kind: "section", section: {
                        id: "s-b", title: "Unit 1: Cells", itemCount: 4, entries: [
                            { kind: "resource", item: { id: "r-1", title: "What is a cell", type: "VIDEO", meta: "84.2 MB · 12:40" } },
                            { kind: "section", section: {
                                id: "s-c", title: "Lesson 1.1: Membranes", itemCount: 2, entries: [
                                    { kind: "resource", item: { id: "r-2", title: "Membrane notes", type: "PDF", meta: "2.1 MB · 18 pages" } },
                                    { kind: "resource", item: { id: "r-3", title: "Membrane quiz", type: "QUIZ", meta: "10 questions" } }
                                ] } },
                            { kind: "section", section: {
                                id: "s-d", title: "Lesson 1.2: Division (collapsed)", itemCount: 1, entries: [
                                    { kind: "resource", item: { id: "r-4", title: "Mitosis", type: "VIDEO" } }
                                ] } }
                        ] } },
                    { kind: "resource", item: { id: "r-5", title: "Course summary", type: "PDF", meta: "1.0 MB" } }
                ]
            })
        }
    }
}
