import QtQuick

// The profile pane just saved, its form at the top: the outcome beside the button.
SettingsScene {
    scene: "profileSaved"
}
