import QtQuick

// A restore that fell back to the start while the window's snackbar suggests automatic quality:
// the snackbar at the top centre, the page's notice below it.
PlayerScene {
    scene: "notices"
}
