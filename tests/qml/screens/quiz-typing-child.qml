import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The client that tst_QuizTypingSurvivesKill kills: an open attempt on its written question, text
// typed into the field, which keeps the focus. It says so and waits to be killed.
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
    }
}
