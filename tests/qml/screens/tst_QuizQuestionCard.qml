import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The quiz page's question card on the real controller against the fixture server: options by
// pointer, strike-outs, the immediate verdict, the read-only card, the written answer and its
// hand-over (while it is typed, when it loses the focus, when saving is refused and when time runs
// out), a question held by another under review, and the self-grade.
Item {
    id: root

    width: 1000
    height: 700

    QuizPageHost {
        id: host
    }

    TestCase {
        id: testCase

        name: "QuizQuestionCard"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            Fixture.reset()
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            root.width = 1000
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            host.stack.clear(StackView.Immediate)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
            TestSetup.setQuizClock(new Date(NaN))
        }

        // Five questions, the second written with a model answer.
        function mixedQuestions() {
            const questions = host.questions(5)
            questions[1] = { id: "q2", order: 2, type: "WRITTEN", text: "Explain.", modelAnswer: "Forty-two",
                             updatedAt: "2024-05-01T10:00:00.000Z" }
            return questions
        }

        function openPage(options) {
            options = options || {}
            const page = host.openActive(options)
            verify(page)
            if (options.saves)
                Fixture.script("attempts/" + host.attemptIdOf(page) + "/answers", options.saves)
            tryCompare(page.quizController, "state", QuizController.Active, 60000)
            page.quizController.currentQuestionIndex = options.current !== undefined ? options.current : 0
            page.forceActiveFocus()
            // The rows of a card just shown stand one over another until the column places them:
            // a click aimed at one before that lands on the row drawn on top.
            verify(TestSetup.waitForLayout(page), "the card is laid out")
            return page
        }

        function named(page, name) {
            const item = findChild(page, name)
            verify(item, name)
            return item
        }

        function tile(page, questionIndex) {
            const list = findChild(page, "verticalQuestionNavigator")
            const position = page.filteredQuestionIndexes.indexOf(questionIndex)
            list.positionViewAtIndex(position, ListView.Contain)
            const item = list.itemAtIndex(position)
            verify(item)
            return item
        }

        function savedAnswers(page) {
            const saves = Fixture.requests("attempts/" + host.attemptIdOf(page) + "/answers")
            const seen = []
            for (const request of saves) {
                for (const entry of request.body.answers || [])
                    seen.push([entry.questionId, entry.answer])
            }
            return seen
        }

        function saved(page, questionId, answer) {
            return savedAnswers(page).some(entry => entry[0] === questionId && entry[1] === answer)
        }

        // The field hands its text over only when it loses the focus: for the cases of what
        // happens then, with nothing handed over while they type.
        function handOverOnFocusLossOnly(page) {
            named(page, "questionCard").typedTextHandOverInterval = 24 * 3600 * 1000
        }

        // A Timer whose interval ran out in the step fires on the next turn of the event loop.
        function advanceTimers(milliseconds) {
            TestSetup.advanceAnimations(milliseconds)
            wait(0)
        }

        function typeText(text) {
            for (const character of text)
                keyClick(character)
        }

        function fill(colour, alpha) {
            return Qt.rgba(colour.r, colour.g, colour.b, alpha)
        }

        function test_noImageNoGap() {
            const page = openPage()
            verify(!findChild(page, "questionImage"))
            const loader = named(page, "questionImageLoader")
            verify(!loader.visible)
            const text = named(page, "questionText")
            const options = named(page, "answerOptions")
            compare(options.y, text.y + text.height + Theme.spacing)
        }

        function test_imageQuestion() {
            const svg = "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='800'>"
                    + "<rect width='400' height='800' fill='#3366cc'/></svg>"
            Fixture.script("/media/question.svg", [{ body: svg, headers: { "Content-Type": "image/svg+xml" } }])
            const questions = host.questions(2)
            questions[0].imageUrl = Fixture.url("/media/question.svg")
            const page = openPage({ questions: questions })
            const image = findChild(page, "questionImage")
            verify(image)
            verify(image.asynchronous)
            compare(image.Accessible.name, "Question image")
            tryCompare(image, "status", Image.Ready, 60000)
            compare(image.height, 320)
            compare(image.width, named(page, "questionColumn").width)
            const options = named(page, "answerOptions")
            const loader = named(page, "questionImageLoader")
            // The text above may still be settling its height: the gap is read each time.
            tryVerify(() => options.y === loader.y + loader.height + Theme.spacing, 60000,
                      "the options follow the image after one spacing")
        }

        function test_strikeOutAndChoose() {
            const page = openPage()
            const controller = page.quizController
            mouseClick(named(page, "answerPointer-1"))
            compare(controller.answers["q1"], 1)
            verify(named(page, "answerRow-1").selected)
            mouseClick(named(page, "answerPointer-1"), 10, 10, Qt.RightButton)
            verify(!page.questionModel.rowOf("q1").answered)
            const row = named(page, "answerRow-1")
            verify(row.eliminated)
            compare(row.opacity, 0.56)
            verify(named(page, "answerText-1").font.strikeout)
            mouseClick(named(page, "answerPointer-1"))
            compare(controller.answers["q1"], 1)
            verify(!row.eliminated)
            compare(row.opacity, 1)
            verify(!named(page, "answerText-1").font.strikeout)
        }

        function test_immediateCorrectness_data() {
            return [
                { tag: "a wrong choice", correct: 1, choose: 0,
                  looks: [["error", 0.12, "error"], ["success", 0.14, "success"], [null, 0, "borderStrong"]] },
                { tag: "the right choice", correct: 1, choose: 1,
                  looks: [[null, 0, "borderStrong"], ["success", 0.14, "success"], [null, 0, "borderStrong"]] },
                { tag: "no correct option", correct: -1, choose: 0,
                  looks: [["primary", 0.12, "primary"], [null, 0, "borderStrong"], [null, 0, "borderStrong"]] }
            ]
        }

        function test_immediateCorrectness(data) {
            const questions = host.questions(3)
            questions[0].correctOptionIndex = data.correct
            const page = openPage({ questions: questions })
            page.showImmediateCorrectness = true
            try {
                const controller = page.quizController
                mouseClick(named(page, "answerPointer-" + data.choose))
                verify(page.questionLocked())
                for (let i = 0; i < 3; ++i) {
                    const row = named(page, "answerRow-" + i)
                    const look = data.looks[i]
                    const expected = look[0] === null ? Qt.rgba(0, 0, 0, 0) : fill(Theme[look[0]], look[1])
                    verify(Qt.colorEqual(row.color, expected), "fill of row " + i)
                    verify(Qt.colorEqual(row.border.color, Theme[look[2]]), "border of row " + i)
                }
                // The first choice is final and the strike-outs are frozen.
                const other = (data.choose + 1) % 3
                verify(!named(page, "answerPointer-" + other).enabled)
                mouseClick(named(page, "answerPointer-" + other))
                mouseClick(named(page, "answerPointer-" + other), 10, 10, Qt.RightButton)
                compare(controller.answers["q1"], data.choose)
                compare(controller.eliminatedOptions["q1"], undefined)
            } finally {
                page.showImmediateCorrectness = false
            }
        }

        function test_offlineCardIsReadOnly() {
            const page = openPage({ questions: mixedQuestions(), answers: { q2: "Stored essay" },
                                    saves: [{ drop: true }] })
            const controller = page.quizController
            controller.toggleEliminated("q1", 2)
            controller.setAnswer("q1", 1)
            tryCompare(controller, "state", QuizController.OfflineReadOnly, 60000)
            verify(named(page, "answerRow-1").selected)
            verify(named(page, "answerRow-1").visible)
            compare(named(page, "answerRow-2").opacity, 0.56)
            for (let i = 0; i < 3; ++i)
                verify(!named(page, "answerPointer-" + i).enabled)
            page.navigateTo(1)
            const field = named(page, "writtenAnswer")
            verify(!field.enabled)
            verify(Qt.colorEqual(named(page, "writtenAnswerBackground").color, Theme.surfaceMuted),
                   "the field looks closed")
            compare(field.text, "Stored essay")
            verify(named(page, "selfGradeBlock").visible)
            verify(!named(page, "selfGradeCorrectButton").enabled)
            verify(!named(page, "selfGradeIncorrectButton").enabled)
        }

        function test_writtenTextGoesToTheQuestionTypedIn() {
            const page = openPage({ questions: mixedQuestions(), current: 1, saves: [{ status: 200, body: {} }] })
            const field = named(page, "writtenAnswer")
            handOverOnFocusLossOnly(page)
            verify(!named(page, "selfGradeBlock").visible)
            mouseClick(field)
            verify(field.activeFocus)
            typeText("abc")
            compare(page.quizController.answers["q2"], undefined)
            mouseClick(tile(page, 3))
            compare(page.quizController.currentQuestionIndex, 3)
            compare(page.quizController.answers["q2"], "abc")
            tryVerify(() => saved(page, "q2", "abc"), 60000, "the save carries the text")
        }

        function test_clickBesideTheFieldStoresTheText() {
            const page = openPage({ questions: mixedQuestions(), current: 1, saves: [{ status: 200, body: {} }] })
            const field = named(page, "writtenAnswer")
            mouseClick(field)
            typeText("abc")
            const card = named(page, "questionCard")
            mouseClick(card, card.width / 2, card.height - 40)
            verify(!field.activeFocus)
            compare(page.quizController.currentQuestionIndex, 1)
            compare(page.quizController.answers["q2"], "abc")
            verify(named(page, "selfGradeBlock").visible)
            tryVerify(() => saved(page, "q2", "abc"), 60000, "the save carries the text")
            // A click inside the field keeps typing there.
            mouseClick(field)
            verify(field.activeFocus)
        }

        // While the field keeps the focus, what is typed reaches the controller, and with it the
        // attempt's file, at most one interval after a change; a later change does not push that
        // back. The grade waits for the end of the typing.
        function test_typedTextIsHandedOverWhileTyping() {
            const page = openPage({ questions: mixedQuestions(), current: 1 })
            const controller = page.quizController
            const interval = named(page, "questionCard").typedTextHandOverInterval
            verify(interval > 0 && interval <= 1000, "a crash loses at most a second of typing")
            const field = named(page, "writtenAnswer")
            mouseClick(field)
            verify(field.activeFocus)
            TestSetup.holdAnimations()

            typeText("abc")
            advanceTimers(interval - 1)
            compare(controller.answers["q2"], undefined)
            advanceTimers(1)
            compare(controller.answers["q2"], "abc")
            verify(field.activeFocus, "the typing goes on")
            compare(field.text, "abc")
            verify(!named(page, "selfGradeBlock").visible)

            typeText("d")
            advanceTimers(interval / 2)
            typeText("e")
            advanceTimers(interval / 2)
            compare(controller.answers["q2"], "abcde")
            compare(field.text, "abcde")

            // Nothing typed since: nothing more is handed over.
            controller.clearAnswer("q2")
            advanceTimers(2 * interval)
            compare(controller.answers["q2"], undefined)

            // Leaving the field hands the whole text over at once and ends the wait.
            typeText("f")
            page.forceActiveFocus()
            compare(controller.answers["q2"], "abcdef")
            verify(named(page, "selfGradeBlock").visible)
            controller.clearAnswer("q2")
            advanceTimers(2 * interval)
            compare(controller.answers["q2"], undefined)
        }

        // Another question under review holds this one: its field takes no typing and looks it,
        // the notice says which question it waits for and leads there, and once that one is
        // reviewed the field takes typing again.
        function test_questionHeldByAReviewSaysWhy() {
            const id = host.nextQuizId()
            const changed = mixedQuestions()
            changed[0].text = "Question 1, corrected"
            changed[0].updatedAt = "2024-05-02T08:00:00.000Z"
            Fixture.script("quizzes/" + id, [{ body: host.activeDetails(id, { questions: mixedQuestions() }) },
                                             { body: host.activeDetails(id, { questions: changed }) }])
            Fixture.respond("quizzes/" + id + "/attempts", 200, [])
            Fixture.script("attempts/a-" + id + "/answers",
                           [{ status: 409, body: { code: "QUESTION_VERSION_CONFLICT", message: "Conflict" } },
                            { held: true }])
            const page = host.push(id)
            const controller = page.quizController
            tryCompare(controller, "state", QuizController.Active, 60000)
            controller.setAnswer("q1", 1)
            tryCompare(controller, "state", QuizController.ReviewRequired, 60000)
            compare(controller.reviewQuestionIds, ["q1"])
            page.navigateTo(1)
            compare(controller.currentQuestionIndex, 1)
            verify(TestSetup.waitForLayout(page), "the card is laid out")

            const field = named(page, "writtenAnswer")
            const background = named(page, "writtenAnswerBackground")
            verify(!field.enabled)
            verify(Qt.colorEqual(background.color, Theme.surfaceMuted), "the field looks closed")
            const notice = named(page, "quizNotice")
            compare(notice.message, "Question 1 changed. Answers can be changed again once you have reviewed it.")
            compare(notice.actionText, "Go to question 1")
            mouseClick(field)
            verify(!field.activeFocus)
            typeText("ignored")
            compare(field.text, "")
            compare(controller.answers["q2"], undefined)
            compare(controller.writtenDrafts["q2"], undefined)
            verify(Fixture.settle())
            verify(!savedAnswers(page).some(entry => entry[0] === "q2"), "nothing typed reached the server")

            mouseClick(findChild(notice, "noticeActionButton"))
            compare(controller.currentQuestionIndex, 0)
            compare(notice.actionText, "Keep this answer")
            mouseClick(findChild(notice, "noticeActionButton"))
            tryCompare(controller, "state", QuizController.Active, 60000)
            verify(!notice.visible)
            page.navigateTo(1)
            verify(TestSetup.waitForLayout(page), "the card is laid out")
            verify(field.enabled)
            verify(Qt.colorEqual(background.color, Theme.background))
            mouseClick(field)
            verify(field.activeFocus)
            typeText("now")
            page.forceActiveFocus()
            compare(controller.answers["q2"], "now")
        }

        function test_writtenAnswerStoredAsTyped_data() {
            return [
                { tag: "cleared", text: "", answered: false },
                { tag: "white space", text: "   ", answered: false },
                { tag: "text", text: "Because.", answered: true }
            ]
        }

        function test_writtenAnswerStoredAsTyped(data) {
            const page = openPage({ questions: mixedQuestions(), current: 1, answers: { q2: "Earlier" } })
            const controller = page.quizController
            const field = named(page, "writtenAnswer")
            compare(field.text, "Earlier")
            verify(named(page, "selfGradeBlock").visible)
            // The server's text in its own direction, whatever the sentence's.
            compare(named(page, "modelAnswerText").text, "Model answer: \u2068Forty-two\u2069")
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            typeText(data.text)
            mouseClick(tile(page, 2))
            compare(controller.answers["q2"], data.text)
            compare(page.questionModel.rowOf("q2").answered === true, data.answered)
            compare(page.unansweredCount, data.answered ? 4 : 5)
            page.navigateTo(1)
            compare(named(page, "selfGradeBlock").visible, data.answered)
            // A blank answer shows as an empty field.
            compare(field.text, data.answered ? data.text : "")
        }

        function test_timedQuizHasNoGradeBlock() {
            const page = openPage({ type: "TIMED", questions: mixedQuestions(), current: 1, answers: { q2: "Essay" } })
            verify(page.questionModel.rowOf("q2").answered === true)
            verify(named(page, "writtenAnswer").visible)
            verify(!named(page, "selfGradeBlock").visible)
        }

        function test_selfGradeButtons() {
            const page = openPage({ questions: mixedQuestions(), current: 1, answers: { q2: "Essay" } })
            const correct = named(page, "selfGradeCorrectButton")
            const incorrect = named(page, "selfGradeIncorrectButton")
            verify(correct.isOutline)
            verify(incorrect.isOutline)
            verify(Qt.colorEqual(correct.buttonColor, Theme.success))
            verify(Qt.colorEqual(incorrect.buttonColor, Theme.error))
            mouseClick(correct)
            compare(page.quizController.selfGrades["q2"], true)
            verify(!correct.isOutline)
            verify(incorrect.isOutline)
            mouseClick(incorrect)
            compare(page.quizController.selfGrades["q2"], false)
            verify(correct.isOutline)
            verify(!incorrect.isOutline)
            compare(page.questionModel.rowOf("q2").resultState, "incorrect")
        }

        function test_optionTextIsPlain() {
            const questions = host.questions(2)
            questions[0].options = ["a<b and c>d", "<b>bold</b>", "C"]
            const page = openPage({ questions: questions })
            for (const [index, text] of [[0, "a<b and c>d"], [1, "<b>bold</b>"]]) {
                const label = named(page, "answerText-" + index)
                compare(label.textFormat, Text.PlainText)
                compare(label.text, text)
            }
        }

        function test_leavingByBackButtonKeepsTheText() {
            host.stack.push(baseComponent, {}, StackView.Immediate)
            const page = openPage({ questions: mixedQuestions(), current: 1 })
            const quizId = page.quizId
            const field = named(page, "writtenAnswer")
            handOverOnFocusLossOnly(page)
            mouseClick(field)
            typeText("unsaved")
            mouseClick(named(page, "quizBackButton"))
            tryCompare(host.stack, "depth", 1, 60000)
            // The text reached the attempt kept on this machine: the page opened again shows it.
            const again = host.push(quizId)
            tryCompare(again.quizController, "state", QuizController.Active, 60000)
            compare(again.quizController.answers["q2"], "unsaved")
        }

        function test_refusedTextIsKeptAndHandedOverLater() {
            const page = openPage({ questions: mixedQuestions(), current: 1, saves: [{ drop: true }] })
            const controller = page.quizController
            const field = named(page, "writtenAnswer")
            handOverOnFocusLossOnly(page)
            mouseClick(field)
            typeText("essay")
            // Another save fails while the field is being typed in.
            controller.setAnswer("q1", 1)
            tryCompare(controller, "state", QuizController.OfflineReadOnly, 60000)
            verify(!field.enabled)
            compare(field.text, "essay")
            compare(controller.answers["q2"], undefined)
            Fixture.respond("attempts/" + host.attemptIdOf(page) + "/answers", 200, {})
            controller.retry()
            tryCompare(controller, "state", QuizController.Active, 60000)
            tryVerify(() => saved(page, "q2", "essay"), 60000, "a save carries the kept text")
            compare(controller.answers["q2"], "essay")
            compare(field.text, "essay")
        }

        function test_draftTypedOfflineSurvivesBack() {
            host.stack.push(baseComponent, {}, StackView.Immediate)
            const page = openPage({ questions: mixedQuestions(), current: 1, saves: [{ drop: true }] })
            const quizId = page.quizId
            const saves = "attempts/" + host.attemptIdOf(page) + "/answers"
            const field = named(page, "writtenAnswer")
            handOverOnFocusLossOnly(page)
            mouseClick(field)
            typeText("essay")
            // A save fails while the field is being typed in: the text cannot be stored, so it is kept.
            page.quizController.setAnswer("q1", 1)
            tryCompare(page.quizController, "state", QuizController.OfflineReadOnly, 60000)
            tryVerify(() => page.quizController.writtenDrafts["q2"] === "essay", 60000, "the text is kept")
            compare(page.quizController.answers["q2"], undefined)
            compare(field.text, "essay")
            mouseClick(named(page, "quizBackButton"))
            tryCompare(host.stack, "depth", 1, 60000)
            // The stack takes no clicks while the page slides away.
            tryCompare(host.stack, "busy", false, 60000)

            // Opened again with the connection back: the text is in the field and goes out once.
            // The client may have asked again after the dropped save: only what follows counts.
            const savesBefore = Fixture.requests(saves).length
            Fixture.script(saves, [{ held: true, status: 200, body: {} }])
            const again = host.push(quizId)
            tryCompare(again.quizController, "state", QuizController.Active, 60000)
            compare(again.quizController.currentQuestionIndex, 1)
            tryCompare(named(again, "writtenAnswer"), "text", "essay", 60000)
            tryVerify(() => Fixture.requests(saves).length === savesBefore + 1, 60000, "the text goes out")
            Fixture.release(saves)
            tryCompare(again.quizController, "syncing", false, 60000)
            compare(again.quizController.answers["q2"], "essay")
            compare(again.quizController.writtenDrafts["q2"], undefined)
            const carrying = Fixture.requests(saves).filter(
                request => (request.body.answers || []).some(entry => entry.questionId === "q2"))
            compare(carrying.length, 1)
            compare(carrying[0].body.answers.find(entry => entry.questionId === "q2").answer, "essay")
        }

        function test_timeUpTakesTheTypedText() {
            const now = new Date(Date.UTC(2024, 4, 1, 10, 0, 0))
            TestSetup.setQuizClock(now)
            const id = host.nextQuizId()
            const details = host.activeDetails(id, { type: "TIMED", questions: mixedQuestions() })
            details.activeAttempt.expiresAt = new Date(now.getTime() + 30000).toISOString()
            Fixture.respond("quizzes/" + id, 200, details)
            Fixture.respond("quizzes/" + id + "/attempts", 200, [])
            Fixture.script("attempts/a-" + id + "/answers", [{ held: true }])
            Fixture.script("attempts/a-" + id + "/submit", [{ held: true }])
            const page = host.push(id)
            tryCompare(page.quizController, "state", QuizController.Active, 60000)
            page.quizController.currentQuestionIndex = 1
            const field = named(page, "writtenAnswer")
            mouseClick(field)
            typeText("last words")
            TestSetup.setQuizClock(new Date(now.getTime() + 31000))
            tryVerify(() => Fixture.requests("attempts/a-" + id + "/submit").length > 0, 60000, "submission")
            const body = Fixture.requests("attempts/a-" + id + "/submit")[0].body
            verify(body.answers.some(entry => entry.questionId === "q2" && entry.answer === "last words"),
                   JSON.stringify(body))
        }
    }

    Component {
        id: baseComponent

        Item {}
    }
}
