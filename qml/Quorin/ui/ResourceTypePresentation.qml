pragma Singleton

import QtQuick
import Quorin.Controllers

// The look of each kind of learning resource: its glyph and the tint of the well it sits in.
// It reads the theme's source preference rather than Theme itself: two module singletons that
// import the module load each other and Qt 6.4 refuses that as a cyclic dependency.
QtObject {
    function normalized(type) {
        const name = String(type || "VIDEO").toUpperCase()
        return name === "PDF" || name === "QUIZ" ? name : "VIDEO"
    }

    function iconSource(type) {
        const name = normalized(type)
        if (name === "PDF")
            return "qrc:/qt/qml/Quorin/assets/icons/pdf-glass.svg"
        if (name === "QUIZ")
            return "qrc:/qt/qml/Quorin/assets/icons/quiz-glass.svg"
        return "qrc:/qt/qml/Quorin/assets/icons/play-glass.svg"
    }

    function wellColor(type) {
        const name = normalized(type)
        if (name === "PDF")
            return Qt.rgba(244 / 255, 67 / 255, 54 / 255, 0.1)
        if (name === "QUIZ")
            return Qt.rgba(139 / 255, 92 / 255, 246 / 255, 0.16)
        return Qt.rgba(33 / 255, 150 / 255, 243 / 255, 0.1)
    }

    // Dark enough under the white hover glyph in either theme.
    function hoveredWellColor() {
        return SettingsController.effectiveDark ? Qt.rgba(0, 0, 0, 0.62) : Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.78)
    }
}
