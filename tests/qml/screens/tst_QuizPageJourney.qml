import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The ordinary quiz "Units and measurement" taken on the sample platform as the sample account
// takes it: started, answered by key and by click, an option struck out, a question marked, a
// written answer graded; the page left and opened again with all of it back and the question its
// teacher changed meanwhile under review; its answer kept; submitted through the dialog. And
// "Reading diagrams" submitted while the network is gone, and left: the course page says so until
// the submission has gone by itself.
Item {
    id: root

    width: 1000
    height: 700

    QuizPageHost {
        id: host
    }

    TestCase {
        id: testCase

        readonly property string quizId: "qz-205"

        name: "QuizPageJourney"
        when: windowShown

        function initTestCase() {
            verify(TestSetup.signInAsSampleAccount(), "the sample account signs in")
        }

        function init() {
            failOnWarning(/.?/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(page, name) {
            const item = findChild(page, name)
            verify(item, name)
            return item
        }

        function indexOfQuestion(controller, questionId) {
            for (let i = 0; i < controller.questions.length; ++i) {
                if (controller.questions[i].id === questionId)
                    return i
            }
            return -1
        }

        function goTo(page, questionId) {
            const controller = page.quizController
            const index = indexOfQuestion(controller, questionId)
            verify(index >= 0, questionId)
            if (controller.currentQuestionIndex !== index)
                page.navigateTo(index)
            tryCompare(controller, "currentQuestionIndex", index, 60000)
            tryCompare(named(page, "questionText"), "text", controller.questions[index].text, 60000)
            // The new question's options stand where a click finds them.
            waitForItemPolished(named(page, "answerOptions"))
        }

        // Waits until the platform has taken the changes made since the attempt stood at
        // revisionBefore, without a question changed under them.
        function settle(page, revisionBefore) {
            const controller = page.quizController
            tryVerify(() => controller.revision > revisionBefore, 60000, "the platform takes the changes")
            compare(controller.state, QuizController.Active)
            tryCompare(controller, "syncing", false, 60000)
        }

        function submitThroughTheDialog(page) {
            const controller = page.quizController
            tryCompare(controller, "syncing", false, 60000)
            const dialog = named(page, "submitDialog")
            const submitButton = named(page, "submitQuizButton")
            tryCompare(submitButton, "enabled", true, 60000)
            mouseClick(submitButton)
            tryCompare(dialog, "opened", true, 60000)
            mouseClick(findChild(dialog, "quorinDialogConfirmButton"))
            tryCompare(controller, "state", QuizController.Result, 60000)
        }

        function confirmSubmission(page) {
            const dialog = named(page, "submitDialog")
            const submitButton = named(page, "submitQuizButton")
            tryCompare(submitButton, "enabled", true, 60000)
            mouseClick(submitButton)
            tryCompare(dialog, "opened", true, 60000)
            mouseClick(findChild(dialog, "quorinDialogConfirmButton"))
        }

        function openQuiz() {
            const page = host.push(quizId)
            verify(page)
            return page
        }

        function test_ordinaryQuizFromStartToSubmission() {
            let page = openQuiz()
            let controller = page.quizController
            tryCompare(controller, "state", QuizController.Ready, 60000)
            compare(named(page, "quizReadyTitle").text, "Units and measurement")
            const start = named(page, "startQuizButton")
            tryCompare(start, "enabled", true, 60000)
            mouseClick(start)
            tryCompare(controller, "state", QuizController.Active, 60000)
            compare(controller.questions.length, 3)

            // The second question first, by key: "B" chooses the kilogram. The platform takes it,
            // and its teacher then changes that question.
            goTo(page, "qz-205-q2")
            const askedFirst = controller.currentQuestion.text
            page.forceActiveFocus()
            let revision = controller.revision
            keyClick(Qt.Key_B)
            tryVerify(() => controller.answers["qz-205-q2"] === 1, 60000, "the key chose the second option")
            settle(page, revision)
            // A right click strikes the last option out; the question is marked.
            const optionCount = controller.currentQuestion.options.length
            const struck = optionCount - 1
            mouseClick(named(page, "answerPointer-" + struck), 5, 5, Qt.RightButton)
            tryVerify(() => (controller.eliminatedOptions["qz-205-q2"] || []).indexOf(struck) >= 0, 60000,
                      "the last option is struck out")
            compare(controller.answers["qz-205-q2"], 1)
            mouseClick(named(page, "markQuestionButton"))
            tryVerify(() => controller.markedQuestionIds.indexOf("qz-205-q2") >= 0, 60000, "the question is marked")

            // The first by a click on "1000".
            goTo(page, "qz-205-q1")
            revision = controller.revision
            mouseClick(named(page, "answerPointer-1"))
            tryCompare(controller.answers, "qz-205-q1", 1, 60000)
            settle(page, revision)

            // The written answer, handed over when the field lets the focus go, then graded.
            goTo(page, "qz-205-q3")
            const field = named(page, "writtenAnswer")
            mouseClick(field)
            tryCompare(field, "activeFocus", true, 60000)
            for (const character of "si units")
                keyClick(character)
            compare(field.text, "si units")
            page.forceActiveFocus()
            revision = controller.revision
            tryCompare(controller.answers, "qz-205-q3", "si units", 60000)
            const grade = named(page, "selfGradeCorrectButton")
            tryCompare(grade, "visible", true, 60000)
            mouseClick(grade)
            tryCompare(controller.selfGrades, "qz-205-q3", true, 60000)
            settle(page, revision)
            goTo(page, "qz-205-q3")

            compare(controller.answers["qz-205-q1"], 1)
            compare(controller.answers["qz-205-q2"], 1)
            compare(controller.answers["qz-205-q3"], "si units")
            compare(controller.markedQuestionIds, ["qz-205-q2"])
            compare(controller.eliminatedOptions["qz-205-q2"], [struck])

            // Left and opened again: everything is where it was, and the question the teacher
            // changed since it was answered waits for the student's word.
            host.stack.clear(StackView.Immediate)
            page = openQuiz()
            controller = page.quizController
            tryCompare(controller, "state", QuizController.ReviewRequired, 60000)
            compare(controller.reviewQuestionIds, ["qz-205-q2"])
            // The page opens on the written question, which the changed one holds: its field takes
            // no typing, and the notice says why and leads to the changed question.
            const changedNumber = String(indexOfQuestion(controller, "qz-205-q2") + 1)
            const notice = named(page, "quizNotice")
            compare(notice.message, "Question " + changedNumber
                    + " changed. Answers can be changed again once you have reviewed it.")
            compare(notice.actionText, "Go to question " + changedNumber)
            verify(!named(page, "writtenAnswer").enabled)
            compare(controller.answers["qz-205-q1"], 1)
            compare(controller.answers["qz-205-q2"], 1)
            compare(controller.answers["qz-205-q3"], "si units")
            compare(controller.selfGrades["qz-205-q3"], true)
            compare(controller.markedQuestionIds, ["qz-205-q2"])
            compare(controller.eliminatedOptions["qz-205-q2"], [struck])
            compare(controller.currentQuestionIndex, indexOfQuestion(controller, "qz-205-q3"))
            tryCompare(named(page, "writtenAnswer"), "text", "si units", 60000)
            mouseClick(findChild(notice, "noticeActionButton"))
            tryCompare(controller, "currentQuestionIndex", indexOfQuestion(controller, "qz-205-q2"), 60000)
            verify(findChild(page, "questionMarkGlyph-" + indexOfQuestion(controller, "qz-205-q2")).visible,
                   "the mark glyph is back")
            verify(controller.currentQuestion.text !== askedFirst, "the question shows as the teacher changed it")
            tryCompare(notice, "message", "Some questions changed. Review your answers before continuing.", 60000)
            tryCompare(notice, "actionText", "Keep this answer", 60000)
            notice.actionTriggered()
            tryCompare(controller, "state", QuizController.Active, 60000)
            compare(controller.answers["qz-205-q2"], 1)

            // Submitted through the dialog, the kept answer with it.
            submitThroughTheDialog(page)
            tryCompare(named(page, "quizResultsTitle"), "text", "Quiz completed", 60000)
            compare(named(page, "quizResultsStatus").text, "Your answers were submitted successfully.")
        }

        SignalSpy {
            id: announcements

            target: QuizSubmissions
            signalName: "announced"
        }

        // Submitted while the network is gone, and left with Back: the course page says the answers
        // wait for the connection; once the platform can be reached again they go by themselves,
        // for that attempt, the student hears of it once, and the notice goes.
        function test_submissionOwedWhileTheNetworkIsGone() {
            const course = host.stack.push("qrc:/qt/qml/Quorin/ui/screens/Course.qml", { courseId: "c-101" },
                                           StackView.Immediate)
            tryVerify(() => !course.courseController.isLoading && course.displaySections.length > 0, 60000,
                      "the course loads")
            const notice = named(course, "quizSubmissionNotice")
            verify(!notice.visible)
            const page = host.push("qz-206")
            const controller = page.quizController
            tryCompare(controller, "state", QuizController.Ready, 60000)
            mouseClick(named(page, "startQuizButton"))
            tryCompare(controller, "state", QuizController.Active, 60000)
            const first = controller.questions[0].id
            waitForItemPolished(named(page, "answerOptions"))
            mouseClick(named(page, "answerPointer-0"))
            tryCompare(controller.answers, first, 0, 60000)
            tryVerify(() => controller.revision > 1 && !controller.syncing, 60000, "the platform takes the answer")

            TestSetup.cutConnection()
            confirmSubmission(page)
            tryCompare(controller, "state", QuizController.OfflineReadOnly, 60000)
            compare(named(page, "quizNotice").message, "Your quiz has not been submitted yet: the connection was "
                    + "lost. It will be submitted when the connection returns.")
            verify(controller.submissionOwed)
            host.stack.pop(StackView.Immediate)
            tryCompare(notice, "visible", true, 60000)
            compare(notice.title, "A quiz submission is waiting for the connection")
            compare(notice.message, "Your answers to “Reading diagrams” will be submitted when the connection returns.")
            compare(QuizSubmissions.owedCount, 1)
            announcements.clear()

            TestSetup.mendConnection()
            tryCompare(QuizSubmissions, "owedCount", 0, 60000)
            tryCompare(notice, "visible", false, 60000)
            // The word follows the mark of the attempt's file, which the pool reads and writes
            // after the submission is no longer counted.
            tryCompare(announcements, "count", 1, 60000)
            compare(announcements.signalArguments[0][0], "Your answers to “Reading diagrams” were submitted.")
            compare(announcements.signalArguments[0][1], "success")
            const again = host.push("qz-206")
            tryCompare(again.quizController, "state", QuizController.Result, 60000)
            compare(again.quizController.answers[first], 0)
            // The attempt loaded again from the platform is the barrier: no second word came by then.
            compare(announcements.count, 1, "the student hears of it once")
        }
    }
}
