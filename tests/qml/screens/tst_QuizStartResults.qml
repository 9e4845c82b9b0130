import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The quiz page's start panel, start placeholder and results panel on the real controller against
// the fixture server.
Item {
    id: root

    width: 1000
    height: 700

    QuizPageHost {
        id: host
    }

    TestCase {
        id: testCase

        name: "QuizStartResults"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            Fixture.reset()
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            root.width = 1000
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
            TestSetup.setQuizClock(new Date(NaN))
            TestSetup.stampServerDates(false)
            Snackbar.clear()
        }

        function named(page, name) {
            const item = findChild(page, name)
            verify(item, name)
            return item
        }

        // A page on the start panel: options.quiz (extra quiz members), options.attempts (history).
        function readyPage(options) {
            options = options || {}
            const id = host.nextQuizId()
            const quiz = Object.assign(host.quiz(id, options), options.quiz || {})
            Fixture.respond("quizzes/" + id, 200, { quiz: quiz })
            Fixture.respond("quizzes/" + id + "/attempts", 200, options.attempts || [])
            const page = host.push(id)
            tryCompare(page.quizController, "state", QuizController.Ready, 60000)
            if (options.attempts)
                tryCompare(page.quizController.attempts, "length", options.attempts.length, 60000)
            // A click aimed at the panel lands where it shows only once it is laid out.
            verify(TestSetup.waitForLayout(page), "the start panel laid out")
            return page
        }

        function resultPage(state, details) {
            const id = host.nextQuizId()
            const body = Object.assign({ quiz: host.quiz(id, {}) }, details)
            if (state === "Result") {
                body.attempt = host.attempt("a-" + id, "SUBMITTED", { q1: 1 })
                body.attempt.submittedAt = "2024-05-01T10:30:00.000Z"
            } else
                body.leaderboardOnly = true
            Fixture.respond("quizzes/" + id, 200, body)
            Fixture.respond("quizzes/" + id + "/attempts", 200, [])
            const page = host.push(id)
            tryCompare(page.quizController, "state", QuizController[state], 60000)
            verify(TestSetup.waitForLayout(page), "the results laid out")
            return page
        }

        // A page of an open attempt whose list of attempts has been answered. Every answer of the
        // server has the outbox try again what it owes: none may come between a submission and the
        // state or word a test awaits after it.
        function settledActivePage(options) {
            const page = host.openActive(options)
            tryCompare(page.quizController, "state", QuizController.Active, 60000)
            const list = "quizzes/" + page.quizId + "/attempts"
            tryVerify(() => Fixture.requests(list).length >= 1, 60000, "the list of attempts was read")
            verify(Fixture.settle(), "the answer to the list reached the page")
            return page
        }

        // Clicks an item that has just appeared or moved once its window is laid out: it takes its
        // place at the next layout, however late that comes.
        function clickLaidOut(item) {
            verify(TestSetup.waitForLayout(item), item.objectName + " laid out")
            mouseClick(item)
        }

        function posts(page) {
            return Fixture.requests("quizzes/" + page.quizId + "/attempts").filter(request => request.method === "POST")
        }

        function test_timedBlankNickname_data() {
            return [{ tag: "empty", nickname: "" }, { tag: "spaces", nickname: "   " }]
        }

        function test_timedBlankNickname(data) {
            const page = readyPage({ type: "TIMED" })
            const field = named(page, "quizNicknameField")
            verify(field.visible)
            compare(field.placeholderText, "Choose a leaderboard nickname")
            verify(!named(page, "quizPreferenceGrid").visible)
            mouseClick(field)
            for (const character of data.nickname)
                keyClick(character)
            compare(page.nickname, data.nickname)
            const start = named(page, "startQuizButton")
            verify(start.enabled)
            mouseClick(start)
            tryCompare(Snackbar, "message", "Enter a nickname to start this timed quiz.", 60000)
            compare(posts(page).length, 0)
            verify(named(page, "quizReadyPanel").visible)
        }

        function test_timedQuizOpensLater() {
            const now = new Date(Date.UTC(2024, 4, 1, 9, 59, 58))
            TestSetup.setQuizClock(now)
            const page = readyPage({ type: "TIMED", quiz: { startsAt: "2024-05-01T10:00:00.000Z", durationSeconds: 3600 } })
            const start = named(page, "startQuizButton")
            const line = named(page, "quizAvailabilityText")
            verify(line.visible)
            verify(line.text.length > 0)
            verify(Qt.colorEqual(line.color, Theme.warning))
            verify(!start.enabled)
            Fixture.clearRequests()
            TestSetup.setQuizClock(new Date(Date.UTC(2024, 4, 1, 10, 0, 1)))
            tryVerify(() => start.enabled, 60000, "Start enables at the start time")
            verify(Qt.colorEqual(line.color, Theme.textSecondary) || !line.visible)
            compare(Fixture.requests("quizzes/" + page.quizId).length, 0)
        }

        // The computer's clock is ten minutes off the server's either way: a timed quiz the server
        // opened a minute ago, for three minutes, may be started, and one it opens in a minute and a
        // half may not, by the server's time as the quiz's own answers told it.
        function test_timedWindowIsTheServers_data() {
            const rows = []
            for (const clock of [{ name: "computer ten minutes fast", aheadBy: 600 },
                                 { name: "computer ten minutes slow", aheadBy: -600 }]) {
                rows.push({ tag: clock.name + ", opened a minute ago", computerAheadBy: clock.aheadBy,
                            startsIn: -60, available: true,
                            message: "The deadline is based on the official quiz start time." })
                rows.push({ tag: clock.name + ", opens in a minute and a half", computerAheadBy: clock.aheadBy,
                            startsIn: 90, available: false, message: "" })
            }
            return rows
        }

        function test_timedWindowIsTheServers(data) {
            TestSetup.stampServerDates(true, -data.computerAheadBy)
            const serverNow = Date.now() - data.computerAheadBy * 1000
            const startsAt = new Date(serverNow + data.startsIn * 1000)
            const page = readyPage({ type: "TIMED", quiz: { startsAt: startsAt.toISOString(), durationSeconds: 180 } })
            tryVerify(() => ServerTime.confirmed, 60000, "the quiz's two answers told the server's time")
            const start = named(page, "startQuizButton")
            tryCompare(page.quizController, "available", data.available, 60000)
            compare(start.enabled, data.available)
            const line = named(page, "quizAvailabilityText")
            if (data.message !== "")
                compare(line.text, data.message)
            else
                verify(line.text.startsWith("This quiz starts at "), line.text)
            if (data.available)
                return
            // Pressed all the same (a key, a stale binding), the start is not sent.
            page.quizController.startAttempt("nick")
            compare(posts(page).length, 0)
        }

        function test_ordinaryPreferences() {
            const first = readyPage()
            verify(!named(first, "quizNicknameField").visible)
            const box = named(first, "showImmediateCorrectnessBox")
            verify(box.visible)
            verify(named(first, "autoAdvanceBox").visible)
            compare(box.label, "Show the correct answer immediately")
            compare(named(first, "autoAdvanceBox").label, "Automatically move to the next question")
            verify(!box.checked)
            mouseClick(box)
            verify(first.showImmediateCorrectness)
            verify(box.checked)
            tryVerify(() => String(TestSetup.storedPreference("quiz/showImmediateCorrectness")) === "true", 60000)
            host.stack.clear(StackView.Immediate)
            const second = readyPage()
            verify(named(second, "showImmediateCorrectnessBox").checked)
            mouseClick(named(second, "showImmediateCorrectnessBox"))
            verify(!second.showImmediateCorrectness)
        }

        function test_preferenceLayout_data() {
            return [{ tag: "759", width: 759, stacked: true }, { tag: "760", width: 760, stacked: false }]
        }

        function test_preferenceLayout(data) {
            root.width = data.width
            const page = readyPage()
            const panel = named(page, "quizReadyPanel")
            const first = named(page, "showImmediateCorrectnessBox")
            const second = named(page, "autoAdvanceBox")
            if (data.stacked) {
                compare(first.width, panel.width)
                compare(second.width, panel.width)
                verify(second.y > first.y)
            } else {
                compare(first.y, second.y)
                verify(first.width < panel.width)
            }
        }

        function test_attemptsLineAndTitle_data() {
            const attempt = n => ({ id: "old-" + n, status: "SUBMITTED", answers: [] })
            return [
                { tag: "no history", attempts: [], line: false, title: "Sample quiz" },
                { tag: "three", attempts: [attempt(1), attempt(2), attempt(3)], line: true, title: "" }
            ]
        }

        function test_attemptsLineAndTitle(data) {
            const page = readyPage({ attempts: data.attempts, title: data.title })
            const line = named(page, "quizAttemptsText")
            compare(line.visible, data.line)
            if (data.line)
                compare(line.text, "Previous attempts: 3")
            compare(named(page, "quizReadyTitle").text, data.title.length > 0 ? data.title : "Quiz")
            compare(named(page, "quizQuestionCount").text, "5 questions")
            compare(named(page, "quizTypePillLabel").text, "Ordinary")
            compare(named(page, "quizFormatPillLabel").text, "MCQ")
            compare(named(page, "quizReadyHeading").text, "Ready to begin?")
        }

        function test_shimmerBarsStartAtTheReadingStart_data() {
            return [{ tag: "left-to-right", language: "en" }, { tag: "right-to-left", language: "ar" }]
        }

        function test_shimmerBarsStartAtTheReadingStart(data) {
            SettingsController.language = data.language
            try {
                const page = readyPage()
                const attempts = "quizzes/" + page.quizId + "/attempts"
                Fixture.script(attempts, [{ held: true, body: host.attempt("a-" + page.quizId, "ACTIVE", {}) }])
                mouseClick(named(page, "startQuizButton"))
                tryCompare(named(page, "quizStartingShimmer"), "visible", true, 60000)
                const shortBar = named(page, "quizShimmerBar-3")
                const column = shortBar.parent
                compare(shortBar.x, data.language === "ar" ? column.width - shortBar.width : 0)
                Fixture.release(attempts)
                tryCompare(page.quizController, "state", QuizController.Active, 60000)
            } finally {
                SettingsController.language = "en"
            }
        }

        function test_startingShimmer_data() {
            return [{ tag: "reduced motion", reduced: true }, { tag: "motion", reduced: false }]
        }

        function test_startingShimmer(data) {
            const page = readyPage()
            SettingsController.animationSpeedMultiplier = data.reduced ? 0 : 1
            const attempts = "quizzes/" + page.quizId + "/attempts"
            Fixture.script(attempts, [{ held: true, body: host.attempt("a-" + page.quizId, "ACTIVE", {}) }])
            mouseClick(named(page, "startQuizButton"))
            const shimmer = named(page, "quizStartingShimmer")
            tryCompare(shimmer, "visible", true, 60000)
            verify(!named(page, "quizReadyPanel").visible)
            const bar = named(page, "quizShimmerBar-1")
            if (data.reduced) {
                wait(100)
                compare(shimmer.pulseOpacity, 0.46)
                compare(bar.opacity, 0.46)
            } else {
                let low = 1
                let high = 0
                tryVerify(() => {
                    low = Math.min(low, shimmer.pulseOpacity)
                    high = Math.max(high, shimmer.pulseOpacity)
                    return high > 0.7 && low < 0.5 && shimmer.pulseOpacity < high - 0.05
                }, 60000, "the pulse rises and falls")
                verify(low >= 0.46 - 1e-6 && high <= 0.78 + 1e-6)
            }
            Fixture.release(attempts)
            tryCompare(page.quizController, "state", QuizController.Active, 60000)
            verify(!shimmer.visible)
            // The keyboard is back on the page: a letter chooses an answer.
            SettingsController.animationSpeedMultiplier = 0
            keyClick(Qt.Key_B)
            compare(page.quizController.answers["q1"], 1)
        }

        function test_failedStartKeepsTheNickname() {
            const page = readyPage({ type: "TIMED" })
            const attempts = "quizzes/" + page.quizId + "/attempts"
            Fixture.script(attempts, [{ status: 500, body: { message: "Server error" } }])
            mouseClick(named(page, "quizNicknameField"))
            for (const character of "Nour")
                keyClick(character)
            mouseClick(named(page, "startQuizButton"))
            tryVerify(() => posts(page).length === 1, 60000)
            tryCompare(page.quizController, "startingAttempt", false, 60000)
            compare(page.quizController.state, QuizController.Ready)
            verify(named(page, "quizReadyPanel").visible)
            compare(named(page, "quizNicknameField").text, "Nour")
            compare(page.nickname, "Nour")
        }

        function test_leaderboardRows() {
            const page = resultPage("Result", {
                leaderboard: [{ rank: 1, nickname: "ann", score: 9, maxScore: 10 },
                              { rank: 2, nickname: "<b>x</b>", score: 8, maxScore: 10, isCurrentUser: true },
                              { nickname: "bob", score: 7, maxScore: 10 },
                              { rank: 0, nickname: "%1 %3", score: 5, maxScore: 10 },
                              { rank: 5 }]
            })
            compare(named(page, "quizResultsTitle").text, "Quiz completed")
            compare(named(page, "leaderboardRow-2").text, "#3  bob  —  7/10")
            compare(named(page, "leaderboardRow-3").text, "#4  %1 %3  —  5/10")
            compare(named(page, "leaderboardRow-4").text, "#5    —  0/0")
            const own = named(page, "leaderboardRow-1")
            compare(own.text, "#2  <b>x</b>  —  8/10")
            compare(own.textFormat, Text.PlainText)
            verify(Qt.colorEqual(own.color, Theme.primary))
            verify(own.font.bold)
            const other = named(page, "leaderboardRow-0")
            verify(Qt.colorEqual(other.color, Theme.text))
            verify(!other.font.bold)
        }

        function test_statusLine_data() {
            return [
                { tag: "message wins", state: "Result", message: "Graded by Friday", pending: 2, text: "Graded by Friday" },
                { tag: "pending", state: "Result", message: "", pending: 2, text: "2 answers are awaiting grading." },
                { tag: "leaderboard", state: "Leaderboard", message: "", pending: 0,
                  text: "Results and ranking are shown when grading is ready." },
                { tag: "result", state: "Result", message: "", pending: 0, text: "Your answers were submitted successfully." }
            ]
        }

        function test_statusLine(data) {
            const details = { pendingAnswersCount: data.pending }
            if (data.message.length > 0)
                details.message = data.message
            const page = resultPage(data.state, details)
            compare(named(page, "quizResultsStatus").text, data.text)
            compare(named(page, "quizResultsTitle").text, data.state === "Result" ? "Quiz completed" : "Leaderboard")
        }

        // An attempt answered on this page and then ended on the server as the row says; a save
        // refused by the server leaves one answer on this computer when the row asks for it.
        function endedPage(data) {
            const id = host.nextQuizId()
            const attemptId = "a-" + id
            Fixture.respond("quizzes/" + id, 200, host.activeDetails(id, {}))
            Fixture.respond("quizzes/" + id + "/attempts", 200, [])
            Fixture.script("attempts/" + attemptId + "/answers",
                           [data.unsent ? { status: 500, body: { message: "Down" } } : { status: 200, body: {} }])
            let page = host.push(id)
            tryCompare(page.quizController, "state", QuizController.Active, 60000)
            page.quizController.setAnswer("q1", 1)
            tryVerify(() => Fixture.requests("attempts/" + attemptId + "/answers").length === 1
                      && !page.quizController.syncing, 60000, "the save is answered")
            host.stack.clear(StackView.Immediate)

            // The record holds the answer the page sent, unless the row says it never arrived.
            const ended = host.attempt(attemptId, data.status, data.unsent && !data.held ? {} : { q1: 1 })
            if (data.submittedAt !== undefined)
                ended.submittedAt = data.submittedAt
            Fixture.respond("quizzes/" + id, 200, { quiz: host.quiz(id, {}), attempt: ended })
            page = host.push(id)
            tryCompare(page.quizController, "state", QuizController.Result, 60000)
            return page
        }

        // What the results say of an attempt that ended, as its record says it, in both languages: a
        // status that names a submission is never said to have ended without one, and an answer
        // the record holds is never counted as one that never reached the server.
        function test_endedAttemptStatusLine_data() {
            const texts = {
                en: { ended: "This attempt ended without a submission.",
                      submitted: "Your answers were submitted successfully.",
                      untimed: "The platform records this attempt as submitted, without the time of its submission.",
                      closed: "This attempt has ended. The platform's record of it names no submission.",
                      unsent: " Answers on this computer that never reached the server: 1.",
                      title: "Quiz completed" },
                ar: { ended: "انتهت هذه المحاولة دون تسليم.",
                      submitted: "تم إرسال إجاباتك بنجاح.",
                      untimed: "تسجّل المنصة هذه المحاولة على أنها سُلِّمت، دون ذكر وقت تسليمها.",
                      closed: "انتهت هذه المحاولة. لا يذكر سجلّ المنصة لها أي تسليم.",
                      unsent: " إجابات على هذا الجهاز لم تصل إلى الخادم: 1.",
                      title: "اكتمل الاختبار" }
            }
            const time = "2024-05-01T10:30:00.000Z"
            const rows = []
            for (const language of ["en", "ar"]) {
                const t = texts[language]
                const row = (tag, fields, text) => rows.push(Object.assign({ tag: language + ": " + tag,
                                                                             language: language, text: text,
                                                                             title: t.title }, fields))
                row("expired", { status: "EXPIRED", unsent: false }, t.ended)
                row("expired, an answer left here", { status: "EXPIRED", unsent: true }, t.ended + t.unsent)
                row("submission time null", { status: "SUBMITTED", submittedAt: null, unsent: false }, t.untimed)
                row("no submission time", { status: "SUBMITTED", unsent: false }, t.untimed)
                row("no submission time, an answer left here", { status: "SUBMITTED", submittedAt: null, unsent: true },
                    t.untimed + t.unsent)
                row("no submission time, the answer left here held by the record",
                    { status: "SUBMITTED", submittedAt: null, unsent: true, held: true }, t.untimed)
                row("closed, no submission time", { status: "CLOSED", unsent: false }, t.closed)
                row("submitted", { status: "SUBMITTED", submittedAt: time, unsent: false }, t.submitted)
                row("submitted, an answer left here", { status: "SUBMITTED", submittedAt: time, unsent: true },
                    t.submitted + t.unsent)
                row("submitted, the answer left here held by the record",
                    { status: "SUBMITTED", submittedAt: time, unsent: true, held: true }, t.submitted)
            }
            return rows
        }

        function test_endedAttemptStatusLine(data) {
            const page = endedPage(data)
            SettingsController.language = data.language
            tryCompare(named(page, "quizResultsTitle"), "text", data.title, 60000)
            compare(named(page, "quizResultsStatus").text, data.text)
        }

        function test_ownSubmissionStatusLine_data() {
            const submitted = "Your answers were submitted successfully."
            const ended = "This attempt ended without a submission."
            return [
                { tag: "submitted without its time, listed submitted", answered: "SUBMITTED", listed: "SUBMITTED",
                  text: submitted },
                { tag: "without a status, listed submitted", answered: "", listed: "SUBMITTED", text: submitted },
                { tag: "past its time without a submission time, listed so", answered: "EXPIRED", listed: "EXPIRED",
                  text: ended },
                { tag: "submitted without its time, listed so", answered: "SUBMITTED", listed: "SUBMITTED",
                  untimed: true,
                  text: "The platform records this attempt as submitted, without the time of its submission." }
            ]
        }

        // The page's own submission is answered with its record, which does not say it was taken
        // (no submission time, or no status): the list of the student's attempts says what became
        // of it, and the results say that.
        function test_ownSubmissionStatusLine(data) {
            const page = settledActivePage({})
            const attemptId = host.attemptIdOf(page)
            const answered = host.attempt(attemptId, data.answered, {})
            if (data.answered === "")
                delete answered.status
            Fixture.respond("attempts/" + attemptId + "/submit", 200, answered)
            tryCompare(page.quizController, "state", QuizController.Active, 60000)
            const listed = host.attempt(attemptId, data.listed, {})
            if (data.listed === "SUBMITTED" && !data.untimed)
                listed.submittedAt = "2024-05-01T10:30:00.000Z"
            const list = "quizzes/" + page.quizId + "/attempts"
            Fixture.respond(list, 200, [listed])
            const asked = Fixture.requests(list).length
            page.quizController.submit()
            tryCompare(page.quizController, "state", QuizController.Result, 60000)
            verify(Fixture.requests(list).length > asked, "the list was asked")
            compare(named(page, "quizResultsTitle").text, "Quiz completed")
            compare(named(page, "quizResultsStatus").text, data.text)
        }

        function test_recordWithoutStatusEndsNothing_data() {
            const kept = "Whether your quiz was submitted is not confirmed yet: the platform's record of this "
                       + "attempt does not say. Your submission is kept; refresh the status to check again."
            const unknown = "The platform's record of this attempt does not say whether it is still open, so it "
                          + "cannot be changed for now. Your answers are kept; refresh the status to check again."
            return [
                { tag: "the submission's connection closed after it went out",
                  submitted: { dropAfterBytes: 0, body: { message: "cut" } }, owed: true, text: kept,
                  first: "Whether your quiz was submitted is not confirmed yet. It will be checked when the server can "
                         + "be reached.", action: "Try again", sent: 1 },
                { tag: "the submission answered without a record, listed without a status",
                  submitted: { status: 200, body: {} }, owed: true, text: kept, first: kept, action: "Refresh status", sent: 1 },
                { tag: "nothing asked", owed: false, text: unknown, sent: 0 }
            ]
        }

        // The quiz, loaded again or for the first time, gives the attempt's record without a status:
        // nothing says the attempt ended, a submission asked for stays owed, nothing can be changed
        // or submitted meanwhile, and the notice asks the platform again; a record that says the
        // attempt was submitted then shows it so. The submissions the server gets in all (data.sent):
        // one whose connection closed may have been taken, so once an answer shows the server back
        // the outbox asks the record, which does not say, and sends nothing more.
        function test_recordWithoutStatusEndsNothing(data) {
            // The quiz the page opens next.
            const id = "quiz-" + (host.serial + 1)
            const attemptId = "a-" + id
            const submitPath = "attempts/" + attemptId + "/submit"
            const list = "quizzes/" + id + "/attempts"
            const unsaid = host.attempt(attemptId, "ACTIVE", { q1: 1 })
            delete unsaid.status
            const owedBefore = QuizSubmissions.owedCount
            let page
            if (data.owed) {
                page = host.openActive({ answers: { q1: 1 } })
                compare(page.quizId, id)
                tryCompare(page.quizController, "state", QuizController.Active, 60000)
                // Its answer in, so that no answer of the server comes between the submission and the
                // notice: each has the outbox try again.
                tryVerify(() => Fixture.requests(list).length === 1, 60000, "the list of attempts was read")
                verify(Fixture.settle(), "the list's answer reached the page")
                Fixture.script(submitPath, [data.submitted, { held: true }])
                Fixture.respond(list, 200, [unsaid])
                page.quizController.submit()
                tryCompare(named(page, "quizNotice"), "message", data.first, 60000)
                compare(page.quizController.state, QuizController.OfflineReadOnly)
                verify(Fixture.settle())
                compare(QuizSubmissions.owedCount, owedBefore + 1)
                // Loaded again, the quiz gives the record without a status too.
                Fixture.respond("quizzes/" + id, 200, { quiz: host.quiz(id, {}), activeAttempt: unsaid })
                const loads = Fixture.requests("quizzes/" + id).length
                compare(named(page, "quizNotice").actionText, data.action)
                clickLaidOut(named(named(page, "quizNotice"), "noticeActionButton"))
                tryVerify(() => Fixture.requests("quizzes/" + id).length === loads + 1
                          && page.quizController.state !== QuizController.Loading, 60000, "the quiz was loaded again")
            } else {
                Fixture.respond("quizzes/" + id, 200, { quiz: host.quiz(id, {}), activeAttempt: unsaid })
                Fixture.respond(list, 200, [unsaid])
                page = host.push(host.nextQuizId())
                compare(page.quizId, id)
            }
            const controller = page.quizController
            const notice = named(page, "quizNotice")
            tryCompare(notice, "message", data.text, 60000)
            compare(controller.state, QuizController.OfflineReadOnly)
            verify(controller.online)
            verify(notice.visible)
            compare(notice.actionText, "Refresh status")
            verify(!named(page, "quizResultsPanel").visible)
            verify(!controller.attemptSubmitted)
            verify(!controller.canEdit)
            compare(controller.submissionOwed, data.owed)
            compare(QuizSubmissions.owedCount, owedBefore + (data.owed ? 1 : 0))
            compare(controller.answers["q1"], 1)
            // Submit waits for a record that says whether the attempt is open.
            tryVerify(() => Fixture.requests(submitPath).length === data.sent, 60000, "the outbox's submissions")
            controller.submit()
            compare(Snackbar.message, "Whether this attempt is still open is not known yet. Refresh the status first.")
            verify(Fixture.settle())
            compare(Fixture.requests(submitPath).length, data.sent)
            compare(controller.state, QuizController.OfflineReadOnly)

            const submitted = host.attempt(attemptId, "SUBMITTED", { q1: 1 })
            submitted.submittedAt = "2024-05-01T10:30:00.000Z"
            Fixture.respond("quizzes/" + id, 200, { quiz: host.quiz(id, {}), attempt: submitted })
            clickLaidOut(named(notice, "noticeActionButton"))
            tryCompare(controller, "state", QuizController.Result, 60000)
            compare(named(page, "quizResultsStatus").text, "Your answers were submitted successfully.")
            verify(!notice.visible)
            compare(QuizSubmissions.owedCount, owedBefore)
            Fixture.release(submitPath)
        }

        function test_submissionWithdrawnForResults_data() {
            return [
                { tag: "en", language: "en",
                  message: "Your answers were not submitted: this quiz now shows only its results and ranking." },
                { tag: "ar", language: "ar", message: "لم تُرسَل إجاباتك: يعرض هذا الاختبار الآن نتائجه وترتيبه فقط." }
            ]
        }

        // A submission of an open attempt waited, kept back by the server's trouble, while the quiz
        // turned to its results (its details now say leaderboard only): the page is opened again in
        // this language, on those results. The submission owed before is taken from the outbox.
        function pageAfterSubmissionKeptBack(language) {
            let page = settledActivePage({ answers: { q1: 1 } })
            const id = page.quizId
            const attemptId = host.attemptIdOf(page)
            const submitPath = "attempts/" + attemptId + "/submit"
            const list = "quizzes/" + id + "/attempts"
            const owedBefore = QuizSubmissions.owedCount
            // Its connection closes after it went out: the outbox asks the attempt's record, which
            // lists it open, before it sends again.
            Fixture.script(submitPath, [{ dropAfterBytes: 0, body: { message: "cut" } },
                                        { status: 503, body: { error: "busy" } }])
            Fixture.respond(list, 200, [host.attempt(attemptId, "ACTIVE", { q1: 1 })])
            page.quizController.submit()
            tryVerify(() => page.quizController.state === QuizController.OfflineReadOnly, 60000,
                      "read-only once the submission's connection closed (state "
                      + page.quizController.state + ")")
            compare(QuizSubmissions.owedCount, owedBefore + 1, "owed")
            // Left; the outbox's next try meets the server's trouble and waits for its own back-off.
            host.stack.clear(StackView.Immediate)
            verify(TestSetup.talkToServer(1), "the server answered")
            tryVerify(() => Fixture.requests(submitPath).length === 2, 60000, "the outbox tried again")
            verify(Fixture.settle(), "the answer to the second try came")
            compare(QuizSubmissions.owedCount, owedBefore + 1, "still owed after the server's trouble")

            SettingsController.language = language
            Fixture.respond("quizzes/" + id, 200, { quiz: host.quiz(id, {}), leaderboardOnly: true,
                                                    activeAttempt: host.attempt(attemptId, "ACTIVE", { q1: 1 }) })
            page = host.push(id)
            tryCompare(page.quizController, "state", QuizController.Leaderboard, 60000)
            return { page: page, id: id, attemptId: attemptId, submitPath: submitPath, owedBefore: owedBefore }
        }

        // Opened again on the quiz turned to its results, the page withdraws the submission unsent and
        // says so, in either language, where the notice of owed answers on the other pages no longer
        // does.
        function test_submissionWithdrawnForResults(data) {
            const kept = pageAfterSubmissionKeptBack(data.language)
            const page = kept.page
            const owedBefore = kept.owedBefore
            const submitPath = kept.submitPath
            const notice = named(page, "quizNotice")
            tryCompare(notice, "message", data.message, 60000)
            verify(notice.visible)
            compare(notice.severity, "warning")
            compare(notice.actionText, "")
            verify(named(page, "quizResultsPanel").visible)
            compare(QuizSubmissions.owedCount, owedBefore)
            verify(Fixture.settle())
            compare(Fixture.requests(submitPath).length, 2)
        }

        function test_withdrawnSubmissionThenSubmittedElsewhere_data() {
            return [
                { tag: "en", language: "en",
                  withdrawn: "Your answers were not submitted: this quiz now shows only its results and ranking.",
                  status: "Results and ranking are shown when grading is ready." },
                { tag: "ar", language: "ar", withdrawn: "لم تُرسَل إجاباتك: يعرض هذا الاختبار الآن نتائجه وترتيبه فقط.",
                  status: "تظهر النتائج والترتيب عند اكتمال التصحيح." }
            ]
        }

        // The page said the answers were not submitted when it withdrew the submission; then the
        // student's other device submitted the attempt, and the platform's record says so, with its
        // time. The record decides: at Refresh status, and on the page opened again, which reads
        // the attempt's file and its withdrawal mark once more, the results show the attempt as
        // submitted, with no word that it was not, in either language.
        function test_withdrawnSubmissionThenSubmittedElsewhere(data) {
            const kept = pageAfterSubmissionKeptBack(data.language)
            let page = kept.page
            tryCompare(named(page, "quizNotice"), "message", data.withdrawn, 60000)
            const submitted = host.attempt(kept.attemptId, "SUBMITTED", { q1: 1 })
            submitted.submittedAt = "2024-05-01T10:30:00.000Z"
            Fixture.respond("quizzes/" + kept.id, 200, { quiz: host.quiz(kept.id, {}), leaderboardOnly: true,
                                                         attempt: submitted })
            Fixture.respond("quizzes/" + kept.id + "/attempts", 200, [submitted])
            for (const step of ["Refresh status", "opened again"]) {
                if (step === "Refresh status") {
                    const loads = Fixture.requests("quizzes/" + kept.id).length
                    clickLaidOut(named(page, "refreshStatusButton"))
                    tryVerify(() => Fixture.requests("quizzes/" + kept.id).length === loads + 1, 60000,
                              step + ": the quiz was asked for again")
                    tryVerify(() => page.quizController.state === QuizController.Leaderboard
                              && page.quizController.attemptSubmitted, 60000,
                              step + ": the results of the submitted attempt (state " + page.quizController.state
                              + ", submitted " + page.quizController.attemptSubmitted + ")")
                } else {
                    host.stack.clear(StackView.Immediate)
                    page = host.push(kept.id)
                    tryCompare(page.quizController, "state", QuizController.Leaderboard, 60000)
                    tryCompare(page.quizController, "localSave", QuizController.Saved, 60000)
                }
                const notice = named(page, "quizNotice")
                compare(notice.message, "", step)
                verify(!notice.visible, step)
                verify(page.quizController.attemptSubmitted, step)
                verify(!page.quizController.submissionWithdrawn, step)
                verify(named(page, "quizResultsPanel").visible, step)
                compare(named(page, "quizResultsStatus").text, data.status, step)
            }
            verify(Fixture.settle())
            compare(Fixture.requests(kept.submitPath).length, 2)
            compare(QuizSubmissions.owedCount, kept.owedBefore)
        }

        function test_submissionGivenUpByItsTimeOut_data() {
            const rows = []
            const languages = [
                { name: "en", submitted: "Your answers were submitted successfully.",
                  unknown: "Whether your quiz was submitted is not confirmed yet: the server did not answer in "
                           + "time. It will be checked when the server answers again." },
                { name: "ar", submitted: "تم إرسال إجاباتك بنجاح.",
                  unknown: "لم يتأكد بعد إن كان اختبارك قد أُرسِل: لم يستجب الخادم في الوقت المحدد. سيُتحقَّق من ذلك "
                           + "عندما يستجيب الخادم مرة أخرى." }
            ]
            for (const language of languages) {
                for (const taken of [true, false])
                    rows.push({ tag: language.name + (taken ? ", the server took it" : ", the server did not take it"),
                                language: language.name, taken: taken, unknown: language.unknown,
                                submitted: language.submitted })
            }
            return rows
        }

        // The submission reaches the server, which holds it until the client gives it up by its
        // time-out: the page says that whether it was submitted is not confirmed yet, never that it
        // was not. Try again loads the quiz again, and the platform's record says what became of it:
        // taken, the results show it submitted and nothing more is sent; still open, the submission
        // goes once more and is taken.
        function test_submissionGivenUpByItsTimeOut(data) {
            SettingsController.language = data.language
            const page = settledActivePage({ answers: { q1: 1 } })
            const controller = page.quizController
            const id = page.quizId
            const attemptId = host.attemptIdOf(page)
            const submitPath = "attempts/" + attemptId + "/submit"
            tryCompare(controller, "state", QuizController.Active, 60000)
            const owedBefore = QuizSubmissions.owedCount
            const submitted = host.attempt(attemptId, "SUBMITTED", { q1: 1 })
            submitted.submittedAt = "2024-05-01T10:30:00.000Z"
            Fixture.script(submitPath, [{ held: true, status: 200, body: submitted }, { status: 200, body: submitted }])
            controller.submit()
            tryVerify(() => Fixture.requests(submitPath).length === 1, 60000, "the submission reached the server")
            verify(TestSetup.timeOutRequest(submitPath))
            const notice = named(page, "quizNotice")
            tryCompare(notice, "message", data.unknown, 60000)
            compare(controller.state, QuizController.OfflineReadOnly)
            verify(notice.visible)
            verify(controller.submissionOwed)
            verify(!controller.attemptSubmitted)

            const held = data.taken ? submitted : host.attempt(attemptId, "ACTIVE", { q1: 1 })
            Fixture.respond("quizzes/" + id, 200, data.taken ? { quiz: host.quiz(id, {}), attempt: held }
                                                             : { quiz: host.quiz(id, {}), activeAttempt: held })
            Fixture.respond("quizzes/" + id + "/attempts", 200, [held])
            clickLaidOut(named(notice, "noticeActionButton"))
            tryCompare(controller, "state", QuizController.Result, 60000)
            compare(named(page, "quizResultsStatus").text, data.submitted)
            verify(!notice.visible)
            verify(controller.attemptSubmitted)
            verify(Fixture.settle())
            compare(Fixture.requests(submitPath).length, data.taken ? 1 : 2)
            compare(QuizSubmissions.owedCount, owedBefore)
            Fixture.release(submitPath)
        }

        function test_courseNoticeOfASubmissionGivenUpByItsTimeOut_data() {
            return [
                { tag: "en", language: "en", title: "A quiz submission is not confirmed yet",
                  message: "Whether your answers to “Sample quiz” were submitted is not confirmed yet. They will be "
                           + "checked when the server answers again, and submitted if they were not." },
                { tag: "ar", language: "ar", title: "لم يتأكد بعد تسليم اختبار",
                  message: "لم يتأكد بعد إن كانت إجاباتك في «Sample quiz» قد أُرسِلت. سيُتحقَّق من ذلك عندما يستجيب "
                           + "الخادم مرة أخرى، وستُرسَل إن لم تكن قد أُرسِلت." }
            ]
        }

        // The submission reaches the server, which holds it until the client gives it up by its
        // time-out, and the student goes back to the course. Its page says, in either language, that
        // whether the answers were submitted is not confirmed yet and that this is checked when the
        // server answers again, never that they wait for the connection to be submitted. The course's
        // own answer shows the server back: the platform's record is read, and nothing is sent before
        // it says; once it says the attempt was submitted, the notice goes, with nothing more sent.
        function test_courseNoticeOfASubmissionGivenUpByItsTimeOut(data) {
            compare(QuizSubmissions.owedCount, 0, "nothing owed from before")
            SettingsController.language = data.language
            const page = settledActivePage({ answers: { q1: 1 } })
            const controller = page.quizController
            const attemptId = host.attemptIdOf(page)
            const submitPath = "attempts/" + attemptId + "/submit"
            const list = "quizzes/" + page.quizId + "/attempts"
            tryCompare(controller, "state", QuizController.Active, 60000)
            const submitted = host.attempt(attemptId, "SUBMITTED", { q1: 1 })
            submitted.submittedAt = "2024-05-01T10:30:00.000Z"
            Fixture.script(submitPath, [{ held: true, status: 200, body: submitted }])
            controller.submit()
            tryVerify(() => Fixture.requests(submitPath).length === 1, 60000, "the submission reached the server")
            // From now on the record is read only when the test lets it be.
            Fixture.script(list, [{ held: true, status: 200, body: [submitted] }])
            const readsBefore = Fixture.requests(list).length
            verify(TestSetup.timeOutRequest(submitPath))
            tryCompare(controller, "state", QuizController.OfflineReadOnly, 60000)
            verify(controller.submissionOwed)

            host.stack.pop(StackView.Immediate)
            const courseId = "course-of-" + page.quizId
            Fixture.respond("courses/" + courseId, 200, Bodies.course(courseId, Bodies.workedExample()))
            const course = host.stack.push("qrc:/qt/qml/Quorin/ui/screens/Course.qml", { courseId: courseId },
                                           StackView.Immediate)
            tryVerify(() => !course.courseController.isLoading && course.displaySections.length > 0, 60000,
                      "the course loads")
            const notice = named(course, "quizSubmissionNotice")
            tryCompare(notice, "visible", true, 60000)
            compare(notice.title, data.title)
            compare(notice.message, data.message)
            compare(QuizSubmissions.waitingCount, 0)
            compare(QuizSubmissions.uncheckedCount, 1)

            tryVerify(() => Fixture.requests(list).length > readsBefore, 60000, "the record is asked for")
            compare(Fixture.requests(submitPath).length, 1)
            Fixture.release(list)
            tryCompare(QuizSubmissions, "owedCount", 0, 60000)
            tryCompare(notice, "visible", false, 60000)
            verify(Fixture.settle())
            compare(Fixture.requests(submitPath).length, 1)
            Fixture.release(submitPath)
        }

        function test_submissionToldTakenAgainstARecordPastItsTime_data() {
            return [
                { tag: "Refresh status on the page", reopen: false },
                { tag: "the page opened again, from its file", reopen: true }
            ]
        }

        // The page's submission was taken, as its record said; the platform's record, read again,
        // says the attempt ran out of time with no submission time. The page no longer says the
        // answers were submitted: it says what the record says, that this computer was told
        // otherwise, and Refresh status stays the way on.
        function test_submissionToldTakenAgainstARecordPastItsTime(data) {
            let page = settledActivePage({ answers: { q1: 1 } })
            const id = page.quizId
            const attemptId = host.attemptIdOf(page)
            tryCompare(page.quizController, "state", QuizController.Active, 60000)
            const accepted = host.attempt(attemptId, "SUBMITTED", { q1: 1 })
            accepted.submittedAt = "2024-05-01T10:30:00.000Z"
            Fixture.respond("attempts/" + attemptId + "/submit", 200, accepted)
            page.quizController.submit()
            tryCompare(page.quizController, "state", QuizController.Result, 60000)
            compare(named(page, "quizResultsStatus").text, "Your answers were submitted successfully.")

            Fixture.respond("quizzes/" + id, 200, { quiz: host.quiz(id, {}),
                                                     attempt: host.attempt(attemptId, "EXPIRED", { q1: 1 }) })
            if (data.reopen) {
                host.stack.clear(StackView.Immediate)
                page = host.push(id)
            } else {
                clickLaidOut(named(page, "refreshStatusButton"))
            }
            const said = "The platform records this attempt as past its time without a submission, although this "
                       + "computer had recorded your submission as accepted. Refresh status to check again."
            tryCompare(named(page, "quizResultsStatus"), "text", said, 60000)
            compare(page.quizController.state, QuizController.Result)
            verify(!page.quizController.attemptSubmitted)
            compare(named(page, "quizResultsTitle").text, "Quiz completed")
            verify(!named(page, "quizNotice").visible)
            const refresh = named(page, "refreshStatusButton")
            verify(refresh.visible)
            verify(refresh.enabled)
            // Asked again, the platform says the same, and so does the page.
            const loads = Fixture.requests("quizzes/" + id).length
            clickLaidOut(refresh)
            tryVerify(() => Fixture.requests("quizzes/" + id).length === loads + 1, 60000, "the status was asked again")
            tryCompare(page.quizController, "state", QuizController.Result, 60000)
            verify(Fixture.settle(), "the answer to the status came")
            compare(named(page, "quizResultsStatus").text, said)
        }

        function test_timeUpSubmissionTriedAgain_data() {
            return [
                { tag: "by itself", press: false },
                { tag: "from the notice", press: true }
            ]
        }

        function test_timeUpSubmissionTriedAgain(data) {
            const now = new Date(Date.UTC(2024, 4, 1, 10, 0, 0))
            TestSetup.setQuizClock(now)
            const id = host.nextQuizId()
            const attemptId = "a-" + id
            const details = host.activeDetails(id, { type: "TIMED" })
            details.activeAttempt.expiresAt = new Date(now.getTime() + 30000).toISOString()
            Fixture.respond("quizzes/" + id, 200, details)
            Fixture.respond("quizzes/" + id + "/attempts", 200, [])
            Fixture.script("attempts/" + attemptId + "/answers", [{ status: 500, body: { message: "Down" } }])
            const accepted = host.attempt(attemptId, "SUBMITTED", { q1: 2 })
            accepted.submittedAt = new Date(now.getTime() + 31000).toISOString()
            Fixture.script("attempts/" + attemptId + "/submit",
                           [{ status: 500, body: { message: "Server error" } }, { status: 200, body: accepted }])
            const page = host.push(id)
            const controller = page.quizController
            tryCompare(controller, "state", QuizController.Active, 60000)
            controller.setAnswer("q1", 2)
            tryVerify(() => Fixture.requests("attempts/" + attemptId + "/answers").length === 1, 60000,
                      "the save reached the server")
            tryCompare(controller, "syncing", false, 60000)

            TestSetup.setQuizClock(new Date(now.getTime() + 31000))
            const notice = named(page, "quizNotice")
            tryCompare(notice, "message", "Time is up, and your answers could not be submitted yet.", 60000)
            verify(notice.visible)
            compare(notice.actionText, "Try again")
            compare(controller.state, QuizController.Active)
            verify(!controller.canEdit)
            compare(Fixture.requests("attempts/" + attemptId + "/submit").length, 1)
            if (data.press)
                notice.actionTriggered()

            tryCompare(controller, "state", QuizController.Result, 60000)
            const submissions = Fixture.requests("attempts/" + attemptId + "/submit")
            compare(submissions.length, 2)
            verify(submissions[1].body.answers.some(entry => entry.questionId === "q1" && entry.answer === 2),
                   JSON.stringify(submissions[1].body))
            compare(named(page, "quizResultsTitle").text, "Quiz completed")
            compare(named(page, "quizResultsStatus").text, "Your answers were submitted successfully.")
            verify(!named(page, "quizNotice").visible)
        }

        function test_submissionWhoseConnectionClosedIsChecked_data() {
            const rows = []
            const languages = [
                { name: "en", unknown: "Whether your quiz was submitted is not confirmed yet. It will be checked when "
                                       + "the server can be reached.",
                  action: "Try again", submitted: "Your answers were submitted successfully." },
                { name: "ar", unknown: "لم يتأكد بعد إن كان اختبارك قد أُرسِل. سيُتحقَّق من ذلك عندما يمكن الوصول إلى الخادم.",
                  action: "حاول مرة أخرى", submitted: "تم إرسال إجاباتك بنجاح." }
            ]
            for (const language of languages) {
                for (const taken of [true, false])
                    rows.push(Object.assign({ tag: language.name + (taken ? ", the server took it"
                                                                          : ", the server did not take it"),
                                              language: language.name, taken: taken }, language))
            }
            return rows
        }

        // The submission reaches the server and its connection closes before the answer came whole:
        // the server may have taken it, so the page says that whether it was submitted is not
        // confirmed yet, never that it was not, and offers to try again. Try again has the
        // platform's record read before anything more is sent: taken, the quiz is completed with the
        // one submission; still open, one more goes and the quiz is completed.
        function test_submissionWhoseConnectionClosedIsChecked(data) {
            SettingsController.language = data.language
            const earlier = host.attempt("a-earlier", "SUBMITTED", { q1: 2 })
            earlier.submittedAt = "2024-04-01T10:30:00.000Z"
            const page = host.openActive({ answers: { q1: 1 }, history: [earlier] })
            const controller = page.quizController
            const attemptId = host.attemptIdOf(page)
            const submitPath = "attempts/" + attemptId + "/submit"
            const list = "quizzes/" + page.quizId + "/attempts"
            tryCompare(controller, "state", QuizController.Active, 60000)
            // Any answer of the server has the outbox try again: the list of earlier attempts is read
            // before the connection closes, so the one answer the submission waits for is the
            // student's "Try again".
            tryVerify(() => controller.attempts.length === 1, 60000, "the earlier attempt was listed")
            const accepted = host.attempt(attemptId, "SUBMITTED", { q1: 1 })
            accepted.submittedAt = "2024-05-01T10:30:00.000Z"
            // A second submission of a taken attempt is refused, as the platform does.
            Fixture.script(submitPath, [{ dropAfterBytes: 0, body: { message: "cut short" } },
                                        data.taken ? { status: 409, body: { code: "ATTEMPT_CLOSED", attempt: accepted,
                                                                            message: "Already submitted." } }
                                                   : { status: 200, body: accepted }])
            Fixture.respond(list, 200, [data.taken ? accepted : host.attempt(attemptId, "ACTIVE", { q1: 1 }), earlier])
            controller.submit()
            tryCompare(controller, "state", QuizController.OfflineReadOnly, 60000)
            const notice = named(page, "quizNotice")
            verify(notice.visible, "the notice shows")
            compare(notice.message, data.unknown)
            compare(notice.actionText, data.action)
            verify(!named(page, "quizResultsPanel").visible, "no results yet")
            compare(Fixture.requests(submitPath).length, 1)
            compare(QuizSubmissions.uncheckedCount > 0, true, "the outbox has it checked")

            const reads = Fixture.requests(list).length
            clickLaidOut(named(notice, "noticeActionButton"))
            tryCompare(controller, "state", QuizController.Result, 60000)
            verify(Fixture.requests(list).length > reads, "the record was read")
            verify(Fixture.settle(), "the server's answers came")
            compare(Fixture.requests(submitPath).length, data.taken ? 1 : 2)
            compare(named(page, "quizResultsStatus").text, data.submitted)
            verify(!named(page, "quizNotice").visible, "no notice left")
        }

        // The submission is answered about another attempt of the student (a success carrying its
        // record, or a refusal saying it is closed) while the server keeps this one open: the page
        // never shows the results, says the quiz was not submitted, and its notice submits again.
        function test_submissionAnsweredAboutAnotherAttempt_data() {
            const other = host.attempt("a-other", "SUBMITTED", { q1: 2 })
            other.submittedAt = "2024-04-01T10:30:00.000Z"
            return [
                { tag: "a success with another attempt's record", answer: { status: 200, body: other } },
                { tag: "closed, naming another attempt",
                  answer: { status: 409, body: { code: "ATTEMPT_CLOSED", attempt: other,
                                                 message: "This attempt has already been submitted." } } }
            ]
        }

        function test_submissionAnsweredAboutAnotherAttempt(data) {
            const page = settledActivePage({ answers: { q1: 1 } })
            const controller = page.quizController
            const attemptId = host.attemptIdOf(page)
            const submitPath = "attempts/" + attemptId + "/submit"
            tryCompare(controller, "state", QuizController.Active, 60000)
            Fixture.script(submitPath, [data.answer])
            const open = host.attempt(attemptId, "ACTIVE", { q1: 1 })
            Fixture.respond("quizzes/" + page.quizId + "/attempts", 200, [data.answer.body.attempt || data.answer.body, open])
            let resultsShown = false
            const results = named(page, "quizResultsPanel")
            results.visibleChanged.connect(() => { resultsShown = resultsShown || results.visible })
            controller.submit()
            const notice = named(page, "quizNotice")
            tryCompare(notice, "visible", true, 60000)
            compare(controller.state, QuizController.Active)
            compare(notice.message, "Your quiz was not submitted: the server did not confirm it. Your answers are "
                    + "kept; submit again when you are ready.")
            compare(notice.actionText, "Submit again")
            verify(named(page, "quizWorkingArea").visible)
            verify(named(page, "submitQuizButton").enabled)
            verify(!resultsShown)
            verify(Fixture.settle())
            // Sent once more on the attempt as the server holds it, then said not to be taken.
            compare(Fixture.requests(submitPath).length, 2)
            compare(Fixture.requestCount("attempts/a-other/submit"), 0)

            const accepted = host.attempt(attemptId, "SUBMITTED", { q1: 1 })
            accepted.submittedAt = "2024-05-01T10:30:00.000Z"
            Fixture.respond(submitPath, 200, accepted)
            clickLaidOut(named(notice, "noticeActionButton"))
            tryCompare(controller, "state", QuizController.Result, 60000)
            compare(Fixture.requests(submitPath).length, 3)
            compare(named(page, "quizResultsStatus").text, "Your answers were submitted successfully.")
            verify(!named(page, "quizNotice").visible)
        }

        // Another client of the student submitted the attempt while this page changed an answer:
        // the page shows the attempt as the server recorded it, and says what never reached it.
        function test_attemptSubmittedElsewhere() {
            const page = host.openActive({ answers: { q1: 1 } })
            const controller = page.quizController
            const attemptId = host.attemptIdOf(page)
            tryCompare(controller, "state", QuizController.Active, 60000)
            const record = host.attempt(attemptId, "SUBMITTED", { q1: 1 })
            record.submittedAt = "2024-05-01T10:30:00.000Z"
            Fixture.script("attempts/" + attemptId + "/answers",
                           [{ status: 409, body: { code: "ATTEMPT_CLOSED", attempt: record,
                                                   message: "This attempt has already been submitted." } }])
            page.chooseAnswer("q1", 2)
            compare(controller.answers["q1"], 2)
            tryCompare(controller, "state", QuizController.Result, 60000)
            compare(controller.answers["q1"], 1)
            compare(named(page, "quizResultsTitle").text, "Quiz completed")
            compare(named(page, "quizResultsStatus").text, "Your answers were submitted successfully. "
                    + "Answers on this computer that never reached the server: 1.")
            verify(!named(page, "quizWorkingArea").visible)
        }

        // Refresh status gets no answer: the connection is lost, or the refresh of the refused token
        // is given up by its time-out, which is said as such, never as a lost connection.
        function test_refreshWithoutConnectionKeepsTheResults_data() {
            return [
                { tag: "connection lost", timedOut: false, language: "en",
                  message: "Connection lost. The status could not be refreshed." },
                { tag: "no answer in time", timedOut: true, language: "en",
                  message: "The server did not answer in time. The status could not be refreshed." },
                { tag: "no answer in time, in Arabic", timedOut: true, language: "ar",
                  message: "لم يستجب الخادم في الوقت المحدد. تعذّر تحديث الحالة." }
            ]
        }

        function test_refreshWithoutConnectionKeepsTheResults(data) {
            const page = resultPage("Result", {})
            SettingsController.language = data.language
            const details = "quizzes/" + page.quizId
            if (data.timedOut) {
                Fixture.script(details, [{ status: 401, body: { error: "token-expired" } }])
                Fixture.script("auth/refresh", [{ held: true, status: 503, body: {} }])
            } else {
                Fixture.script(details, [{ drop: true }])
            }
            clickLaidOut(named(page, "refreshStatusButton"))
            if (data.timedOut) {
                tryVerify(() => Fixture.requestCount("auth/refresh") === 1, 60000, "the refresh is under way")
                const ended = TestSetup.timeOutTokenRefresh()
                Fixture.release("auth/refresh")
                verify(ended, "a refresh was under way")
            }
            const notice = named(page, "quizNotice")
            tryCompare(notice, "visible", true, 60000)
            compare(page.quizController.state, QuizController.Result)
            compare(notice.message, data.message)
            SettingsController.language = "en"
            compare(notice.actionText, "")
            verify(named(page, "quizResultsPanel").visible)
            verify(!named(page, "quizWorkingArea").visible)
            compare(named(page, "quizResultsStatus").text, "Your answers were submitted successfully.")
            verify(named(page, "refreshStatusButton").enabled)
        }

        function test_refreshStatus() {
            const page = resultPage("Result", {})
            const details = "quizzes/" + page.quizId
            compare(named(page, "quizResultsStatus").text, "Your answers were submitted successfully.")
            const body = { quiz: host.quiz(page.quizId, {}), attempt: host.attempt("a-" + page.quizId, "SUBMITTED", { q1: 1 }),
                           message: "Results are ready" }
            Fixture.script(details, [{ held: true, body: body }])
            clickLaidOut(named(page, "refreshStatusButton"))
            tryCompare(named(page, "quizLoadingSpinner"), "visible", true, 60000)
            Fixture.release(details)
            tryCompare(page.quizController, "state", QuizController.Result, 60000)
            compare(named(page, "quizResultsStatus").text, "Results are ready")
        }
    }
}
