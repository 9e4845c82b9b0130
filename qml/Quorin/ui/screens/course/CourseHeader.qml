import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// The course page's header: the hero card with the cover, the title, the author and level pills
// and the completion card, then the curriculum heading. Narrow windows drop the cover and use the
// 180-pixel hero.
ColumnLayout {
    id: header

    required property string title
    required property string author
    required property string educationLevel
    required property string imageUrl
    required property real progress
    required property bool compactLayout

    spacing: Theme.spacing

    Rectangle {
        objectName: "courseHero"
        Layout.fillWidth: true
        Layout.preferredHeight: header.compactLayout ? 180 : 240
        color: Theme.surface
        radius: Theme.radius
        border.width: 1
        border.color: Theme.border

        // 180 pixels leave no room for the wide layout's margins and gaps around a two-line
        // title, the pills and the 70-pixel progress card: the compact header tightens them and
        // keeps the title to one line, so the card stays inside. Nor do 240 pixels once the title
        // takes two lines: the gaps tighten too, and the card follows the pills.
        RowLayout {
            anchors.fill: parent
            anchors.margins: header.compactLayout ? Theme.smallSpacing : Theme.spacing
            spacing: Theme.spacing

            Rectangle {
                objectName: "courseCover"
                visible: !header.compactLayout
                Layout.preferredWidth: visible ? 320 : 0
                Layout.fillHeight: true
                color: Theme.background
                radius: Theme.radius
                clip: true

                Image {
                    objectName: "courseCoverImage"
                    anchors.fill: parent
                    source: header.imageUrl !== "" ? header.imageUrl : "qrc:/qt/qml/Quorin/assets/logo.png"
                    fillMode: header.imageUrl !== "" ? Image.PreserveAspectCrop : Image.Pad
                    horizontalAlignment: Image.AlignHCenter
                    verticalAlignment: Image.AlignVCenter
                    // The logo is square and far larger than the cover: decoded at 240 it would
                    // be cut by the 208-pixel cover, so it is decoded small enough to show whole.
                    sourceSize.width: header.imageUrl !== "" ? 320 : 160
                    sourceSize.height: header.imageUrl !== "" ? 240 : 160
                    asynchronous: true
                }
            }

            ColumnLayout {
                objectName: "courseHeroInformation"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: header.compactLayout || heroTitle.lineCount > 1 ? Theme.smallSpacing : Theme.spacing

                QuorinElidedLabel {
                    id: heroTitle

                    objectName: "courseTitle"
                    // Set, so that it mirrors: a Latin title in Arabic starts beside the cover.
                    horizontalAlignment: Text.AlignLeft
                    text: header.title
                    textFormat: Text.PlainText
                    font.pixelSize: 28
                    font.bold: true
                    color: Theme.text
                    wrapMode: Text.WordWrap
                    maximumLineCount: header.compactLayout ? 1 : 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }

                Row {
                    spacing: Theme.spacing

                    CoursePill {
                        objectName: "courseAuthorPill"
                        label: header.author !== "" ? header.author : qsTr("Unknown author")

                        Image {
                            width: 16
                            height: 16
                            source: "qrc:/qt/qml/Quorin/assets/icons/person.svg"
                            sourceSize: Qt.size(16, 16)
                        }
                    }

                    CoursePill {
                        objectName: "courseLevelPill"
                        visible: header.educationLevel !== ""
                        label: header.educationLevel

                        QuorinIcon {
                            width: 16
                            height: 16
                            source: "qrc:/qt/qml/Quorin/assets/icons/vault.svg"
                            tint: Theme.iconMuted
                        }
                    }
                }

                Item {
                    visible: heroTitle.lineCount < 2
                    Layout.fillHeight: true
                }

                Rectangle {
                    objectName: "courseProgressCard"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 70
                    color: Theme.background
                    radius: Theme.radius
                    border.width: 1
                    border.color: Theme.border

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 8

                        RowLayout {
                            Layout.fillWidth: true

                            Label {
                                text: qsTr("Your progress")
                                font.pixelSize: 14
                                font.bold: true
                                color: Theme.text
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }

                            Label {
                                objectName: "courseProgressPercent"
                                text: DisplayFormat.percent(header.progress)
                                font.pixelSize: 14
                                font.bold: true
                                color: Theme.primary
                            }
                        }

                        QuorinProgressBar {
                            objectName: "courseProgressBar"
                            value: header.progress
                            Layout.fillWidth: true
                            Layout.preferredHeight: 8
                        }
                    }
                }
            }
        }
    }

    Label {
        text: qsTr("Curriculum")
        font.pixelSize: 20
        font.bold: true
        color: Theme.text
        Layout.topMargin: Theme.spacing
    }
}
