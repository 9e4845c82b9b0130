import QtQuick
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// One enrolled course in the home page's catalogue: its cover, title, author, institution and the
// learner's progress. A pure view: its host binds what it shows and decides what a click means.
// The frame is inset from the card and grows on hover by at most the inset, so a hovered card
// never leaves its grid cell.
Item {
    id: card

    property string title: qsTr("Course title")
    property string author: qsTr("Unknown author")
    property string institution: ""
    property string imageUrl: ""
    property int progress: 0
    readonly property bool pointerHovered: visible && enabled && hoverHandler.hovered
    readonly property real maximumSafeScale: width > 16 && height > 10
                                             ? Math.min(Theme.cardHoverScale, width / (width - 16), height / (height - 10))
                                             : 1
    readonly property int hoverAnimationDuration: Theme.cardHoverAnimationDuration
    // Set by the grid once it has placed the card: its first placement happens at once, later
    // moves (a resize, a reflow) glide.
    property bool placementAnimated: false

    signal clicked()

    implicitWidth: 400
    implicitHeight: 140
    activeFocusOnTab: true
    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.focusable: true
    Accessible.onPressAction: {
        if (card.enabled)
            card.clicked()
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat)
                card.clicked()
        }
    }

    Behavior on x {
        enabled: card.placementAnimated && Theme.animDuration > 0

        NumberAnimation {
            duration: Theme.animDuration
            easing.type: Easing.OutCubic
        }
    }
    Behavior on y {
        enabled: card.placementAnimated && Theme.animDuration > 0

        NumberAnimation {
            duration: Theme.animDuration
            easing.type: Easing.OutCubic
        }
    }
    Behavior on width {
        enabled: card.placementAnimated && Theme.animDuration > 0

        NumberAnimation {
            duration: Theme.animDuration
            easing.type: Easing.OutCubic
        }
    }
    Behavior on height {
        enabled: card.placementAnimated && Theme.animDuration > 0

        NumberAnimation {
            duration: Theme.animDuration
            easing.type: Easing.OutCubic
        }
    }

    HoverHandler {
        id: hoverHandler

        enabled: card.visible && card.enabled
        cursorShape: Qt.PointingHandCursor
    }

    MouseArea {
        objectName: "courseCardPointer"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        cursorShape: card.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: card.clicked()
    }

    Rectangle {
        id: frame

        objectName: "courseCardVisual"
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        radius: Theme.radius
        clip: true
        border.width: 1
        color: !card.pointerHovered ? Theme.surface
                                    : Theme.isDark ? Qt.darker(Theme.surfaceMuted, 1.12) : Qt.darker(Theme.surface, 1.06)
        border.color: card.pointerHovered ? Theme.primary : Theme.border
        scale: card.pointerHovered ? card.maximumSafeScale : 1

        Behavior on color {
            ColorAnimation {
                duration: card.hoverAnimationDuration
            }
        }
        Behavior on border.color {
            ColorAnimation {
                duration: card.hoverAnimationDuration
            }
        }
        Behavior on scale {
            NumberAnimation {
                duration: card.hoverAnimationDuration
                easing.type: Easing.OutCubic
            }
        }

        RowLayout {
            anchors.fill: parent
            anchors.margins: Theme.spacing
            spacing: Theme.spacing

            Rectangle {
                id: cover

                objectName: "courseCardCover"
                Layout.preferredWidth: 100
                Layout.minimumWidth: 100
                Layout.maximumWidth: 100
                Layout.fillHeight: true
                radius: Theme.radius - 2
                clip: true
                color: card.pointerHovered ? Qt.darker(Theme.background, Theme.isDark ? 1.25 : 1.08) : Theme.background

                Behavior on color {
                    ColorAnimation {
                        duration: Theme.animDurationShort
                    }
                }

                Image {
                    objectName: "courseCardImage"
                    anchors.fill: parent
                    source: card.imageUrl !== "" ? card.imageUrl : "qrc:/qt/qml/Quorin/assets/logo.png"
                    fillMode: card.imageUrl !== "" ? Image.PreserveAspectCrop : Image.PreserveAspectFit
                    asynchronous: true
                    smooth: true
                    mipmap: true
                }

                Rectangle {
                    objectName: "courseCardShade"
                    anchors.fill: parent
                    radius: cover.radius
                    color: Theme.mediaBackground
                    opacity: card.pointerHovered ? (Theme.isDark ? 0.32 : 0.22) : 0

                    Behavior on opacity {
                        NumberAnimation {
                            duration: Theme.animDurationShort
                        }
                    }
                }

                // Over the picture, which would hide the cover's own border.
                Rectangle {
                    objectName: "courseCardCoverBorder"
                    anchors.fill: parent
                    radius: cover.radius
                    color: "transparent"
                    border.width: card.pointerHovered ? 1 : 0
                    border.color: Qt.rgba(1, 1, 1, 0.42)
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 0
                Layout.minimumWidth: 0
                spacing: 2

                // Left alignment that mirrors with the card: a Latin title in an Arabic interface
                // still starts beside the cover.
                QuorinElidedLabel {
                    objectName: "courseCardTitle"
                    Layout.fillWidth: true
                    text: card.title
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.bold: true
                    hoverCursorShape: Qt.PointingHandCursor
                }

                QuorinElidedLabel {
                    objectName: "courseCardAuthor"
                    Layout.fillWidth: true
                    text: card.author
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    hoverCursorShape: Qt.PointingHandCursor
                }

                QuorinElidedLabel {
                    objectName: "courseCardInstitution"
                    Layout.fillWidth: true
                    visible: card.institution !== ""
                    text: card.institution
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.primary
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    font.bold: true
                    hoverCursorShape: Qt.PointingHandCursor
                }

                Item {
                    Layout.fillHeight: true
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.smallSpacing

                    QuorinProgressBar {
                        objectName: "courseCardProgressBar"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        from: 0
                        to: 1
                        value: card.progress / 100
                    }

                    Text {
                        objectName: "courseCardPercentage"
                        LayoutMirroring.enabled: false
                        horizontalAlignment: Text.AlignLeft
                        text: DisplayFormat.number(card.progress, 0) + "%"
                        color: Theme.textSecondary
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        font.bold: true
                    }
                }
            }
        }
    }

    // Drawn over the frame's unscaled bounds, so the hover growth never moves it.
    Rectangle {
        objectName: "courseCardFocusRing"
        anchors.fill: frame
        anchors.margins: 2
        visible: card.activeFocus
        color: "transparent"
        radius: Math.max(0, frame.radius - 2)
        border.width: 2
        border.color: Theme.primary
    }
}
