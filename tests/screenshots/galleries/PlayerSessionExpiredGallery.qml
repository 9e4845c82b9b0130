import QtQuick

// The lecture page told that the sign-in expired: Sign in again, and Back.
PlayerScene {
    scene: "sessionExpired"
}
