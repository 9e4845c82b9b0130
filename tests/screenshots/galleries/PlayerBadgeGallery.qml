import QtQuick

// The lecture page paused at 2 s with its controls shown and the identity badge at its first,
// lowest place: above the pill, the two-row pill of a narrow window too.
PlayerScene {
    scene: "badge"
}
