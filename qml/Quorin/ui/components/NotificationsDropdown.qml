import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The bell's drop-down: the signed-in user's notifications, all or only the unread ones, marked
// read one by one or all at once. A notification that leads into a course closes the drop-down
// and asks the host to open it (navigateToTarget); any other is an announcement for the host's
// dialog (showAnnouncement), over the drop-down, which stays open. Everything it lists is the
// controller's, the failure of its list too, which it shows with a way to ask again; its host
// places it (x and y) before each opening. It sizes itself to its parent, keeping 16 px free on
// every side, and closes on Escape or a press outside, which does not reach the page beneath.
Popup {
    id: dropdown

    // True while this drop-down holds its one count in Theme.activeDialogs; visibility lasts
    // through the exit transition, so the count (and the page blur) goes when it has ended.
    property bool wasVisible: false

    signal navigateToTarget(var target)
    signal showAnnouncement(string title, string body, string date)

    // How long ago a timestamp was, as a row and an announcement show it; computed when asked,
    // never refreshed by a timer. A timestamp in the future is "Just now"; an invalid one gives
    // the empty text.
    function formatTime(isoString) {
        if (isoString === undefined || isoString === null || isoString === "")
            return ""
        const date = new Date(isoString)
        if (isNaN(date.getTime()))
            return ""
        const minutes = Math.floor((Date.now() - date.getTime()) / 60000)
        if (minutes < 1)
            return qsTr("Just now")
        if (minutes < 60)
            return qsTr("%1m ago").arg(DisplayFormat.integer(minutes))
        const hours = Math.floor(minutes / 60)
        if (hours < 24)
            return qsTr("%1h ago").arg(DisplayFormat.integer(hours))
        return DisplayFormat.date(date)
    }

    function notificationTarget(item) {
        return NotificationsController.notificationTarget(item === undefined || item === null ? ({}) : item)
    }

    function normalizedIdentifier(value) {
        return NotificationsController.normalizedIdentifier(value)
    }

    function identifierFromUrl(url, names) {
        return NotificationsController.identifierFromUrl(url, names)
    }

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    // Everything is read from the record first: marking it read can rebuild the list, or under
    // the unread filter remove this very row, so nothing after that touches the row or its record.
    function activate(record) {
        const id = textOf(record.id)
        const read = !!record.isRead
        const entityType = textOf(record.entityType) !== "" ? textOf(record.entityType).toUpperCase() : "UNKNOWN"
        const title = textOf(record.title)
        const body = textOf(record.body)
        const createdAt = textOf(record.createdAt)
        const target = notificationTarget(record)
        if (!read) {
            notificationList.savedScrollY = notificationList.contentY
            NotificationsController.markAsRead(id)
        }
        const navigable = target.courseId !== ""
                          && (entityType === "COURSE" || entityType === "LESSON" || target.sectionId !== ""
                              || target.resourceId !== "")
        if (navigable) {
            dropdown.close()
            dropdown.navigateToTarget(target)
        } else {
            dropdown.showAnnouncement(title, body, dropdown.formatTime(createdAt))
        }
    }

    objectName: "notificationsDropdown"
    width: parent ? Math.max(0, Math.min(380, parent.width - 32)) : 380
    height: parent ? Math.max(0, Math.min(480, parent.height - 32)) : 480
    padding: 0
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: Rectangle {
        color: "transparent"
    }

    // Asked for as the opening starts, not once it has ended: the list shows that it loads from
    // the first frame, and never says it is empty before the answer does.
    onAboutToShow: NotificationsController.fetchNotifications()

    onVisibleChanged: {
        if (visible && !wasVisible) {
            Theme.activeDialogs += 1
            wasVisible = true
        } else if (!visible && wasVisible) {
            Theme.activeDialogs -= 1
            wasVisible = false
        }
    }

    Component.onDestruction: {
        if (wasVisible) {
            Theme.activeDialogs -= 1
            wasVisible = false
        }
    }

    enter: Transition {
        ParallelAnimation {
            NumberAnimation {
                property: "opacity"
                from: 0.0
                to: 1.0
                duration: Theme.animDuration
                easing.type: Easing.OutQuad
            }
            NumberAnimation {
                property: "scale"
                from: 0.95
                to: 1.0
                duration: Theme.animDuration
                easing.type: Easing.OutQuad
            }
        }
    }

    exit: Transition {
        ParallelAnimation {
            NumberAnimation {
                property: "opacity"
                from: 1.0
                to: 0.0
                duration: Theme.animDuration
                easing.type: Easing.InQuad
            }
            NumberAnimation {
                property: "scale"
                from: 1.0
                to: 0.95
                duration: Theme.animDuration
                easing.type: Easing.InQuad
            }
        }
    }

    background: Rectangle {
        objectName: "notificationsDropdownBackground"
        color: Theme.surface
        radius: Theme.radius
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }

    contentItem: ColumnLayout {
        objectName: "notificationsDropdownContent"
        spacing: 0

        // The band's top corners follow the panel's; its bottom edge is straight.
        Item {
            objectName: "notificationsHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            clip: true

            Rectangle {
                width: parent.width
                height: parent.height + Theme.radius
                radius: Theme.radius
                color: Qt.rgba(0, 0, 0, 0.1)
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.largeSpacing
                anchors.rightMargin: Theme.largeSpacing
                spacing: Theme.spacing

                Text {
                    objectName: "notificationsHeaderTitle"
                    Layout.fillWidth: true
                    text: qsTr("Notifications")
                    color: Theme.text
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.bold: true
                }

                Text {
                    objectName: "notificationsMarkAllRead"
                    visible: NotificationsController.unreadCount > 0
                    text: qsTr("Mark all read")
                    color: markAllArea.containsMouse ? Theme.primary : Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.underline: true

                    MouseArea {
                        id: markAllArea

                        objectName: "notificationsMarkAllReadArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: NotificationsController.markAllAsRead()
                    }
                }
            }
        }

        RowLayout {
            objectName: "notificationsFilterBar"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.largeSpacing
            Layout.rightMargin: Theme.largeSpacing
            Layout.topMargin: Theme.spacing
            Layout.bottomMargin: Theme.spacing
            spacing: Theme.spacing

            QuorinButton {
                objectName: "notificationsFilterAll"
                Layout.preferredWidth: 64
                Layout.preferredHeight: 28
                text: qsTr("All")
                isOutline: NotificationsController.isFilterUnread
                onClicked: NotificationsController.isFilterUnread = false
            }

            QuorinButton {
                objectName: "notificationsFilterUnread"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 28
                text: NotificationsController.unreadCount > 0
                      ? qsTr("Unread (%1)").arg(DisplayFormat.integer(NotificationsController.unreadCount))
                      : qsTr("Unread")
                isOutline: !NotificationsController.isFilterUnread
                onClicked: NotificationsController.isFilterUnread = true
            }

            Item {
                Layout.fillWidth: true
            }
        }

        // One of: the spinner while the first answer is awaited; the list, with a notice above
        // it when it could not be brought up to date; the notice alone when no list could be
        // fetched; or the words of an empty list, only once an answer has said it is empty.
        Item {
            id: listArea

            readonly property bool listFailed: NotificationsController.listFailure.code !== ""

            objectName: "notificationsListArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            QuorinSpinner {
                objectName: "notificationLoadingSpinner"
                anchors.centerIn: parent
                width: Theme.workspaceSpinnerSize
                height: Theme.workspaceSpinnerSize
                visible: NotificationsController.isLoading && notificationList.count === 0
                running: visible
            }

            Text {
                objectName: "notificationsEmptyText"
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.spacing
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: !NotificationsController.isLoading && !listArea.listFailed && notificationList.count === 0
                text: NotificationsController.isFilterUnread ? qsTr("🎉 All caught up!") : qsTr("No notifications yet")
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
            }

            // Above the rows it could not refresh, or alone in the middle of the area.
            QuorinNotice {
                id: listFailureNotice

                readonly property bool overRows: notificationList.count > 0

                objectName: "notificationsListFailure"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: Theme.spacing
                anchors.rightMargin: Theme.spacing
                y: overRows ? 0 : Math.max(0, (parent.height - height) / 2)
                visible: listArea.listFailed
                severity: overRows ? "warning" : "error"
                title: overRows ? qsTr("Your notifications could not be refreshed. This list may be out of date.")
                                : qsTr("Your notifications could not be loaded.")
                message: NotificationsController.listFailure.userMessage
                details: NotificationsController.listFailure.technicalDetails
                actionText: qsTr("Try again")
                onActionTriggered: NotificationsController.fetchNotifications()
            }

            ListView {
                id: notificationList

                // The offset to come back to once the list has changed under a click; -1 for none.
                property real savedScrollY: -1

                function restoreSavedScroll() {
                    if (savedScrollY < 0)
                        return
                    const end = contentHeight > height ? contentHeight - height : 0
                    contentY = Math.min(savedScrollY, end)
                    savedScrollY = -1
                }

                objectName: "notificationList"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.top: listFailureNotice.visible ? listFailureNotice.bottom : parent.top
                anchors.topMargin: listFailureNotice.visible ? Theme.smallSpacing : 0
                visible: count > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: NotificationsController.notifications
                ScrollBar.vertical: QuorinScrollBar {}

                onModelChanged: {
                    if (savedScrollY >= 0)
                        Qt.callLater(notificationList.restoreSavedScroll)
                }

                delegate: Item {
                    id: row

                    required property var modelData

                    readonly property string notificationId: dropdown.textOf(modelData.id)
                    readonly property bool unread: !modelData.isRead

                    objectName: "notificationRow-" + notificationId
                    width: ListView.view.width
                    height: textColumn.implicitHeight + 32

                    // Beneath the texts, whose hover sensors let the pointer through to it.
                    MouseArea {
                        id: rowPointer

                        objectName: "notificationRowPointer-" + row.notificationId
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dropdown.activate(row.modelData)
                    }

                    Rectangle {
                        anchors.fill: parent
                        color: row.unread ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.05)
                                          : "transparent"
                    }

                    Rectangle {
                        anchors.fill: parent
                        visible: rowPointer.containsMouse
                        color: Qt.rgba(1, 1, 1, 0.03)
                    }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: Qt.rgba(1, 1, 1, 0.05)
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: Theme.spacing
                        spacing: Theme.spacing

                        Rectangle {
                            objectName: "notificationUnreadDot-" + row.notificationId
                            visible: row.unread
                            Layout.preferredWidth: 8
                            Layout.preferredHeight: 8
                            Layout.leftMargin: Theme.spacing
                            Layout.alignment: Qt.AlignVCenter
                            radius: 4
                            color: Theme.primary
                        }

                        Item {
                            visible: !row.unread
                            Layout.preferredWidth: 8
                            Layout.preferredHeight: 8
                        }

                        ColumnLayout {
                            id: textColumn

                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 4

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: Theme.smallSpacing

                                QuorinElidedLabel {
                                    objectName: "notificationTitle-" + row.notificationId
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 0
                                    text: dropdown.textOf(row.modelData.title)
                                    textFormat: Text.PlainText
                                    horizontalAlignment: Text.AlignLeft
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 13
                                    font.bold: row.unread
                                    hoverCursorShape: Qt.PointingHandCursor
                                }

                                Text {
                                    objectName: "notificationTime-" + row.notificationId
                                    Layout.rightMargin: Theme.spacing
                                    text: dropdown.formatTime(row.modelData.createdAt)
                                    textFormat: Text.PlainText
                                    color: Theme.textSecondary
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 11
                                }
                            }

                            QuorinElidedLabel {
                                objectName: "notificationBody-" + row.notificationId
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                text: dropdown.textOf(row.modelData.body)
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignLeft
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                color: Theme.textSecondary
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                hoverCursorShape: Qt.PointingHandCursor
                            }
                        }
                    }
                }
            }
        }
    }
}
