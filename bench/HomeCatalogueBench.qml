import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The scene of home_catalogue_bench: the real home page over a heavy learner's data. The profile
// holds 300 enrollments, in 20 categories or in none; the learner has 50 recent records and a
// stored snapshot of every course (30 resources each, a third of them complete).
Window {
    id: window

    readonly property int courseCount: 300
    property var page: stack.currentItem

    function enrollments(grouped) {
        const list = []
        for (let index = 0; index < courseCount; ++index) {
            const record = { courseId: "bench-" + index, progress: (index % 101) / 100,
                             course: { id: "bench-" + index, title: "Course " + index, imageUrl: "",
                                       author: { fullName: "Author " + (index % 17) },
                                       institution: { name: "Quorin Academy" } } }
            if (grouped)
                record.course.category = { id: "cat-" + (index % 20), name: "Category " + (index % 20),
                                           order: index % 20 }
            list.push(record)
        }
        return list
    }

    // Answers the profile with the enrollments and has the identity fetch it.
    function prepare(grouped) {
        Fixture.respond("users/me?include=enrollments", 200,
                        { id: "u-1", fullName: "Bench Learner", enrollments: enrollments(grouped) })
        Fixture.respond("notifications/unread-count", 200, { count: 0 })
        UserIdentity.fetchProfile()
    }

    function recordActivity() {
        SettingsController.animationSpeedMultiplier = 0
        LearningProgress.setUserId("bench-learner")
        for (let course = 0; course < courseCount; ++course) {
            const items = []
            for (let item = 0; item < 30; ++item)
                items.push({ id: "bench-" + course + "-r" + item, completed: item % 3 === 0 })
            LearningProgress.updateCourseSnapshot("bench-" + course, items)
        }
        for (let record = 0; record < 50; ++record)
            LearningProgress.recordOpened("bench-r" + record, "bench-" + record, "s", "Resource " + record,
                                          "Course " + record, record % 2 === 0 ? "PDF" : "VIDEO", "",
                                          "https://media.invalid/" + record, false, true, false)
    }

    function openHome() {
        stack.push("qrc:/qt/qml/Quorin/ui/screens/Home.qml", {}, StackView.Immediate)
    }

    function closeHome() {
        stack.clear(StackView.Immediate)
    }

    // One change of the store that every card reads: a page reported for a recent document.
    function bumpRevision(page) {
        LearningProgress.updatePdfPage("bench-r0", page % 5, 5)
    }

    width: 1280
    height: 800
    visible: true

    StackView {
        id: stack

        anchors.fill: parent
    }
}
