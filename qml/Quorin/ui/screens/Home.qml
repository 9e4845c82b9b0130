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
    // Up to 430 px: a lecture's title such as "Worked example: free fall" fits beside a row's
    // controls while the rows keep their compact form (below 400 px), and a 1600 px window keeps
    // three columns of cards beside it.
    readonly property real vaultWidth: Math.min(430, Math.max(280, width * 0.32))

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

    // The server's progress as a fraction: above 1 it is a percentage.
    function normalizedProgress(value) {
        return EnrollmentCatalogue.normalizedProgress(value)
    }

    function categoryForEnrollment(enrollment) {
        return EnrollmentCatalogue.categoryFor(enrollment || {}, qsTr("Ungrouped courses"))
    }

    // Recomputed whenever the enrollments or the interface language change.
    function categorizedEnrollments() {
        return EnrollmentCatalogue.groups(UserIdentity.enrollments, qsTr("Ungrouped courses"))
    }

    // While the page is scrolled down, an upward wheel over the rail scrolls the page first.
    function wheelShouldRevealPage(delta, contentY, originY) {
        return Number(delta) > 0 && Number(contentY) > Number(originY) + 0.5
    }

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    // Opens the course of a card with the enrollment's own progress, which the course page shows
    // until it has loaded.
    function openCourse(enrollment) {
        const stack = page.StackView.view
        if (!stack)
            return
        stack.push(Qt.resolvedUrl("Course.qml"), {
            courseId: EnrollmentCatalogue.courseIdOf(enrollment),
            courseProgress: normalizedProgress(enrollment.progress)
        })
    }

    // Reopens a rail item where the learner left it: a video at its position, a document at its
    // page, a quiz on its page; any other type opens its course.
    function openRecentItem(record) {
        const stack = page.StackView.view
        if (!stack)
            return
        const resourceId = textOf(record.r_id)
        switch (record.r_type) {
        case "QUIZ":
            stack.push(Qt.resolvedUrl("Quiz.qml"), { quizId: resourceId })
            break
        case "VIDEO":
            stack.push(Qt.resolvedUrl("../components/QuorinVideoPlayer.qml"), {
                videoUrl: textOf(record.url),
                lectureId: resourceId,
                courseId: textOf(record.c_id),
                sectionId: textOf(record.sectionId),
                videoTitle: textOf(record.title),
                courseTitle: textOf(record.course),
                posterUrl: textOf(record.img),
                videoFileSizeBytes: CourseResourceRules.itemSizeBytes(record),
                watermarkEnabled: record.watermarkEnabled !== false,
                initialPositionMs: LearningProgress.resumePosition(resourceId)
            })
            break
        case "PDF":
            stack.push(Qt.resolvedUrl("../components/QuorinPdfViewer.qml"), {
                sourceUrl: textOf(record.url),
                resourceId: resourceId,
                courseId: textOf(record.c_id),
                sectionId: textOf(record.sectionId),
                pdfTitle: textOf(record.title),
                watermarkEnabled: record.watermarkEnabled !== false,
                isShareable: record.isShareable === true,
                initialPageIndex: LearningProgress.resumePage(resourceId)
            })
            break
        default:
            stack.push(Qt.resolvedUrl("Course.qml"), { courseId: textOf(record.c_id) })
        }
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

        // The row stands in an item of its own, not straight in the column: on Qt 6.4 a layout
        // nested in another is laid out again only when its own size changes, so the drawer that
        // appears when the page widens past the compact layout would keep the place it had while
        // hidden. Alone in its item, the row lays itself out on every change.
        Item {
            id: contentArea

            Layout.fillWidth: true
            Layout.fillHeight: true

            RowLayout {
                id: contentRow

                objectName: "homeContentRow"
                anchors.fill: parent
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

                        QuizSubmissionNotice {
                            Layout.fillWidth: true
                            waitingCount: QuizSubmissions.waitingCount
                            firstWaitingTitle: QuizSubmissions.firstWaitingTitle
                            uncheckedCount: QuizSubmissions.uncheckedCount
                            firstUncheckedTitle: QuizSubmissions.firstUncheckedTitle
                            unconfirmedCount: QuizSubmissions.unconfirmedCount
                            firstUnconfirmedTitle: QuizSubmissions.firstUnconfirmedTitle
                        }

                        // The continue-learning rail: the three items used last, newest first. It
                        // takes no room while there are none.
                        Item {
                            id: continueLearning

                            readonly property var recentItems: LearningProgress.recentItems

                            objectName: "homeContinueLearning"
                            Layout.fillWidth: true
                            visible: recentItems.length > 0
                            // Hidden, it takes no room at all.
                            implicitHeight: visible ? railColumn.implicitHeight : 0

                            ColumnLayout {
                                id: railColumn

                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.top: parent.top
                                spacing: Theme.spacing

                                Text {
                                    objectName: "homeContinueLearningHeading"
                                    // Set, not left to the text: a set alignment mirrors with the
                                    // page, so a Latin heading starts at the right in Arabic too.
                                    horizontalAlignment: Text.AlignLeft
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 10
                                    text: qsTr("Continue learning")
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 20
                                    font.bold: true
                                    elide: Text.ElideRight
                                    Accessible.role: Accessible.Heading
                                    Accessible.name: text
                                }

                                ListView {
                                    id: continueLearningList

                                    // How far the user moved the row from its newest card, toward the older
                                    // ones: a resize keeps it. Only the user's moves count (wheel, drag,
                                    // flick, scroll bar); the list's own answers to a resize do not, as they
                                    // may read an origin still of the old width.
                                    property real startOffset: 0

                                    // The scroll range, [originX, originX + contentWidth - width] while the
                                    // cards are wider than the row. Narrower, the row rests where its newest
                                    // card stands at the start edge, which in right-to-left is the right one.
                                    function clampContentX(value) {
                                        const extent = Math.max(0, contentWidth - width)
                                        const lowest = effectiveLayoutDirection === Qt.RightToLeft
                                                ? originX + Math.min(0, contentWidth - width) : originX
                                        return Math.max(lowest, Math.min(Number(value), lowest + extent))
                                    }

                                    // How long ago, computed when a card is built and not refreshed after.
                                    function formatTime(isoString) {
                                        if (isoString === undefined || isoString === null || isoString === "")
                                            return ""
                                        const when = new Date(isoString)
                                        if (isNaN(when.getTime()))
                                            return ""
                                        const minutes = Math.floor((Date.now() - when.getTime()) / 60000)
                                        if (minutes < 1)
                                            return qsTr("Just now")
                                        if (minutes < 60)
                                            return qsTr("%1m ago").arg(DisplayFormat.integer(minutes))
                                        const hours = Math.floor(minutes / 60)
                                        if (hours < 24)
                                            return qsTr("%1h ago").arg(DisplayFormat.integer(hours))
                                        return qsTr("%1d ago").arg(DisplayFormat.integer(Math.floor(hours / 24)))
                                    }

                                    // Where the newest card stands at the start edge of the row.
                                    function startContentX() {
                                        return effectiveLayoutDirection === Qt.RightToLeft
                                                ? originX + contentWidth - width : originX
                                    }

                                    // How far the row is scrolled from its newest card, toward the older ones.
                                    function offsetFromStart(x) {
                                        return effectiveLayoutDirection === Qt.RightToLeft ? startContentX() - x
                                                                                           : x - startContentX()
                                    }

                                    // A resize keeps the row as far from its newest card as the user left it,
                                    // within the new range. In right-to-left the newest card stands at the
                                    // right end, which the list's own handling of a resize loses when a layout
                                    // passes through a width much narrower than the cards.
                                    function reclamp() {
                                        const extent = Math.max(0, contentWidth - width)
                                        const offset = Math.max(0, Math.min(startOffset, extent))
                                        const wanted = clampContentX(effectiveLayoutDirection === Qt.RightToLeft
                                                                     ? startContentX() - offset
                                                                     : startContentX() + offset)
                                        if (wanted !== contentX)
                                            contentX = wanted
                                        returnToBounds()
                                    }

                                    function noteUserMove() {
                                        startOffset = Math.max(0, offsetFromStart(contentX))
                                    }


                                    objectName: "continueLearningList"
                                    Layout.fillWidth: true
                                    Layout.preferredHeight: 128
                                    orientation: ListView.Horizontal
                                    spacing: 0
                                    clip: true
                                    boundsBehavior: Flickable.StopAtBounds
                                    // The list places its cards itself, from the right in Arabic; the
                                    // page's mirroring would turn that round once more.
                                    LayoutMirroring.enabled: false
                                    LayoutMirroring.childrenInherit: false
                                    layoutDirection: SettingsController.layoutDirection
                                    model: continueLearning.recentItems

                                    onContentWidthChanged: reclamp()
                                    onWidthChanged: reclamp()
                                    onOriginXChanged: reclamp()
                                    onContentXChanged: {
                                        if (moving || railScrollBar.pressed)
                                            noteUserMove()
                                    }
                                    onMovementEnded: noteUserMove()
                                    onCountChanged: newestIntoView.restart()
                                    Component.onCompleted: newestIntoView.restart()

                                    // On the next turn, once the cards of the new count stand; a
                                    // timer of the list's own goes with the page.
                                    Timer {
                                        id: newestIntoView

                                        interval: 0
                                        onTriggered: {
                                            continueLearningList.startOffset = 0
                                            continueLearningList.positionViewAtBeginning()
                                        }
                                    }

                                    // The scroll bar overlays the 32 px below the cards, never their text.
                                    ScrollBar.horizontal: QuorinScrollBar {
                                        id: railScrollBar

                                        policy: ScrollBar.AsNeeded
                                        interactive: true
                                    }

                                    delegate: RecentlyViewedCard {
                                        required property var modelData

                                        objectName: "recentCard-" + resourceId
                                        resourceId: page.textOf(modelData.r_id)
                                        courseId: page.textOf(modelData.c_id)
                                        title: page.textOf(modelData.title)
                                        courseName: page.textOf(modelData.course)
                                        type: page.textOf(modelData.r_type)
                                        imageUrl: page.textOf(modelData.img)
                                        progress: Number(modelData.prog) || 0
                                        timeElapsed: continueLearningList.formatTime(modelData.timestamp)
                                        onClicked: page.openRecentItem(modelData)
                                    }

                                    // The row and the page share the wheel: the row takes it while it can
                                    // move, except that an upward turn first scrolls the page back to its
                                    // top; at either end of the row the page takes it.
                                    // A child of the list itself, not of its moving content.
                                    MouseArea {
                                        objectName: "continueLearningWheel"
                                        parent: continueLearningList
                                        anchors.fill: parent
                                        z: 1
                                        acceptedButtons: Qt.NoButton
                                        onWheel: wheel => {
                                            const delta = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y
                                            const pageFlickable = courseScrollView.contentItem
                                            if (delta === 0 || (pageFlickable && page.wheelShouldRevealPage(
                                                                    delta, pageFlickable.contentY, pageFlickable.originY))) {
                                                wheel.accepted = false
                                                return
                                            }
                                            const list = continueLearningList
                                            const direction = list.effectiveLayoutDirection === Qt.RightToLeft ? -1 : 1
                                            const nextX = list.clampContentX(list.contentX - delta * direction)
                                            const moves = Math.abs(nextX - list.contentX) > 0.01
                                            if (moves) {
                                                list.contentX = nextX
                                                list.noteUserMove()
                                            }
                                            wheel.accepted = moves
                                        }
                                    }
                                }
                            }
                        }

                        // The enrolled courses, in their category groups.
                        ColumnLayout {
                            id: catalogue

                            readonly property var groups: page.categorizedEnrollments()

                            // The enrollment's course, or null when it has none.
                            function courseOf(record) {
                                const course = record ? record.course : undefined
                                return course !== null && typeof course === "object" && !Array.isArray(course) ? course : null
                            }

                            function hasText(value) {
                                return value !== undefined && value !== null
                            }

                            function titleOf(record) {
                                const course = courseOf(record)
                                if (!course)
                                    return qsTr("Unknown")
                                return hasText(course.title) ? String(course.title) : qsTr("Course title")
                            }

                            function authorOf(record) {
                                const course = courseOf(record)
                                const author = course ? course.author : undefined
                                if (author === undefined || author === null)
                                    return qsTr("Unknown author")
                                return hasText(author.fullName) ? String(author.fullName) : qsTr("Unknown author")
                            }

                            function institutionOf(record) {
                                const course = courseOf(record)
                                if (!course)
                                    return ""
                                if (course.institution)
                                    return page.textOf(course.institution.name)
                                if (course.year && course.year.institution)
                                    return page.textOf(course.year.institution.name)
                                return ""
                            }

                            objectName: "homeCourseCatalogue"
                            Layout.fillWidth: true
                            spacing: Theme.spacing

                            Text {
                                objectName: "homeCatalogueHeading"
                                horizontalAlignment: Text.AlignLeft
                                Layout.fillWidth: true
                                Layout.leftMargin: 10
                                text: qsTr("Your courses")
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: 20
                                font.bold: true
                                elide: Text.ElideRight
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }

                            Repeater {
                                objectName: "homeCategoryGroups"
                                model: catalogue.groups

                                // A framed block with its heading; the uncategorised courses alone
                                // stand bare under "Your courses".
                                Rectangle {
                                    id: groupBlock

                                    required property var modelData
                                    readonly property bool framed: modelData.framed

                                    objectName: "homeCategoryGroup"
                                    Layout.fillWidth: true
                                    Layout.preferredHeight: groupColumn.implicitHeight + (framed ? 2 * Theme.spacing : 0)
                                    radius: Theme.radius
                                    color: framed ? Theme.surface : "transparent"
                                    border.width: framed ? 1 : 0
                                    border.color: Theme.border

                                    ColumnLayout {
                                        id: groupColumn

                                        anchors.left: parent.left
                                        anchors.right: parent.right
                                        anchors.top: parent.top
                                        anchors.margins: groupBlock.framed ? Theme.spacing : 0
                                        spacing: Theme.smallSpacing

                                        Text {
                                            objectName: "homeCategoryHeading"
                                            horizontalAlignment: Text.AlignLeft
                                            Layout.fillWidth: true
                                            visible: groupBlock.framed
                                            text: groupBlock.modelData.title
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            color: Theme.textSecondary
                                            font.family: Theme.fontFamily
                                            font.pixelSize: 16
                                            font.bold: true
                                            Accessible.role: Accessible.Heading
                                            Accessible.name: text
                                        }

                                        ResponsiveGrid {
                                            id: courseGrid

                                            objectName: "homeCourseGrid"
                                            Layout.fillWidth: true
                                            Layout.preferredHeight: contentHeight
                                            spacing: 0
                                            model: groupBlock.modelData.courses
                                            // Placed once at a real width, a card glides on later moves.
                                            onLaidOut: {
                                                if (width <= 0)
                                                    return
                                                for (let index = 0; index < groupBlock.modelData.courses.length; ++index) {
                                                    const placed = itemAt(index)
                                                    if (placed)
                                                        placed.placementAnimated = true
                                                }
                                            }

                                            delegate: CourseCard {
                                                required property var modelData
                                                readonly property string courseId: EnrollmentCatalogue.courseIdOf(modelData)

                                                objectName: "courseCard-" + courseId
                                                width: courseGrid.cellWidth
                                                height: courseGrid.cellHeight
                                                title: catalogue.titleOf(modelData)
                                                author: catalogue.authorOf(modelData)
                                                institution: catalogue.institutionOf(modelData)
                                                imageUrl: page.textOf(catalogue.courseOf(modelData)?.imageUrl)
                                                // The store's own figure once the course page has
                                                // recorded the course, else the enrollment's.
                                                progress: {
                                                    LearningProgress.revision
                                                    const fraction = LearningProgress.courseProgress(
                                                        courseId, page.normalizedProgress(modelData.progress))
                                                    return Math.round(fraction * 100)
                                                }
                                                onClicked: page.openCourse(modelData)
                                            }
                                        }
                                    }
                                }
                            }

                            Text {
                                objectName: "homeCatalogueEmpty"
                                Layout.fillWidth: true
                                Layout.topMargin: Theme.spacing
                                visible: !UserIdentity.loading && UserIdentity.enrollments.length === 0
                                text: UserIdentity.profileErrorText !== "" ? UserIdentity.profileErrorText
                                                                           : qsTr("No courses are available yet.")
                                textFormat: Text.PlainText
                                color: UserIdentity.profileErrorText !== "" ? Theme.warning : Theme.textSecondary
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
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
    }

    OfflineVault {
        id: compactVaultDrawer

        objectName: "homeVaultDrawer"
        x: mainLayout.x + contentArea.x
        y: mainLayout.y + contentArea.y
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
