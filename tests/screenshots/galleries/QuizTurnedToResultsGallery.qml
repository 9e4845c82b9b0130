import QtQuick

// A submission refused as the quiz turned to its results: the page shows the ranking and says that
// the answers were not submitted.
QuizScene {
    scene: "turnedToResults"
}
