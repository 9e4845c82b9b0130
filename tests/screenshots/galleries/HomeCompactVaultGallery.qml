import QtQuick

// The home page with the vault opened by its button: laid over the courses when narrow.
HomeScene {
    scene: "compactVault"
}
