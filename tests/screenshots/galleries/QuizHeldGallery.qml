import QtQuick

// The written question while another one, which the teacher changed, waits for review: its field
// takes no typing, and the notice leads to the changed question.
QuizScene {
    scene: "held"
}
