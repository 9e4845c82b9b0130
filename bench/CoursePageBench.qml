import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The scene of course_page_bench: the real course page on a course whose first top-level section
// holds 500 lectures and whose second holds one, and beside it, shown in turn, a column of 500
// bare resource tiles.
Window {
    id: window

    property var page: stack.currentItem

    function lectures(prefix, count) {
        const list = []
        for (let index = 0; index < count; ++index)
            list.push({ id: prefix + index, title: "Lecture " + index, type: "VIDEO", order: index,
                        url: "https://media.invalid/" + prefix + index + ".m3u8", durationSeconds: 600 })
        return list
    }

    function openCourse() {
        SettingsController.animationSpeedMultiplier = 0
        Fixture.respond("courses/bench", 200, {
                            id: "bench", title: "Bench course", description: "", imageUrl: "",
                            author: { fullName: "Bench Author" }, year: {},
                            sections: [{ id: "large", title: "Large", order: 0, content: lectures("l", 500) },
                                       { id: "small", title: "Small", order: 1, content: lectures("s", 1) }] })
        stack.push("qrc:/qt/qml/Quorin/ui/screens/Course.qml", { courseId: "bench" }, StackView.Immediate)
    }

    // The outline pane's choice of a top-level section, as a tap on it makes it.
    function selectBranch(id) {
        page.selectNode(page.outline.byId[id])
    }

    function showBaseline() {
        stack.visible = false
        baseline.visible = true
    }

    function setBaselineTiles(count) {
        baselineTiles.model = count
    }

    width: 1000
    height: 760
    visible: true

    StackView {
        id: stack

        anchors.fill: parent
    }

    Flickable {
        id: baseline

        anchors.fill: parent
        visible: false
        contentHeight: baselineColumn.height

        Column {
            id: baselineColumn

            width: parent.width

            Repeater {
                id: baselineTiles

                model: 0

                delegate: ResourceListTile {
                    required property int index

                    width: baselineColumn.width
                    height: 100
                    title: "Lecture " + index
                }
            }
        }
    }
}
