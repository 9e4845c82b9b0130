import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic
import Quorin
import Quorin.Controllers

// The lecture player's settings: quality, playback speed, audio and framing, each on a page of
// its own in a stack inside the pop-up (framing toggles in place). The menu keeps no setting: it
// shows what its owner gives it and reports each choice, except the speed, which it holds as soon
// as it reports one. Its visual parent is the control it belongs to, and every place below is
// relative to that control. It closes on Escape only: the owner's video surface closes it on a
// click outside, so that one click never both closes the menu and toggles playback.
QuorinPopup {
    id: menu

    property var qualities: []
    property string currentQualityLabel: "Auto"
    // While the quality is chosen automatically only the "Auto" row is marked, whatever rendition
    // the label names.
    property bool automaticQuality: false
    // The lecture's downloaded copy plays, in the quality currentQualityLabel names (empty when
    // its record names none): whatever was asked for, that row carries the mark, Auto's too, and
    // the copy has a row of its own when the list has none of its quality.
    property bool downloadedCopy: false
    readonly property var shownQualities: downloadedCopy
                                          ? CourseResourceRules.qualitiesWithDownloadedCopy(qualities, currentQualityLabel)
                                          : qualities
    property real currentSpeed: 1.0
    property real currentVolume: 1.0
    property bool muted: false
    property bool fillVideo: false
    // What of the owner's controls stands above the anchor and must stay in sight (in pixels from
    // the anchor's top edge up): the menu's bottom keeps its 10 px above that instead.
    property real anchorClearance: 0

    readonly property int compactWidth: 250
    readonly property int expandedSpeedWidth: 440
    readonly property int viewportMargin: Theme.smallSpacing
    readonly property real minimumSpeed: 0.25
    readonly property real maximumSpeed: 3.0
    readonly property real speedStep: 0.05
    readonly property var speedPresets: [0.5, 1.0, 1.25, 1.5, 2.0, 3.0]
    readonly property bool speedMenuActive: pageStack.currentItem !== null
                                            && pageStack.currentItem.objectName === "speedMenuPanel"
    // Read by the place bindings, so that they follow the overlay's size.
    readonly property Item overlay: menu.parent && menu.parent.Window.window ? menu.parent.Overlay.overlay : null
    readonly property real overlayWidth: overlay ? overlay.width : 0
    readonly property real overlayHeight: overlay ? overlay.height : 0

    signal speedSelected(real speed)
    signal qualitySelected(string label, string url)
    signal volumeSelected(real volume)
    signal mutedSelected(bool muted)
    signal fillSelected(bool fill)

    // Halves upward, as the speed grid needs: Math.round of a negative half would go the same way.
    function roundHalfUp(value) {
        return Math.floor(value + 0.5)
    }

    function normalizeSpeed(speed) {
        let value = Number(speed)
        if (!isFinite(value))
            value = 1.0
        const clamped = Math.max(minimumSpeed, Math.min(maximumSpeed, value))
        const steps = Math.max(0, roundHalfUp((clamped - 0.25) / 0.05))
        return roundHalfUp((0.25 + steps * 0.05) * 100) / 100
    }

    function numericSpeedText(speed) {
        let text = normalizeSpeed(speed).toFixed(2)
        text = text.replace(/0+$/, "").replace(/\.$/, "")
        return text + "×"
    }

    function displaySpeed(speed) {
        return Math.abs(speed - 1.0) < 0.0001 ? qsTr("Normal") : numericSpeedText(speed)
    }

    function displayQuality(label) {
        return label === "Auto" ? qsTr("Auto") : label
    }

    function isPresetSelected(speed) {
        return Math.abs(currentSpeed - speed) < 0.0001
    }

    function isQualityMarked(label) {
        return automaticQuality && !downloadedCopy ? label === "Auto" : label === currentQualityLabel
    }

    // The row of the copy that plays says so.
    function isDownloadedCopy(label) {
        return downloadedCopy && label === currentQualityLabel
    }

    function qualityRowText(label) {
        return label === "" ? qsTr("Downloaded copy") : displayQuality(label)
    }

    // The percentage is not handed to translation: the catalogue holds no entry without a letter,
    // and both languages write it alike.
    function audioValue() {
        return muted ? qsTr("Muted") : roundHalfUp(currentVolume * 100) + "%"
    }

    function mainValue(type) {
        if (type === "quality")
            return qualityRowText(currentQualityLabel)
        if (type === "speed")
            return displaySpeed(currentSpeed)
        if (type === "audio")
            return audioValue()
        return fillVideo ? qsTr("Fill · crops") : qsTr("Fit")
    }

    function applySpeed(speed) {
        currentSpeed = normalizeSpeed(speed)
        speedSelected(currentSpeed)
    }

    function applyVolume(volume) {
        const value = Math.max(0, Math.min(1, Number(volume) || 0))
        if (value > 0 && muted)
            mutedSelected(false)
        volumeSelected(value)
    }

    function overlayItem() {
        return overlay
    }

    function speedMenuWidth() {
        if (!(overlayWidth > 0))
            return expandedSpeedWidth
        return Math.min(expandedSpeedWidth, overlayWidth - 2 * viewportMargin)
    }

    function anchorInOverlay() {
        return menu.parent.mapToItem(overlay, 0, 0)
    }

    function clampedSpeedX(menuWidth) {
        const centred = -menuWidth / 2 + (menu.parent ? menu.parent.width / 2 : 16)
        if (!menu.parent || !(overlayWidth > 0))
            return centred
        const anchor = anchorInOverlay()
        const maxLeft = Math.max(viewportMargin, overlayWidth - menuWidth - viewportMargin)
        const left = Math.max(viewportMargin, Math.min(maxLeft, anchor.x + centred))
        return left - anchor.x
    }

    function clampedSpeedY(menuHeight) {
        const desired = -menuHeight - 10 - Math.max(0, anchorClearance)
        if (!menu.parent || !(overlayHeight > 0))
            return desired
        const anchor = anchorInOverlay()
        const maxTop = Math.max(viewportMargin, overlayHeight - menuHeight - viewportMargin)
        const top = Math.max(viewportMargin, Math.min(maxTop, anchor.y + desired))
        return top - anchor.y
    }

    function openPage(type) {
        if (type === "quality")
            pageStack.push(qualityMenu)
        else if (type === "speed")
            pageStack.push(speedMenu)
        else if (type === "audio")
            pageStack.push(audioMenu)
        else
            fillSelected(!fillVideo)
    }

    mediaStyle: true
    closePolicy: Popup.CloseOnEscape
    focus: true
    width: speedMenuActive ? speedMenuWidth() : compactWidth
    height: Math.min(300, pageStack.currentItem ? pageStack.currentItem.implicitHeight + 20 : 300)
    x: speedMenuActive ? clampedSpeedX(width) : -width / 2 + 16
    y: speedMenuActive ? clampedSpeedY(height) : -height - 10 - Math.max(0, anchorClearance)
    onClosed: pageStack.pop(null, StackView.Immediate)

    contentItem: Item {
        StackView {
            id: pageStack

            objectName: "playerSettingsStack"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            initialItem: mainMenu

            pushEnter: Transition {
                NumberAnimation {
                    property: "x"
                    from: pageStack.width
                    to: 0
                    duration: Theme.animDuration
                    easing.type: Easing.OutCubic
                }
            }
            pushExit: Transition {
                NumberAnimation {
                    property: "x"
                    from: 0
                    to: -pageStack.width
                    duration: Theme.animDuration
                    easing.type: Easing.OutCubic
                }
            }
            popEnter: Transition {
                NumberAnimation {
                    property: "x"
                    from: -pageStack.width
                    to: 0
                    duration: Theme.animDuration
                    easing.type: Easing.OutCubic
                }
            }
            popExit: Transition {
                NumberAnimation {
                    property: "x"
                    from: 0
                    to: pageStack.width
                    duration: Theme.animDuration
                    easing.type: Easing.OutCubic
                }
            }
        }
    }

    // The background every row, back row and button of the menu shares.
    component RowBackground: Rectangle {
        required property bool pressed
        required property bool hovered

        color: pressed ? menu.pressedColor : hovered ? menu.hoverColor : "transparent"
    }

    component BackRow: Rectangle {
        id: backRow

        required property string title
        property bool arrowMirrored: false
        property real arrowOpacity: 0.8

        width: parent ? parent.width : 0
        height: 48
        color: backArea.pressed ? menu.pressedColor : backArea.containsMouse ? menu.hoverColor : "transparent"

        Row {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            QuorinIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                source: "qrc:/qt/qml/Quorin/assets/icons/arrow-back.svg"
                tint: menu.textColor
                opacity: backRow.arrowOpacity
                directional: backRow.arrowMirrored
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: backRow.title
                textFormat: Text.PlainText
                color: menu.textColor
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
            }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: menu.borderColor
        }

        MouseArea {
            id: backArea

            objectName: "settingsBackRow"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: pageStack.pop()
        }
    }

    // A round stepper button of the speed page.
    component StepperButton: Basic.Button {
        id: stepper

        required property string glyph
        required property int glyphSize
        required property string tip

        implicitWidth: 36
        implicitHeight: 36
        padding: 0
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.name: tip

        background: Rectangle {
            radius: width / 2
            color: stepper.down ? menu.pressedColor : stepper.hovered ? menu.hoverColor : "transparent"
            border.width: stepper.activeFocus ? 2 : 1
            border.color: stepper.activeFocus ? Theme.primary : menu.borderColor
        }

        contentItem: Text {
            objectName: stepper.objectName + "Glyph"
            text: stepper.glyph
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: stepper.enabled ? menu.textColor : menu.mutedTextColor
            font.family: Theme.fontFamily
            font.pixelSize: stepper.glyphSize
            font.bold: true
        }

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }

        QuorinToolTip {
            text: stepper.tip
            visible: stepper.hovered
        }
    }

    Component {
        id: mainMenu

        ListView {
            objectName: "playerSettingsMainMenu"
            implicitHeight: contentHeight
            interactive: false
            model: [
                { type: "quality", text: qsTr("Quality"), icon: "gear.svg" },
                { type: "speed", text: qsTr("Playback speed"), icon: "play.svg" },
                { type: "audio", text: qsTr("Audio"), icon: "volume-high.svg" },
                { type: "framing", text: qsTr("Video framing"), icon: "fullscreen.svg" }
            ]

            delegate: Rectangle {
                id: mainRow

                required property var modelData

                objectName: "settingsRow_" + modelData.type
                width: ListView.view.width
                height: 48
                color: rowArea.pressed ? menu.pressedColor : rowArea.containsMouse ? menu.hoverColor : "transparent"

                Row {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 12

                    QuorinIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        source: "qrc:/qt/qml/Quorin/assets/icons/" + mainRow.modelData.icon
                        tint: menu.textColor
                        opacity: 0.8
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 20 - valueText.width - chevron.width
                               - (chevron.visible ? 3 : 2) * parent.spacing
                        text: mainRow.modelData.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: menu.textColor
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }

                    Text {
                        id: valueText

                        objectName: "settingsValue_" + mainRow.modelData.type
                        anchors.verticalCenter: parent.verticalCenter
                        text: menu.mainValue(mainRow.modelData.type)
                        textFormat: Text.PlainText
                        color: menu.secondaryTextColor
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }

                    Text {
                        id: chevron

                        objectName: "settingsChevron_" + mainRow.modelData.type
                        anchors.verticalCenter: parent.verticalCenter
                        visible: mainRow.modelData.type !== "framing"
                        text: ">"
                        textFormat: Text.PlainText
                        color: menu.secondaryTextColor
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                    }
                }

                MouseArea {
                    id: rowArea

                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: menu.openPage(mainRow.modelData.type)
                }
            }
        }
    }

    Component {
        id: qualityMenu

        ListView {
            id: qualityList

            objectName: "qualityMenuPanel"
            implicitHeight: contentHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: menu.shownQualities
            header: BackRow {
                width: qualityList.width
                title: qsTr("Quality")
            }

            delegate: Rectangle {
                id: qualityRow

                required property var modelData
                required property int index

                objectName: "qualityRow" + index
                width: ListView.view.width
                height: 40
                color: qualityArea.pressed ? menu.pressedColor : qualityArea.containsMouse ? menu.hoverColor
                                                                                           : "transparent"

                Text {
                    objectName: "qualityLabel" + qualityRow.index
                    anchors.left: parent.left
                    anchors.right: copyCaption.visible ? copyCaption.left : mark.left
                    anchors.leftMargin: 12
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: menu.qualityRowText(String(qualityRow.modelData.label))
                    textFormat: Text.PlainText
                    // Every label at the start of the row, "480p" in Arabic too.
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    color: menu.textColor
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                }

                Text {
                    id: copyCaption

                    objectName: "qualityCopyCaption" + qualityRow.index
                    anchors.right: mark.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    // The copy's own row already reads so.
                    visible: menu.isDownloadedCopy(qualityRow.modelData.label) && qualityRow.modelData.label !== ""
                    text: qsTr("Downloaded copy")
                    textFormat: Text.PlainText
                    color: menu.secondaryTextColor
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                }

                Text {
                    id: mark

                    objectName: "qualityMark" + qualityRow.index
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    visible: menu.isQualityMarked(qualityRow.modelData.label)
                    text: "✓"
                    textFormat: Text.PlainText
                    color: Theme.primary
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                }

                MouseArea {
                    id: qualityArea

                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    // The copy's own row names nothing to switch to: it is what plays.
                    onClicked: {
                        if (qualityRow.modelData.downloadedCopy !== true)
                            menu.qualitySelected(String(qualityRow.modelData.label), String(qualityRow.modelData.url || ""))
                        menu.close()
                    }
                }
            }
        }
    }

    Component {
        id: speedMenu

        Item {
            objectName: "speedMenuPanel"
            implicitHeight: 166
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true

            BackRow {
                id: speedBack

                width: parent.width
                title: qsTr("Playback speed")
                arrowMirrored: true
            }

            // Anchored, not a row: its parts are in place as soon as the page has its width.
            Item {
                id: stepperRow

                anchors.top: speedBack.bottom
                anchors.topMargin: 22
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                height: 40

                StepperButton {
                    id: decreaseButton

                    objectName: "decreaseSpeedButton"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: "−"
                    glyphSize: 22
                    tip: qsTr("Decrease playback speed")
                    enabled: menu.currentSpeed > menu.minimumSpeed + 0.0001
                    onClicked: menu.applySpeed(menu.currentSpeed - menu.speedStep)
                }

                QuorinSlider {
                    objectName: "playbackSpeedSlider"
                    anchors.left: decreaseButton.right
                    anchors.right: increaseButton.left
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    height: 36
                    from: menu.minimumSpeed
                    to: menu.maximumSpeed
                    stepSize: menu.speedStep
                    snapMode: Slider.SnapAlways
                    bufferVisible: false
                    value: menu.currentSpeed
                    valueBubbleVisible: true
                    valueBubbleText: menu.numericSpeedText(value)
                    Accessible.name: qsTr("Playback speed")
                    Accessible.description: menu.numericSpeedText(value)
                    onMoved: menu.applySpeed(value)
                }

                StepperButton {
                    id: increaseButton

                    objectName: "increaseSpeedButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: "+"
                    glyphSize: 20
                    tip: qsTr("Increase playback speed")
                    enabled: menu.currentSpeed < menu.maximumSpeed - 0.0001
                    onClicked: menu.applySpeed(menu.currentSpeed + menu.speedStep)
                }
            }

            Row {
                objectName: "speedPresetRow"
                anchors.top: stepperRow.bottom
                anchors.topMargin: 12
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                height: 36
                spacing: 6

                Repeater {
                    objectName: "speedPresetRepeater"
                    model: menu.speedPresets

                    delegate: Basic.Button {
                        id: preset

                        required property real modelData
                        required property int index
                        readonly property bool selected: menu.isPresetSelected(modelData)

                        objectName: "speedPreset" + index
                        anchors.verticalCenter: parent.verticalCenter
                        width: (parent.width - (menu.speedPresets.length - 1) * parent.spacing)
                               / menu.speedPresets.length
                        height: 32
                        leftPadding: 4
                        rightPadding: 4
                        hoverEnabled: true
                        focusPolicy: Qt.StrongFocus
                        text: Math.abs(modelData - 1.0) < 0.0001 ? qsTr("Normal") : menu.numericSpeedText(modelData)
                        Accessible.name: text
                        Accessible.checked: selected
                        onClicked: menu.applySpeed(modelData)

                        background: Rectangle {
                            radius: height / 2
                            color: preset.down ? menu.pressedColor
                                               : preset.selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.22)
                                                                 : preset.hovered ? menu.hoverColor : "transparent"
                            border.width: preset.activeFocus || preset.selected ? 2 : 1
                            border.color: preset.activeFocus || preset.selected ? Theme.primary : menu.borderColor
                        }

                        contentItem: Text {
                            text: preset.text
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            color: preset.selected ? Theme.primary : menu.textColor
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            font.bold: preset.selected
                        }

                        HoverHandler {
                            cursorShape: Qt.PointingHandCursor
                        }
                    }
                }
            }
        }
    }

    Component {
        id: audioMenu

        Item {
            objectName: "audioMenuPanel"
            implicitHeight: 126
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true

            BackRow {
                id: audioBack

                width: parent.width
                title: qsTr("Audio")
                arrowMirrored: true
                arrowOpacity: 1.0
            }

            Row {
                anchors.top: audioBack.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.topMargin: 8
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                height: 62
                spacing: 8

                Basic.Button {
                    id: muteButton

                    objectName: "settingsMuteButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    height: 36
                    padding: 0
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: menu.muted ? qsTr("Unmute") : qsTr("Mute")
                    onClicked: menu.mutedSelected(!menu.muted)

                    background: Rectangle {
                        radius: 6
                        color: muteButton.hovered ? menu.hoverColor : "transparent"
                        border.width: muteButton.activeFocus ? 2 : 0
                        border.color: Theme.primary
                    }

                    contentItem: Item {
                        QuorinIcon {
                            objectName: "settingsMuteIcon"
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            tint: menu.textColor
                            source: menu.muted || !(menu.currentVolume > 0)
                                    ? "qrc:/qt/qml/Quorin/assets/icons/volume-muted.svg"
                                    : menu.currentVolume < 0.5 ? "qrc:/qt/qml/Quorin/assets/icons/volume-low.svg"
                                                               : "qrc:/qt/qml/Quorin/assets/icons/volume-high.svg"
                        }
                    }

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                }

                QuorinSlider {
                    objectName: "settingsVolumeSlider"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 36 - parent.spacing
                    height: 36
                    from: 0
                    to: 1
                    stepSize: 0.01
                    snapMode: Slider.NoSnap
                    bufferVisible: false
                    value: menu.currentVolume
                    Accessible.name: qsTr("Volume, %1 percent").arg(menu.roundHalfUp(value * 100))
                    onMoved: menu.applyVolume(value)
                }
            }
        }
    }
}
