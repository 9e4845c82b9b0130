import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The sample course opened on the sample platform as the sample account opens it from its course
// card: the card's figure, then the course's own share; a nested group collapsed and expanded; a
// lecture ticked, which reaches the platform; the course that fails once retried; "Home".
Item {
    id: root

    width: 1100
    height: 760

    CoursePageHost {
        id: host
    }

    Component {
        id: homeStandIn

        Item {
            objectName: "homeStandIn"
        }
    }

    SignalSpy {
        id: transitions

        signalName: "resourceTransitionActiveChanged"
    }

    TestCase {
        id: testCase

        name: "CoursePageJourney"
        when: windowShown

        function initTestCase() {
            verify(TestSetup.signInAsSampleAccount(), "the sample account signs in")
            TestSetup.attachResponsivenessWindow(root.Window.window)
        }

        function init() {
            failOnWarning(/.?/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
            host.stack.push(homeStandIn, {}, StackView.Immediate)
        }

        function cleanup() {
            // A pop still animating keeps the stack busy after the clear, and a busy stack takes
            // no press: the next test's first click would be lost.
            tryCompare(host.stack, "busy", false)
            host.stack.clear(StackView.Immediate)
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        function openCourse(courseId, progress) {
            const page = host.push(courseId, { courseProgress: progress })
            return page
        }

        function waitForRows(page) {
            tryVerify(() => host.loaded(page) && !page.initialPresentationPending && !page.resourceTransitionActive
                             && !host.stack.busy, 20000)
            // Clicks land where the rows show once the list is laid out.
            named(page, "resourceScroll").forceLayout()
            verify(TestSetup.waitForLayout(page), "the page is laid out")
        }

        function test_sampleCourse() {
            const page = openCourse("c-101", 0.25)
            const percent = named(page, "courseProgressPercent")
            compare(percent.text, "25%")
            waitForRows(page)
            compare(named(page, "courseBreadcrumbTitle").text, "Foundations of Physics")
            compare(named(page, "courseAuthorPill").label, "Dr. Karim Nabil")
            // 34 lectures and PDFs count (the hidden one and the quizzes do not, the shared PDF once),
            // two of them complete.
            compare(page.courseSnapshot().length, 34)
            tryCompare(percent, "text", DisplayFormat.percent(2 / 34), 10000)

            // "Worked examples" collapses and expands, animated.
            const rowsBefore = page.presentationSnapshot.modelIds.length
            const header = named(page, "courseFlatGroupVisual-s-101-1")
            transitions.target = page
            transitions.clear()
            mouseClick(header)
            compare(page.collapsedSections, { "s-101-1": true })
            tryVerify(() => !page.resourceTransitionActive, 10000)
            compare(transitions.count, 2, "the change animated")
            verify(page.presentationSnapshot.modelIds.indexOf("resource:s-101-1:r-1003") < 0)
            verify(page.presentationSnapshot.modelIds.length < rowsBefore)
            named(page, "resourceScroll").forceLayout()
            mouseClick(named(page, "courseFlatGroupVisual-s-101-1"))
            tryVerify(() => !page.resourceTransitionActive && page.presentationSnapshot.modelIds.length === rowsBefore,
                      10000)

            // Ticking "Velocity and acceleration" reaches the platform and moves the percentage.
            const lecture = named(page, "courseResourceRow-resource:s-101:r-1001")
            const box = named(lecture, "resourceCompletionCheckBox")
            verify(!box.checked)
            mouseClick(box)
            tryCompare(percent, "text", DisplayFormat.percent(3 / 34), 10000)
            tryVerify(() => !LearningProgress.isPending("r-1001"), 10000)
            const reopened = openCourse("c-101", 0)
            waitForRows(reopened)
            verify(reopened.resourceLocation("r-1001").resource.isCompleted === true, "the platform has the mark")

            // Home leaves both pages.
            mouseClick(named(reopened, "courseBreadcrumbHome"))
            tryCompare(host.stack, "depth", 2)
            tryCompare(host.stack, "busy", false)
            mouseClick(named(host.stack.currentItem, "courseBreadcrumbHome"))
            tryCompare(host.stack, "depth", 1)
            compare(host.stack.currentItem.objectName, "homeStandIn")
        }

        function test_courseThatFailsOnce() {
            const page = openCourse("flaky", 0.5)
            const failure = named(page, "courseLoadFailure")
            tryCompare(failure, "visible", true, 20000)
            compare(named(failure, "failureStateCode").text, "Error code: \u2066UNAVAILABLE\u2069")
            mouseClick(named(failure, "failureStateRetryButton"))
            waitForRows(page)
            verify(!failure.visible)
            compare(named(page, "courseBreadcrumbTitle").text, "Waves and sound")
            compare(named(page, "courseAuthorPill").label, "Unknown author")
            mouseClick(named(page, "courseBreadcrumbHome"))
            tryCompare(host.stack, "depth", 1)
        }
        // A search narrows tree and list and clearing it returns; arrow keys open and close a
        // tree row; the first wheel step folds the header and the way back to the top unfolds it.
        function test_searchKeysAndWheel() {
            const page = openCourse("c-101", 0)
            waitForRows(page)
            const list = named(page, "resourceScroll")
            const topBefore = page.selectedTopId
            const sectionBefore = page.selectedSectionId
            const treeBefore = page.navigationSections.length
            const rowsBefore = page.presentationSnapshot.modelIds.length

            const field = named(page, "sectionSearchField")
            mouseClick(field)
            for (const letter of "energy")
                keyClick(letter)
            tryVerify(() => !page.branchReplacing && !page.resourceTransitionActive, 10000)
            compare(field.text, "energy")
            // "Motion and forces" holds no match: the list moves to the first branch with one.
            verify(page.searchResult.roots.every(node => node.id !== "s-101"))
            compare(page.selectedTopId, page.searchResult.roots[0].id)
            verify(page.navigationSections.length < treeBefore, "the tree narrows")
            verify(page.navigationSections.every(node => page.searchResult.visible[node.id] === true))
            verify(page.presentationSnapshot.modelIds.length > 0)
            verify(page.resourceMatched("r-1010"))
            mouseClick(named(page, "courseTreeNode-s-103-1"))
            tryVerify(() => !page.resourceTransitionActive && !page.programmaticNavigation, 10000)
            verify(page.presentationSnapshot.modelIds.indexOf("resource:s-103-1:r-1010") >= 0)
            field.selectAll()
            keyClick(Qt.Key_Backspace)
            tryVerify(() => !page.branchReplacing && !page.resourceTransitionActive, 10000)
            compare(page.selectedTopId, topBefore)
            compare(page.selectedSectionId, sectionBefore)
            compare(page.navigationSections.length, treeBefore)
            compare(page.presentationSnapshot.modelIds.length, rowsBefore)
            compare(list.contentY, list.originY)

            // Left closes "Motion and forces", Right opens it again.
            const row = named(page, "courseTreeNode-s-101")
            row.forceActiveFocus()
            keyClick(Qt.Key_Left)
            verify(!page.sectionExpanded("s-101"))
            verify(!findChild(page, "courseTreeNode-s-101-1"), "its children leave the tree")
            tryVerify(() => !page.resourceTransitionActive, 10000)
            tryVerify(() => named(page, "courseTreeNode-s-101").activeFocus)
            keyClick(Qt.Key_Right)
            verify(page.sectionExpanded("s-101"))
            tryVerify(() => findChild(page, "courseTreeNode-s-101-1") !== null)
            tryVerify(() => !page.resourceTransitionActive, 10000)

            // The jump to "Conservation of energy" folded the header; at the top a notch up unfolds
            // it, the first step down folds it again, and the way back to the top unfolds it.
            verify(!page.headerExpanded)
            mouseWheel(list, 60, 60, 0, 120)
            verify(page.headerExpanded)
            verify(TestSetup.waitForLayout(page))
            mouseWheel(list, 60, 60, 0, -120)
            verify(!page.headerExpanded)
            compare(list.contentY, list.originY)
            verify(TestSetup.waitForLayout(page))
            mouseWheel(list, 60, 60, 0, -120)
            compare(list.contentY, list.originY + 60)
            mouseWheel(list, 60, 60, 0, 120)
            compare(list.contentY, list.originY)
            verify(page.headerExpanded)
        }
    }
}
