import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The scene of bench_QuizPage: the real quiz page on a quiz of 300 questions from the in-process
// fixture server, and beside it, shown in turn, a plain list of 300 rows whose current row takes
// the same answer keys, and a list whose 300 integers are replaced whole.
Window {
    id: window

    property var page: stack.currentItem
    property int round: 0

    // The same quiz of 300 questions; with a deadline, its page counts down each second.
    function openQuiz(quizId, expiresAt) {
        const questions = []
        for (let i = 1; i <= 300; ++i)
            questions.push({ id: "q" + i, order: i, type: "MCQ", text: "Question " + i,
                             options: ["One", "Two", "Three", "Four"], correctOptionIndex: 1,
                             updatedAt: "2024-05-01T10:00:00.000Z" })
        const attemptId = "a-" + quizId
        const attempt = { id: attemptId, revision: 1, status: "ACTIVE", answers: [],
                          startedAt: "2024-05-01T10:00:00.000Z" }
        if (expiresAt)
            attempt.expiresAt = expiresAt
        Fixture.respond("quizzes/" + quizId, 200, {
                            quiz: { id: quizId, title: "Bench", type: "ORDINARY", questions: questions },
                            activeAttempt: attempt })
        Fixture.respond("quizzes/" + quizId + "/attempts", 200, [])
        Fixture.respond("attempts/" + attemptId + "/answers", 200, {})
        stack.push("qrc:/qt/qml/Quorin/ui/screens/Quiz.qml", { quizId: quizId }, StackView.Immediate)
    }

    function openTimedQuiz() {
        openQuiz("bench-timed", new Date(Date.now() + 3 * 3600 * 1000).toISOString())
    }

    function showBaseline() {
        stack.visible = false
        keyedBaseline.visible = false
        baseline.visible = true
    }

    function showQuiz() {
        keyedBaseline.visible = false
        baseline.visible = false
        stack.visible = true
    }

    // The anchor of the answer keys: the simplest list that shows a chosen answer per row.
    function showKeyedBaseline() {
        stack.visible = false
        baseline.visible = false
        keyedBaseline.visible = true
        keyedBaseline.forceActiveFocus()
    }

    // The row in view, as the quiz page brings a question's tile into view.
    function chooseKeyedRow(row) {
        keyedBaseline.currentIndex = row
        keyedBaseline.positionViewAtIndex(row, ListView.Center)
        keyedBaseline.forceActiveFocus()
    }

    function replaceBaselineModel() {
        round += 1
        const model = []
        for (let i = 0; i < 300; ++i)
            model.push(i + round)
        baseline.model = model
    }

    width: 1000
    height: 700
    visible: true

    StackView {
        id: stack

        anchors.fill: parent
    }

    ListView {
        id: keyedBaseline

        anchors.fill: parent
        visible: false
        model: ListModel {
            id: keyedRows

            Component.onCompleted: {
                for (let i = 1; i <= 300; ++i)
                    append({ number: i, answer: -1 })
            }
        }
        Keys.onPressed: event => {
            if (event.key >= Qt.Key_A && event.key <= Qt.Key_D && currentIndex >= 0) {
                keyedRows.setProperty(currentIndex, "answer", event.key - Qt.Key_A)
                event.accepted = true
            }
        }
        delegate: Rectangle {
            required property int number
            required property int answer

            width: ListView.view.width
            height: 48
            border.width: 1

            Text {
                anchors.centerIn: parent
                text: "Question " + parent.number + (parent.answer >= 0 ? " · " + "ABCD"[parent.answer] : "")
            }
        }
    }

    ListView {
        id: baseline

        anchors.fill: parent
        visible: false
        model: []
        delegate: Rectangle {
            required property int modelData

            width: ListView.view.width
            height: 48
            border.width: 1

            Text {
                anchors.centerIn: parent
                text: parent.modelData
            }
        }
    }
}
