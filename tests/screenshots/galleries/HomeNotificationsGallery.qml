import QtQuick

// The bell's drop-down over the home page, read and unread notifications.
HomeScene {
    scene: "notifications"
}
