import QtQuick

// The home page as it opens: wide, the vault drawer beside the courses; narrow, the compact
// margins with the vault closed.
HomeScene {
    scene: "home"
}
