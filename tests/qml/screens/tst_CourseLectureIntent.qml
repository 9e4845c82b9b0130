import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The course page tells the process that the student may soon watch once its list shows a
// lecture: not while the course loads, not for a course of documents and quizzes, and not again
// for a later course. The intent is the process's and changes once, so the cases follow each
// other in one test, in this program of their own.
Item {
    id: root

    width: 1000
    height: 760

    CoursePageHost {
        id: host
    }

    SignalSpy {
        id: intentSpy

        target: LectureIntent
        signalName: "shownChanged"
    }

    TestCase {
        name: "CourseLectureIntent"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            Fixture.reset()
            SettingsController.animationSpeedMultiplier = 0
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
            verify(Fixture.settle())
            SettingsController.animationSpeedMultiplier = 1
        }

        // Loaded, with the row of this item drawn in its list.
        function waitForRow(page, itemId) {
            tryVerify(() => host.loaded(page), 60000, "the course loads")
            tryVerify(() => page.resourceDelegateForId(itemId) !== null, 60000, "the row of " + itemId + " shows")
        }

        function test_saidOnceTheFirstLectureShows() {
            verify(!LectureIntent.shown, "nothing is said before a course page")

            const documents = host.open([{ id: "docs", title: "Documents", order: 0,
                                           content: [Bodies.notes("n1", "Notes")],
                                           quizzes: [Bodies.quiz("q1", "Quiz")] }])
            waitForRow(documents, "n1")
            verify(!LectureIntent.shown, "a course of documents and quizzes shows no lecture")

            const id = host.nextCourseId()
            Fixture.script(host.pathOf(id), [{ status: 200, body: host.body(id, Bodies.workedExample()), held: true }])
            const lectures = host.push(id)
            verify(Fixture.settle())
            compare(Fixture.requestCount(host.pathOf(id)), 1, "the course was asked for and is held")
            verify(!LectureIntent.shown, "nothing is said while the course loads")
            Fixture.release(host.pathOf(id))
            waitForRow(lectures, "a")
            verify(LectureIntent.shown, "said as the lectures show")
            compare(intentSpy.count, 1)

            const later = host.open(Bodies.threeRoots())
            waitForRow(later, "m1")
            compare(intentSpy.count, 1, "a later course page changes nothing")
            verify(LectureIntent.shown)
        }
    }
}
