import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic
import QtQuick.Layouts
import Quorin

// The current question and the student's answer to it: the text, the image, the options (chosen
// with a click, struck out with a right-click), the written field with its self-grade. It keeps no
// answer of its own: what it shows comes in through its properties, what the student does goes out
// through its signals. The written field hands its text over while it is typed, at most
// `typedTextHandOverInterval` after a change, and when it loses the focus; the page asks it to
// refresh and to hand over what is being typed through the functions below.
Rectangle {
    id: questionCard

    // The current question's record, or null.
    required property var question
    // The current question's stored answer (an option index or a text); null when it has none.
    required property var storedAnswer
    // Text the controller keeps as a draft for the question (offline, locked or under review);
    // undefined when there is none.
    required property var writtenDraft
    required property bool answered
    required property var eliminatedOptions
    // The stored self-grade of the question: true, false or undefined.
    required property var selfGrade
    required property bool canEdit
    // The answer is final and the verdict shows: an answered question under immediate correctness.
    required property bool locked
    required property bool ordinary
    // The scroll view and the item the question switch moves: the page keeps the scroll position
    // of each question and plays the switch on them.
    readonly property alias scroll: questionFlick
    readonly property alias motion: questionMotion

    property string editingQuestionId: ""
    property bool handingOver: false
    // Typed text goes to the controller, which writes the attempt's file at once, this long after
    // the first change it has not had yet: a crash or a kill loses at most this much typing. Later
    // changes do not push the hand-over back, so steady typing is saved as often.
    property int typedTextHandOverInterval: 750
    readonly property string questionId: question && question.id !== undefined ? String(question.id) : ""
    readonly property bool multipleChoice: question !== null && question !== undefined && question.type === "MCQ"
    readonly property bool written: question !== null && question !== undefined && question.type === "WRITTEN"
    readonly property bool hasCorrectOption: question !== null && question !== undefined
                                             && Number(question.correctOptionIndex) >= 0
    // The option the stored answer chooses, or -1. An answer changes `answered` and `storedAnswer`
    // one after the other: the options follow this one value, once, instead of both.
    readonly property real chosenOption: answered ? Number(storedAnswer) : -1

    // A left or a right click on an option of the question.
    signal optionClicked(int button, string questionId, int index)
    // The written field's whole text, for the question that was current while it was typed.
    signal writtenTextHandedOver(string questionId, string text)
    signal selfGradeChosen(string questionId, bool correct)
    // A press on the card beside its controls: the page takes the focus back.
    signal backgroundPressed()

    function storedWrittenText() {
        if (writtenDraft !== undefined && writtenDraft !== null)
            return String(writtenDraft)
        return storedAnswer === null || storedAnswer === undefined ? "" : String(storedAnswer)
    }

    // The field shows what is stored whenever nobody is typing in it.
    function refreshWrittenText() {
        if (!writtenAnswer.activeFocus && !handingOver)
            writtenAnswer.text = written ? storedWrittenText() : ""
    }

    function handOverWrittenText(id, text) {
        if (id.length > 0)
            writtenTextHandedOver(id, text)
    }

    // What is being typed goes out now: the attempt is being submitted, the page is leaving or
    // the typing has waited long enough.
    function handOverFocusedText() {
        typedTextHandOver.stop()
        if (writtenAnswer.activeFocus && editingQuestionId.length > 0)
            handOverWrittenText(editingQuestionId, writtenAnswer.text)
    }

    function endEditing() {
        handOverFocusedText()
        editingQuestionId = ""
    }

    // One option of the question; its look follows the stored answer, the strike-outs and, once
    // the question is locked, the verdict.
    component AnswerRow: Rectangle {
        id: answerRow

        required property int index
        required property var modelData
        readonly property bool selected: questionCard.chosenOption === index
        readonly property bool eliminated: (questionCard.eliminatedOptions || []).some(
                                               option => Number(option) === index)
        readonly property bool revealing: questionCard.locked
        readonly property bool correct: revealing && Number(questionCard.question.correctOptionIndex) === index
        // Without a correct option there is no verdict: the locked choice keeps the selected look.
        readonly property bool wrongChoice: revealing && selected && !correct && questionCard.hasCorrectOption
        readonly property string letter: String.fromCharCode(65 + index)

        objectName: "answerRow-" + index
        width: parent ? parent.width : 0
        height: Math.max(56, answerText.implicitHeight + 24)
        radius: Theme.radius
        border.width: 1
        color: correct ? Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, 0.14)
                       : wrongChoice ? Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.12)
                                     : selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                                                : "transparent"
        border.color: correct ? Theme.success : wrongChoice ? Theme.error : selected ? Theme.primary : Theme.borderStrong
        opacity: eliminated ? 0.56 : 1

        Accessible.role: Accessible.RadioButton
        Accessible.name: letter + ". " + answerText.text
        Accessible.checkable: true
        Accessible.checked: selected

        RowLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 12

            Rectangle {
                objectName: "answerLetter-" + answerRow.index
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                Layout.alignment: Qt.AlignVCenter
                radius: 15
                color: answerRow.selected ? Theme.primary : "transparent"
                border.width: 1
                border.color: answerRow.selected ? Theme.primary : Theme.borderStrong

                Label {
                    anchors.centerIn: parent
                    text: answerRow.letter
                    font.bold: true
                    color: answerRow.selected ? Theme.accentForeground : Theme.text
                }
            }

            Label {
                id: answerText

                objectName: "answerText-" + answerRow.index
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: answerRow.modelData === undefined || answerRow.modelData === null ? ""
                                                                                        : String(answerRow.modelData)
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: Theme.text
                font.strikeout: answerRow.eliminated
            }
        }

        MouseArea {
            objectName: "answerPointer-" + answerRow.index
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            preventStealing: true
            cursorShape: Qt.PointingHandCursor
            enabled: questionCard.canEdit && !questionCard.locked
            onClicked: mouse => {
                mouse.accepted = true
                questionCard.optionClicked(mouse.button, questionCard.questionId, answerRow.index)
            }
        }
    }

    objectName: "questionCard"
    radius: Theme.radius
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    clip: true

    Timer {
        id: typedTextHandOver

        interval: questionCard.typedTextHandOverInterval
        onTriggered: questionCard.handOverFocusedText()
    }

    Flickable {
        id: questionFlick

        objectName: "questionScroll"
        anchors.fill: parent
        anchors.margins: Theme.spacing
        clip: true
        contentWidth: width
        contentHeight: questionMotion.height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: QuorinScrollBar {}

        Item {
            id: questionMotion

            objectName: "questionMotion"
            width: questionFlick.width
            height: questionColumn.height + Theme.spacing

            // A click on the card beside the field ends the typing, so the answer is stored and its
            // grade buttons appear without leaving the question.
            MouseArea {
                objectName: "questionBackground"
                width: parent.width
                height: Math.max(parent.height, questionFlick.height)
                onPressed: mouse => {
                    questionCard.backgroundPressed()
                    mouse.accepted = false
                }
            }

            Column {
                id: questionColumn

                objectName: "questionColumn"
                width: Math.min(780, parent.width)
                x: (parent.width - width) / 2
                spacing: Theme.spacing

                Label {
                    objectName: "questionText"
                    width: parent.width
                    text: questionCard.question && questionCard.question.text ? String(questionCard.question.text) : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: Theme.text
                    font.pixelSize: 20
                    font.bold: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                Loader {
                    objectName: "questionImageLoader"
                    width: parent.width
                    active: !!questionCard.question && !!questionCard.question.imageUrl
                            && String(questionCard.question.imageUrl).length > 0
                    visible: active

                    sourceComponent: Image {
                        objectName: "questionImage"
                        width: parent ? parent.width : 0
                        height: implicitWidth > 0 ? Math.min(320, width * implicitHeight / implicitWidth) : 0
                        source: questionCard.question ? questionCard.question.imageUrl : ""
                        asynchronous: true
                        fillMode: Image.PreserveAspectFit
                        Accessible.role: Accessible.Graphic
                        Accessible.name: qsTr("Question image")
                    }
                }

                Column {
                    objectName: "answerOptions"
                    width: parent.width
                    spacing: Theme.smallSpacing
                    visible: questionCard.multipleChoice

                    Repeater {
                        model: questionCard.multipleChoice && questionCard.question.options
                               ? questionCard.question.options : []

                        AnswerRow {}
                    }
                }

                Flickable {
                    id: writtenScroll

                    objectName: "writtenAnswerScroll"
                    visible: questionCard.written
                    width: parent.width
                    height: 180
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: QuorinScrollBar {}
                    onVisibleChanged: questionCard.refreshWrittenText()

                    TextArea.flickable: Basic.TextArea {
                        id: writtenAnswer

                        objectName: "writtenAnswer"
                        enabled: questionCard.canEdit
                        padding: 14
                        color: enabled ? Theme.text : Theme.textSecondary
                        selectionColor: Theme.primary
                        selectedTextColor: Theme.accentForeground
                        placeholderText: qsTr("Write your answer here")
                        placeholderTextColor: Theme.textMuted
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                        selectByMouse: true
                        Accessible.name: placeholderText

                        onTextChanged: {
                            if (activeFocus && questionCard.editingQuestionId.length > 0 && !typedTextHandOver.running)
                                typedTextHandOver.start()
                        }

                        onActiveFocusChanged: {
                            if (activeFocus) {
                                questionCard.editingQuestionId = questionCard.questionId
                                return
                            }
                            // The whole text goes now; nothing waits for it any more.
                            typedTextHandOver.stop()
                            // The question that was current while typing keeps the text, whatever
                            // took the focus.
                            const id = questionCard.editingQuestionId
                            const typed = text
                            questionCard.editingQuestionId = ""
                            if (!enabled) {
                                // Editing just ended under the field: the controller keeps the text
                                // as a draft once that change has settled, and the field shows it
                                // meanwhile.
                                questionCard.handingOver = true
                                Qt.callLater(() => {
                                    questionCard.handingOver = false
                                    questionCard.handOverWrittenText(id, typed)
                                    questionCard.refreshWrittenText()
                                })
                                return
                            }
                            questionCard.handOverWrittenText(id, typed)
                            questionCard.refreshWrittenText()
                        }

                        // A field that takes no typing must not look as if it did: the notice above
                        // the question says why.
                        background: Rectangle {
                            objectName: "writtenAnswerBackground"
                            color: writtenAnswer.enabled ? Theme.background : Theme.surfaceMuted
                            radius: Theme.radius
                            border.width: writtenAnswer.activeFocus ? 2 : 1
                            border.color: writtenAnswer.activeFocus ? Theme.primary : Theme.border
                        }
                    }
                }

                Column {
                    id: selfGradeBlock

                    objectName: "selfGradeBlock"
                    width: parent.width
                    spacing: Theme.smallSpacing
                    // Not while the answer is being typed: the text handed over as it is typed is
                    // no finished answer to grade, and the model answer would show beside it.
                    visible: questionCard.ordinary && questionCard.written && questionCard.answered
                             && !writtenAnswer.activeFocus

                    Label {
                        objectName: "modelAnswerText"
                        width: parent.width
                        visible: text.length > 0
                        text: questionCard.question && questionCard.question.modelAnswer
                              ? qsTr("Model answer: %1").arg(DisplayFormat.isolated(questionCard.question.modelAnswer)) : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: Theme.textSecondary
                    }

                    Label {
                        objectName: "selfGradeQuestion"
                        width: parent.width
                        text: qsTr("How would you grade your answer?")
                        wrapMode: Text.WordWrap
                        color: Theme.text
                        font.bold: true
                    }

                    Row {
                        spacing: Theme.smallSpacing

                        QuorinButton {
                            objectName: "selfGradeCorrectButton"
                            text: qsTr("Correct")
                            buttonColor: Theme.success
                            isOutline: questionCard.selfGrade !== true
                            enabled: questionCard.canEdit
                            onClicked: questionCard.selfGradeChosen(questionCard.questionId, true)
                        }

                        QuorinButton {
                            objectName: "selfGradeIncorrectButton"
                            text: qsTr("Incorrect")
                            buttonColor: Theme.error
                            isOutline: questionCard.selfGrade !== false
                            enabled: questionCard.canEdit
                            onClicked: questionCard.selfGradeChosen(questionCard.questionId, false)
                        }
                    }
                }
            }
        }
    }
}
