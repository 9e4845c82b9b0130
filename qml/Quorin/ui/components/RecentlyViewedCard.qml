import QtQuick
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// One recently used lecture, document or quiz on the home page's continue-learning rail: a
// thumbnail tinted by type with a progress strip, the title and course, the action the card
// offers and how long ago the item was used. A click (or Return, Enter, Space) asks its host to
// reopen the item; the "✕" that shows on hover takes it off the rail and keeps its progress.
Item {
    id: card

    property string resourceId: ""
    property string courseId: ""
    property string title: qsTr("Introduction to Calculus")
    property string courseName: qsTr("Mathematics 101")
    property string type: "VIDEO"
    property string timeElapsed: qsTr("2 hours ago")
    property real progress: 0.45
    property string imageUrl: ""
    readonly property bool pointerHovered: visible && enabled && hoverHandler.hovered
    // The frame is inset 8 px left and right and 5 px top and bottom: scaled by this it never
    // leaves the card, so the clipped rail never cuts it.
    readonly property real maximumSafeScale: width > 16 && height > 10
                                             ? Math.min(Theme.cardHoverScale, width / (width - 16), height / (height - 10))
                                             : 1
    readonly property int hoverAnimationDuration: Theme.cardHoverAnimationDuration
    readonly property real boundedProgress: Math.max(0, Math.min(1, Number(progress) || 0))

    signal clicked()

    // Only the progress counts, not the record's completion flag.
    function actionLabel() {
        if (progress >= 1.0)
            return qsTr("Review")
        if (progress > 0)
            return qsTr("Continue")
        return qsTr("Open")
    }

    implicitWidth: 340
    implicitHeight: 96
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

    HoverHandler {
        id: hoverHandler

        enabled: card.visible && card.enabled
        cursorShape: Qt.PointingHandCursor
    }

    MouseArea {
        objectName: "recentlyViewedCardPointer"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        cursorShape: card.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: card.clicked()
    }

    Rectangle {
        id: visual

        objectName: "recentlyViewedCardVisual"
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        radius: Theme.radius
        border.width: 1
        color: card.pointerHovered ? Theme.surfaceMuted : Theme.surface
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
            anchors.margins: 8
            spacing: 12

            Rectangle {
                id: well

                objectName: "recentThumbnailWell"
                Layout.preferredWidth: 100
                Layout.minimumWidth: 100
                Layout.maximumWidth: 100
                Layout.fillHeight: true
                radius: Theme.radius - 4
                clip: true
                color: ResourceTypePresentation.wellColor(card.type)

                Image {
                    objectName: "recentThumbnailImage"
                    anchors.fill: parent
                    visible: card.imageUrl !== ""
                    source: card.imageUrl
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    smooth: true
                    mipmap: true
                }

                Image {
                    objectName: "recentRestingGlyph"
                    anchors.centerIn: parent
                    width: 28
                    height: 28
                    source: ResourceTypePresentation.iconSource(card.type)
                    sourceSize.width: 28
                    sourceSize.height: 28
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    opacity: card.imageUrl === "" ? 0.9 : 0
                }

                Rectangle {
                    objectName: "recentHoverOverlay"
                    anchors.fill: parent
                    color: ResourceTypePresentation.hoveredWellColor()
                    opacity: card.pointerHovered ? 1 : 0

                    Behavior on opacity {
                        NumberAnimation {
                            duration: Theme.animDurationShort
                        }
                    }

                    QuorinIcon {
                        objectName: "recentHoverGlyph"
                        anchors.centerIn: parent
                        width: 40
                        height: 40
                        source: ResourceTypePresentation.iconSource(card.type)
                        tint: Theme.mediaForeground
                        scale: card.pointerHovered ? 1 : 0.72

                        Behavior on scale {
                            NumberAnimation {
                                duration: Theme.animDurationShort
                                easing.type: Easing.OutCubic
                            }
                        }
                    }
                }

                // Progress is a quantity on an axis: it fills from the left in every language.
                Rectangle {
                    id: strip

                    objectName: "recentProgressStrip"
                    LayoutMirroring.enabled: false
                    LayoutMirroring.childrenInherit: true
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 4
                    color: "#66000000"

                    Rectangle {
                        objectName: "recentProgressFill"
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        width: strip.width * card.boundedProgress
                        color: Theme.primary
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 0
                Layout.minimumWidth: 0
                spacing: 2

                QuorinElidedLabel {
                    objectName: "recentTitleLabel"
                    Layout.fillWidth: true
                    text: card.title
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                    hoverCursorShape: Qt.PointingHandCursor
                }

                QuorinElidedLabel {
                    objectName: "recentCourseLabel"
                    Layout.fillWidth: true
                    text: card.courseName
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    hoverCursorShape: Qt.PointingHandCursor
                }

                Item {
                    Layout.fillHeight: true
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.smallSpacing

                    QuorinElidedLabel {
                        objectName: "recentActionLabel"
                        Layout.fillWidth: true
                        text: card.actionLabel()
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.primary
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.bold: true
                        hoverCursorShape: Qt.PointingHandCursor
                    }

                    Text {
                        objectName: "recentTimeLabel"
                        text: card.timeElapsed
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                    }
                }
            }

            // The slot is kept whether or not the control shows, so showing it moves no text.
            Item {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                Layout.alignment: Qt.AlignTop

                Rectangle {
                    id: removeControl

                    objectName: "recentRemoveButton"
                    anchors.fill: parent
                    radius: width / 2
                    color: removeArea.containsMouse ? Theme.hover : "transparent"
                    opacity: card.pointerHovered ? 1 : 0
                    Accessible.ignored: true

                    Behavior on opacity {
                        NumberAnimation {
                            duration: Theme.animDurationShort
                        }
                    }

                    Text {
                        anchors.centerIn: parent
                        anchors.verticalCenterOffset: -1
                        text: "✕"
                        color: Theme.error
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        font.bold: true
                    }

                    MouseArea {
                        id: removeArea

                        anchors.fill: parent
                        enabled: removeControl.opacity > 0
                        acceptedButtons: Qt.LeftButton
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: LearningProgress.removeRecentItem(card.resourceId)
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "recentlyViewedCardFocusRing"
        anchors.fill: visual
        anchors.margins: 2
        visible: card.activeFocus
        color: "transparent"
        radius: Math.max(0, visual.radius - 2)
        border.width: 2
        border.color: Theme.primary
    }
}
