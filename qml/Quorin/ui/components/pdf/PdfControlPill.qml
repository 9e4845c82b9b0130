import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// The PDF viewer's floating bar: the contents toggle, the title (or, in annotation mode, the pen
// colours and the eraser), the annotation toggle, paging with its counter, zoom with its
// percentage, and full screen. It shows what its page hands it and reports each tap; the page
// decides. It fades with the page's controls, tells whether the pointer is on it (which keeps the
// controls shown), and no left press on it reaches the pages or the pen layer beneath.
//
// The thirteen items keep their order in both directions; what lies inside an item follows the
// interface direction, so the swatches run right to left in Arabic.
Item {
    id: pill

    required property string title
    required property int currentPage
    required property int totalPages
    required property real currentZoom
    required property bool shown
    required property bool compact
    required property bool annotationMode
    required property string activeColor
    required property bool fullscreenActive

    readonly property bool pointerHovered: pillHover.hovered
    readonly property var penColors: ["#FFEB3B", "#F44336", "#2196F3", "#4CAF50", "#E0E0E0"]
    readonly property string fullscreenText: fullscreenActive ? qsTr("Exit fullscreen") : qsTr("Enter fullscreen")
    readonly property int tapDevices: PointerDevice.Mouse | PointerDevice.Stylus | PointerDevice.TouchScreen
    readonly property int hoverDevices: PointerDevice.Mouse | PointerDevice.Stylus

    signal sidebarToggleRequested
    signal annotationToggleRequested
    // A colour text, or "ERASER".
    signal toolChosen(string tool)
    signal previousRequested
    signal nextRequested
    signal zoomOutRequested
    signal zoomInRequested
    signal fullscreenToggleRequested

    height: 56
    implicitWidth: pillRow.implicitWidth + 48
    opacity: shown ? 1 : 0
    visible: opacity > 0.01

    // A fixed fade, whatever the animation speed.
    Behavior on opacity {
        NumberAnimation {
            duration: 300
        }
    }

    HoverHandler {
        id: pillHover

        objectName: "pdfControlPillCursor"
        acceptedDevices: pill.hoverDevices
        cursorShape: Qt.ArrowCursor
    }

    Rectangle {
        objectName: "pdfControlPillShadow"
        anchors.fill: parent
        anchors.margins: -2
        radius: height / 2 + 2
        color: "#55000000"
    }

    // The flat fill is drawn as it is: a blur of its own fill would change nothing.
    Rectangle {
        objectName: "pdfControlPillBackground"
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.72)
        border.width: 1
        border.color: "#33ffffff"
    }

    // Takes every left press between the buttons, which lie above it and still get their taps.
    MouseArea {
        objectName: "pdfControlPillInputShield"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        hoverEnabled: true
        cursorShape: Qt.ArrowCursor
    }

    RowLayout {
        id: pillRow

        objectName: "pdfControlPillRow"
        anchors.centerIn: parent
        spacing: pill.compact ? Theme.smallSpacing : Theme.spacing
        // The row keeps its order in both directions; its items still follow the interface's.
        LayoutMirroring.enabled: false

        PdfPillGlyphButton {
            objectName: "pdfSidebarButton"
            cursorObjectName: "pdfSidebarCursor"
            glyph: "☰"
            glyphColor: hovered ? Theme.primary : Theme.text
            onTapped: pill.sidebarToggleRequested()
        }

        QuorinElidedLabel {
            objectName: "pdfControlPillTitle"
            visible: !pill.annotationMode
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: implicitWidth
            Layout.maximumWidth: pill.compact ? 120 : 200
            Layout.minimumWidth: 0
            text: pill.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.bold: true
        }

        Row {
            id: palette

            // The pointer over a swatch.
            readonly property int buttonCursorShape: Qt.PointingHandCursor

            objectName: "pdfColorPalette"
            visible: pill.annotationMode
            Layout.alignment: Qt.AlignVCenter
            spacing: 8

            Repeater {
                model: pill.penColors

                Rectangle {
                    id: swatch

                    required property int index
                    required property string modelData

                    objectName: "pdfColorButton-" + index
                    width: 24
                    height: 24
                    radius: 12
                    color: modelData
                    readonly property bool chosen: pill.activeColor.toUpperCase() === modelData.toUpperCase()

                    // The light-grey pen vanishes into the light pill without an edge of its own.
                    border.width: chosen ? 2 : 1
                    border.color: chosen ? Theme.text : Theme.textSecondary

                    HoverHandler {
                        objectName: "pdfColorCursor-" + swatch.index
                        acceptedDevices: pill.hoverDevices
                        cursorShape: palette.buttonCursorShape
                    }

                    TapHandler {
                        acceptedDevices: pill.tapDevices
                        onTapped: pill.toolChosen(swatch.modelData)
                    }
                }
            }
        }

        Rectangle {
            id: eraser

            readonly property bool active: pill.activeColor === "ERASER"

            objectName: "pdfEraserButton"
            visible: pill.annotationMode
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            radius: 4
            color: active ? "#33ff6568" : "transparent"
            border.width: active ? 1 : 0
            border.color: "#ff6568"

            Image {
                objectName: "pdfEraserIcon"
                anchors.centerIn: parent
                width: 18
                height: 18
                sourceSize: Qt.size(18, 18)
                source: "qrc:/qt/qml/Quorin/assets/icons/trash-red.svg"
                opacity: eraserHover.hovered || eraser.active ? 1.0 : 0.7
            }

            HoverHandler {
                id: eraserHover

                objectName: "pdfEraserCursor"
                acceptedDevices: pill.hoverDevices
                cursorShape: Qt.PointingHandCursor
            }

            TapHandler {
                acceptedDevices: pill.tapDevices
                onTapped: pill.toolChosen("ERASER")
            }
        }

        PdfPillGlyphButton {
            objectName: "pdfAnnotationButton"
            cursorObjectName: "pdfAnnotationCursor"
            glyph: "✎"
            glyphColor: pill.annotationMode ? Theme.primary : hovered ? Theme.text : Theme.textSecondary
            onTapped: pill.annotationToggleRequested()
        }

        PdfPageStepButton {
            objectName: "pdfPreviousPageButton"
            cursorObjectName: "pdfPreviousPageCursor"
            hoverObjectName: "pdfPreviousPageHover"
            iconObjectName: "pdfPreviousPageIcon"
            Layout.alignment: Qt.AlignVCenter
            enabled: pill.currentPage > 0
            onTapped: pill.previousRequested()
        }

        Text {
            objectName: "pdfPageCounter"
            Layout.alignment: Qt.AlignVCenter
            Layout.minimumWidth: 40
            horizontalAlignment: Text.AlignHCenter
            text: DisplayFormat.integer(pill.currentPage + 1) + " / " + DisplayFormat.integer(Math.max(1, pill.totalPages))
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 14
            LayoutMirroring.enabled: false
        }

        PdfPageStepButton {
            objectName: "pdfNextPageButton"
            cursorObjectName: "pdfNextPageCursor"
            hoverObjectName: "pdfNextPageHover"
            iconObjectName: "pdfNextPageIcon"
            Layout.alignment: Qt.AlignVCenter
            forward: true
            enabled: pill.currentPage < pill.totalPages - 1
            onTapped: pill.nextRequested()
        }

        Item {
            objectName: "pdfZoomGap"
            Layout.preferredWidth: 8
            Layout.preferredHeight: 1
        }

        PdfPillGlyphButton {
            objectName: "pdfZoomOutButton"
            cursorObjectName: "pdfZoomOutCursor"
            size: 28
            glyph: "-"
            glyphPixelSize: 24
            glyphBold: true
            glyphColor: hovered ? Theme.primary : Theme.text
            onTapped: pill.zoomOutRequested()
        }

        Text {
            objectName: "pdfZoomPercentage"
            Layout.alignment: Qt.AlignVCenter
            Layout.minimumWidth: 40
            horizontalAlignment: Text.AlignHCenter
            text: DisplayFormat.percent(pill.currentZoom)
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }

        PdfPillGlyphButton {
            objectName: "pdfZoomInButton"
            cursorObjectName: "pdfZoomInCursor"
            size: 28
            glyph: "+"
            glyphBold: true
            glyphColor: hovered ? Theme.primary : Theme.text
            onTapped: pill.zoomInRequested()
        }

        ToolButton {
            id: fullscreenButton

            objectName: "pdfFullscreenButton"
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            padding: 6
            // The page keeps the keys: Escape steps back through its stages.
            focusPolicy: Qt.NoFocus
            Accessible.name: pill.fullscreenText
            onClicked: pill.fullscreenToggleRequested()

            background: Rectangle {
                radius: 6
                color: fullscreenButton.hovered ? "#1AFFFFFF" : "transparent"
            }

            contentItem: QuorinIcon {
                objectName: "pdfFullscreenIcon"
                source: pill.fullscreenActive ? "qrc:/qt/qml/Quorin/assets/icons/fullscreen-exit.svg"
                                              : "qrc:/qt/qml/Quorin/assets/icons/fullscreen.svg"
                tint: fullscreenButton.hovered ? Theme.primary : Theme.text
            }

            HoverHandler {
                objectName: "pdfFullscreenCursor"
                acceptedDevices: pill.hoverDevices
                cursorShape: Qt.PointingHandCursor
            }

            QuorinToolTip {
                objectName: "pdfFullscreenToolTip"
                // Two texts, translated apart and joined.
                text: pill.fullscreenText + qsTr(" (F11)")
                visible: fullscreenButton.hovered
            }
        }
    }
}
