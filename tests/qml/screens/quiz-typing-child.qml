import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The client that tst_QuizTypingSurvivesKill kills, in one of two runs the test chooses by name:
// an open attempt on its written question with text typed into the field, which keeps the focus;
// or answers chosen by key, one question after the other, each written out once the page says it
// is saved. It says what it did and goes on until it is killed.
Item {
    id: root

    width: 1000
    height: 700

    QuizPageHost {
        id: host
    }

    TestCase {
        name: "QuizTypingChild"
        when: windowShown

        function test_typeAndWaitToBeKilled() {
            SettingsController.animationSpeedMultiplier = 0
            const questions = host.questions(2)
            questions[1] = { id: "q2", order: 2, type: "WRITTEN", text: "Explain.",
                             updatedAt: "2024-05-01T10:00:00.000Z" }
            const page = host.openActive({ questions: questions })
            tryCompare(page.quizController, "state", QuizController.Active, 60000)
            page.quizController.currentQuestionIndex = 1
            verify(TestSetup.waitForLayout(page), "the card is laid out")
            const field = findChild(page, "writtenAnswer")
            verify(field)
            mouseClick(field)
            verify(field.activeFocus)
            for (const character of "typed before the crash")
                keyClick(character)
            compare(field.text, "typed before the crash")
            verify(field.activeFocus, "the typing goes on")
            console.log("quiz-typing-child: typed")
            // Killed long before this ends.
            wait(180000)
        }

        // Question i+1 gets option i % 3, by its key; once the page says the answer is saved on
        // this computer, the child says so and answers the next question at once.
        function test_answerAndWaitToBeKilled() {
            SettingsController.animationSpeedMultiplier = 0
            const page = host.openActive({ questions: host.questions(60) })
            const controller = page.quizController
            tryCompare(controller, "state", QuizController.Active, 60000)
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            const saveLabel = findChild(page, "activeQuizLocalSave")
            verify(saveLabel)
            for (let round = 0; round < 60; ++round) {
                controller.currentQuestionIndex = round
                page.forceActiveFocus()
                const option = round % 3
                keyClick(Qt.Key_A + option)
                compare(controller.answers["q" + (round + 1)], option)
                tryVerify(() => controller.localSave === QuizController.Saved, 60000, "the answer is on disk")
                tryCompare(saveLabel, "text", "Saved on this computer", 60000)
                console.log("quiz-typing-child: saved " + round)
            }
            // Killed long before this ends.
            wait(180000)
        }
    }
}
