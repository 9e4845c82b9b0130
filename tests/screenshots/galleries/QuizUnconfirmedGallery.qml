import QtQuick

// A submission the platform answered about another attempt: the page says the quiz was not
// submitted and offers to submit it again.
QuizScene {
    scene: "unconfirmed"
}
