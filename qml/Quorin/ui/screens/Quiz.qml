import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The quiz page: one attempt at one quiz, pushed with { quizId }. The root keeps the view state
// that belongs to the page rather than to the attempt (filter, scroll offsets, a question switch
// in progress), the two quiz preferences, and turns keys and clicks into controller operations.
// The regions (quiz/) get what they show through their properties and report through signals.
Rectangle {
    id: page

    property string quizId: ""
    readonly property QuizController quizController: controller
    property string nickname: ""
    property alias showImmediateCorrectness: quizSettings.showImmediateCorrectness
    property alias autoAdvance: quizSettings.autoAdvance
    property string questionFilter: "all"
    property var questionScrollPositions: ({})
    property int pendingQuestionIndex: -1
    property int questionTransitionDirection: 1
    readonly property string questionTransitionAxis: wideNavigation ? "vertical" : "horizontal"
    readonly property bool wideNavigation: width >= 850
    readonly property bool compactActionLayout: width < 760
    readonly property bool reducedMotion: Theme.animDuration === 0
    readonly property bool rightToLeft: SettingsController.layoutDirection === Qt.RightToLeft
    readonly property bool compactFlowRightToLeft: compactQuestionNavigator.flowRightToLeft
    readonly property bool activePresentation: controller.state === QuizController.Active
                                               || controller.state === QuizController.OfflineReadOnly
                                               || controller.state === QuizController.ReviewRequired
    readonly property bool activeHeaderInline: Math.max(0, Math.min(900, width - 64 - 112))
                                               >= metadataRow.implicitWidth + 180 + Theme.smallSpacing
    property url markIconSource: "qrc:/qt/qml/Quorin/assets/icons/mark.svg"
    // The rows, counts and neighbours are derived by the controller's models; the page only reads.
    readonly property var questionModel: controller.questionModel
    readonly property var navigatorModel: controller.navigatorModel
    readonly property int questionCount: questionModel.count
    readonly property int unansweredCount: navigatorModel.unansweredCount
    readonly property var filteredQuestionIndexes: navigatorModel.questionIndexes
    readonly property int previousQuestionIndex: navigatorModel.previousIndex
    readonly property int nextQuestionIndex: navigatorModel.nextIndex

    objectName: "quizPage"
    color: Theme.background
    focus: true

    // --- Query functions ---------------------------------------------------------------------

    function quizModeText() {
        return controller.quizType === "TIMED" ? qsTr("Timed") : qsTr("Ordinary")
    }

    function questionFormatText(question) {
        return question && question.type === "WRITTEN" ? qsTr("Written") : qsTr("MCQ")
    }

    function overallFormatText() {
        const written = questionModel.writtenCount
        if (written > 0 && written < questionCount)
            return qsTr("Mixed")
        if (questionCount > 0 && written === questionCount)
            return qsTr("Written")
        return qsTr("MCQ")
    }

    function currentQuestionRecord() {
        const question = controller.currentQuestion
        return question && question.id !== undefined ? question : null
    }

    // An answered multiple-choice question shows its right option and takes no other choice.
    function questionLocked(question = currentQuestionRecord()) {
        return controller.quizType === "ORDINARY" && showImmediateCorrectness && question !== null
                && question.type === "MCQ" && questionModel.currentAnswered
    }

    // A focused text field or editor takes the typed keys.
    function activeTextInput() {
        return FocusChain.textEntryFocused(page.Window.activeFocusItem)
    }

    // A pop-up reports itself opened and has a close policy; its item sits in the window's overlay.
    function focusInOpenPopup() {
        const window = page.Window.window
        const overlay = page.Overlay.overlay
        for (let item = window ? window.activeFocusItem : null; item; item = item.parent) {
            if (item.opened === true && item.closePolicy !== undefined)
                return true
            if (overlay && item === overlay)
                return true
        }
        return false
    }

    function navigationShortcutBlocked() {
        return Theme.activeDialogs > 0 || activeTextInput() || focusInOpenPopup()
    }

    function decodeAnswerShortcut(event) {
        if (event.key >= Qt.Key_A && event.key <= Qt.Key_Z)
            return event.key - Qt.Key_A
        if (event.key >= Qt.Key_1 && event.key <= Qt.Key_9)
            return event.key - Qt.Key_1
        if (event.key === Qt.Key_0)
            return -1
        const character = event.text.length > 0 ? event.text.charAt(0) : ""
        if (character.length === 0)
            return -1
        for (const row of ["123456789", "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669",
                           "\u06F1\u06F2\u06F3\u06F4\u06F5\u06F6\u06F7\u06F8\u06F9", "!@#$%^&*("]) {
            const position = row.indexOf(character)
            if (position >= 0)
                return position
        }
        return -1
    }

    function formatSeconds(value) {
        return value < 0 ? "" : DisplayFormat.duration(value)
    }

    // --- Operations ---------------------------------------------------------------------------

    function saveScrollPosition() {
        const question = currentQuestionRecord()
        if (!question || !question.id)
            return
        const positions = Object.assign({}, questionScrollPositions)
        positions[question.id] = questionCard.scroll.contentY
        questionScrollPositions = positions
    }

    function restoreScrollPosition() {
        const question = currentQuestionRecord()
        const top = questionCard.scroll.originY
        const stored = question && questionScrollPositions[question.id] !== undefined
                ? questionScrollPositions[question.id] : top
        const bottom = Math.max(top, top + questionCard.scroll.contentHeight - questionCard.scroll.height)
        questionCard.scroll.contentY = Math.max(top, Math.min(bottom, stored))
    }

    function navigateTo(index) {
        if (index < 0 || index >= questionCount || index === controller.currentQuestionIndex)
            return
        saveScrollPosition()
        pendingQuestionIndex = index
        questionTransitionDirection = index > controller.currentQuestionIndex ? 1 : -1
        if (reducedMotion) {
            questionSwitchAnimation.stop()
            switchPendingQuestion()
        } else {
            questionSwitchAnimation.restart()
        }
    }

    function switchPendingQuestion() {
        if (pendingQuestionIndex < 0)
            return
        controller.currentQuestionIndex = pendingQuestionIndex
        pendingQuestionIndex = -1
        restoreScrollPosition()
        followCurrentQuestion()
    }

    function followCurrentQuestion() {
        // After the navigators have taken their new model.
        Qt.callLater(page.centerCurrentQuestion)
    }

    function centerCurrentQuestion() {
        const position = filteredQuestionIndexes.indexOf(controller.currentQuestionIndex)
        if (position < 0)
            return
        if (wideNavigation)
            centerNavigator(questionSidebar.list, position, false)
        else
            centerNavigator(compactQuestionNavigator.list, position, true)
    }

    // Where the list's start would stand with this tile in its middle, kept inside the content as the
    // list's own centring keeps it; null without a tile.
    function centeredOffset(list, tile, horizontal) {
        if (!tile)
            return null
        const viewSize = horizontal ? list.width : list.height
        const origin = horizontal ? list.originX : list.originY
        const contentSize = horizontal ? list.contentWidth : list.contentHeight
        const tileStart = horizontal ? tile.x : tile.y
        const tileSize = horizontal ? tile.width : tile.height
        const wanted = tileStart + (tileSize - viewSize) / 2
        return Math.max(origin, Math.min(wanted, origin + contentSize - viewSize))
    }

    function centerNavigator(list, modelIndex, horizontal) {
        if (!list || modelIndex < 0)
            return
        list.cancelFlick()
        const before = horizontal ? list.contentX : list.contentY
        list.currentIndex = modelIndex
        // With the tile made, its centre is known without moving the list: jumping there and back
        // would release and make the tiles of both ends before the next frame, on every answer.
        const settled = centeredOffset(list, list.itemAtIndex(modelIndex), horizontal)
        if (settled === null)
            list.positionViewAtIndex(modelIndex, ListView.Center)
        const after = settled !== null ? settled : horizontal ? list.contentX : list.contentY
        if (Math.abs(after - before) <= 0.5)
            return
        if (reducedMotion) {
            if (horizontal)
                list.contentX = after
            else
                list.contentY = after
            return
        }
        const animation = horizontal ? horizontalNavigatorAnimation : verticalNavigatorAnimation
        animation.stop()
        if (horizontal)
            list.contentX = before
        else
            list.contentY = before
        animation.from = before
        animation.to = after
        animation.start()
    }

    // An answer changes the screen: the frame is asked for before the answer's own work, so that
    // the platform's wait for the next frame runs alongside it instead of after its first change.
    function askForFrame() {
        if (page.Window.window)
            page.Window.window.requestUpdate()
    }

    function chooseAnswer(id, value) {
        askForFrame()
        controller.setAnswer(id, value)
        followCurrentQuestion()
        if (!autoAdvance)
            return
        const question = currentQuestionRecord()
        const correct = question !== null && Number(question.correctOptionIndex) === Number(value)
        // Waiting for a right choice would tell the answer away in a timed quiz, where the
        // correct option is never shown: there any choice moves on.
        const waitForCorrect = showImmediateCorrectness && controller.quizType === "ORDINARY"
        if (!waitForCorrect || correct) {
            const next = navigatorModel.adjacent(1)
            if (next >= 0)
                navigateTo(next)
        }
    }

    function toggleAnswerElimination(id, index) {
        askForFrame()
        controller.toggleEliminated(id, index)
        followCurrentQuestion()
    }

    function handleAnswerPointer(button, id, index) {
        if (button === Qt.RightButton)
            toggleAnswerElimination(id, index)
        else
            chooseAnswer(id, index)
    }

    function handleNavigationShortcut(event) {
        let direction = 0
        if (wideNavigation) {
            if (event.key === Qt.Key_Up)
                direction = -1
            else if (event.key === Qt.Key_Down)
                direction = 1
        } else if (event.key === Qt.Key_Left) {
            direction = rightToLeft ? 1 : -1
        } else if (event.key === Qt.Key_Right) {
            direction = rightToLeft ? -1 : 1
        }
        // Every other key goes on to the answers without the look through the focus chain.
        if (direction === 0 || controller.state !== QuizController.Active || navigationShortcutBlocked())
            return false
        const target = navigatorModel.adjacent(direction)
        if (target >= 0)
            navigateTo(target)
        event.accepted = true
        return true
    }

    function handleAnswerShortcut(event) {
        // Ctrl+C copies and Ctrl+A selects: a command key never chooses an answer.
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return
        if (controller.state !== QuizController.Active || !controller.canEdit)
            return
        // The card's record of the current question: each read of the controller's makes it anew.
        const question = questionCard.question
        if (question === null || question.type !== "MCQ" || questionLocked(question) || activeTextInput())
            return
        const index = decodeAnswerShortcut(event)
        const options = question.options || []
        if (index < 0 || index >= options.length)
            return
        if (event.modifiers & Qt.ShiftModifier)
            toggleAnswerElimination(question.id, index)
        else
            chooseAnswer(question.id, index)
        event.accepted = true
    }

    Keys.priority: Keys.BeforeItem
    Keys.onPressed: event => {
        if (!handleNavigationShortcut(event))
            handleAnswerShortcut(event)
    }

    onFilteredQuestionIndexesChanged: followCurrentQuestion()
    onWideNavigationChanged: followCurrentQuestion()

    Component.onCompleted: {
        page.forceActiveFocus()
        controller.open()
    }

    // Loading the attempt leaves the script engine enough garbage that its first collection falls
    // on the student's first key: it runs instead once the questions are on screen and idle.
    Timer {
        id: idleCollection

        property bool collected: false

        interval: 300
        running: page.activePresentation && !collected
        onTriggered: {
            collected = true
            gc()
        }
    }

    SettingsCategory {
        id: quizSettings

        category: "quiz"

        property bool showImmediateCorrectness: false
        property bool autoAdvance: false
    }

    Binding {
        target: controller.questionModel
        property: "showImmediateCorrectness"
        value: page.showImmediateCorrectness
    }

    Binding {
        target: controller.navigatorModel
        property: "filter"
        value: page.questionFilter
    }

    QuizController {
        id: controller

        // The last step of the countdown to the quiz's chat page that went to the snackbar.
        property string countdownMessage: ""

        quizId: page.quizId
        onFeedback: (message, severity) => {
            // The steps come a second apart: each takes the place of the one on show instead of
            // queuing behind it, so the snackbar keeps time with the page that opens.
            if (countdownMessage !== "" && Snackbar.message === countdownMessage)
                Snackbar.dismiss()
            countdownMessage = aiRedirectSeconds > 0 ? message : ""
            Snackbar.show(message, severity)
        }
    }

    Connections {
        target: controller

        // The written field shows what is stored whenever nobody types in it.
        function onChanged() {
            questionCard.refreshWrittenText()
        }

        // The time-up and the dialog's submission take the text being typed along.
        function onSubmissionStarting() {
            questionCard.handOverFocusedText()
        }
    }

    // Leaving the page or quitting while typing keeps what was typed.
    Connections {
        target: page.StackView

        function onRemoved() {
            questionCard.endEditing()
        }
    }

    Connections {
        target: Qt.application

        function onAboutToQuit() {
            questionCard.handOverFocusedText()
        }
    }

    // --- Frame ----------------------------------------------------------------------------------

    ColumnLayout {
        id: pageColumn

        anchors.fill: parent
        anchors.margins: page.compactActionLayout ? Theme.spacing : Theme.largeSpacing
        spacing: Theme.spacing

        Item {
            id: header

            readonly property real activeHeight: page.activeHeaderInline
                                                 ? Math.max(48, titleLabel.implicitHeight, metadataRow.implicitHeight)
                                                 : titleLabel.implicitHeight + 6 + metadataRow.implicitHeight
            readonly property real headerHeight: page.activePresentation ? activeHeight : 48

            objectName: "quizHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: headerHeight
            Layout.minimumHeight: headerHeight
            implicitHeight: headerHeight
            // Each frame that changes an item, Qt Quick walks the hover-aware items for the pointer:
            // a region that clips is passed over unless the pointer is in it. Nothing here draws
            // beyond the region's edges.
            clip: true

            QuorinBackIconButton {
                objectName: "quizBackButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: qsTr("Back to course")
                onClicked: page.StackView.view.pop()
            }

            Item {
                id: centreBlock

                objectName: "centeredQuizMetadata"
                visible: page.activePresentation
                width: Math.max(0, Math.min(900, header.width - 112))
                height: page.activeHeaderInline ? Math.max(titleLabel.height, metadataRow.height)
                                                : titleLabel.height + 6 + metadataRow.height
                anchors.centerIn: parent

                readonly property real inlineTitleWidth: Math.max(180, Math.min(titleLabel.implicitWidth,
                                                                                width - metadataRow.implicitWidth
                                                                                - Theme.smallSpacing))

                QuorinElidedLabel {
                    id: titleLabel

                    objectName: "activeQuizTitle"
                    text: controller.title.length > 0 ? controller.title : qsTr("Quiz")
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.bold: true
                    color: Theme.text
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.NoWrap
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    // Explicit coordinates: the title stays left of its row in either direction.
                    width: page.activeHeaderInline ? centreBlock.inlineTitleWidth : centreBlock.width
                    x: page.activeHeaderInline ? (centreBlock.width - width - Theme.smallSpacing
                                                  - metadataRow.width) / 2 : 0
                    y: page.activeHeaderInline ? (centreBlock.height - height) / 2 : 0
                }

                Row {
                    id: metadataRow

                    objectName: "activeQuizMetadataRow"
                    spacing: Theme.smallSpacing
                    x: page.activeHeaderInline ? titleLabel.x + titleLabel.width + Theme.smallSpacing
                                               : (centreBlock.width - width) / 2
                    y: page.activeHeaderInline ? (centreBlock.height - height) / 2 : titleLabel.height + 6

                    QuizMetadataPill {
                        objectName: "activeQuizMode"
                        text: page.quizModeText()
                    }

                    QuizMetadataPill {
                        objectName: "activeQuestionFormat"
                        text: page.questionFormatText(page.currentQuestionRecord())
                    }

                    Label {
                        objectName: "activeQuestionTracker"
                        height: 30
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 13
                        color: Theme.textSecondary
                        text: qsTr("%1/%2 · %3 answered")
                              .arg(DisplayFormat.integer(controller.currentQuestionIndex + 1))
                              .arg(DisplayFormat.integer(page.questionCount))
                              .arg(DisplayFormat.integer(controller.answeredCount))
                    }

                    // Says when the latest change is kept on this computer: a crash from then on
                    // loses nothing. As wide as its longest text, so the header does not move
                    // while it changes; an attempt started or resumed here has it from the start.
                    // Each state has its text laid out once and a change shows another one: laying
                    // a text out anew at every answer and again at its "Saved" came on every key.
                    Item {
                        id: localSaveLine

                        readonly property int saveState: controller.localSave
                        // What the line says now.
                        readonly property string text: saveState === QuizController.Saved ? savedMetrics.text
                                                       : saveState === QuizController.SaveFailed ? saveFailedMetrics.text
                                                       : savingMetrics.text

                        objectName: "activeQuizLocalSave"
                        visible: saveState !== QuizController.NothingSaved
                        width: Math.ceil(Math.max(savedMetrics.advanceWidth, savingMetrics.advanceWidth,
                                                saveFailedMetrics.advanceWidth))
                        height: 30

                        Repeater {
                            model: [
                                { saveState: QuizController.Saving, text: savingMetrics.text },
                                { saveState: QuizController.Saved, text: savedMetrics.text },
                                { saveState: QuizController.SaveFailed, text: saveFailedMetrics.text }
                            ]

                            Label {
                                required property var modelData

                                anchors.fill: localSaveLine
                                visible: localSaveLine.saveState === modelData.saveState
                                verticalAlignment: Text.AlignVCenter
                                horizontalAlignment: Text.AlignLeft
                                font.pixelSize: 13
                                color: modelData.saveState === QuizController.SaveFailed ? Theme.error
                                                                                         : Theme.textSecondary
                                text: modelData.text
                            }
                        }

                        TextMetrics {
                            id: savedMetrics

                            font.pixelSize: 13
                            text: qsTr("Saved on this computer")
                        }

                        TextMetrics {
                            id: savingMetrics

                            font.pixelSize: 13
                            text: qsTr("Saving on this computer…")
                        }

                        TextMetrics {
                            id: saveFailedMetrics

                            font.pixelSize: 13
                            text: qsTr("Not saved on this computer")
                        }
                    }

                    Rectangle {
                        id: countdownPill

                        readonly property bool urgent: controller.remainingSeconds < 60

                        objectName: "activeQuizCountdown"
                        visible: controller.remainingSeconds >= 0
                        width: countdownLabel.implicitWidth + 20
                        height: 30
                        radius: height / 2
                        border.width: 1
                        color: urgent ? Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.18) : Theme.surface
                        border.color: urgent ? Theme.error : Theme.border

                        Label {
                            id: countdownLabel

                            objectName: "activeQuizCountdownLabel"
                            anchors.centerIn: parent
                            text: page.formatSeconds(controller.remainingSeconds)
                            font.bold: true
                            color: Theme.text
                        }
                    }
                }
            }

            HelpCircleButton {
                objectName: "quizHelpButton"
                visible: page.activePresentation
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                onClicked: shortcutsOverlay.open()
            }
        }

        QuorinNotice {
            id: notice

            readonly property bool reviewingCurrent: controller.state === QuizController.ReviewRequired
                                                     && page.currentQuestionRecord() !== null
                                                     && controller.reviewQuestionIds.indexOf(
                                                         page.currentQuestionRecord().id) >= 0
            // A question under review holds every answer until it is reviewed: any other question
            // says which one it waits for and leads there, since only that one can let it go.
            readonly property int blockingIndex: page.questionModel.firstUnderReviewIndex
            readonly property bool waitingForReview: controller.state === QuizController.ReviewRequired
                                                     && !reviewingCurrent && blockingIndex >= 0
            readonly property string blockingNumber: DisplayFormat.integer(blockingIndex + 1)

            objectName: "quizNotice"
            Layout.fillWidth: true
            visible: controller.errorMessage.length > 0
            message: waitingForReview
                     ? qsTr("Question %1 changed. Answers can be changed again once you have reviewed it.")
                       .arg(blockingNumber)
                     : controller.errorMessage
            details: controller.errorDetails
            severity: controller.state === QuizController.OfflineReadOnly
                      || controller.state === QuizController.ReviewRequired
                      || (controller.state === QuizController.Leaderboard && controller.submissionWithdrawn)
                      ? "warning" : "error"
            actionText: controller.state === QuizController.Failed ? qsTr("Retry")
                        : controller.timeUpSubmissionFailed ? qsTr("Try again")
                        : controller.submissionNotTaken ? qsTr("Submit again")
                        : controller.submissionOwed && !controller.online ? qsTr("Try again")
                        : controller.attemptStandingUnknown ? qsTr("Refresh status")
                        : reviewingCurrent ? qsTr("Keep this answer")
                        : waitingForReview ? qsTr("Go to question %1").arg(blockingNumber) : ""
            onActionTriggered: {
                // A reload that finds the connection back sends the submission still owed.
                if (controller.state === QuizController.Failed
                        || (controller.submissionOwed && !controller.online)
                        || controller.attemptStandingUnknown)
                    controller.retry()
                else if (controller.timeUpSubmissionFailed || controller.submissionNotTaken)
                    controller.submit()
                else if (waitingForReview)
                    page.navigateTo(blockingIndex)
                else if (page.currentQuestionRecord() !== null)
                    controller.keepChangedAnswer(page.currentQuestionRecord().id)
            }
        }

        Item {
            id: workspace

            objectName: "quizWorkspace"
            Layout.fillWidth: true
            Layout.fillHeight: true

            QuorinSpinner {
                objectName: "quizLoadingSpinner"
                width: Theme.workspaceSpinnerSize
                height: Theme.workspaceSpinnerSize
                anchors.centerIn: parent
                running: controller.state === QuizController.Loading
                visible: running
            }

            // The working area: the navigator's sidebar at the leading edge, then the main column of
            // question card, compact navigator and action bar.
            RowLayout {
                id: workingArea

                // Filter value to the number of questions it holds, for both sets of pills.
                readonly property var filterCounts: ({ all: page.questionCount,
                                                       unanswered: page.unansweredCount,
                                                       marked: page.navigatorModel.markedCount })

                objectName: "quizWorkingArea"
                anchors.fill: parent
                visible: page.activePresentation
                spacing: Theme.spacing

                QuizQuestionSidebar {
                    id: questionSidebar

                    objectName: "questionSidebar"
                    // Passed over by the hover walk unless the pointer is in it (see the header).
                    clip: true
                    visible: page.wideNavigation
                    Layout.preferredWidth: page.wideNavigation ? 220 : 0
                    Layout.fillHeight: true
                    navigatorModel: page.navigatorModel
                    selectedFilter: page.questionFilter
                    filterCounts: workingArea.filterCounts
                    rightToLeft: page.rightToLeft
                    markIconSource: page.markIconSource
                    onFilterChosen: value => page.questionFilter = value
                    onQuestionChosen: index => page.navigateTo(index)
                    onListResized: page.followCurrentQuestion()
                }

                ColumnLayout {
                    id: mainColumn

                    objectName: "quizMainColumn"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: Theme.smallSpacing

                    QuizQuestionCard {
                        id: questionCard

                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        question: page.currentQuestionRecord()
                        // From the current row, a property a field: the whole answers map would be
                        // made anew for every answer, and so would a map of the whole row.
                        storedAnswer: page.questionModel.currentAnswered && questionId.length > 0
                                      ? page.questionModel.currentStoredAnswer : null
                        writtenDraft: controller.writtenDrafts[questionId]
                        answered: page.questionModel.currentAnswered
                        eliminatedOptions: page.questionModel.currentEliminatedOptions
                        selfGrade: controller.selfGrades[questionId]
                        canEdit: controller.canEdit
                        locked: page.questionLocked(question)
                        ordinary: controller.quizType === "ORDINARY"
                        onOptionClicked: (button, id, index) => page.handleAnswerPointer(button, id, index)
                        onWrittenTextHandedOver: (id, text) => controller.setWrittenAnswer(id, text)
                        onSelfGradeChosen: (id, correct) => controller.setSelfGrade(id, correct)
                        onBackgroundPressed: page.forceActiveFocus()
                    }

                    QuizCompactFilterBar {
                        id: compactQuestionFilters

                        objectName: "compactQuestionFilters"
                        // Passed over by the hover walk unless the pointer is in it (see the header).
                        clip: true
                        visible: !page.wideNavigation
                        Layout.fillWidth: true
                        // Sized by the width rule, not by `visible`: that one also turns false while the
                        // working area is hidden, and the column kept the 0 it read then once a notice
                        // appeared, so the bars ran into the action bar.
                        Layout.preferredHeight: page.wideNavigation ? 0 : 86
                        selectedFilter: page.questionFilter
                        filterCounts: workingArea.filterCounts
                        rightToLeft: page.rightToLeft
                        onFilterChosen: value => page.questionFilter = value
                    }

                    QuizCompactStrip {
                        id: compactQuestionNavigator

                        objectName: "compactQuestionNavigator"
                        visible: !page.wideNavigation
                        Layout.fillWidth: true
                        Layout.preferredHeight: page.wideNavigation ? 0 : 60
                        navigatorModel: page.navigatorModel
                        rightToLeft: page.rightToLeft
                        markIconSource: page.markIconSource
                        onQuestionChosen: index => page.navigateTo(index)
                        onListResized: page.followCurrentQuestion()
                    }

                    QuizActionBar {
                        id: quizBottomBar

                        // Passed over by the hover walk unless the pointer is in it (see the header).
                        clip: true
                        hasQuestion: questionCard.questionId.length > 0
                        marked: hasQuestion && page.questionModel.currentMarked
                        availableWidth: workingArea.width - (page.wideNavigation ? 220 + workingArea.spacing : 0)
                        compactLayout: page.compactActionLayout
                        wideNavigation: page.wideNavigation
                        compactFlowRightToLeft: page.compactFlowRightToLeft
                        rightToLeft: page.rightToLeft
                        hasPrevious: page.previousQuestionIndex >= 0
                        hasNext: page.nextQuestionIndex >= 0
                        online: controller.online
                        syncing: controller.syncing
                        markIconSource: page.markIconSource
                        onDiscussRequested: controller.discussCurrentQuestion()
                        onMarkToggled: controller.toggleMarked(questionCard.questionId)
                        onPreviousRequested: page.navigateTo(page.previousQuestionIndex)
                        onNextRequested: page.navigateTo(page.nextQuestionIndex)
                        onSubmitRequested: submitDialog.open()
                    }
                }
            }

            Item {
                id: readyArea

                anchors.fill: parent
                visible: controller.state === QuizController.Ready && !controller.startingAttempt

                QuizStartPanel {
                    id: quizReadyPanel

                    objectName: "quizReadyPanel"
                    width: Math.min(620, readyArea.width)
                    anchors.centerIn: parent
                    visible: readyArea.visible
                    title: controller.title
                    questionCount: page.questionCount
                    modeText: page.quizModeText()
                    formatText: page.overallFormatText()
                    availabilityMessage: controller.availabilityMessage
                    available: controller.available
                    timed: controller.quizType === "TIMED"
                    ordinary: controller.quizType === "ORDINARY"
                    startingAttempt: controller.startingAttempt
                    attemptCount: controller.attempts.length
                    nickname: page.nickname
                    showImmediateCorrectness: page.showImmediateCorrectness
                    autoAdvance: page.autoAdvance
                    compactLayout: page.compactActionLayout
                    onNicknameEdited: text => page.nickname = text
                    onShowImmediateCorrectnessToggled: checked => page.showImmediateCorrectness = checked
                    onAutoAdvanceToggled: checked => page.autoAdvance = checked
                    onStartRequested: {
                        controller.startAttempt(page.nickname)
                        // The page's answer and navigation keys work as soon as the questions show.
                        page.forceActiveFocus()
                    }
                }
            }

            QuizStartPlaceholder {
                objectName: "quizStartingShimmer"
                anchors.fill: parent
                visible: controller.state === QuizController.Ready && controller.startingAttempt
                reducedMotion: page.reducedMotion
            }

            QuizResults {
                id: resultsArea

                anchors.fill: parent
                visible: controller.state === QuizController.Result || controller.state === QuizController.Leaderboard
                leaderboardShown: controller.state === QuizController.Leaderboard
                statusMessage: controller.statusMessage
                pendingAnswersCount: controller.pendingAnswersCount
                attemptSubmitted: controller.attemptSubmitted
                submissionUnrecorded: controller.submissionUnrecorded
                attemptStanding: controller.attemptStanding
                unsentAnswersCount: controller.unsentAnswersCount
                leaderboard: controller.leaderboard
                onRefreshRequested: controller.retry()
            }

            Column {
                objectName: "quizSubmittingOverlay"
                anchors.centerIn: parent
                visible: controller.state === QuizController.Submitting
                spacing: Theme.spacing

                QuorinSpinner {
                    objectName: "quizSubmittingSpinner"
                    width: Theme.workspaceSpinnerSize
                    height: Theme.workspaceSpinnerSize
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: controller.state === QuizController.Submitting
                }

                Label {
                    objectName: "quizSubmittingLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Submitting your answers…")
                    color: Theme.textSecondary
                }
            }
        }
    }

    // --- Animations -----------------------------------------------------------------------------

    SequentialAnimation {
        id: questionSwitchAnimation

        readonly property real sideways: page.rightToLeft ? -1 : 1

        ParallelAnimation {
            NumberAnimation {
                target: questionCard.motion
                property: "opacity"
                to: 0
                duration: Theme.animDurationShort
                easing.type: Easing.InCubic
            }
            NumberAnimation {
                target: questionCard.motion
                property: "x"
                to: page.wideNavigation ? 0 : -page.questionTransitionDirection * questionSwitchAnimation.sideways * 28
                duration: Theme.animDurationShort
                easing.type: Easing.InCubic
            }
            NumberAnimation {
                target: questionCard.motion
                property: "y"
                to: page.wideNavigation ? -page.questionTransitionDirection * 24 : 0
                duration: Theme.animDurationShort
                easing.type: Easing.InCubic
            }
        }
        ScriptAction {
            script: {
                page.switchPendingQuestion()
                questionCard.motion.x = page.wideNavigation ? 0 : page.questionTransitionDirection
                                                         * questionSwitchAnimation.sideways * 28
                questionCard.motion.y = page.wideNavigation ? page.questionTransitionDirection * 24 : 0
            }
        }
        ParallelAnimation {
            NumberAnimation {
                target: questionCard.motion
                property: "opacity"
                to: 1
                duration: Theme.animDuration
                easing.type: Easing.OutCubic
            }
            NumberAnimation {
                target: questionCard.motion
                property: "x"
                to: 0
                duration: Theme.animDuration
                easing.type: Easing.OutCubic
            }
            NumberAnimation {
                target: questionCard.motion
                property: "y"
                to: 0
                duration: Theme.animDuration
                easing.type: Easing.OutCubic
            }
        }
    }

    NumberAnimation {
        id: verticalNavigatorAnimation

        target: questionSidebar.list
        property: "contentY"
        duration: Theme.animDuration
        easing.type: Easing.OutCubic
    }

    NumberAnimation {
        id: horizontalNavigatorAnimation

        target: compactQuestionNavigator.list
        property: "contentX"
        duration: Theme.animDuration
        easing.type: Easing.OutCubic
    }

    // --- Dialogs --------------------------------------------------------------------------------

    QuizSubmitDialog {
        id: submitDialog

        unansweredCount: page.unansweredCount
        markedCount: page.navigatorModel.markedCount
        onAccepted: controller.submit()
        onReviewRequested: {
            page.questionFilter = page.navigatorModel.reviewFilter()
            if (page.filteredQuestionIndexes.length > 0)
                page.navigateTo(page.filteredQuestionIndexes[0])
        }
    }

    QuizShortcutsSheet {
        id: shortcutsOverlay

        wideNavigation: page.wideNavigation
    }
}
