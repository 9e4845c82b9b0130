import QtQuick

// The bell's drop-down on its unread tab, whose list could not be fetched.
HomeScene {
    scene: "notificationsFailed"
}
