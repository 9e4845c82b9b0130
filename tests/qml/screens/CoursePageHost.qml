import QtQuick
import QtQuick.Controls
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// A page stack that opens the real course page on courses the fixture server answers, in a tree
// that mirrors in Arabic as the window does.
FocusScope {
    id: host

    readonly property url courseDocument: "qrc:/qt/qml/Quorin/ui/screens/Course.qml"
    property alias stack: stack
    property int serial: 0
    // Keys no item below took: a tree row's arrow keys must never arrive here.
    property var unhandledKeys: []

    function nextCourseId() {
        serial += 1
        return "course-" + serial
    }

    function pathOf(courseId) {
        return "courses/" + courseId
    }

    function body(courseId, sections, extra) {
        return Bodies.course(courseId, sections, extra)
    }

    // Pushes a page at once and returns it; the course's answer must be scripted first.
    function push(courseId, properties) {
        stack.push(courseDocument, Object.assign({ courseId: courseId }, properties || {}), StackView.Immediate)
        return stack.currentItem
    }

    // A page on a new course with these sections, answered at once.
    function open(sections, extra, properties) {
        const id = nextCourseId()
        Fixture.respond(pathOf(id), 200, body(id, sections, extra))
        return push(id, properties)
    }

    // Loaded, and its first view opened: a restored view has finished settling.
    function loaded(page) {
        return !page.courseController.isLoading && page.displaySections.length > 0 && page.selectedTopId !== ""
                && !page.restoringView
    }

    anchors.fill: parent
    focus: true
    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    Keys.onPressed: event => { unhandledKeys = unhandledKeys.concat([event.key]) }

    StackView {
        id: stack

        anchors.fill: parent
        focus: true
    }
}
