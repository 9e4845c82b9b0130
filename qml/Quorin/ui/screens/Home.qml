import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The page a signed-in student works from: a header with the vault, bell, settings and support
// actions over a row of the course column and the offline vault. Wide windows show the vault as
// a drawer beside the courses; narrow ones lay it over them. The vault follows the window width
// until the user first toggles it, and keeps the user's choice from then on.
Rectangle {
    id: page

    readonly property bool compactLayout: width < 900
    readonly property bool coursePaneShown: !compactLayout || !vaultOpen
    readonly property bool compactVaultShown: compactLayout && vaultOpen
    property bool vaultOpen: width >= 1100
    property real vaultScrollPosition: 0
    property string performanceSpan: ""
    readonly property real vaultWidth: Math.min(400, Math.max(280, width * 0.32))

    // Where the sample platform serves its media, which the sample course's links name.
    property string sampleMediaOrigin: "https://localhost:8443"

    function openVault() {
        vaultOpen = true
    }

    function closeCompactVault(restorePageFocus) {
        if (!compactVaultShown)
            return false
        vaultOpen = false
        if (restorePageFocus)
            Qt.callLater(page.takeFocusBack)
        return true
    }

    function toggleVault() {
        if (vaultOpen) {
            if (compactLayout)
                closeCompactVault(true)
            else
                vaultOpen = false
        } else {
            openVault()
        }
    }

    function openSettings() {
        closeCompactVault(false)
        StackView.view.push(Qt.resolvedUrl("ProfileSettings.qml"))
    }

    // After the overlay closes the page itself holds the focus, so the next Escape still reaches
    // the shell and no focus ring is left on the vault button.
    function takeFocusBack() {
        page.forceActiveFocus(Qt.PopupFocusReason)
    }

    function finishReadySpan() {
        UiPerformance.markReady(performanceSpan)
        UiPerformance.complete(performanceSpan)
    }

    function focusCompactVault() {
        if (compactVaultShown)
            compactVaultDrawer.focusCloseControl()
    }

    objectName: "homePage"
    color: Theme.background
    clip: true
    focus: true
    // Covered by another page (from the start of its transition until this page is the settled
    // current one again), the page takes no input, so its hidden header keeps no tool tips.
    enabled: !StackView.view || StackView.status === StackView.Active

    onEnabledChanged: {
        if (enabled)
            return
        for (const button of [vaultButton, bellButton, settingsButton]) {
            if (button.pointerHovered) {
                button.pointerHovered = false
                button.suppressHoverUntilExit = true
            }
        }
    }

    onCompactLayoutChanged: {
        const span = UiPerformance.beginAction(UiPerformance.HomeResponsiveMode)
        Qt.callLater(() => UiPerformance.complete(span))
    }

    onCompactVaultShownChanged: {
        if (compactVaultShown)
            Qt.callLater(page.focusCompactVault)
    }

    Component.onCompleted: {
        performanceSpan = UiPerformance.beginAction(UiPerformance.HomeReady)
        // Does nothing while the fetch the identity starts itself after sign-in still runs.
        UserIdentity.fetchProfile()
        Qt.callLater(page.finishReadySpan)
    }

    // One of the round header actions: a click, Return, Enter, Space or the accessibility press
    // runs it; the tint and tool tip follow the pointer unless hover is suppressed until it
    // leaves.
    component HeaderButton: Item {
        id: headerButton

        property url iconSource
        property string label
        property bool pointerHovered: false
        property bool suppressHoverUntilExit: false

        signal activated()

        implicitWidth: 40
        implicitHeight: 40
        width: 40
        height: 40
        activeFocusOnTab: true

        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.focusable: true
        Accessible.onPressAction: headerButton.activated()

        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                if (!event.isAutoRepeat)
                    headerButton.activated()
            }
        }

        Rectangle {
            objectName: headerButton.objectName + "Circle"
            anchors.fill: parent
            radius: 20
            color: headerButton.pointerHovered ? Theme.hover : "transparent"
            border.width: headerButton.activeFocus ? 2 : 1
            border.color: headerButton.activeFocus ? Theme.primary
                                                   : headerButton.pointerHovered ? Theme.borderStrong : Theme.border

            Behavior on color {
                ColorAnimation {
                    duration: 150
                }
            }
            Behavior on border.color {
                ColorAnimation {
                    duration: 150
                }
            }
        }

        QuorinIcon {
            anchors.centerIn: parent
            width: 20
            height: 20
            source: headerButton.iconSource
        }

        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onEntered: {
                if (!headerButton.suppressHoverUntilExit)
                    headerButton.pointerHovered = true
            }
            onExited: {
                headerButton.pointerHovered = false
                if (headerButton.enabled)
                    headerButton.suppressHoverUntilExit = false
            }
            onClicked: headerButton.activated()
        }

        QuorinToolTip {
            objectName: headerButton.objectName + "ToolTip"
            text: headerButton.label
            visible: headerButton.pointerHovered
        }
    }

    ColumnLayout {
        id: mainLayout

        objectName: "homeMainLayout"
        anchors.fill: parent
        anchors.margins: page.compactLayout ? Theme.spacing : 24
        spacing: page.compactLayout ? Theme.spacing : 24

        Item {
            objectName: "homeHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 56

            Row {
                objectName: "homeHeaderActions"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                HeaderButton {
                    id: vaultButton

                    objectName: "vaultToggleButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconSource: "qrc:/qt/qml/Quorin/assets/icons/vault.svg"
                    label: page.vaultOpen ? qsTr("Hide vault") : qsTr("Show vault")
                    onActivated: page.toggleVault()
                }

                HeaderButton {
                    id: bellButton

                    // Opens the drop-down under the bell, its end edge on the bell's, kept
                    // inside the page.
                    function openDropdown() {
                        page.closeCompactVault(false)
                        const pos = bellButton.mapToItem(page, 0, 0)
                        const rightToLeft = SettingsController.layoutDirection === Qt.RightToLeft
                        const wantedX = rightToLeft ? pos.x : pos.x + bellButton.width - notificationsDropdown.width
                        const largestX = Math.max(Theme.spacing, page.width - notificationsDropdown.width - Theme.spacing)
                        const wantedY = pos.y + bellButton.height + Theme.spacing
                        const largestY = Math.max(Theme.spacing,
                                                  page.height - notificationsDropdown.height - Theme.spacing)
                        notificationsDropdown.x = Math.max(Theme.spacing, Math.min(wantedX, largestX))
                        notificationsDropdown.y = Math.max(Theme.spacing, Math.min(wantedY, largestY))
                        notificationsDropdown.open()
                    }

                    objectName: "notificationsButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconSource: "qrc:/qt/qml/Quorin/assets/icons/bell.svg"
                    label: qsTr("Notifications")
                    onActivated: bellButton.openDropdown()

                    Rectangle {
                        objectName: "notificationsBadge"
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.topMargin: -2
                        anchors.rightMargin: -2
                        width: 18
                        height: 18
                        radius: 9
                        color: Theme.error
                        visible: NotificationsController.unreadCount > 0

                        Text {
                            objectName: "notificationsBadgeLabel"
                            anchors.centerIn: parent
                            LayoutMirroring.enabled: false
                            text: NotificationsController.unreadCount > 99
                                  ? "99+" : DisplayFormat.integer(NotificationsController.unreadCount)
                            color: Theme.accentForeground
                            font.family: Theme.fontFamily
                            font.pixelSize: 10
                            font.bold: true
                        }
                    }
                }

                HeaderButton {
                    id: settingsButton

                    objectName: "settingsButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconSource: "qrc:/qt/qml/Quorin/assets/icons/gear.svg"
                    label: qsTr("Settings")
                    onActivated: page.openSettings()
                }

                FloatingSupportAction {
                    objectName: "headerSupportAction"
                    anchors.verticalCenter: parent.verticalCenter
                    beforeOpen: function() {
                        page.closeCompactVault(false)
                    }
                }
            }
        }

        RowLayout {
            id: contentRow

            objectName: "homeContentRow"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: page.vaultOpen && !page.compactLayout ? Theme.largeSpacing : 0

            ScrollView {
                id: courseScrollView

                objectName: "homeCourseScrollView"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: Theme.spacing
                visible: page.coursePaneShown
                clip: true
                contentWidth: availableWidth
                contentHeight: courseColumn.implicitHeight
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical: QuorinScrollBar {}

                ColumnLayout {
                    id: courseColumn

                    objectName: "homeCourseColumn"
                    width: courseScrollView.availableWidth
                    spacing: Theme.largeSpacing

                    HomeWelcomeBanner {
                        Layout.fillWidth: true
                    }

                    Rectangle {
                        id: failureBar

                        objectName: "homeProfileFailureBar"
                        Layout.fillWidth: true
                        Layout.preferredHeight: failureRow.implicitHeight + 2 * Theme.spacing
                        visible: UserIdentity.profileErrorText !== ""
                        radius: Theme.radius
                        color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.1)
                        border.width: 1
                        border.color: Theme.warning

                        RowLayout {
                            id: failureRow

                            anchors.fill: parent
                            anchors.margins: Theme.spacing
                            spacing: Theme.spacing

                            Text {
                                objectName: "homeProfileFailureLabel"
                                Layout.fillWidth: true
                                text: UserIdentity.usingCachedProfile
                                      ? UserIdentity.profileErrorText + " " + qsTr("Showing saved course information.")
                                      : UserIdentity.profileErrorText
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                            }

                            QuorinButton {
                                readonly property bool signInNeeded: UserIdentity.profileErrorCode === "authentication_required"

                                objectName: "homeProfileFailureButton"
                                Layout.preferredHeight: 38
                                isOutline: true
                                buttonColor: Theme.warning
                                text: signInNeeded ? qsTr("Sign in") : qsTr("Retry")
                                onClicked: {
                                    if (signInNeeded)
                                        page.StackView.view.replace(page, Qt.resolvedUrl("Login.qml"))
                                    else
                                        UserIdentity.fetchProfile()
                                }
                            }
                        }
                    }

                    // The continue-learning rail.
                    Item {
                        objectName: "homeContinueLearning"
                        Layout.fillWidth: true
                    }

                    // The enrolled courses; until they are built, the sample platform's pages.
                    Flow {
                        id: catalogue

                        objectName: "homeCourseCatalogue"
                        Layout.fillWidth: true
                        spacing: Theme.spacing

                        QuorinButton {
                            objectName: "homeOpenCourseButton"
                            text: qsTr("Open the course")
                            onClicked: page.StackView.view.push("Course.qml", { courseId: "c-101", courseProgress: 0.25 })
                        }

                        QuorinButton {
                            objectName: "homeOpenLargeCourseButton"
                            text: qsTr("Open the large course")
                            onClicked: page.StackView.view.push("Course.qml", { courseId: "c-102", courseProgress: 0 })
                        }

                        // Its first load after each start of the platform fails.
                        QuorinButton {
                            objectName: "homeOpenFlakyCourseButton"
                            text: qsTr("Open the course that fails once")
                            onClicked: page.StackView.view.push("Course.qml", { courseId: "flaky", courseProgress: 0.5 })
                        }

                        QuorinButton {
                            objectName: "homeOpenArabicCourseButton"
                            text: qsTr("Open the course in Arabic")
                            onClicked: page.StackView.view.push("Course.qml", { courseId: "c-103", courseProgress: 0 })
                        }

                        // As the notifications drop-down will open the newest notification's target.
                        QuorinButton {
                            objectName: "homeOpenNotificationTargetButton"
                            text: qsTr("Open from a notification")
                            onClicked: page.StackView.view.push("Course.qml", {
                                courseId: "c-101",
                                initialSectionId: "s-101",
                                initialResourceId: "r-1001"
                            })
                        }

                        // Results, a timed quiz open now, one opening later, a leaderboard, an
                        // ordinary quiz to start, and one whose questions show pictures.
                        Repeater {
                            model: ["qz-201", "qz-202", "qz-203", "qz-204", "qz-205", "qz-206"]

                            QuorinButton {
                                required property string modelData
                                required property int index

                                // The first keeps the name the page-stack tests and the screenshots know.
                                objectName: index === 0 ? "homeOpenQuizButton" : "homeOpenQuizButton-" + modelData
                                text: qsTr("Open quiz %1").arg(modelData)
                                onClicked: page.StackView.view.push("Quiz.qml", { quizId: modelData })
                            }
                        }

                        QuorinButton {
                            objectName: "homeOpenVideoButton"
                            text: qsTr("Play the lecture")
                            onClicked: page.StackView.view.push("../components/QuorinVideoPlayer.qml", {
                                videoUrl: page.sampleMediaOrigin + "/media/master/master.m3u8",
                                lectureId: "r-1001",
                                courseId: "c-101",
                                sectionId: "s-101",
                                videoTitle: "Velocity and acceleration",
                                courseTitle: "Foundations of Physics",
                                posterUrl: "",
                                videoFileSizeBytes: 0,
                                watermarkEnabled: true,
                                initialPositionMs: 0
                            })
                        }

                        QuorinButton {
                            objectName: "homeOpenDocumentButton"
                            text: qsTr("Read the notes")
                            onClicked: page.StackView.view.push("../components/QuorinPdfViewer.qml", {
                                sourceUrl: page.sampleMediaOrigin + "/media/pdf/lecture.pdf",
                                resourceId: "r-1002",
                                courseId: "c-101",
                                sectionId: "s-101",
                                pdfTitle: "Lecture notes: motion",
                                watermarkEnabled: true,
                                isShareable: false,
                                initialPageIndex: -1
                            })
                        }
                    }
                }
            }

            OfflineVault {
                id: wideVaultDrawer

                objectName: "homeWideVaultDrawer"
                Layout.fillHeight: true
                Layout.preferredWidth: page.vaultOpen ? page.vaultWidth : 0
                Layout.maximumWidth: page.vaultWidth
                Layout.minimumWidth: 0
                visible: !page.compactLayout
                enabled: !page.compactLayout && page.vaultOpen
                clip: true
                compactMode: false
                restoredContentY: page.vaultScrollPosition
                onScrollPositionMoved: contentY => page.vaultScrollPosition = contentY

                Behavior on Layout.preferredWidth {
                    NumberAnimation {
                        duration: Theme.animDuration
                        easing.type: Easing.InOutQuad
                    }
                }
            }
        }
    }

    OfflineVault {
        id: compactVaultDrawer

        objectName: "homeVaultDrawer"
        x: mainLayout.x + contentRow.x
        y: mainLayout.y + contentRow.y
        width: contentRow.width
        height: contentRow.height
        z: 20
        compactMode: true
        enabled: page.compactVaultShown
        visible: page.compactVaultShown || opacity > 0
        opacity: page.compactVaultShown ? 1 : 0
        scale: page.compactVaultShown ? 1 : 0.985
        restoredContentY: page.vaultScrollPosition
        onScrollPositionMoved: contentY => page.vaultScrollPosition = contentY
        onCloseRequested: page.closeCompactVault(true)

        Behavior on opacity {
            NumberAnimation {
                duration: Theme.animDurationShort
                easing.type: Easing.OutQuad
            }
        }
        Behavior on scale {
            NumberAnimation {
                duration: Theme.animDurationShort
                easing.type: Easing.OutQuad
            }
        }
    }

    NotificationsDropdown {
        id: notificationsDropdown

        onNavigateToTarget: target => {
            if (!page.StackView.view)
                return
            page.StackView.view.push(Qt.resolvedUrl("Course.qml"), {
                courseId: target.courseId || "",
                initialSectionId: target.sectionId || "",
                initialResourceId: target.resourceId || ""
            })
        }
        onShowAnnouncement: (title, body, date) => {
            announcementDialog.titleText = title
            announcementDialog.bodyText = body
            announcementDialog.dateText = date
            announcementDialog.open()
        }
    }

    AnnouncementDetailsDialog {
        id: announcementDialog
    }
}
