import QtQuick

// The profile pane with the educational level's list open: the levels and the way back to none.
SettingsScene {
    scene: "educationLevels"
}
